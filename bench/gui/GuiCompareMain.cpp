// Runs the real main window's Compare command several times over one pair of trees, offscreen, as
// a user would: the paths come through the folder browser, the progress dialog opens as usual and
// the Results dialog is closed at once.
//   bench-gui-compare PATH_ONE PATH_TWO RUNS
// Prints one line per run: "run N rows R first F results S peak_kb P rss_kb M", with the seconds
// from the command to the first row in the list and to the Results dialog, and the process's peak
// and current resident memory after the run (VmHWM, VmRSS). Exits 0, 1 when a compare did not
// complete, 2 on a usage error.
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "CBrindlemarkApp.h"
#include "CBrindlemarkView.h"
#include "CMainFrame.h"
#include "CProgressDlg.h"
#include "CResultModel.h"
#include "CResultsDlg.h"
#include "ModalRunner.h"

namespace {

// A field of /proc/self/status in kB, such as "VmHWM".
long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    CBrindlemarkApp::SetUpProcess();
    QApplication app(argc, argv);
    const int runs = argc == 4 ? std::atoi(argv[3]) : 0;
    if (runs <= 0) {
        std::fprintf(stderr, "usage: bench-gui-compare PATH_ONE PATH_TWO RUNS\n");
        return 2;
    }
    CBrindlemarkApp::SetUpApplication();
    CMainFrame frame;
    frame.show();

    QElapsedTimer clock;
    double first = -1;
    double results = -1;
    QString chosen;
    SetModalHook([&](QDialog& dialog) {
        if (auto* browser = qobject_cast<QFileDialog*>(&dialog)) {
            browser->selectFile(chosen);
            return int(QDialog::Accepted);
        }
        if (qobject_cast<CProgressDlg*>(&dialog)) {
            return dialog.exec();
        }
        if (qobject_cast<CResultsDlg*>(&dialog)) {
            results = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        }
        return int(QDialog::Accepted);
    });
    chosen = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    frame.Action("ID_SET_PATH_ONE")->trigger();
    chosen = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    frame.Action("ID_SET_PATH_TWO")->trigger();

    CResultModel& model = frame.View().Model();
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] {
        if (first < 0) {
            first = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        }
    });

    int code = 0;
    int run = 0;
    std::function<void()> next = [&] {
        first = results = -1;
        clock.start();
        frame.Action("ID_RUN_COMPARE")->trigger();
        ++run;
        if (results < 0) {
            std::fprintf(stderr, "bench-gui-compare: run %d did not complete\n", run);
            code = 1;
        }
        std::printf("run %d rows %d first %.4f results %.4f peak_kb %ld rss_kb %ld\n", run,
                    model.RowCount(), first, results, StatusKb("VmHWM"), StatusKb("VmRSS"));
        std::fflush(stdout);
        if (run < runs && code == 0) {
            QTimer::singleShot(0, next);
        } else {
            QApplication::quit();
        }
    };
    QTimer::singleShot(0, next);
    QApplication::exec();
    return code;
}
