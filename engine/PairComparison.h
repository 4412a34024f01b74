#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "CompareOptions.h"
#include "ResultSink.h"
#include "platform/IFileSystem.h"

namespace brindlemark {

struct OutcomeRow {
    RowText text;
    std::uint8_t icon;
    RowOp op;
    RowPlace place;
};

// The outcome of testing one pair: the rows it adds, in order, and how it counts. When reading
// the contents failed, `readError` is an errno value, `errorPath` names the file, and the pair
// is not counted; the rows found before the failure are still in `rows`.
struct PairOutcome {
    std::array<OutcomeRow, 12> rows{};
    std::uint8_t rowCount = 0;
    bool different = false;
    int readError = 0;
    std::string errorPath;

    void Add(RowText text, int icon, RowOp op, RowPlace place) {
        rows[rowCount++] = OutcomeRow{text, static_cast<std::uint8_t>(icon), op, place};
    }
};

// Tests the directory pair `pathOne`, `pathTwo` on what `options` enables. `follow` looks the
// two entries up through a symbolic link (used for the roots the user named).
void TestDirectoryPair(IFileSystem& fs, const std::string& pathOne, const std::string& pathTwo,
                       CompareOptions options, bool follow, PairOutcome& outcome);

// Tests the file pair `pathOne`, `pathTwo` on what `options` enables, contents included.
void TestFilePair(IFileSystem& fs, const std::string& pathOne, const std::string& pathTwo,
                  CompareOptions options, PairOutcome& outcome);

}  // namespace brindlemark
