// Saves a picture of the main window after comparing two trees, for the documentation:
//   brindlemark-screenshot PATH_ONE PATH_TWO OUTPUT.png
// It drives the real frame as a user would, in the layout it starts with (no toolbar): fills
// the path fields, runs Compare and closes the Results dialog.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QTimer>
#include <cstdio>

#include "CBrindlemarkApp.h"
#include "CBrindlemarkView.h"
#include "CMainFrame.h"
#include "ModalRunner.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: brindlemark-screenshot PATH_ONE PATH_TWO OUTPUT.png\n");
        return 2;
    }
    CBrindlemarkApp::SetUpApplication();
    CMainFrame frame;
    frame.show();
    // Paths come through the folder browser, so that the panes show them too; the Results
    // dialog is closed with OK.
    QString chosen;
    SetModalHook([&chosen](QDialog& dialog) {
        if (auto* browser = qobject_cast<QFileDialog*>(&dialog)) {
            browser->selectFile(chosen);
        }
        return int(QDialog::Accepted);
    });
    chosen = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    frame.Action("ID_SET_PATH_ONE")->trigger();
    chosen = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    frame.Action("ID_SET_PATH_TWO")->trigger();

    int code = 0;
    QTimer::singleShot(300, [&] {
        frame.Action("ID_RUN_COMPARE")->trigger();
        frame.View().SelectRow(1);
        frame.View().setFocus();
        QTimer::singleShot(500, [&] {
            if (!frame.grab().save(QString::fromLocal8Bit(argv[3]), "PNG")) {
                std::fprintf(stderr, "brindlemark-screenshot: cannot write %s\n", argv[3]);
                code = 1;
            }
            QApplication::quit();
        });
    });
    QApplication::exec();
    return code;
}
