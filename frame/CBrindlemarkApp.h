#pragma once

#include <memory>

class CMainFrame;
class QApplication;

// The application: makes the Qt application object and the one main frame, runs the event loop
// and cleans up after it. The command line is not read.
class CBrindlemarkApp {
public:
    CBrindlemarkApp();
    ~CBrindlemarkApp();

    // Makes the frame and shows it; false when it cannot be made.
    bool InitInstance();
    // Frees what the run kept; returns the exit code.
    int ExitInstance(int code);
    // InitInstance, the event loop, ExitInstance; returns the process exit code.
    int Run(int argc, char** argv);

    // Settings of the process that should come before its first threads: the C library's
    // allocator keeps at most two arenas, so that the threads each compare starts anew reuse the
    // memory the last compare freed instead of holding it in arenas of their own, and maps its
    // large blocks at a fixed size threshold, so that a large block freed is given back at once.
    static void SetUpProcess();

    // Registers the images and sets the application's name and icon; needs the QApplication.
    static void SetUpApplication();

    // The frame, while it exists.
    CMainFrame* m_pMainWnd = nullptr;

private:
    std::unique_ptr<QApplication> m_pApp;
};
