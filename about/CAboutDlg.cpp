/*
 * Fills the About dialog in its constructor: the widgets are created, given their content and then
 * laid out in a grid. Texts and link address come from the version constants. OK closes the dialog
 * through accept().
 */
#include "CAboutDlg.h"

#include <QApplication>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include "Version.h"

namespace {

// The application icon from the resources when they are linked in, else the application's.
QIcon ApplicationIcon() {
    // The SVG comes first, so the PNG is used only when the SVG is missing.
    for (const char* path : {":/images/brindlemark.svg", ":/images/brindlemark_32.png"}) {
        const QString name = QString::fromLatin1(path);
        if (QFile::exists(name)) {
            return QIcon(name);
        }
    }
    return QApplication::windowIcon();
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent),
      m_link(QString::fromLatin1(brindlemark::kHomePage)),
      m_icon(new QLabel(this)),
      m_version(new QLabel(this)),
      m_ok(new QPushButton(tr("OK"), this)) {
    setWindowTitle(tr("About Brindlemark"));
    setObjectName(QStringLiteral("CAboutDlg"));

    m_icon->setPixmap(ApplicationIcon().pixmap(32, 32));
    m_icon->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The size hint covers pixmap and frame, so it is taken only after both are set.
    m_icon->setFixedSize(m_icon->sizeHint());

    m_version->setTextFormat(Qt::PlainText);
    m_version->setText(tr("%1 version %2\n%3")
                           .arg(QString::fromLatin1(brindlemark::kProductName),
                                QString::fromLatin1(brindlemark::kVersionShort),
                                QString::fromLatin1(brindlemark::kCopyright)));

    // The link is a member held by value, not allocated: it is destroyed before the QDialog base
    // deletes its children and takes itself off that list, so it is not deleted twice.
    m_link.setParent(this);
    m_link.setObjectName(QStringLiteral("IDC_HOMEPAGE"));

    m_ok->setObjectName(QStringLiteral("IDOK"));
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &CAboutDlg::accept);

    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(16);
    grid->addWidget(m_icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(m_version, 0, 1, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(&m_link, 1, 1, Qt::AlignTop | Qt::AlignLeft);
    grid->addWidget(m_ok, 0, 2, Qt::AlignTop);
    grid->setSizeConstraint(QLayout::SetFixedSize);
    m_ok->setFocus();
}
