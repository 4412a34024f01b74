#include "COptionsDlg.h"

#include <utility>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace brindlemark;

COptionsDlg::COptionsDlg(QWidget* parent)
    : QDialog(parent),
      m_tabs(new QTabWidget(this)),
      m_buttons(new QDialogButtonBox(
          QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this)) {
    setWindowTitle(tr("Options"));
    setObjectName(QStringLiteral("COptionsDlg"));
    for (QWidget* page : {static_cast<QWidget*>(&m_filePage), static_cast<QWidget*>(&m_dirPage),
                          static_cast<QWidget*>(&m_generalPage)}) {
        m_tabs->addTab(page, page->windowTitle());
    }
    m_tabs->setCurrentIndex(0);

    QPushButton* ok = m_buttons->button(QDialogButtonBox::Ok);
    ok->setDefault(true);
    // No page ever reports a change, so Apply has nothing to apply.
    m_buttons->button(QDialogButtonBox::Apply)->setEnabled(false);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &COptionsDlg::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &COptionsDlg::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(m_buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void COptionsDlg::Load(CompareOptions word, bool showResults) {
    FilePage& f = m_filePage;
    f.m_bAccess = IsSet(word, OPT_FILE_ACCESS_TIME);
    f.m_bArchive = IsSet(word, OPT_FILE_ARCHIVE);
    f.m_bBinary = IsSet(word, OPT_FILE_BINARY);
    f.m_bCreation = IsSet(word, OPT_FILE_CREATION_TIME);
    f.m_bHidden = IsSet(word, OPT_FILE_HIDDEN);
    f.m_bModification = IsSet(word, OPT_FILE_MODIFICATION_TIME);
    f.m_bReadOnly = IsSet(word, OPT_FILE_READONLY);
    f.m_bSize = IsSet(word, OPT_FILE_SIZE);
    f.m_bSystem = IsSet(word, OPT_FILE_SYSTEM);

    DirPage& d = m_dirPage;
    d.m_bCrossCheck = IsSet(word, OPT_CROSS_CHECK);
    d.m_bAccess = IsSet(word, OPT_DIR_ACCESS_TIME);
    d.m_bArchive = IsSet(word, OPT_DIR_ARCHIVE);
    d.m_bCreation = IsSet(word, OPT_DIR_CREATION_TIME);
    d.m_bHidden = IsSet(word, OPT_DIR_HIDDEN);
    d.m_bModification = IsSet(word, OPT_DIR_MODIFICATION_TIME);
    d.m_bReadOnly = IsSet(word, OPT_DIR_READONLY);
    d.m_bSystem = IsSet(word, OPT_DIR_SYSTEM);

    GeneralPage& g = m_generalPage;
    g.m_bShowResults = showResults;
    g.m_nOutput = IsSet(word, OPT_SHOW_DIFFERENCES) ? 0 : 1;
    g.m_bTraverse = IsSet(word, OPT_TRAVERSE_SUBDIRS);

    m_filePage.UpdateData(false);
    m_dirPage.UpdateData(false);
    m_generalPage.UpdateData(false);
}

CompareOptions COptionsDlg::Word() const {
    const FilePage& f = m_filePage;
    const DirPage& d = m_dirPage;
    const GeneralPage& g = m_generalPage;
    const std::pair<bool, CompareOptions> bits[] = {
        {f.m_bAccess, OPT_FILE_ACCESS_TIME},
        {f.m_bArchive, OPT_FILE_ARCHIVE},
        {f.m_bBinary, OPT_FILE_BINARY},
        {f.m_bCreation, OPT_FILE_CREATION_TIME},
        {f.m_bHidden, OPT_FILE_HIDDEN},
        {f.m_bModification, OPT_FILE_MODIFICATION_TIME},
        {f.m_bReadOnly, OPT_FILE_READONLY},
        {f.m_bSize, OPT_FILE_SIZE},
        {f.m_bSystem, OPT_FILE_SYSTEM},
        {d.m_bCrossCheck, OPT_CROSS_CHECK},
        {d.m_bAccess, OPT_DIR_ACCESS_TIME},
        {d.m_bArchive, OPT_DIR_ARCHIVE},
        {d.m_bCreation, OPT_DIR_CREATION_TIME},
        {d.m_bHidden, OPT_DIR_HIDDEN},
        {d.m_bModification, OPT_DIR_MODIFICATION_TIME},
        {d.m_bReadOnly, OPT_DIR_READONLY},
        {d.m_bSystem, OPT_DIR_SYSTEM},
        {g.m_bTraverse, OPT_TRAVERSE_SUBDIRS},
        {g.m_nOutput == 0, OPT_SHOW_DIFFERENCES},
    };
    CompareOptions word = 0;
    for (const auto& [on, bit] : bits) {
        if (on) {
            word |= bit;
        }
    }
    return word;
}

bool COptionsDlg::ShowResults() const {
    return m_generalPage.m_bShowResults;
}

void COptionsDlg::accept() {
    m_filePage.UpdateData(true);
    m_dirPage.UpdateData(true);
    m_generalPage.UpdateData(true);
    QDialog::accept();
}
