#pragma once

#include "CTestsPage.h"

class QCheckBox;

// The "Directories" page of the Options sheet: the attribute and time tests for directory pairs
// and the cross-check switch.
class DirPage : public CTestsPage {
    Q_OBJECT

public:
    // Builds the page's controls, all clear, and its members, all false.
    explicit DirPage(QWidget* parent = nullptr);

    // Exchanges the members with the controls: `save` false fills the controls from the members,
    // true reads the controls into the members.
    void UpdateData(bool save);

    // True when ticked; the seven tests' members are CTestsPage's.
    bool m_bCrossCheck = false;

private:
    QCheckBox* m_chkCrossCheck;
};
