/*
 * Runs dialogs and popup menus through exec(), unless a hook is set, which then answers instead.
 * Each hook lives in a function-local static, built at first use, so it can be set at any time.
 */
#include "ModalRunner.h"

#include <QDialog>
#include <QMenu>

namespace {

ModalHook& TheModalHook() {
    static ModalHook hook;
    return hook;
}

PopupHook& ThePopupHook() {
    static PopupHook hook;
    return hook;
}

}  // namespace

void SetModalHook(ModalHook hook) {
    TheModalHook() = std::move(hook);
}

int RunModal(QDialog& dialog) {
    // An empty std::function tests false, which is how clearing the hook brings exec() back.
    if (const ModalHook& hook = TheModalHook()) {
        return hook(dialog);
    }
    return dialog.exec();
}

void SetPopupHook(PopupHook hook) {
    ThePopupHook() = std::move(hook);
}

QAction* RunPopup(QMenu& menu, const QPoint& pos) {
    if (const PopupHook& hook = ThePopupHook()) {
        return hook(menu, pos);
    }
    return menu.exec(pos);
}
