#pragma once

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QRadioButton;

// The "General" page of the Options sheet: the output mode, the Results dialog switch and the
// traversal switch.
class GeneralPage : public QWidget {
    Q_OBJECT

public:
    // Builds the page's controls, none selected or ticked, and its members.
    explicit GeneralPage(QWidget* parent = nullptr);

    // Exchanges the members with the controls: `save` false fills the controls from the members,
    // true reads the controls into the members.
    void UpdateData(bool save);

    // True when the Results dialog follows a compare.
    bool m_bShowResults = false;
    // Index of the selected output button: 0 "Show &Differences", 1 "Show &Similarities", -1 none.
    int m_nOutput = -1;
    // True when the compare walks into subdirectories.
    bool m_bTraverse = false;

private:
    QRadioButton* m_radDifferences;
    QRadioButton* m_radSimilarities;
    QButtonGroup* m_output;
    QCheckBox* m_chkShowResults;
    QCheckBox* m_chkTraverse;
};
