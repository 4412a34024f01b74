#pragma once

#include <QPoint>
#include <functional>

class QAction;
class QDialog;
class QMenu;

// The one way the frame runs a modal dialog or a popup menu. Tests set a hook that answers
// instead of the user: it gets the dialog (not shown) and returns the result exec() would have.

// Answers modal dialogs while set; an empty function restores exec().
using ModalHook = std::function<int(QDialog&)>;
void SetModalHook(ModalHook hook);

// Runs `dialog` modally and returns its result code (QDialog::Accepted, Rejected, or a button).
int RunModal(QDialog& dialog);

// Answers popup menus while set: gets the menu and its position, returns the chosen action or
// nullptr.
using PopupHook = std::function<QAction*(QMenu&, const QPoint&)>;
void SetPopupHook(PopupHook hook);

// Shows `menu` at the screen position `pos` and returns the chosen action, or nullptr.
QAction* RunPopup(QMenu& menu, const QPoint& pos);
