/*
 * Carries the caller's settings into four tab pages and back. Load, LoadFilters and LoadExtraTests
 * set page members and then push them to the controls; accept pulls the controls back into the
 * members, and the getters read the members alone. So the load calls belong before the sheet runs
 * and the getters after it was accepted. The message hook belongs to no single sheet: one is
 * shared by the whole process.
 */
#include "COptionsDlg.h"

#include <utility>

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "CPathFilter.h"

using namespace brindlemark;

COptionsDlg::COptionsDlg(QWidget* parent)
    : QDialog(parent),
      m_tabs(new QTabWidget(this)),
      m_buttons(new QDialogButtonBox(
          QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this)) {
    setWindowTitle(tr("Options"));
    setObjectName(QStringLiteral("COptionsDlg"));
    // addTab gives the pages a new parent, yet they stay members of this class: they are destroyed
    // before the QDialog base deletes its children, and each leaves its parent then, so none is
    // deleted twice.
    for (QWidget* page :
         {static_cast<QWidget*>(&m_filePage), static_cast<QWidget*>(&m_dirPage),
          static_cast<QWidget*>(&m_generalPage), static_cast<QWidget*>(&m_filtersPage)}) {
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

namespace {

// A directory test's bit is its file bit shifted left by 16.
constexpr int kDirShift = 16;

// Built on first use, so setting the hook does not depend on the order of static initialization.
OptionsMessageHook& TheMessageHook() {
    static OptionsMessageHook hook;
    return hook;
}

}  // namespace

void SetOptionsMessageHook(OptionsMessageHook hook) {
    TheMessageHook() = std::move(hook);
}

void COptionsDlg::Load(CompareOptions word, bool showResults) {
    // One table serves both pages, as its member pointers belong to their common base. A file test
    // at bit 0x2, say, would have its directory test at 0x20000.
    for (const auto& [member, bit] : CTestsPage::kTestBits) {
        m_filePage.*member = IsSet(word, bit);
        m_dirPage.*member = IsSet(word, bit << kDirShift);
    }
    m_filePage.m_bBinary = IsSet(word, OPT_FILE_BINARY);
    m_filePage.m_bSize = IsSet(word, OPT_FILE_SIZE);
    m_dirPage.m_bCrossCheck = IsSet(word, OPT_CROSS_CHECK);

    GeneralPage& g = m_generalPage;
    g.m_bShowResults = showResults;
    g.m_nOutput = IsSet(word, OPT_SHOW_DIFFERENCES) ? 0 : 1;
    g.m_bTraverse = IsSet(word, OPT_TRAVERSE_SUBDIRS);

    m_filePage.UpdateData(false);
    m_dirPage.UpdateData(false);
    m_generalPage.UpdateData(false);
}

CompareOptions COptionsDlg::Word() const {
    CompareOptions word = 0;
    const auto add = [&word](bool on, CompareOptions bit) {
        if (on) {
            word |= bit;
        }
    };
    for (const auto& [member, bit] : CTestsPage::kTestBits) {
        add(m_filePage.*member, bit);
        add(m_dirPage.*member, bit << kDirShift);
    }
    // Greying the binary box keeps its tick, so this bit can be set while OPT_FILE_SIZE is clear.
    add(m_filePage.m_bBinary, OPT_FILE_BINARY);
    add(m_filePage.m_bSize, OPT_FILE_SIZE);
    add(m_dirPage.m_bCrossCheck, OPT_CROSS_CHECK);
    add(m_generalPage.m_bTraverse, OPT_TRAVERSE_SUBDIRS);
    // Both 1 and -1 (no button selected) leave the bit clear.
    add(m_generalPage.m_nOutput == 0, OPT_SHOW_DIFFERENCES);
    return word;
}

bool COptionsDlg::ShowResults() const {
    return m_generalPage.m_bShowResults;
}

void COptionsDlg::LoadFilters(const QString& patterns, const CTimeTolerance& tolerance) {
    m_filtersPage.m_strPatterns = patterns;
    // The spin box keeps three decimals, so an accepted tolerance is a whole number of
    // milliseconds: 12,345 ticks load as 0.0012345 s, show as 0.001 and come back as 10,000.
    m_filtersPage.SetToleranceTicks(tolerance.m_nTolerance);
    m_filtersPage.m_bIgnoreHourShift = tolerance.m_bIgnoreHourShift;
    m_filtersPage.UpdateData(false);
}

QString COptionsDlg::Patterns() const {
    return m_filtersPage.m_strPatterns;
}

CTimeTolerance COptionsDlg::Tolerance() const {
    CTimeTolerance tolerance;
    tolerance.m_nTolerance = m_filtersPage.ToleranceTicks();
    tolerance.m_bIgnoreHourShift = m_filtersPage.m_bIgnoreHourShift;
    return tolerance;
}

void COptionsDlg::LoadExtraTests(ExtraTests tests) {
    m_filtersPage.m_nExtraTests = tests;
    m_filtersPage.UpdateData(false);
}

ExtraTests COptionsDlg::ExtraTestWord() const {
    return m_filtersPage.m_nExtraTests;
}

void COptionsDlg::accept() {
    m_filePage.UpdateData(true);
    m_dirPage.UpdateData(true);
    m_generalPage.UpdateData(true);
    m_filtersPage.UpdateData(true);
    // Names are bytes: the patterns are matched as the UTF-8 the path fields give.
    CPathFilter filter;
    std::string error;
    // A trial parse: the filter is dropped at the end, and only success or the error text counts.
    if (!filter.AddLines(m_filtersPage.m_strPatterns.toUtf8().toStdString(), error)) {
        m_tabs->setCurrentWidget(&m_filtersPage);
        m_filtersPage.FocusPatterns();
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Brindlemark"),
                        tr("Filters, %1").arg(QString::fromUtf8(error)), QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("FilterError"));
        if (const OptionsMessageHook& hook = TheMessageHook()) {
            hook(box);
        } else {
            box.exec();
        }
        // Returning without QDialog::accept is what keeps the sheet open.
        return;
    }
    QDialog::accept();
}
