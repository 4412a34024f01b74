// Names that Linux keeps and Windows lists but cannot open, or that differ only in case in one
// folder: what volumes written from Linux hold (ntfs-3g, shares, WSL). Windows cannot make them,
// so the trees are made on the Linux side (foreign-names.sh) and named here by
// BRINDLEMARK_FOREIGN_NAMES; without it, as on Windows itself, the tests skip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "CCompareEngine.h"
#include "RecordingSink.h"
#include "Win32FileSystem.h"

namespace brindlemark {
namespace {

using test::Row;
constexpr const char* P = "----------";

// The folder that foreign-names.sh filled, with '\' as the separator; empty when none was named.
std::string ForeignNames() {
    const char* dir = std::getenv("BRINDLEMARK_FOREIGN_NAMES");
    std::string path = dir ? dir : "";
    for (char& c : path) {
        c = c == '/' ? '\\' : c;
    }
    return path;
}

#define REQUIRE_FOREIGN_NAMES(root)                                                           \
    const std::string root = ForeignNames();                                                  \
    if (root.empty()) {                                                                       \
        GTEST_SKIP() << "BRINDLEMARK_FOREIGN_NAMES names no trees (made by foreign-names.sh " \
                        "on Linux)";                                                          \
    }

// The file tests without the times other than the modification time, and the switches.
constexpr CompareOptions kFileTests = OPT_FILE_ARCHIVE | OPT_FILE_HIDDEN | OPT_FILE_READONLY |
                                      OPT_FILE_SYSTEM | OPT_FILE_MODIFICATION_TIME | OPT_FILE_SIZE;
constexpr CompareOptions kSwitches = OPT_CROSS_CHECK | OPT_TRAVERSE_SUBDIRS;

// A name Windows cannot open is still an entry: looked up from its directory's listing, tested
// on what the listing tells, and, where the content is compared, reported as a file that cannot
// be opened, never as one that does not exist.
TEST(Win32Names, NamesWindowsCannotOpenAreEntriesThatCannotBeOpened) {
    REQUIRE_FOREIGN_NAMES(root);
    const std::string one = root + "\\unopenable\\one", two = root + "\\unopenable\\two";
    const auto in = [](const std::string& side, const char* name) { return side + "\\" + name; };
    // A path with a control character is written in the shell's quoting, each '\\' doubled.
    const auto tabIn = [](const std::string& side) {
        std::string quoted = "$'";
        for (const char c : side) {
            quoted += c == '\\' ? "\\\\" : std::string(1, c);
        }
        return quoted + "\\\\tab\\tand\\x01'";
    };
    struct Case {
        const char* what;
        CompareOptions options;
        std::vector<Row> rows;
        int filesDifferent, filesSame;
    };
    const Case cases[] = {
        {"differences, contents compared",
         kFileTests | OPT_FILE_BINARY | OPT_SHOW_DIFFERENCES | kSwitches,
         {
             {in(one, "a:b"), P, "Unable to access file one, possible busy file", ICON_FILE_BUSY},
             {P, in(two, "a:b"), "Unable to access file two, possible busy file", ICON_FILE_BUSY},
             {in(one, "back\\slash"), in(two, "back\\slash"), "File size difference", ICON_FILE},
             {in(one, "back\\slash"), P, "Unable to access file one, possible busy file",
              ICON_FILE_BUSY},
             {P, in(two, "back\\slash"), "Unable to access file two, possible busy file",
              ICON_FILE_BUSY},
             {P, in(two, "only:one"), "File path two does not exist", ICON_FILE_MISSING},
             {in(one, "q?*<>|\""), P, "Unable to access file one, possible busy file",
              ICON_FILE_BUSY},
             {P, in(two, "q?*<>|\""), "Unable to access file two, possible busy file",
              ICON_FILE_BUSY},
             {tabIn(one), P, "Unable to access file one, possible busy file", ICON_FILE_BUSY},
             {P, tabIn(two), "Unable to access file two, possible busy file", ICON_FILE_BUSY},
         },
         5,
         1},
        {"similarities, contents not compared",
         kFileTests | kSwitches,
         {
             {one, two, "Directories are the same", ICON_DIR},
             {in(one, "a:b"), in(two, "a:b"), "Files are the same", ICON_FILE},
             {in(one, "plain"), in(two, "plain"), "Files are the same", ICON_FILE},
             {in(one, "q?*<>|\""), in(two, "q?*<>|\""), "Files are the same", ICON_FILE},
             {tabIn(one), tabIn(two), "Files are the same", ICON_FILE},
         },
         2,
         4},
    };
    CWin32FileSystem fs;
    for (const Case& c : cases) {
        for (const unsigned threads : {1u, 4u}) {
            CCompareEngine engine(fs);
            engine.m_dwOptions = c.options;
            engine.SetThreadCount(threads);
            EXPECT_EQ(test::RunCompare(engine, one, two), c.rows) << c.what << ", " << threads;
            EXPECT_EQ(engine.m_nFilesDifferent, c.filesDifferent) << c.what << ", " << threads;
            EXPECT_EQ(engine.m_nFilesSame, c.filesSame) << c.what << ", " << threads;
        }
    }
}

// A folder that tells case apart may hold two names that differ only in case, of files or of
// folders: each is paired with exactly its own spelling on the other side, or is missing there;
// a name that only the other side spells otherwise is still one pair.
TEST(Win32Names, NamesThatDifferOnlyInCaseInOneFolderArePairedExactly) {
    REQUIRE_FOREIGN_NAMES(root);
    const std::string one = root + "\\case\\one", two = root + "\\case\\two";
    struct Case {
        const char* what;
        CompareOptions options;
        std::vector<Row> rows;
        int filesDifferent, filesSame;
    };
    const Case cases[] = {
        {"differences, contents compared",
         kFileTests | OPT_FILE_BINARY | OPT_SHOW_DIFFERENCES | kSwitches,
         {{P, two + "\\Index.html", "File path two does not exist", ICON_FILE_MISSING},
          {P, two + "\\Docs", "Directory path two does not exist", ICON_DIR_MISSING},
          {P, two + "\\Docs\\a", "File path two does not exist", ICON_FILE_MISSING}},
         2,
         3},
        {"similarities, contents compared",
         kFileTests | OPT_FILE_BINARY | kSwitches,
         {{one, two, "Directories are the same", ICON_DIR},
          {one + "\\index.html", two + "\\index.html", "Files are the same", ICON_FILE},
          {one + "\\Readme", two + "\\README", "Files are the same", ICON_FILE},
          {one + "\\docs", two + "\\docs", "Directories are the same", ICON_DIR},
          {one + "\\docs\\b", two + "\\docs\\b", "Files are the same", ICON_FILE}},
         2,
         3},
    };
    CWin32FileSystem fs;
    for (const Case& c : cases) {
        for (const unsigned threads : {1u, 4u}) {
            CCompareEngine engine(fs);
            engine.m_dwOptions = c.options;
            engine.SetThreadCount(threads);
            EXPECT_EQ(test::RunCompare(engine, one, two), c.rows) << c.what << ", " << threads;
            EXPECT_EQ(engine.m_nFilesDifferent, c.filesDifferent) << c.what << ", " << threads;
            EXPECT_EQ(engine.m_nFilesSame, c.filesSame) << c.what << ", " << threads;
        }
    }
}

}  // namespace
}  // namespace brindlemark
