/*
 * Drops input for a list of windows: the constructor hooks into the application's events,
 * eventFilter answers true for an input event whose window is listed, and the destructor unhooks
 * it.
 */
#include "CInputBlocker.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <utility>

CInputBlocker::CInputBlocker(std::vector<const QWidget*> windows) : m_windows(std::move(windows)) {
    qApp->installEventFilter(this);
}

CInputBlocker::~CInputBlocker() {
    qApp->removeEventFilter(this);
}

bool CInputBlocker::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            break;
        default:
            return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) {
        return false;
    }
    // The top-level ancestor is looked up, so a button in a docked bar counts as part of the main
    // window.
    const QWidget* top = widget->window();
    return std::find(m_windows.begin(), m_windows.end(), top) != m_windows.end();
}
