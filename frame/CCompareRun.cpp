/*
 * Runs one compare on a worker thread while the GUI thread waits in a nested event loop. Two
 * timers work in that loop: one drains rows and progress text, the other opens the progress dialog
 * once. The worker's last act is to queue OnThreadDone, which closes the dialog and ends the loop;
 * Exec then joins the thread and turns the cancel flag and any caught exception into a Result. The
 * members are touched on the GUI thread, apart from the engine, which both threads use.
 */
#include "CCompareRun.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <thread>
#include <utility>

#include "CCompareEngine.h"
#include "CInputBlocker.h"
#include "CProgressDlg.h"
#include "CResultModel.h"
#include "CompareError.h"
#include "ModalRunner.h"

namespace {

CompareRunHook& TheHook() {
    static CompareRunHook hook;
    return hook;
}

// Shows the wait cursor for its lifetime.
class CWaitCursor {
public:
    // Qt stacks override cursors: ShowProgress changes the top one in place, so this pair stays
    // balanced.
    CWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
};

}  // namespace

void SetCompareRunHook(CompareRunHook hook) {
    TheHook() = std::move(hook);
}

CCompareRun::CCompareRun(brindlemark::CCompareEngine& engine, CResultModel& model,
                         QWidget* dialogParent, std::vector<const QWidget*> guarded)
    : m_engine(engine),
      m_model(model),
      m_pDialogParent(dialogParent),
      m_guarded(std::move(guarded)) {}

CCompareRun::~CCompareRun() = default;

CCompareRun::Result CCompareRun::Exec() {
    // A copy, so a hook set while the nested loop runs affects later runs only.
    const CompareRunHook hook = TheHook();
    const CWaitCursor wait;
    std::exception_ptr failure;
    {
        const CInputBlocker blocker(m_guarded);
        m_bRunning = true;
        m_bCancelRequested = false;
        QEventLoop loop;
        m_pLoop = &loop;
        std::thread worker([this, &failure, onStart = hook.onStart] {
            try {
                if (onStart) {
                    onStart(m_engine);
                }
                m_engine.CompareTrees();
            } catch (...) {
                // Written without a lock, because Exec reads it only after the join.
                failure = std::current_exception();
            }
            // Queued, so it runs on the GUI thread once the loop turns; a worker that ends before
            // loop.exec() still gets its quit delivered.
            QMetaObject::invokeMethod(this, &CCompareRun::OnThreadDone, Qt::QueuedConnection);
        });

        // Rows reach the list in large batches; a cancel is repeated, since a scan that starts
        // after it clears the request.
        QTimer drain;
        connect(&drain, &QTimer::timeout, this, [this] {
            m_model.TakePending();
            SetProgressText(CProgressDlg::PhaseText(m_engine));
            if (m_bCancelRequested) {
                m_engine.RequestCancel();
            }
        });
        drain.start(100);

        QTimer progress;
        progress.setSingleShot(true);
        connect(&progress, &QTimer::timeout, this, &CCompareRun::ShowProgress);
        progress.start(hook.progressDelayMs);

        loop.exec();
        worker.join();
        drain.stop();
        progress.stop();
        m_pLoop = nullptr;
    }
    m_bRunning = false;
    // Takes the rows buffered since the last 100 ms tick; after the join no more can come.
    m_model.TakePending();
    SetProgressText({});

    Result result;
    // Tested first, so a requested cancel also hides an error that the worker met meanwhile.
    if (m_bCancelRequested) {
        result.outcome = Outcome::Cancelled;
    } else if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const brindlemark::CCompareCancelled&) {
            result.outcome = Outcome::Cancelled;
        } catch (const std::exception& error) {
            result = {Outcome::Failed, QString::fromUtf8(error.what()), failure};
        } catch (...) {
            // The throw skips the Reset below, so it is done here too.
            m_engine.Reset();
            throw;
        }
    }
    if (result.outcome != Outcome::Completed) {
        m_engine.Reset();
    }
    return result;
}

void CCompareRun::Cancel() {
    if (!m_bRunning) {
        return;
    }
    m_bCancelRequested = true;
    m_engine.RequestCancel();
}

void CCompareRun::ShowProgress() {
    // The run may have ended just before this timer fired.
    if (!m_pLoop) {
        return;
    }
    CProgressDlg dialog(m_engine, m_pDialogParent);
    m_pProgress = &dialog;
    // An arrow with the busy sign while the dialog offers Cancel, the wait cursor again after.
    QGuiApplication::changeOverrideCursor(Qt::BusyCursor);
    const int result = RunModal(dialog);
    QGuiApplication::changeOverrideCursor(Qt::WaitCursor);
    m_pProgress = nullptr;
    if (result == QDialog::Rejected && m_pLoop) {
        Cancel();
    }
}

void CCompareRun::SetProgressText(const QString& text) {
    if (text != m_strProgress) {
        m_strProgress = text;
        emit Progress(text);
    }
}

void CCompareRun::OnThreadDone() {
    // Kept in a local because the member is cleared before the dialog closes, yet the loop must
    // still be told to quit.
    QEventLoop* loop = m_pLoop;
    m_pLoop = nullptr;  // the run is over: a progress dialog still open has nothing to cancel
    if (m_pProgress) {
        m_pProgress->done(QDialog::Accepted);
    }
    if (loop) {
        loop->quit();
    }
}
