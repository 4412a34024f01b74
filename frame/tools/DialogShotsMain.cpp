// Renders the Options sheet (each page) and the About box offscreen into PNG files, for the
// pictures in docs/:
//   brindlemark-dialog-shots [OUTPUT_DIR]   (default: docs)
// Not built by default; scripts/dialog-shots.sh builds and runs it.

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>

#include "CAboutDlg.h"
#include "COptionsDlg.h"
#include "CompareOptions.h"
#include "Resources.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitBrindlemarkResources();
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs"));

    const char* const names[] = {"options-files.png", "options-directories.png",
                                 "options-general.png", "options-filters.png"};
    for (int page = 0; page < 4; ++page) {
        COptionsDlg dlg(nullptr);
        dlg.Load(brindlemark::OPT_DEFAULTS, true);
        // The Filters page as one fills it for a copy of a source tree on a FAT stick.
        dlg.LoadFilters(QStringLiteral("# version control and build outputs\n.git/\n"
                                       "node_modules/\n*.o\n!vendor/*.o\n"),
                        brindlemark::CTimeTolerance{20000000, true});
        dlg.Tabs()->setCurrentIndex(page);
        dlg.show();
        QApplication::processEvents();
        if (!dlg.grab().save(out.filePath(QString::fromLatin1(names[page])))) {
            return 1;
        }
    }
    CAboutDlg about(nullptr);
    about.show();
    QApplication::processEvents();
    return about.grab().save(out.filePath(QStringLiteral("about.png"))) ? 0 : 1;
}
