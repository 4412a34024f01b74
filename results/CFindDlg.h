#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;

// The modal Find dialog: "Fi&nd what:" with an edit box of at most 256 characters, "&Match Case",
// "&Find" (the default button, OK) and "&Cancel". The members fill the controls each time the
// dialog is shown and take the controls' values back only when it ends with "&Find".
class CFindDlg : public QDialog {
    Q_OBJECT

public:
    // The longest text the edit box takes.
    static constexpr int kMaxChars = 256;

    // Builds the dialog, captioned "Find" and without a close button; `parent` owns the run.
    explicit CFindDlg(QWidget* parent = nullptr);

    // Reads the controls into m_strFind and m_bMatchCase, then ends the dialog with Accepted.
    void accept() override;

    // The search text, as typed.
    QString m_strFind;
    // True when the search tells upper from lower case.
    bool m_bMatchCase = false;

    // The controls, for the frame's tests.
    QLineEdit* FindEdit() const { return m_edit; }
    QCheckBox* MatchCaseBox() const { return m_matchCase; }
    QPushButton* FindButton() const { return m_find; }
    QPushButton* CancelButton() const { return m_cancel; }

protected:
    // Fills the controls from the members whenever the dialog is shown by the program.
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_edit;
    QCheckBox* m_matchCase;
    QPushButton* m_find;
    QPushButton* m_cancel;
};
