// The time tolerance and the hour shift, at their boundaries and just past them, for each of
// the three time tests, files and directories alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CCompareEngine.h"
#include "MemoryFileSystem.h"
#include "RecordingSink.h"

namespace brindlemark {
namespace {

constexpr std::uint64_t kSecond = 10000000;  // in 100 ns units
constexpr std::uint64_t kHour = 3600 * kSecond;
constexpr std::uint64_t kBase = 133000000000000000;  // some day in 2022

enum class Time { Access, Creation, Modification };

struct ToleranceCase {
    const char* name;
    std::uint64_t tolerance;
    bool hourShift;
    Time time;
    std::uint64_t one, two;
    bool equal;
};

const ToleranceCase kCases[] = {
    // No option: the rule of any difference stands, a creation time of 0 included.
    {"off, equal", 0, false, Time::Modification, kBase, kBase, true},
    {"off, 100 ns", 0, false, Time::Modification, kBase, kBase + 1, false},
    {"off, an hour", 0, false, Time::Modification, kBase, kBase + kHour, false},
    {"off, creation unknown", 0, false, Time::Creation, 0, kBase, false},
    // A tolerance: at it equal, 100 ns past it different, either side later.
    {"2 s, at", 2 * kSecond, false, Time::Modification, kBase, kBase + 2 * kSecond, true},
    {"2 s, past", 2 * kSecond, false, Time::Modification, kBase, kBase + 2 * kSecond + 1, false},
    {"2 s, at, one later", 2 * kSecond, false, Time::Modification, kBase + 2 * kSecond, kBase,
     true},
    {"2 s, past, one later", 2 * kSecond, false, Time::Modification, kBase + 2 * kSecond + 1, kBase,
     false},
    {"fraction, at", kSecond / 2, false, Time::Access, kBase, kBase + kSecond / 2, true},
    {"fraction, past", kSecond / 2, false, Time::Access, kBase, kBase + kSecond / 2 + 1, false},
    {"2 s, an hour", 2 * kSecond, false, Time::Modification, kBase, kBase + kHour, false},
    // The hour shift alone: exactly an hour, either way.
    {"hour, exact", 0, true, Time::Modification, kBase, kBase + kHour, true},
    {"hour, exact, one later", 0, true, Time::Modification, kBase + kHour, kBase, true},
    {"hour, 100 ns over", 0, true, Time::Modification, kBase, kBase + kHour + 1, false},
    {"hour, 100 ns under", 0, true, Time::Modification, kBase, kBase + kHour - 1, false},
    {"hour, 100 ns", 0, true, Time::Modification, kBase, kBase + 1, false},
    {"hour, two hours", 0, true, Time::Modification, kBase, kBase + 2 * kHour, false},
    // The hour shift within the tolerance, on both sides of the hour.
    {"hour 2 s, over at", 2 * kSecond, true, Time::Creation, kBase, kBase + kHour + 2 * kSecond,
     true},
    {"hour 2 s, over past", 2 * kSecond, true, Time::Creation, kBase,
     kBase + kHour + 2 * kSecond + 1, false},
    {"hour 2 s, under at", 2 * kSecond, true, Time::Access, kBase, kBase + kHour - 2 * kSecond,
     true},
    {"hour 2 s, under past", 2 * kSecond, true, Time::Access, kBase,
     kBase + kHour - 2 * kSecond - 1, false},
    {"hour 2 s, near zero", 2 * kSecond, true, Time::Access, kBase, kBase + 2 * kSecond, true},
    // Under either option a creation time of 0 is unknown and equals anything; an access or
    // modification time of 0 is a time like any other.
    {"2 s, creation unknown one", 2 * kSecond, false, Time::Creation, 0, kBase, true},
    {"2 s, creation unknown two", 2 * kSecond, false, Time::Creation, kBase, 0, true},
    {"hour, creation unknown", 0, true, Time::Creation, kBase, 0, true},
    {"2 s, access 0", 2 * kSecond, false, Time::Access, 0, kBase, false},
    {"2 s, modification 0", 2 * kSecond, false, Time::Modification, kBase, 0, false},
};

void SetTime(EntryInfo& info, Time time, std::uint64_t value) {
    switch (time) {
        case Time::Access:
            info.accessTime = value;
            break;
        case Time::Creation:
            info.creationTime = value;
            break;
        case Time::Modification:
            info.modificationTime = value;
            break;
    }
}

const char* Description(Time time) {
    switch (time) {
        case Time::Access:
            return "Access time difference";
        case Time::Creation:
            return "Creation time difference";
        case Time::Modification:
            return "Modification time difference";
    }
    return "";
}

class TimeToleranceTest : public ::testing::TestWithParam<unsigned> {};

TEST_P(TimeToleranceTest, EachTimeTestAtAndPastTheBoundary) {
    for (const ToleranceCase& c : kCases) {
        for (const bool isDirectory : {false, true}) {
            test::CMemoryFileSystem fs;
            fs.Dir("/one");
            fs.Dir("/two");
            EntryInfo& one = isDirectory ? fs.Dir("/one/e").info : fs.File("/one/e", "x").info;
            EntryInfo& two = isDirectory ? fs.Dir("/two/e").info : fs.File("/two/e", "x").info;
            one.accessTime = one.creationTime = one.modificationTime = kBase;
            two.accessTime = two.creationTime = two.modificationTime = kBase;
            SetTime(one, c.time, c.one);
            SetTime(two, c.time, c.two);

            CCompareEngine engine(fs);
            engine.SetThreadCount(GetParam());
            engine.m_dwOptions = OPT_DEFAULTS | 0x7F0070;  // every time test, both kinds
            engine.m_timeTolerance.m_nTolerance = c.tolerance;
            engine.m_timeTolerance.m_bIgnoreHourShift = c.hourShift;
            const std::vector<test::Row> rows = test::RunCompare(engine, "/one", "/two");
            std::vector<test::Row> expected;
            if (!c.equal) {
                expected.push_back(
                    {"/one/e", "/two/e", Description(c.time), isDirectory ? ICON_DIR : ICON_FILE});
            }
            const std::string what = std::string(c.name) + (isDirectory ? " (dir)" : " (file)");
            EXPECT_EQ(rows, expected) << what;
            EXPECT_EQ(isDirectory ? engine.m_nDirsDifferent : engine.m_nFilesDifferent,
                      c.equal ? 0 : 1)
                << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, TimeToleranceTest, ::testing::Values(1u, 4u));

}  // namespace
}  // namespace brindlemark
