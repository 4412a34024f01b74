// The machine's file system under the comparer, on every platform: the same small trees, and
// what each platform's semantics predict for them, side by side in one table.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "CCompareEngine.h"
#include "RecordingSink.h"
#include "TempTree.h"
#include "TestPlatform.h"
#include "platform/IFileSystem.h"

#ifdef _WIN32
#include "WideText.h"
#include "Win32Path.h"
#endif

namespace brindlemark {
namespace {

using test::Row;
constexpr const char* P = "----------";

// The file tests and the switches, without directory tests and times other than the
// modification time: those change as a tree is made and read.
constexpr CompareOptions kOptions = OPT_CROSS_CHECK | OPT_SHOW_DIFFERENCES | OPT_TRAVERSE_SUBDIRS |
                                    OPT_FILE_ARCHIVE | OPT_FILE_HIDDEN | OPT_FILE_READONLY |
                                    OPT_FILE_SYSTEM | OPT_FILE_MODIFICATION_TIME | OPT_FILE_SIZE |
                                    OPT_FILE_BINARY;

// An expected row with the paths below the tree ("one/x"; empty for the placeholder).
struct Expected {
    std::string one, two, desc;
    int icon = ICON_FILE;
};

// Keeps `relative` open without sharing while it lives, as a program that holds a file does
// (Windows); nothing where files have no share modes.
std::shared_ptr<void> HoldExclusively(const test::CTempTree& tree, const std::string& relative) {
#ifdef _WIN32
    const HANDLE h =
        ::CreateFileW(Win32LongPath(WideFromUtf8(tree.Path(relative))).c_str(),
                      GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << relative;
    return std::shared_ptr<void>(h, [](HANDLE held) { ::CloseHandle(held); });
#else
    (void)tree;
    (void)relative;
    return nullptr;
#endif
}

struct Case {
    const char* what;
    // Makes the trees one/ and two/; what it returns is kept while the compare runs.
    std::function<std::shared_ptr<void>(test::CTempTree&)> make;
    std::vector<Expected> onLinux;
    std::vector<Expected> onWindows;
    // Why the case cannot be made under Wine, which does not do what Windows does; null when it
    // can.
    const char* notUnderWine = nullptr;
};

std::shared_ptr<void> Both(test::CTempTree& tree, const std::string& name, const char* one,
                           const char* two) {
    tree.File("one/" + name, one);
    tree.File("two/" + name, two);
    return nullptr;
}

TEST(NativeFileSystem, EachPlatformGivesTheRowsItsSemanticsPredict) {
    const Case cases[] = {
        {"names that differ only in case",
         [](test::CTempTree& tree) {
             tree.File("one/Readme.txt", "one");
             tree.File("two/README.TXT", "two");
             return nullptr;
         },
         // Two names on Linux, each missing on the other side.
         {{"one/README.TXT", "", "File path one does not exist", ICON_FILE_MISSING},
          {"", "two/Readme.txt", "File path two does not exist", ICON_FILE_MISSING}},
         // One pair on Windows, each column with its own root's spelling.
         {{"one/Readme.txt", "two/README.TXT", "Binary compare difference"}}},
        {"reserved device names and names that end in a dot or a space",
         [](test::CTempTree& tree) {
             for (const char* name : {"NUL", "CON", "trail.", "sp "}) {
                 Both(tree, name, "1", "2");
             }
             return nullptr;
         },
         // Windows reaches each as the entry of that name, never as a device, as Linux does.
         {{"one/CON", "two/CON", "Binary compare difference"},
          {"one/NUL", "two/NUL", "Binary compare difference"},
          {"one/sp ", "two/sp ", "Binary compare difference"},
          {"one/trail.", "two/trail.", "Binary compare difference"}},
         {{"one/CON", "two/CON", "Binary compare difference"},
          {"one/NUL", "two/NUL", "Binary compare difference"},
          {"one/sp ", "two/sp ", "Binary compare difference"},
          {"one/trail.", "two/trail.", "Binary compare difference"}}},
        {"read-only from the permission bits or the attribute",
         [](test::CTempTree& tree) {
             Both(tree, "ro", "x", "x");
             tree.Chmod("one/ro", 0444);
             return nullptr;
         },
         {{"one/ro", "two/ro", "ReadOnly attribute difference"}},
         {{"one/ro", "two/ro", "ReadOnly attribute difference"}}},
        {"hidden and system attributes",
         [](test::CTempTree& tree) {
             Both(tree, "h", "x", "x");
             Both(tree, "s", "x", "x");
             if (!tree.Attributes("two/h", ATTR_HIDDEN) || !tree.Attributes("one/s", ATTR_SYSTEM)) {
                 throw std::runtime_error("no DOS attributes on this file system");
             }
             return nullptr;
         },
         {{"one/h", "two/h", "Hidden attribute difference"},
          {"one/s", "two/s", "System attribute difference"}},
         {{"one/h", "two/h", "Hidden attribute difference"},
          {"one/s", "two/s", "System attribute difference"}}},
        {"the archive attribute",
         [](test::CTempTree& tree) {
             Both(tree, "a", "x", "x");
             // Windows sets it on every new file: clear it on one side, set it on the other.
             if (!tree.Attributes("one/a", ATTR_ARCHIVE) || !tree.Attributes("two/a", 0)) {
                 throw std::runtime_error("no DOS attributes on this file system");
             }
             return nullptr;
         },
         {{"one/a", "two/a", "Archive attribute difference"}},
         {{"one/a", "two/a", "Archive attribute difference"}},
         "Wine sets the archive attribute of every file and cannot clear it"},
        {"links compared by their target text, never followed",
         [](test::CTempTree& tree) {
             tree.Dir("one");
             tree.Dir("two");
             tree.File("target/f", "x");
             tree.Symlink("one/link", "ta");
             tree.Symlink("two/link", "tb");
             tree.Symlink("one/dirlink", "../target/");
             tree.Symlink("two/dirlink", "../target/");
             tree.Touch("one/link", 5);
             tree.Touch("two/link", 5);
             tree.Touch("one/dirlink", 5);
             tree.Touch("two/dirlink", 5);
             return nullptr;
         },
         {{"one/link", "two/link", "Binary compare difference"}},
         {{"one/link", "two/link", "Binary compare difference"}},
         "Wine makes no symbolic links (CreateSymbolicLinkW makes nothing)"},
        {"a file that another program holds without sharing",
         [](test::CTempTree& tree) {
             Both(tree, "held", "x", "x");
             return HoldExclusively(tree, "one/held");
         },
         // Linux files have no share modes: it is read as any other.
         {},
         {{"one/held", "", "Unable to access file one, possible busy file", ICON_FILE_BUSY}}},
    };
    const bool wine = test::RunningUnderWine();
    for (const Case& c : cases) {
        if (wine && c.notUnderWine) {
            std::printf("[ SKIPPED  ] %s: %s\n", c.what, c.notUnderWine);
            continue;
        }
        test::CTempTree tree;
        std::shared_ptr<void> held;
        try {
            held = c.make(tree);
        } catch (const std::exception& e) {
            std::printf("[ SKIPPED  ] %s: %s\n", c.what, e.what());
            continue;
        }
        std::vector<Row> expected;
        for (const Expected& e : test::kOnWindows ? c.onWindows : c.onLinux) {
            expected.push_back(Row{e.one.empty() ? P : tree.Path(e.one),
                                   e.two.empty() ? P : tree.Path(e.two), e.desc, e.icon});
        }
        CCompareEngine engine;
        engine.m_dwOptions = kOptions;
        EXPECT_EQ(test::RunCompare(engine, tree.Path("one"), tree.Path("two")), expected) << c.what;
    }
}

// A directory of thousands of files on the machine's file system, compared while it is listed
// where the platform does that: the rows and counts of a run on one thread, whatever its pairs
// hold, a FIFO where the other side has a file among them (Linux). Linux tests pairs ahead from
// 4,096 names on; Windows does not compare while it lists, and every file made or read under
// Wine goes through its one server process, so a few hundred show its layer's part.
TEST(NativeFileSystem, ALargeDirectoryGivesTheRowsOfOneThread) {
    test::CTempTree tree;
    const int files = test::kOnWindows ? 300 : 4500;
    for (int i = 0; i < files; ++i) {
        std::string name = "big/f";  // built by appending: GCC 12 misjudges chained + at -O3
        name += std::to_string(i);
        const std::string content(static_cast<std::size_t>(i % 40 + 1), 'a');
        tree.File("one/" + name, content);
        switch (i % (test::kOnWindows ? 25 : 500)) {
            case 7:
                tree.File("two/" + name, std::string(content.size(), 'b'));
                break;
            case 11:
                tree.File("two/" + name, content + "a");
                break;
            case 13:
                break;  // only in one
            case 17:
                tree.Dir("two/" + name);
                break;
            case 19:
                if (!test::kOnWindows) {
                    tree.Fifo("two/" + name);
                    break;
                }
                [[fallthrough]];
            default:
                tree.File("two/" + name, content);
        }
    }
    tree.File("two/big/only-two", "x");
    std::vector<Row> rows[2];
    int same[2] = {0, 0};
    int different[2] = {0, 0};
    for (const int k : {0, 1}) {
        CCompareEngine engine;
        engine.SetThreadCount(k == 0 ? 1 : 8);
        engine.m_dwOptions = kOptions;
        rows[k] = test::RunCompare(engine, tree.Path("one"), tree.Path("two"));
        same[k] = engine.m_nFilesSame;
        different[k] = engine.m_nFilesDifferent;
    }
    EXPECT_GT(rows[0].size(), 40u);
    EXPECT_EQ(rows[1], rows[0]);
    EXPECT_EQ(same[1], same[0]);
    EXPECT_EQ(different[1], different[0]);
}

}  // namespace
}  // namespace brindlemark
