#pragma once

#include <cstdint>
#include <string>

#include "CPathFilter.h"
#include "CompareOptions.h"
#include "ExtraTests.h"
#include "TimeTolerance.h"

namespace brindlemark {

class IFileSystem;

// One root of a compare: its path as the user gave it, and the file system it is read from
// (null: the comparer's own), which must outlive the run.
struct CompareRoot {
    std::string path;
    IFileSystem* fs = nullptr;
};

// The speed-ups of a run, each on by default and each a switch of its own: rows and counts are
// the same whichever are on (the equivalence tests run them all ways).
struct CompareTuning {
    // The pairs of a large directory are tested while it is still being listed, in the order of
    // its listing (off: no pair is read before the pass reaches it, so a run that its sink stops
    // reads no more than a window past the row that stopped it).
    bool testAhead = true;
    // The workers keep the directories they opened last, so that a directory is opened about once
    // per side (off: each pair opens its directories from the root down).
    bool keepHandles = true;
    // Where the thread count is the machine's, the pass adds readers while reads wait on a disk.
    bool readerGrowth = true;
    // The workers take descriptor tables and credentials of their own where the platform has them
    // (Linux: unshared file tables), so that their opens and closes wait on no other thread's.
    bool privateHandles = true;
};

// What a compare is asked to do: the value that CCompareEngine::Run takes.
struct CompareRequest {
    CompareRoot one;
    CompareRoot two;
    CompareOptions options = OPT_DEFAULTS;
    // The tests beyond the option word's (ExtraTests.h): each root's file system must know the
    // fields they read (UnknownExtraTest).
    ExtraTests extraTests = 0;
    // The entries left out (CPathFilter); its case rule is set from the comparer's file system.
    CPathFilter filter;
    CTimeTolerance timeTolerance;
    // The threads the pairs are tested on: 0 picks from the machine, 1 is the calling thread alone.
    unsigned threads = 0;
    CompareTuning tuning;
};

// What a run found: the counts of its pairs, and how far it got.
struct CompareTotals {
    std::int32_t dirsDifferent = 0;
    std::int32_t dirsSame = 0;
    std::int32_t filesDifferent = 0;
    std::int32_t filesSame = 0;
    // Of the pairs counted different: only under root one, only under root two, with a file that
    // could not be opened.
    std::int32_t onlyInOne = 0;
    std::int32_t onlyInTwo = 0;
    std::int32_t unreadable = 0;
    std::int32_t rows = 0;  // rows the sink took
    std::uint64_t entriesScanned = 0;
    std::uint64_t pairsCompared = 0;
    std::uint64_t bytesRead = 0;  // of file contents, both sides counted
    // The sink stopped the run (IResultSink): the counts are those of the pairs applied until then.
    bool stopped = false;

    bool Different() const { return dirsDifferent > 0 || filesDifferent > 0; }
};

}  // namespace brindlemark
