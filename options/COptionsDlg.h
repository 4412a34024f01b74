#pragma once

#include <QDialog>

#include "CompareOptions.h"
#include "DirPage.h"
#include "FilePage.h"
#include "GeneralPage.h"

class QDialogButtonBox;
class QTabWidget;

// The modal Options sheet: three pages ("Files", "Directories", "General") that edit copies of the
// compare option word and of the Results-dialog switch, with OK, Cancel and a never-enabled Apply.
// It opens on "Files". The members take the controls' values only when the sheet ends with OK.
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

    // Reads every page's controls into its members, then ends the sheet with Accepted.
    void accept() override;

    // The sheet's tabs, in the order "Files", "Directories", "General".
    QTabWidget* Tabs() const { return m_tabs; }

    // The sheet's OK, Cancel and Apply buttons.
    QDialogButtonBox* Buttons() const { return m_buttons; }

    FilePage m_filePage;        // the "Files" page
    DirPage m_dirPage;          // the "Directories" page
    GeneralPage m_generalPage;  // the "General" page

private:
    QTabWidget* m_tabs;
    QDialogButtonBox* m_buttons;
};
