#pragma once

#include <QDockWidget>

class QAction;
class QLineEdit;

// The dialog bar: a dock widget "Dialog Bar" for the top or bottom edge, or floating, that holds
// the Compare and Options buttons, path field one with its browse button and path field two with
// its browse button, in that Tab order. Docked it shows a grip at its left, floating the caption.
// Each button runs its command's action, carries its tip and prompt, and is enabled exactly while
// the action is; Enter in a path field triggers Compare (the default button) while it is enabled.
class CDialogBar : public QDockWidget {
    Q_OBJECT

public:
    // The actions the bar's buttons run; each button's object name is its action's.
    struct Commands {
        QAction* compare;
        QAction* options;
        QAction* browseOne;
        QAction* browseTwo;
    };

    // Builds the bar with its buttons for `commands`; `parent` is the main window.
    CDialogBar(const Commands& commands, QWidget* parent);

    // Path field 1 (IDC_PATH_ONE) or 2 (IDC_PATH_TWO).
    QLineEdit* PathField(int n) const { return n == 1 ? m_pPathOne : m_pPathTwo; }

private:
    QLineEdit* m_pPathOne = nullptr;
    QLineEdit* m_pPathTwo = nullptr;
};
