#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "CCompareEngine.h"
#include "ResultLine.h"

namespace brindlemark::test {

struct Row {
    std::string one, two, desc;
    int icon;
    bool operator==(const Row&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{\"" << r.one << "\", \"" << r.two << "\", \"" << r.desc << "\", " << r.icon
              << "}";
}

// A sink that keeps every row as its three texts and icon, and can run a test's hook after each
// one. It fails (refuses the row, Failed) from the row numbered `failAt` on, counting from 0,
// and stops the run without failing once it took `stopAfter` rows.
class CRecordingSink : public IResultSink {
public:
    bool AppendRow(const CResultRow& row) override {
        if (rows.size() >= failAt) {
            failed = true;
            return false;
        }
        Row r{{}, {}, std::string(DescriptionText(row.text)), row.icon};
        AppendRowPath(r.one, row, RowSide::One);
        AppendRowPath(r.two, row, RowSide::Two);
        rows.push_back(std::move(r));
        if (afterRow) {
            afterRow();
        }
        return rows.size() < stopAfter;
    }
    bool Failed() const override { return failed; }
    std::vector<Row> rows;
    std::function<void()> afterRow;
    std::size_t failAt = SIZE_MAX;
    std::size_t stopAfter = SIZE_MAX;
    bool failed = false;
};

// One whole run of `engine` (its options and thread count as set) from the roots `one` and
// `two`, as the command line and the window make it; returns the rows it added, in order. The
// counters stay for the caller to read.
inline std::vector<Row> RunCompare(CCompareEngine& engine, const std::string& one,
                                   const std::string& two) {
    CRecordingSink sink;
    engine.m_pList = &sink;
    engine.SetPathOne(one);
    engine.SetPathTwo(two);
    engine.CompareTrees();
    engine.m_pList = nullptr;
    return sink.rows;
}

}  // namespace brindlemark::test
