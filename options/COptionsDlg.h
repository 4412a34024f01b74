#pragma once

#include <QDialog>
#include <functional>

#include "CompareOptions.h"
#include "DirPage.h"
#include "FilePage.h"
#include "FiltersPage.h"
#include "GeneralPage.h"
#include "TimeTolerance.h"

class QDialogButtonBox;
class QTabWidget;

// The modal Options sheet: three pages ("Files", "Directories", "General") that edit copies of the
// compare option word and of the Results-dialog switch, and a fourth, "Filters", for the exclude
// patterns and the time tolerance, with OK, Cancel and a never-enabled Apply. It opens on
// "Files". The members take the controls' values only when the sheet ends with OK; a bad pattern
// keeps it open with a message box that names it.
class COptionsDlg : public QDialog {
    Q_OBJECT

public:
    // Builds the sheet, titled "Options", with its three pages; `parent` owns the modal run.
    explicit COptionsDlg(QWidget* parent = nullptr);

    // Loads every page member from the option word `word` and the Results switch `showResults`,
    // then fills the controls from the members.
    void Load(brindlemark::CompareOptions word, bool showResults);

    // The option word built from the page members (valid after the sheet was accepted): the bit
    // of every ticked box, plus OPT_SHOW_DIFFERENCES when "Show &Differences" is selected. Bits no
    // control stands for are not kept.
    brindlemark::CompareOptions Word() const;

    // The Results switch from the "General" page (valid after the sheet was accepted).
    bool ShowResults() const;

    // Loads the "Filters" page from the pattern text `patterns` (one a line) and `tolerance`,
    // then fills its controls.
    void LoadFilters(const QString& patterns, const brindlemark::CTimeTolerance& tolerance);
    // The pattern text from the "Filters" page (valid after the sheet was accepted).
    QString Patterns() const;
    // The tolerance from the "Filters" page (valid after the sheet was accepted).
    brindlemark::CTimeTolerance Tolerance() const;
    // Loads the "Filters" page's permission and owner boxes from the comparer's word of extra
    // tests `tests` (ExtraTests.h), then fills its controls.
    void LoadExtraTests(brindlemark::ExtraTests tests);
    // The word of extra tests from the "Filters" page's boxes (valid after the sheet was
    // accepted).
    brindlemark::ExtraTests ExtraTestWord() const;

    // Reads every page's controls into its members, then ends the sheet with Accepted; but when
    // a pattern is bad, shows "Filters, line N: bad pattern ..." in a warning box, brings the
    // "Filters" page up with the focus on the patterns and stays open.
    void accept() override;

    // The sheet's tabs, in the order "Files", "Directories", "General", "Filters".
    QTabWidget* Tabs() const { return m_tabs; }

    // The sheet's OK, Cancel and Apply buttons.
    QDialogButtonBox* Buttons() const { return m_buttons; }

    FilePage m_filePage;        // the "Files" page
    DirPage m_dirPage;          // the "Directories" page
    GeneralPage m_generalPage;  // the "General" page
    FiltersPage m_filtersPage;  // the "Filters" page

private:
    QTabWidget* m_tabs;
    QDialogButtonBox* m_buttons;
};

// Answers the Options sheet's message boxes while set (a test's answer in place of the user's):
// gets the box, not shown, and returns what exec() would have; an empty function restores
// exec().
using OptionsMessageHook = std::function<int(QDialog&)>;
void SetOptionsMessageHook(OptionsMessageHook hook);
