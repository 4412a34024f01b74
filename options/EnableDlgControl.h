#pragma once

class QWidget;

// Enables or disables `ctrl`, a control of the dialog `dlg`, keeping the keyboard focus and the
// dialog's default button right. When disabling the control that has the focus, the focus first
// moves on to the next tab stop of the window. When enabling a push button that is the dialog's
// default button, it gets its default frame back. Any other control touches neither.
void EnableDlgControl(QWidget* dlg, QWidget* ctrl, bool enable);
