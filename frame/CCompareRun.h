#pragma once

#include <QObject>
#include <QString>
#include <exception>
#include <functional>
#include <vector>

class CProgressDlg;
class CResultModel;
class QEventLoop;
class QWidget;

namespace brindlemark {
class CCompareEngine;
}

// One compare of the GUI: runs the comparer's scan and compare on a worker thread while the
// calling (GUI) thread stays in Exec, in an event loop of its own, so that the compare runs to
// its end inside the command that started it and the window keeps repainting. Meanwhile the
// input of the guarded windows is swallowed, the wait cursor shows, the rows the comparer has
// buffered in the model are taken into it every 100 ms, and so is the progress line, and after
// half a second a modal CProgressDlg shows the progress and offers Cancel.
class CCompareRun : public QObject {
    Q_OBJECT

public:
    // How a run ended.
    enum class Outcome {
        Completed,  // the compare ran to its end; the comparer's counters hold its totals
        Cancelled,  // Cancel (or a cancel of the comparer's own) stopped it
        Failed,     // an error ended it (a file's content could not be read, out of memory)
    };
    Q_ENUM(Outcome)
    struct Result {
        Outcome outcome = Outcome::Completed;
        // Failed: the error's text (what() of the exception), as UTF-8.
        QString error;
        // Failed: the exception that ended the run.
        std::exception_ptr exception;
    };

    // The normal delay before the progress dialog opens, in milliseconds.
    static constexpr int kProgressDelayMs = 500;

    // A run of `engine`, whose roots and sink (`model`) are set, on the GUI thread. The progress
    // dialog opens over `dialogParent`; `guarded` are the windows whose input is blocked while
    // the run is under way (see CInputBlocker). Everything given must outlive the run.
    CCompareRun(brindlemark::CCompareEngine& engine, CResultModel& model, QWidget* dialogParent,
                std::vector<const QWidget*> guarded);
    ~CCompareRun() override;

    // Runs the scan and the compare, once, and returns when the worker thread has ended; by then
    // every row the comparer gave is in the model. After a cancelled or failed run the comparer
    // is Reset (rows found until then stay in the model); after a completed one the caller reads
    // the counters and resets it. An exception that is not a std::exception is rethrown here,
    // after the same clean-up.
    Result Exec();

    // Asks the run under way to stop: Exec then returns Cancelled, even when the compare got to
    // its end meanwhile. Does nothing unless Exec is running. GUI thread only.
    void Cancel();

    // True while Exec runs.
    bool IsRunning() const { return m_bRunning; }

signals:
    // The run's progress line (CProgressDlg::PhaseText) each time it changes: read every 100 ms
    // while Exec runs, and empty once more before Exec returns.
    void Progress(const QString& text);

private:
    void OnThreadDone();
    void ShowProgress();
    // Emits Progress when `text` differs from the line given last.
    void SetProgressText(const QString& text);

    brindlemark::CCompareEngine& m_engine;
    CResultModel& m_model;
    QWidget* m_pDialogParent;
    std::vector<const QWidget*> m_guarded;
    bool m_bRunning = false;
    bool m_bCancelRequested = false;
    QEventLoop* m_pLoop = nullptr;  // set while the worker thread runs
    CProgressDlg* m_pProgress = nullptr;
    QString m_strProgress;  // the line Progress gave last
};

// The test seams of every CCompareRun; a default-constructed hook is the normal run.
struct CompareRunHook {
    // Called on the compare thread at the start of each run, before the scan.
    std::function<void(brindlemark::CCompareEngine&)> onStart;
    // The delay before the progress dialog opens, in milliseconds.
    int progressDelayMs = CCompareRun::kProgressDelayMs;
};

// Sets the hook the runs started from now on use; SetCompareRunHook({}) restores the normal run.
void SetCompareRunHook(CompareRunHook hook);
