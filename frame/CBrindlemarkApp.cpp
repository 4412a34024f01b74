#include "CBrindlemarkApp.h"

#include <QApplication>
#include <QIcon>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "CMainFrame.h"
#include "PathSelection.h"
#include "Resources.h"
#include "Version.h"

CBrindlemarkApp::CBrindlemarkApp() = default;

CBrindlemarkApp::~CBrindlemarkApp() = default;

void CBrindlemarkApp::SetUpProcess() {
#if defined(__GLIBC__)
    // Each arena that a short-lived thread once filled keeps its freed memory for later
    // allocations in that arena only; with one arena per thread, the peak grew by tens of MB with
    // every compare of a million rows. Two arenas keep it flat and the compare as fast.
    ::mallopt(M_ARENA_MAX, 2);
    // The scan's name lists and the blocks of the list's rows and paths are 1 MB or more each, and
    // are freed by the end of a compare or when the next one starts. Left to itself, the allocator
    // raises its mapping threshold to the largest block freed so far, so from the second compare
    // on such blocks come from the heap, where the freed ones stay resident and split: the peak
    // rose by 20-30% over twenty compares. A fixed threshold maps every large block on its own and
    // gives it back when freed, at the cost of the page faults of mapping it afresh.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

void CBrindlemarkApp::SetUpApplication() {
    InitBrindlemarkResources();
    QApplication::setApplicationName(QString::fromLatin1(brindlemark::kProductName));
    QApplication::setApplicationVersion(QString::fromLatin1(brindlemark::kVersionFull));
    QApplication::setApplicationDisplayName(QString());
    QGuiApplication::setDesktopFileName(QStringLiteral("brindlemark"));
    QIcon icon;
    for (int size : {16, 32, 48, 256}) {
        icon.addFile(QStringLiteral(":/images/brindlemark_%1.png").arg(size), QSize(size, size));
    }
    QApplication::setWindowIcon(icon);
}

bool CBrindlemarkApp::InitInstance() {
    SetUpApplication();
    m_pMainWnd = new CMainFrame;
    m_pMainWnd->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(m_pMainWnd, &QObject::destroyed, [this] { m_pMainWnd = nullptr; });
    m_pMainWnd->show();
    return true;
}

int CBrindlemarkApp::ExitInstance(int code) {
    FreeRememberedFolder();
    return code;
}

int CBrindlemarkApp::Run(int argc, char** argv) {
    SetUpProcess();
    // Qt takes its own options (-platform, ...) from the arguments; the application reads none.
    m_pApp = std::make_unique<QApplication>(argc, argv);
    if (!InitInstance()) {
        return ExitInstance(1);
    }
    const int code = QApplication::exec();
    delete m_pMainWnd;
    return ExitInstance(code);
}
