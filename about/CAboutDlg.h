#pragma once

#include <QDialog>

#include "CHyperlinkStatic.h"

class QLabel;
class QPushButton;

// The modal About box, "About Brindlemark": the application icon, the name and version with the
// rights-holder line, the web address as a live link, and OK. Enter, Esc and the close box end it.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    // Builds the box; `parent` owns the modal run.
    explicit CAboutDlg(QWidget* parent = nullptr);

    // The web address, a link to itself.
    CHyperlinkStatic m_link;

    // The two-line name, version and rights-holder text.
    QLabel* VersionLabel() const { return m_version; }

    // The OK button, the box's default button.
    QPushButton* OkButton() const { return m_ok; }

private:
    QLabel* m_icon;
    QLabel* m_version;
    QPushButton* m_ok;
};
