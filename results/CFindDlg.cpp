/*
 * Runs the Find dialog's exchange between its two public members and its controls. A caller sets
 * the members, runs the dialog and reads them back; showEvent copies them in and accept copies
 * them out, while Cancel leaves them as they were.
 */
#include "CFindDlg.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

CFindDlg::CFindDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(tr("Find"));
    setObjectName(QStringLiteral("CFindDlg"));

    // Created in tab order: label, edit box, check box, then the two buttons.
    auto* label = new QLabel(tr("Fi&nd what:"), this);
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("IDC_FIND_TEXT"));
    m_edit->setMaxLength(kMaxChars);
    m_edit->setMinimumWidth(220);
    label->setBuddy(m_edit);
    m_matchCase = new QCheckBox(tr("&Match Case"), this);
    m_matchCase->setObjectName(QStringLiteral("IDC_MATCH_CASE"));
    m_find = new QPushButton(tr("&Find"), this);
    m_find->setObjectName(QStringLiteral("IDOK"));
    m_find->setDefault(true);
    m_cancel = new QPushButton(tr("&Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("IDCANCEL"));
    connect(m_find, &QPushButton::clicked, this, &CFindDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CFindDlg::reject);

    auto* grid = new QGridLayout(this);
    grid->addWidget(label, 0, 0);
    grid->addWidget(m_edit, 0, 1);
    grid->addWidget(m_find, 0, 2);
    grid->addWidget(m_matchCase, 1, 0, 1, 2);
    grid->addWidget(m_cancel, 1, 2);
    grid->setColumnStretch(1, 1);
    // Keeps the dialog at its layout's preferred size, so the user cannot resize it.
    grid->setSizeConstraint(QLayout::SetFixedSize);
}

void CFindDlg::showEvent(QShowEvent* event) {
    // Spontaneous show events come from the window system, as when a minimised window is restored;
    // refilling then would discard what the user has typed.
    if (!event->spontaneous()) {
        m_edit->setText(m_strFind.left(kMaxChars));
        m_edit->selectAll();
        m_matchCase->setChecked(m_bMatchCase);
        m_edit->setFocus(Qt::OtherFocusReason);
    }
    QDialog::showEvent(event);
}

void CFindDlg::accept() {
    // Stored before the base call, which hides the dialog and ends its run.
    m_strFind = m_edit->text();
    m_bMatchCase = m_matchCase->isChecked();
    QDialog::accept();
}
