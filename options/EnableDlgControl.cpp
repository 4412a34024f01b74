#include "EnableDlgControl.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>

namespace {

// Dynamic property that remembers, while a push button is disabled, that it was the default one.
constexpr const char* kWasDefault = "brindlemarkWasDefault";

bool IsTabStop(const QWidget* w, const QWidget* window) {
    // A widget with a focus proxy is passed over: the proxy has its own place in the chain.
    return w->window() == window && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
           w->isVisibleTo(window) && w->focusProxy() == nullptr;
}

// The widget after `ctrl` in the window's focus chain that takes focus from the Tab key.
QWidget* NextTabStop(QWidget* ctrl) {
    const QWidget* window = ctrl->window();
    for (QWidget* w = ctrl->nextInFocusChain(); w != nullptr && w != ctrl;
         w = w->nextInFocusChain()) {
        if (IsTabStop(w, window)) {
            return w;
        }
    }
    return nullptr;
}

}  // namespace

void EnableDlgControl(QWidget* dlg, QWidget* ctrl, bool enable) {
    if (ctrl == nullptr) {
        return;
    }
    auto* button = qobject_cast<QPushButton*>(ctrl);
    if (!enable) {
        if (QApplication::focusWidget() == ctrl) {
            if (QWidget* next = NextTabStop(ctrl)) {
                next->setFocus(Qt::TabFocusReason);
            }
        }
        if (button != nullptr && button->isDefault()) {
            button->setProperty(kWasDefault, true);
        }
    }
    ctrl->setEnabled(enable);
    if (enable && button != nullptr && dlg != nullptr && dlg->isAncestorOf(button)) {
        // Another auto-default button that took the focus meanwhile may have taken the default
        // frame; the dialog's own default button claims it back.
        if (button->isDefault() || button->property(kWasDefault).toBool()) {
            button->setDefault(true);
            button->update();
        }
        button->setProperty(kWasDefault, QVariant());
    }
}
