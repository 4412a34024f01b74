#pragma once

#include "CTestsPage.h"

class QCheckBox;

// The "Files" page of the Options sheet: the attribute, time, size and content tests for file
// pairs.
class FilePage : public CTestsPage {
    Q_OBJECT

public:
    // Builds the page's controls, all clear, and its members, all false.
    explicit FilePage(QWidget* parent = nullptr);

    // Exchanges the members with the controls: `save` false fills the controls from the members
    // (then greys the binary box as OnFileSize does), true reads the controls into the members.
    void UpdateData(bool save);

    // Greys "&Binary Compare (very slow)" exactly while "&File Size" is clear; its tick stays.
    void OnFileSize();

    // The binary check box (IDC_FILE_BINARY), which OnFileSize enables and disables.
    QCheckBox* m_btnBinary = nullptr;

    // True when ticked; the seven tests' members are CTestsPage's.
    bool m_bBinary = false;
    bool m_bSize = false;

private:
    QCheckBox* m_chkSize;
};
