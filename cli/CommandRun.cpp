/*
 * Runs one compare with the stop signals held and sorts how it ended: totals, a failure text, or
 * nothing said for a stop or a failed sink. The signal handler reaches the run through the
 * engine's cancel request and an atomic flag given to the move search. The progress line stands
 * apart and reads the engine's counters.
 */
#include "CommandRun.h"

#include <new>
#include <system_error>

#include "CCompareEngine.h"
#include "CMoveDetector.h"
#include "CompareError.h"
#include "ResultLine.h"

namespace brindlemark {

// m_stop is declared after the flag and m_targets, so what its handler uses exists before the
// first signal and outlives the handler.
CCommandRun::CCommandRun(CCompareEngine& engine, CMoveDetector* moves)
    : m_engine(engine),
      m_pMoves(moves),
      m_targets{&engine, &m_bMovesStop},
      m_stop(
          [](void* context) {
              auto* stopping = static_cast<CStopTargets*>(context);
              stopping->engine->RequestCancel();
              stopping->moves->store(true, std::memory_order_relaxed);
          },
          &m_targets) {}

void CCommandRun::Run(const CompareRequest& request, IResultSink& sink) {
    bool movesDone = false;
    try {
        // The run clears a cancel request as it starts: a signal that came before is looked at
        // here.
        if (m_stop.Signal() == 0) {
            m_totals = m_engine.Run(request, sink);
            if (m_pMoves) {
                // Set before the call, so that a Finish that throws is not followed by Release.
                movesDone = true;
                m_pMoves->Finish(m_bMovesStop);
            }
        }
    } catch (const CCompareCancelled&) {
    } catch (const CSinkFailed&) {
    } catch (const CCompareError& e) {
        m_strFailure = "Cannot read " + QuotedPath(e.Path()) + ": " + e.ErrorText();
    } catch (const CSystemFailure& e) {
        m_strFailure = e.what();
    } catch (const std::bad_alloc&) {
        m_strFailure = "Cannot go on: out of memory";
    } catch (const std::system_error& e) {
        m_strFailure = "Cannot go on: " + e.code().message();
    }
    // Also reached when a signal came before the engine ran.
    if (m_pMoves && !movesDone) {
        m_pMoves->Release();
    }
}

void StartProgressLine(std::optional<CStatusLine>& line, std::FILE* err,
                       std::optional<bool> progress, const CCompareEngine& engine) {
    if (!progress.value_or(IsTerminal(err))) {
        return;
    }
    try {
        line.emplace(err, [&engine] {
            return "Scanned " + std::to_string(engine.EntriesScanned()) + " entries, compared " +
                   std::to_string(engine.PairsCompared()) + " pairs";
        });
    } catch (const std::system_error&) {
        // No thread to draw it with: the run goes on without a progress line.
    }
}

}  // namespace brindlemark
