#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "CompareOptions.h"
#include "ExtraTests.h"
#include "ResultSink.h"
#include "TimeTolerance.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

struct OutcomeRow {
    RowText text;
    std::uint8_t icon;
    RowOp op;
    RowPlace place;
};

// The outcome of testing one pair: the rows it adds, in order, and how it counts. When reading
// the contents failed, `readError` is an errno value, `errorSide` (1 or 2) names the side whose
// file failed, and the pair is not counted; the rows found before the failure are still in
// `rows`. `stopped` is set when the test gave up because the run is stopping: nothing of it
// counts then.
struct PairOutcome {
    std::array<OutcomeRow, 16> rows{};
    std::uint8_t rowCount = 0;
    bool different = false;
    bool stopped = false;
    std::uint8_t errorSide = 0;
    int readError = 0;
    // Each side's entry where its lookup found one (the rows carry them).
    CRowEntry entryOne;
    CRowEntry entryTwo;

    void Add(RowText text, int icon, RowOp op, RowPlace place) {
        rows[rowCount++] = OutcomeRow{text, static_cast<std::uint8_t>(icon), op, place};
    }
};

// One side of a pair: the entry `name` of the open directory `dir`, or `dir` itself when `name`
// is empty. A null `dir` means the side's directory could not be reached: the entry is missing.
struct PairSide {
    IDirectory* dir = nullptr;
    std::string_view name;
    // The listing of its directory on this side saw a file, and every file as a regular one.
    bool listedRegular = false;
    // The listing saw this entry as a regular file, and it is opened as it is looked up
    // whatever the other side's listing saw.
    bool openFirst = false;
    // The entry of exactly this name is looked up, never one whose name differs only in case
    // (LOOKUP_EXACT_NAME): its folder holds names that differ only in case on some side.
    bool exactName = false;
    // The scan left out a directory of this name on this side, which an exclude pattern
    // matched (CDirNode::ExcludesDirectory): for a file pair the side holds nothing.
    bool excludedDirectory = false;
};

// Tests the directory pair `one`, `two` on what `options` and `extras` (its directory bits)
// enable; the time tests compare as `tolerance` says.
void TestDirectoryPair(const PairSide& one, const PairSide& two, CompareOptions options,
                       PairOutcome& outcome, const CTimeTolerance& tolerance = {},
                       ExtraTests extras = 0);

// Tests the file pair `one`, `two` on what `options` enables, contents included. The contents
// are read in blocks, and between two blocks the test gives up (outcome.stopped) once `stop` is
// set. When a side holds a recorded digest instead of its bytes (IFileReader::RecordedDigest),
// the other side's bytes are hashed with the same algorithm and the digests compared; two
// recorded digests of different algorithms cannot be compared and count as a read error
// (ENOTSUP) on side two. The time tests compare as `tolerance` says. The bytes read, of both
// sides, are added to `bytesRead` (when given) once for each block compared, or once for a file
// hashed against a recorded digest. The file bits of `extras` add their tests' rows last.
void TestFilePair(const PairSide& one, const PairSide& two, CompareOptions options,
                  const std::atomic<bool>& stop, PairOutcome& outcome,
                  const CTimeTolerance& tolerance = {},
                  std::atomic<std::uint64_t>* bytesRead = nullptr, ExtraTests extras = 0);

}  // namespace brindlemark
