#pragma once

#include <cstdint>
#include <string_view>

#include "RowText.h"

namespace brindlemark {

// How a row of a pair is added: AddDifferenceRow, AddErrorRow or AddSameRow.
enum class RowOp : std::uint8_t { Difference, Error, Same };

// Which columns hold the pair's paths: both, or one side with the placeholder in the other.
enum class RowPlace : std::uint8_t { Both, OneOnly, TwoOnly };

// Whether the row is about a directory pair or a file pair.
enum class RowKind : std::uint8_t { Directory, File };

// What the comparer found of one side's entry, where it found the entry there.
struct CRowEntry {
    bool found = false;    // the entry was looked up on this side; nothing below is set else
    bool hasSize = false;  // a file: `size` is its size (a directory has none)
    std::uint64_t size = 0;
    // The modification time, in 100 ns units since 1601-01-01 UTC (FileTime.h); 0 where unknown.
    std::uint64_t modificationTime = 0;
};

// One result row as the comparer knows it. The texts are views into the comparer, valid only
// during the sink call that receives the row.
//
// A side's path is its root followed by `relative` (side two: `relativeTwo` where that is not
// empty), written with the root's separator (the one it ends with: '\\' for a Windows root, else
// '/'); for the pair of the roots themselves (`relative` empty) it is the root without its
// trailing separator, except a file-system root ("/", "C:\\"). ResultLine.h builds the paths and
// the result line from a row.
struct CResultRow {
    std::string_view rootOne;   // root one as the comparer holds it, with its trailing separator
    std::string_view rootTwo;   // root two, likewise
    std::string_view relative;  // below the roots: "" for the roots, "Sub/Deep", "Sub/file.txt"
    // Below root two where root two spells a name of `relative` otherwise (names that differ only
    // in case are one where the file system ignores case); empty where it spells it the same.
    std::string_view relativeTwo;
    RowText text = RowText::FilesSame;
    std::uint8_t icon = ICON_FILE;
    RowOp op = RowOp::Difference;
    RowPlace place = RowPlace::Both;
    RowKind kind = RowKind::File;
    // Each side's entry as the pair's test found it: the same for every row of a pair.
    CRowEntry entryOne;
    CRowEntry entryTwo;
};

// Where a pair stands, as a row of it tells: the greatest state among a pair's rows is the
// pair's (a pair that holds a difference and a file that cannot be opened is Unreadable). Moved:
// a file of root one found under another path of root two (CMoveDetector.h), a pair of one row.
enum class PairState : std::uint8_t { Same, Differs, Unreadable, OnlyInOne, OnlyInTwo, Moved };

// The state that a row with the description `text` gives its pair.
constexpr PairState StateOf(RowText text) {
    switch (text) {
        case RowText::DirOneMissing:
        case RowText::FileOneMissing:
            return PairState::OnlyInTwo;
        case RowText::DirTwoMissing:
        case RowText::FileTwoMissing:
            return PairState::OnlyInOne;
        case RowText::FileOneBusy:
        case RowText::FileTwoBusy:
            return PairState::Unreadable;
        case RowText::FileMoved:
            return PairState::Moved;
        case RowText::DirsSame:
        case RowText::FilesSame:
        case RowText::Count:
            return PairState::Same;
        default:
            return PairState::Differs;
    }
}

// Where rows go: the GUI's result model, the CLI's printer, the tests' recorders.
//
// Either call answers whether the run goes on: false stops it. A sink stops a run for one of two
// reasons, which the comparer tells apart through Failed(): it has what it wanted (the first
// difference, say), and the run ends as a run that completed, with the totals of the pairs
// applied until then (CCompareEngine::Stopped); or it failed (a closed or full output), and the
// run ends with CSinkFailed, the sink keeping what it knows of the failure for its owner.
class IResultSink {
public:
    virtual ~IResultSink() = default;

    // Takes one row; false stops the run.
    virtual bool AppendRow(const CResultRow& row) = 0;

    // Called when the comparer may not append for a while (before it waits, every so often, and
    // at the end of a pass): a buffering sink hands on what it holds. False stops the run.
    virtual bool Flush() { return true; }

    // True once the sink failed: asked when AppendRow or Flush said stop. A sink that never
    // fails keeps this.
    virtual bool Failed() const { return false; }
};

}  // namespace brindlemark
