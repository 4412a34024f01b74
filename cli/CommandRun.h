#pragma once

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "CStatusLine.h"
#include "CliPlatform.h"
#include "CompareRequest.h"

namespace brindlemark {

class CCompareEngine;
class CMoveDetector;
class IResultSink;

// One compare of a command (the compare itself, verify) on `engine`, with the moves of `moves`
// where it is not null: the stop signals held from its start to its end, and whatever ends the
// run turned into what the command says of it.
class CCommandRun {
public:
    CCommandRun(CCompareEngine& engine, CMoveDetector* moves);
    CCommandRun(const CCommandRun&) = delete;
    CCommandRun& operator=(const CCommandRun&) = delete;

    // Runs `request` into `sink` (the moves' detector, where there is one, hands its rows on),
    // unless a stop signal came before: a run that did not end whole pairs no moves, and the
    // rows the detector held are handed on as they came.
    void Run(const CompareRequest& request, IResultSink& sink);

    // The run's totals; zero where it did not end.
    const CompareTotals& Totals() const { return m_totals; }
    // The message of what ended the run early (a read error, a failure of the process or the
    // system), empty where nothing did or it was a stop or a failed sink, which say so apart.
    const std::string& Failure() const { return m_strFailure; }
    // The first stop signal received so far, 0 while none was.
    int Signal() const { return m_stop.Signal(); }

private:
    // What a stop signal stops: the comparer, and the reads that look for moves after it.
    struct CStopTargets {
        CCompareEngine* engine;
        std::atomic<bool>* moves;
    };

    CCompareEngine& m_engine;
    CMoveDetector* m_pMoves;
    std::atomic<bool> m_bMovesStop{false};
    CStopTargets m_targets;
    CStopSignals m_stop;
    CompareTotals m_totals;
    std::string m_strFailure;
};

// Starts the progress line of `engine`'s run in `line`, on `err`, where `progress` asks for it
// (unset: where `err` is a terminal). Without a thread to draw it with, the run goes on without.
void StartProgressLine(std::optional<CStatusLine>& line, std::FILE* err,
                       std::optional<bool> progress, const CCompareEngine& engine);

}  // namespace brindlemark
