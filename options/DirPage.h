#pragma once

#include <QWidget>

class QCheckBox;

// The "Directories" page of the Options sheet: the attribute and time tests for directory pairs
// and the cross-check switch.
class DirPage : public QWidget {
    Q_OBJECT

public:
    // Builds the page's controls, all clear, and its members, all false.
    explicit DirPage(QWidget* parent = nullptr);

    // Exchanges the members with the controls: `save` false fills the controls from the members,
    // true reads the controls into the members.
    void UpdateData(bool save);

    // One member per check box, true when ticked.
    bool m_bCrossCheck = false;
    bool m_bAccess = false;
    bool m_bArchive = false;
    bool m_bCreation = false;
    bool m_bHidden = false;
    bool m_bModification = false;
    bool m_bReadOnly = false;
    bool m_bSystem = false;

private:
    QCheckBox* m_chkArchive;
    QCheckBox* m_chkReadOnly;
    QCheckBox* m_chkHidden;
    QCheckBox* m_chkSystem;
    QCheckBox* m_chkAccess;
    QCheckBox* m_chkModification;
    QCheckBox* m_chkCreation;
    QCheckBox* m_chkCrossCheck;
};
