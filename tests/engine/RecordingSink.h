#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "CCompareEngine.h"
#include "ResultRow.h"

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

// A sink that keeps every row, and can run a test's hook after each one.
class CRecordingSink : public IResultSink {
public:
    void AppendRow(std::string_view one, std::string_view two, std::string_view desc,
                   int icon) override {
        rows.push_back(Row{std::string(one), std::string(two), std::string(desc), icon});
        if (afterRow) {
            afterRow();
        }
    }
    std::vector<Row> rows;
    std::function<void()> afterRow;
};

// One whole run of `engine` (its options and thread count as set) from the roots `one` and
// `two`; returns the rows it added, in order. The counters stay for the caller to read.
inline std::vector<Row> RunCompare(CCompareEngine& engine, const std::string& one,
                                   const std::string& two) {
    CRecordingSink sink;
    engine.m_pList = &sink;
    engine.SetPathOne(one);
    engine.SetPathTwo(two);
    engine.ScanTrees();
    engine.CompareAll();
    engine.m_pList = nullptr;
    return sink.rows;
}

}  // namespace brindlemark::test
