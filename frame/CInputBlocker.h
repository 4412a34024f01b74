#pragma once

#include <QObject>
#include <vector>

class QWidget;

// While it exists, swallows the keyboard, mouse, wheel and context-menu input meant for any
// widget inside one of the guarded windows, so that nothing can be started there; painting,
// timers and other windows (a progress dialog) go on. It filters the whole application's events
// from its construction to its destruction, on the GUI thread.
class CInputBlocker : public QObject {
public:
    // Starts blocking the input of `windows` and of every widget within them (a docked bar is
    // within its main window; a floating one is a window of its own and must be listed).
    explicit CInputBlocker(std::vector<const QWidget*> windows);
    ~CInputBlocker() override;

    CInputBlocker(const CInputBlocker&) = delete;
    CInputBlocker& operator=(const CInputBlocker&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::vector<const QWidget*> m_windows;
};
