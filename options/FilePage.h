#pragma once

#include <QWidget>

class QCheckBox;

// The "Files" page of the Options sheet: the attribute, time, size and content tests for file
// pairs.
class FilePage : public QWidget {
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

    // One member per check box, true when ticked.
    bool m_bAccess = false;
    bool m_bArchive = false;
    bool m_bBinary = false;
    bool m_bCreation = false;
    bool m_bHidden = false;
    bool m_bModification = false;
    bool m_bReadOnly = false;
    bool m_bSize = false;
    bool m_bSystem = false;

private:
    QCheckBox* m_chkArchive;
    QCheckBox* m_chkReadOnly;
    QCheckBox* m_chkHidden;
    QCheckBox* m_chkSystem;
    QCheckBox* m_chkAccess;
    QCheckBox* m_chkModification;
    QCheckBox* m_chkCreation;
    QCheckBox* m_chkSize;
};
