/*
 * Ties seven check boxes to seven bool members through one table, so that a single loop can move
 * values either way. The index in kTestBits is also the index in m_checks; the derived pages call
 * ExchangeTests from their own UpdateData, and the sheet walks the same table to turn members into
 * option bits.
 */
#include "CTestsPage.h"

#include <QCheckBox>
#include <QGridLayout>

#include "PageLayout.h"

using namespace brindlemark;

// A new order here needs the same change to the m_checks indices in the constructor, or boxes
// would drive the wrong members.
const std::array<CTestsPage::TestBit, 7> CTestsPage::kTestBits = {{
    {&CTestsPage::m_bAccess, OPT_FILE_ACCESS_TIME},
    {&CTestsPage::m_bArchive, OPT_FILE_ARCHIVE},
    {&CTestsPage::m_bCreation, OPT_FILE_CREATION_TIME},
    {&CTestsPage::m_bHidden, OPT_FILE_HIDDEN},
    {&CTestsPage::m_bModification, OPT_FILE_MODIFICATION_TIME},
    {&CTestsPage::m_bReadOnly, OPT_FILE_READONLY},
    {&CTestsPage::m_bSystem, OPT_FILE_SYSTEM},
}};

CTestsPage::CTestsPage(const QString& title, const char* idPrefix, QWidget* parent)
    : QWidget(parent) {
    setWindowTitle(title);
    const auto add = [idPrefix](QGridLayout* grid, const char* test, const QString& text, int row,
                                int column) {
        const QByteArray id = QByteArray(idPrefix) + test;
        return AddCheck(grid, id.constData(), text, row, column);
    };
    // Created in tab order; stored in the order of kTestBits.
    QGridLayout* attributes = AddGroup(this, tr("Attributes"));
    // Index 1 because kTestBits[1] holds m_bArchive; the order of these calls sets only the tab
    // order.
    m_checks[1] = add(attributes, "ARCHIVE", tr("&Archive"), 0, 0);
    m_checks[5] = add(attributes, "READONLY", tr("&Read Only"), 0, 1);
    m_checks[3] = add(attributes, "HIDDEN", tr("&Hidden"), 1, 0);
    m_checks[6] = add(attributes, "SYSTEM", tr("&System"), 1, 1);
    QGridLayout* times = AddGroup(this, tr("Times"));
    m_checks[0] = add(times, "ACCESS", tr("Acc&ess"), 0, 0);
    m_checks[4] = add(times, "MODIFICATION", tr("&Modification"), 0, 1);
    m_checks[2] = add(times, "CREATION", tr("&Creation"), 1, 0);
}

void CTestsPage::ExchangeTests(bool save) {
    for (std::size_t i = 0; i < kTestBits.size(); ++i) {
        bool& member = this->*kTestBits[i].first;
        if (save) {
            member = m_checks[i]->isChecked();
        } else {
            m_checks[i]->setChecked(member);
        }
    }
}
