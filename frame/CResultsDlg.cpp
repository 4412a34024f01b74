/*
 * Lays out the table of counts and copies the four public count members into its fields. The
 * fields are not kept as members: each gets an id as its object name, and Field finds it again
 * among the dialog's children by that id. Counts are set after construction, so LoadFields runs
 * once in the constructor, showing zeros, and again at each show. A count changed while the dialog
 * is open does not appear until it is next shown.
 */
#include "CResultsDlg.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The id becomes the object name that Field searches for, so it must match the one LoadFields
// uses. The parent owns the field.
QLineEdit* CountField(QWidget* parent, const char* id) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QString::fromLatin1(id));
    field->setReadOnly(true);
    field->setFrame(false);
    field->setAlignment(Qt::AlignRight);
    field->setFixedWidth(55);
    // Looks like the dialog's background, as a borderless read-only edit does.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    return field;
}

QLabel* RightLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

}  // namespace

CResultsDlg::CResultsDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setWindowTitle(QStringLiteral("Results"));
    setObjectName(QStringLiteral("IDD_RESULTS"));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->addWidget(RightLabel(QStringLiteral("Same"), this), 0, 1);
    grid->addWidget(RightLabel(QStringLiteral("Different"), this), 0, 2);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Plain);
    // The rule takes row 1 across all three columns, between the headings and the counts; column 0
    // holds the row names.
    grid->addWidget(rule, 1, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Directories"), this), 2, 0);
    grid->addWidget(CountField(this, "IDC_DIRS_SAME"), 2, 1);
    grid->addWidget(CountField(this, "IDC_DIRS_DIFFERENT"), 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("Files"), this), 3, 0);
    grid->addWidget(CountField(this, "IDC_FILES_SAME"), 3, 1);
    grid->addWidget(CountField(this, "IDC_FILES_DIFFERENT"), 3, 2);

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    // As the default button, OK answers Enter even while one of the count fields has the focus.
    ok->setDefault(true);
    ok->setAutoDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // The read-only fields can take the focus too and were created first, so OK asks for it
    // explicitly.
    ok->setFocus();
    LoadFields();
}

QLineEdit* CResultsDlg::Field(const char* id) const {
    return findChild<QLineEdit*>(QString::fromLatin1(id));
}

// Loads the fields before the base class handles the event, so the counts set since construction
// are in place when the dialog appears.
void CResultsDlg::showEvent(QShowEvent* event) {
    LoadFields();
    QDialog::showEvent(event);
}

// Each id must name an existing field, since the pointer from Field is used unchecked. The digits
// are not grouped: 1234 shows as "1234".
void CResultsDlg::LoadFields() {
    Field("IDC_DIRS_DIFFERENT")->setText(QString::number(m_nDirsDifferent));
    Field("IDC_DIRS_SAME")->setText(QString::number(m_nDirsSame));
    Field("IDC_FILES_DIFFERENT")->setText(QString::number(m_nFilesDifferent));
    Field("IDC_FILES_SAME")->setText(QString::number(m_nFilesSame));
}
