#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ResultSink.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

// A sink that stands between the comparer and the sink that shows the rows, and finds the
// files that moved: a file found only under root one and a file found only under root two,
// both regular files of the same size (not empty) and the same content, become one row,
// "File moved" (RowText::FileMoved), with path one the old place and path two the new one
// (`relative` and `relativeTwo`), at the place in the order where path one's row stood; path
// two's row is dropped. A file that moved and was also changed is no move: its two rows stay.
//
// Only the files found on one side are read for it, and only those whose size some file of the
// other side shares. Where a content is found more than once on either side (two copies of one
// file, say), which file went where cannot be told, and those rows stay as they are. Directories
// are never paired: a directory that moved gives its two rows, and each file in it is a move.
//
// Rows come through at once until the first file found on one side only; from it on they are
// held, since the file that pairs with it may come last, and handed on when the run has ended:
// Finish pairs them and hands them on, Release hands them on as they came.
//
// Contents are compared as digests of `algorithm` (ContentHash.h): a file that a snapshot
// recorded as a digest (IFileReader::RecordedDigest) gives that one, any other is read and
// hashed, so the side of a snapshot holding digests of another algorithm pairs with nothing.
class CMoveDetector : public IResultSink {
public:
    // Hands the rows on to `target`; reads root one's files from `one` and root two's from
    // `two`, which must outlive it.
    CMoveDetector(IResultSink& target, IFileSystem& one, IFileSystem& two,
                  HashAlgorithm algorithm = HashAlgorithm::Xxh3_128);
    ~CMoveDetector() override;
    CMoveDetector(const CMoveDetector&) = delete;
    CMoveDetector& operator=(const CMoveDetector&) = delete;

    bool AppendRow(const CResultRow& row) override;
    bool Flush() override;
    // The target's: a stop that comes from it is its failure or its own wish.
    bool Failed() const override { return m_target.Failed(); }

    // Once the run has ended whole: reads the files that could pair (on up to the threads of
    // SetThreadCount), then hands every held row on in order, each move as one row, and flushes
    // the target. A file that cannot be opened or read, or is no longer the regular file of the
    // size its row gave, pairs with nothing. Once `stop` is set no more files are read and the
    // rows are handed on as they came. Returns false when the target fails.
    bool Finish(const std::atomic<bool>& stop);
    // After a run that did not end whole: hands the held rows on as they came, nothing paired,
    // and flushes the target. Returns false when the target fails.
    bool Release();

    // How many threads Finish reads files on: 0 picks from the machine, 1 reads on the calling
    // thread alone. The moves are the same whatever the number.
    void SetThreadCount(unsigned nThreads) { m_nThreads = nThreads; }

    // The moves Finish found: each one a pair counted different in place of two (one only under
    // root one, one only under root two).
    std::int32_t Moves() const { return m_nMoves; }
    // The bytes Finish read to find them, both sides counted.
    std::uint64_t BytesRead() const { return m_nBytesRead; }

private:
    // A row held, its texts owned.
    struct CHeldRow {
        std::uint32_t rootOne = 0;  // index in m_roots
        std::uint32_t rootTwo = 0;
        std::string relative;
        std::string relativeTwo;
        CResultRow row;             // the views left empty
        CRowEntry entryTwo;         // root two's file, as FindMoves looked it up
        std::int64_t partner = -1;  // a move: the held row of the other side
    };
    // One file to read: a held row's file on one side.
    struct CReadJob {
        std::size_t held;  // the index of its row
        int side;          // 1 or 2
        std::uint64_t size;
        std::string digest;  // what the read gave; empty when the file pairs with nothing
    };

    // Whether `row` is a file found on one side only that a file of the other side could pair
    // with.
    static bool IsCandidate(const CResultRow& row);
    std::uint32_t RootIndex(std::string_view root);
    // Reads the candidates and marks the moves (CHeldRow::partner).
    void FindMoves(const std::atomic<bool>& stop);
    // Calls `visit(job, parent, name, bytesRead)` for each job's file whose directory opens, on
    // up to the threads of SetThreadCount, each with its own jobs; `bytesRead` is added to
    // BytesRead.
    void ForEachFile(
        std::vector<CReadJob>& jobs, const std::atomic<bool>& stop,
        const std::function<void(CReadJob&, IDirectory&, std::string_view, std::uint64_t&)>& visit);
    // Hands the held rows on, the moves paired where `paired`.
    bool Emit(bool paired);

    IResultSink& m_target;
    IFileSystem& m_fsOne;
    IFileSystem& m_fsTwo;
    HashAlgorithm m_algorithm;
    unsigned m_nThreads = 0;
    bool m_bHolding = false;
    std::vector<std::string> m_roots;
    std::deque<CHeldRow> m_held;
    std::size_t m_nEmitted = 0;  // the held rows handed on so far
    std::int32_t m_nMoves = 0;
    std::uint64_t m_nBytesRead = 0;
};

}  // namespace brindlemark
