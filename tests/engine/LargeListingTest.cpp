#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "CNameList.h"
#include "LargeListing.h"

namespace brindlemark {
namespace {

// A listing that proves large hands on every name once, the runs met before it proved large
// included, each run keeping which of its names were regular files; the marks a receiver sets
// are read back by name once the listing ended, and a name no run held (one stored after it, or
// only in a list merged in) reads as unmarked. A listing that stays small hands on nothing.
TEST(LargeListing, RunsCarryTheirMarksBesideTheNames) {
    for (const std::size_t from : {std::size_t{5}, std::size_t{1000}}) {
        CNameList names;
        std::vector<CListedRun> runs;
        const std::function<void(CListedRun &&)> listed = [&](CListedRun&& run) {
            runs.push_back(std::move(run));
        };
        const std::string dir = "big";
        CLargeListing large(&listed, from, 7, dir, names);
        std::vector<std::string> regular;
        for (int i = 0; i < 600; ++i) {
            std::string name = "f";  // appended: GCC 12 misjudges + at -O3
            name += std::to_string(i);
            const bool isRegular = i % 3 != 0;
            if (isRegular) {
                regular.push_back(name);
            }
            large.Stored(names.Insert(name), isRegular);
        }
        const std::shared_ptr<const CListingMarks> marks = large.Finish();
        if (from == 1000) {
            EXPECT_FALSE(marks);
            EXPECT_TRUE(runs.empty());
            continue;
        }
        ASSERT_TRUE(marks);
        std::vector<std::string> handed, seenRegular;
        for (CListedRun& run : runs) {
            EXPECT_EQ(run.parent, 7u);
            EXPECT_EQ(run.name, "big");
            CNameList::ForEachStored(run.first, run.last, [&](std::string_view name) {
                handed.emplace_back(name);
                if (run.run->Regular(name)) {
                    seenRegular.emplace_back(name);
                }
                if (name.back() == '7') {
                    run.run->MarkSame(name);
                }
            });
        }
        ASSERT_EQ(handed.size(), 600u);
        for (std::size_t i = 0; i < handed.size(); ++i) {
            EXPECT_EQ(handed[i].substr(1), std::to_string(i));
        }
        EXPECT_EQ(seenRegular, regular);

        names.Insert("g7");  // stored after the listing: in no run
        CNameList other;
        other.Insert("h7");
        other.Insert("f17");
        names.Merge(std::move(other));
        std::vector<std::string> same;
        for (const CNameNode& name : names) {
            if (marks->Same(name)) {
                same.emplace_back(name);
            }
        }
        std::vector<std::string> expected;
        for (const CNameNode& name : names) {
            if (name.front() == 'f' && name.back() == '7') {
                expected.emplace_back(name);
            }
        }
        EXPECT_EQ(same.size(), 60u);
        EXPECT_EQ(same, expected);
    }
}

}  // namespace
}  // namespace brindlemark
