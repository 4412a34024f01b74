// The Windows layer itself: names, paths, attributes, times, links and shared reading. What Wine
// cannot give is an expectation of Windows all the same, skipped under Wine with the reason.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CCompareEngine.h"
#include "NameOrder.h"
#include "RecordingSink.h"
#include "TempTree.h"
#include "TestPlatform.h"
#include "WideText.h"
#include "Win32FileSystem.h"
#include "Win32Path.h"

namespace brindlemark {
namespace {

using test::Row;

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would end the helper and let the test run on. It stands first in a test, before the
// tree is set up.
#define SKIP_UNDER_WINE(reason)                     \
    if (test::RunningUnderWine()) {                 \
        GTEST_SKIP() << "under Wine: " << (reason); \
    }

// The loop ends at 0 and at a negative result alike, so a read that fails shows up as text cut
// short. Callers therefore compare with the whole expected content.
std::string ReadAll(IFileReader& reader) {
    std::string out;
    char buffer[7];  // small on purpose: reads must resume where they stopped
    // The 10 bytes of "target.txt" need at least two reads with this buffer, so a reader that
    // started again from the beginning would give the wrong text.
    for (long n; (n = reader.Read(buffer, sizeof(buffer))) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Gives the form for direct Win32 calls in these tests, so that paths beyond MAX_PATH work there
// too.
std::wstring LongPathOf(const std::string& path) {
    return Win32LongPath(WideFromUtf8(path));
}

// FILETIME holds the low half first. The first cast drops the upper 32 bits, the shift brings them
// down: 0x100000002 becomes low 2, high 1.
FILETIME AsFileTime(std::uint64_t value) {
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

class Win32FileSystemTest : public ::testing::Test {
protected:
    // EXPECT is used because the fatal ASSERT macros need a function returning void. A failed open
    // thus still returns a null pointer, and callers must check it with ASSERT_TRUE before they
    // use it.
    std::unique_ptr<IDirectory> Root(const std::string& relative = "") {
        int error = 0;
        auto dir = fs.OpenRoot(tree.Path(relative), error);
        EXPECT_TRUE(dir) << relative << ": " << fs.ErrorText(error);
        return dir;
    }
    // The order in which a file system lists names is not fixed, so the result is sorted to be
    // comparable. The order is by bytes, capitals before small letters: "README.txt" comes before
    // "Sub". Names are copied into strings, so they do not depend on the view lasting beyond the
    // callback.
    std::vector<std::pair<std::string, bool>> List(IDirectory& dir) {
        std::vector<std::pair<std::string, bool>> seen;
        EXPECT_TRUE(
            dir.List([&](std::string_view name, bool isDir) { seen.emplace_back(name, isDir); }));
        std::sort(seen.begin(), seen.end());
        return seen;
    }

    test::CTempTree tree;
    CWin32FileSystem fs;
};

// A surrogate without its partner is written as three bytes, as if it were a code point of its
// own: 0xD800 becomes ED A0 80. Strict UTF-8 has no such form, but Windows allows such names, and
// without it two different names could become the same bytes.
TEST(WideText, ConvertsWithoutLossUnpairedSurrogatesIncluded) {
    struct Case {
        std::wstring wide;
        std::string bytes;
    };
    const Case cases[] = {
        {L"plain", "plain"},
        {L"caf\u00E9 \u20AC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},                         // a pair: one code point
        {std::wstring(1, wchar_t(0xD800)) + L"x", "\xED\xA0\x80x"},  // a lone lead surrogate
        {L"x" + std::wstring(1, wchar_t(0xDFFF)), "x\xED\xBF\xBF"},  // a lone trail surrogate
        {std::wstring{wchar_t(0xDC00), wchar_t(0xD800)}, "\xED\xB0\x80\xED\xA0\x80"},  // reversed
    };
    for (const Case& c : cases) {
        // Both directions are checked, since a name that was listed has to lead back to the same
        // file when it is opened.
        EXPECT_EQ(Utf8FromWide(c.wide), c.bytes) << c.bytes;
        EXPECT_EQ(WideFromUtf8(c.bytes), c.wide) << c.bytes;
    }
    // Bytes that no conversion gives out become U+FFFD each.
    EXPECT_EQ(WideFromUtf8("a\xFF"
                           "b\xC3"),
              L"a\uFFFDb\uFFFD");
    // Decoded loosely, these two bytes would give '/', and a name could gain a separator through
    // the conversion. Each byte is replaced on its own, hence two U+FFFD.
    EXPECT_EQ(WideFromUtf8("\xC0\xAF"), L"\uFFFD\uFFFD");  // an overlong '/'
}

// The case rule of the engine (NameOrder.h) and the one of Windows agree on every code unit of
// the Basic Multilingual Plane.
TEST(WindowsCase, NameOrderAgreesWithCompareStringOrdinal) {
    int disagreements = 0;
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
        if (unit >= 0xD800 && unit < 0xE000) {
            continue;  // no code point of its own
        }
        // Each unit is compared with its own upper case by both rules: 'a' with 'A', and a unit
        // that has no upper case with itself, where both rules must say equal.
        const wchar_t a = static_cast<wchar_t>(unit);
        wchar_t upper = a;
        ::CharUpperBuffW(&upper, 1);
        const std::string one = Utf8FromWide(std::wstring(1, a));
        const std::string two = Utf8FromWide(std::wstring(1, upper));
        const bool windows = ::CompareStringOrdinal(&a, 1, &upper, 1, TRUE) == CSTR_EQUAL;
        // The count goes up only on a disagreement, because && stops before it otherwise. The
        // first nine are printed and later ones just counted, so a broken table does not flood the
        // output.
        if (windows != NamesEqualIgnoringCase(one, two) && ++disagreements < 10) {
            ADD_FAILURE() << "U+" << std::hex << unit << " and U+" << unsigned(upper);
        }
    }
    EXPECT_EQ(disagreements, 0);
}

TEST(Win32Path, RootsAndTheirLongForms) {
    struct RootCase {
        const char* typed;
        const char* stored;
    };
    // A stored root has backslashes throughout and ends in exactly one, so that a name can be
    // appended directly. A relative root stays relative.
    const RootCase roots[] = {
        {"C:", "C:\\"},
        {"C:\\", "C:\\"},
        {"C:/data/one", "C:\\data\\one\\"},
        {"C:\\data\\one\\", "C:\\data\\one\\"},
        {"\\\\server\\share", "\\\\server\\share\\"},
        {"//server/share/dir", "\\\\server\\share\\dir\\"},
        {"\\\\?\\C:\\very\\long", "\\\\?\\C:\\very\\long\\"},
        {"relative", "relative\\"},
    };
    for (const RootCase& c : roots) {
        EXPECT_EQ(Win32RootText(c.typed), c.stored) << c.typed;
    }
    struct LongCase {
        const wchar_t* full;
        const wchar_t* longForm;
    };
    // A drive path gets the prefix in front; a share path loses its two leading backslashes to
    // "\\?\UNC\". Paths that already start with "\\?\" or "\\.\" stay as they are, since a second
    // prefix would make them invalid.
    const LongCase longs[] = {
        {L"C:\\x\\y", L"\\\\?\\C:\\x\\y"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
        {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
        {L"\\\\.\\PhysicalDrive0", L"\\\\.\\PhysicalDrive0"},
    };
    for (const LongCase& c : longs) {
        EXPECT_EQ(Win32LongPath(c.full), c.longForm);
    }
    // These are refused because, appended to a directory, they would name something other than an
    // entry in it: the directory itself, its parent, something further down, or a stream of a
    // file.
    for (const wchar_t* name : {L"", L".", L"..", L"a\\b", L"a/b", L"file:stream"}) {
        EXPECT_FALSE(IsWin32ChildName(name)) << name;
    }
    // Ordinary Win32 paths turn NUL and CON into devices and drop trailing dots and spaces. Behind
    // the "\\?\" prefix they are plain names, so entries called this must be accepted.
    for (const wchar_t* name : {L"NUL", L"CON", L"trail.", L"sp ", L"...x"}) {
        EXPECT_TRUE(IsWin32ChildName(name)) << name;
    }
}

TEST(Win32Path, ErrorsCarryTheCodeAndTheSystemsText) {
    const std::string text = Win32ErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(text.ends_with(" (error 2)")) << text;
    // The wording depends on the language of the system, so the test asks only that some text
    // stands before the code.
    EXPECT_GT(text.size(), std::string(" (error 2)").size()) << text;
    // System messages normally end in a line break, which would split a report line in two.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

TEST_F(Win32FileSystemTest, RootsWithEitherSeparatorDrivesAndUncPaths) {
    tree.File("one/f", "x");
    std::string slashed = tree.Path("one");
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    int error = 0;
    // Five spellings of one directory: plain, with a trailing backslash, with slashes, with
    // slashes and a trailing one, and with the long prefix. Each must give the same listing.
    for (const std::string& root : {tree.Path("one"), tree.Path("one") + "\\", slashed,
                                    slashed + "/", "\\\\?\\" + tree.Path("one")}) {
        auto dir = fs.OpenRoot(root, error);
        ASSERT_TRUE(dir) << root << ": " << fs.ErrorText(error);
        EXPECT_EQ(List(*dir), (std::vector<std::pair<std::string, bool>>{{"f", false}})) << root;
    }
    // A bare drive is the drive's root, as with a separator.
    EntryInfo drive, driveRoot;
    auto bare = fs.OpenRoot("C:", error);
    auto rooted = fs.OpenRoot("C:\\", error);
    ASSERT_TRUE(bare && rooted);
    ASSERT_TRUE(bare->LookupSelf(0, drive) && rooted->LookupSelf(0, driveRoot));
    EXPECT_EQ(drive.kind, EntryKind::Directory);
    EXPECT_EQ(List(*bare), List(*rooted));
    // A share that does not exist is an error with the system's reason, not a crash.
    error = 0;
    // The name ending .invalid is reserved and does not resolve. The error is set to 0 beforehand,
    // so a code other than 0 must come from this call.
    EXPECT_FALSE(fs.OpenRoot("\\\\no-such-server.invalid\\share", error));
    EXPECT_NE(error, 0);
    // A file is no root.
    tree.File("file", "x");
    error = 0;
    EXPECT_FALSE(fs.OpenRoot(tree.Path("file"), error));
    EXPECT_EQ(error, ERROR_DIRECTORY);
}

TEST_F(Win32FileSystemTest, NamesAreFoundIgnoringCaseAndListedAsSpelt) {
    tree.File("d/README.txt", "hello");
    tree.Dir("d/Sub");
    auto dir = Root("d");
    ASSERT_TRUE(dir);
    EXPECT_EQ(List(*dir),
              (std::vector<std::pair<std::string, bool>>{{"README.txt", false}, {"Sub", true}}));
    EntryInfo info;
    // Lookup, OpenDirectory and OpenForReading are each given a spelling that differs from the
    // stored one, as each finds the name by itself. The size is filled in without a lookup flag.
    EXPECT_TRUE(dir->Lookup("readme.TXT", 0, info));
    EXPECT_EQ(info.size, 5u);
    EXPECT_TRUE(dir->OpenDirectory("SUB"));
    int error = 0;
    auto reader = dir->OpenForReading("ReadMe.Txt", error);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadAll(*reader), "hello");
    EXPECT_TRUE(fs.NamesIgnoreCase());
}

TEST_F(Win32FileSystemTest, NamesWithUnpairedSurrogatesAreFoundAgain) {
    tree.Dir("d");
    // 0xD834 is a lead surrogate, and 'y' is no trail surrogate, so it stays unpaired. As bytes it
    // is ED A0 B4, which the listing must show between x and y.
    const std::wstring name = L"x" + std::wstring(1, wchar_t(0xD834)) + L"y";
    const std::wstring path = LongPathOf(tree.Path("d")) + L"\\" + name;
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    // The skip depends on whether the file could be made and not on Wine, so it also covers a
    // Windows file system that refuses the name.
    if (h == INVALID_HANDLE_VALUE) {
        GTEST_SKIP() << "this file system keeps no name with an unpaired surrogate (under Wine: "
                        "Linux names are UTF-8, which has none)";
    }
    DWORD written = 0;
    ::WriteFile(h, "abc", 3, &written, nullptr);
    ::CloseHandle(h);
    auto dir = Root("d");
    ASSERT_TRUE(dir);
    const auto seen = List(*dir);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "x\xED\xA0\xB4y");
    int error = 0;
    // The name goes back in exactly as it was listed: wide to bytes in the listing, bytes to wide
    // in the open.
    auto reader = dir->OpenForReading(seen[0].first, error);
    ASSERT_TRUE(reader) << fs.ErrorText(error);
    EXPECT_EQ(ReadAll(*reader), "abc");
}

TEST_F(Win32FileSystemTest, AttributesAsTheyAre) {
    tree.File("d/plain", "");
    tree.File("d/hidden", "");
    tree.File("d/system", "");
    tree.File("d/locked", "");
    tree.Dir("d/sub");
    ASSERT_TRUE(tree.Attributes("d/hidden", ATTR_HIDDEN));
    ASSERT_TRUE(tree.Attributes("d/system", ATTR_SYSTEM));
    tree.Chmod("d/locked", 0444);
    auto dir = Root("d");
    ASSERT_TRUE(dir);
    struct Case {
        const char* name;
        EntryKind kind;
        std::uint32_t attributes;  // beyond the archive bit
    };
    const Case cases[] = {
        {"plain", EntryKind::Regular, 0},
        {"hidden", EntryKind::Regular, ATTR_HIDDEN},
        {"system", EntryKind::Regular, ATTR_SYSTEM},
        {"locked", EntryKind::Regular, ATTR_READONLY},
        {"sub", EntryKind::Directory, ATTR_DIRECTORY},
    };
    for (const Case& c : cases) {
        EntryInfo info;
        ASSERT_TRUE(dir->Lookup(c.name, LOOKUP_ATTRIBUTES, info)) << c.name;
        EXPECT_EQ(info.kind, c.kind) << c.name;
        // The archive bit is masked because new files commonly have it set. The rest must match
        // exactly, so a stray extra attribute fails as well as a missing one.
        EXPECT_EQ(info.attributes & ~ATTR_ARCHIVE, c.attributes) << c.name;
    }
    EntryInfo none;
    EXPECT_FALSE(dir->Lookup("absent", 0, none));
}

TEST_F(Win32FileSystemTest, ArchiveAndDirectoryReadOnlyBits) {
    SKIP_UNDER_WINE("the archive bit is always set, and directories have no read-only bit");
    tree.File("d/archived", "");
    tree.File("d/cleared", "");
    tree.Dir("d/sub");
    ASSERT_TRUE(tree.Attributes("d/archived", ATTR_ARCHIVE));
    ASSERT_TRUE(tree.Attributes("d/cleared", 0));
    ASSERT_TRUE(tree.Attributes("d/sub", ATTR_READONLY));
    auto dir = Root("d");
    ASSERT_TRUE(dir);
    EntryInfo info;
    ASSERT_TRUE(dir->Lookup("archived", LOOKUP_ATTRIBUTES, info));
    EXPECT_EQ(info.attributes, ATTR_ARCHIVE);
    ASSERT_TRUE(dir->Lookup("cleared", LOOKUP_ATTRIBUTES, info));
    // Windows reports FILE_ATTRIBUTE_NORMAL for a file with no other attribute. The expected 0
    // means that this marker is not passed on.
    EXPECT_EQ(info.attributes, 0u);
    ASSERT_TRUE(dir->Lookup("sub", LOOKUP_ATTRIBUTES, info));
    EXPECT_EQ(info.attributes & ATTR_READONLY, ATTR_READONLY);
}

TEST_F(Win32FileSystemTest, TheThreeFileTimesAsTheyAre) {
    tree.File("d/f", "x");
    // Times with 100 ns digits, years apart from each other.
    const std::uint64_t creation = 130000000001234567, access = 131000000007654321,
                        modification = 132000000001111111;
    {
        const HANDLE h = ::CreateFileW(LongPathOf(tree.Path("d/f")).c_str(), FILE_WRITE_ATTRIBUTES,
                                       FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // SetFileTime takes creation, access and write time in this order. The three values lie
        // far apart, so two swapped fields would show, and their last digits would be lost if a
        // time were rounded to microseconds.
        const FILETIME c = AsFileTime(creation), a = AsFileTime(access),
                       m = AsFileTime(modification);
        EXPECT_TRUE(::SetFileTime(h, &c, &a, &m));
        ::CloseHandle(h);
    }
    auto dir = Root("d");
    ASSERT_TRUE(dir);
    EntryInfo info;
    ASSERT_TRUE(dir->Lookup("f", LOOKUP_CREATION_TIME, info));
    EXPECT_EQ(info.accessTime, access);
    EXPECT_EQ(info.modificationTime, modification);
    if (!test::RunningUnderWine()) {
        EXPECT_EQ(info.creationTime, creation);
    } else {
        // A printed line stands in for GTEST_SKIP here, which would mark the whole test as skipped
        // although the other two times have been checked.
        std::printf("[ SKIPPED  ] creation time: under Wine it follows the modification time\n");
    }
}

TEST_F(Win32FileSystemTest, ListingAndComparingLeaveAccessTimesAsTheyWere) {
    SKIP_UNDER_WINE("Wine reads through the Linux file system, which sets access times itself");
    tree.File("one/sub/f", "abc");
    tree.File("two/sub/f", "abc");
    // Looks the file up through its parent directory, without opening it for reading, so that
    // taking the time does not itself count as an access. "one/sub/f" is split at the last slash
    // into the root "one/sub" and the name "f".
    auto accessTime = [&](const std::string& relative) {
        EntryInfo info;
        int error = 0;
        const std::size_t slash = relative.rfind('/');
        auto dir = fs.OpenRoot(tree.Path(relative.substr(0, slash)), error);
        EXPECT_TRUE(dir && dir->Lookup(relative.substr(slash + 1), 0, info)) << relative;
        return info.accessTime;
    };
    // Both times must be taken before the engine runs, as they are what the later values are held
    // against.
    const std::uint64_t one = accessTime("one/sub/f"), two = accessTime("two/sub/f");
    CCompareEngine engine(fs);
    EXPECT_TRUE(test::RunCompare(engine, tree.Path("one"), tree.Path("two")).empty());
    EXPECT_EQ(accessTime("one/sub/f"), one);
    EXPECT_EQ(accessTime("two/sub/f"), two);
}

TEST_F(Win32FileSystemTest, BusyFilesAreReportedWithTheirError) {
    tree.File("d/held", "x");
    tree.File("d/free", "y");
    // A share mode of 0 shuts out other opens for reading or writing until the handle is closed.
    const HANDLE holder =
        ::CreateFileW(LongPathOf(tree.Path("d/held")).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    auto dir = Root("d");
    ASSERT_TRUE(dir);
    int error = 0;
    EXPECT_FALSE(dir->OpenForReading("held", error));
    EXPECT_EQ(error, ERROR_SHARING_VIOLATION);
    // Its attributes can still be looked up: no share mode stands in the way of that.
    EntryInfo info;
    EXPECT_TRUE(dir->Lookup("held", LOOKUP_ATTRIBUTES, info));
    // A file held with sharing is read.
    const HANDLE sharer =
        ::CreateFileW(LongPathOf(tree.Path("d/free")).c_str(), GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // Sharing is checked both ways: the other handle has write access, so this open succeeds only
    // if the reader itself allows others to write.
    auto reader = dir->OpenForReading("free", error);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadAll(*reader), "y");
    ::CloseHandle(sharer);
    ::CloseHandle(holder);
    EXPECT_FALSE(dir->OpenForReading("sub-that-is-not-there", error));
    // This code differs from the sharing violation seen earlier, so a value left over in the
    // variable would not pass.
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

TEST_F(Win32FileSystemTest, DirectoriesCannotBeOpenedAsFiles) {
    tree.Dir("d/sub");
    auto dir = Root("d");
    ASSERT_TRUE(dir);
    int error = 0;
    EXPECT_FALSE(dir->OpenForReading("sub", error));
    EXPECT_NE(error, 0);
}

// Makes `depth` nested directories of long names below `relative` with a file at the bottom.
std::string MakeDeepTree(test::CTempTree& tree, const std::string& relative, int depth,
                         const std::string& content) {
    std::string path = relative;
    // Each level adds 201 characters, so eight add 1608 and pass the 1600 asked for by the caller,
    // wherever the temporary tree lies. A single name of 200 stays below the usual limit of 255.
    for (int i = 0; i < depth; ++i) {
        path += "/" + std::string(200, 'd');
    }
    tree.File(path + "/leaf.txt", content, 1000);
    return tree.Path(path);
}

TEST_F(Win32FileSystemTest, PathsFarBeyondMaxPathAreCompared) {
    // "left" and "rite" are equally long, so the files differ in content and not in size, and the
    // compare has to open and read both at this depth.
    const std::string deepOne = MakeDeepTree(tree, "one", 8, "left");
    const std::string deepTwo = MakeDeepTree(tree, "two", 8, "rite");
    ASSERT_GT(deepOne.size(), 1600u);  // six times MAX_PATH
    CCompareEngine engine(fs);
    // The two sides' directories are made at different moments, so their modification times may
    // differ. With these directory tests off, the leaf's row is the one expected.
    engine.m_dwOptions = OPT_DEFAULTS & ~OPT_DIR_HIDDEN & ~OPT_DIR_READONLY & ~OPT_DIR_SYSTEM &
                         ~OPT_DIR_MODIFICATION_TIME;
    EXPECT_EQ(test::RunCompare(engine, tree.Path("one"), tree.Path("two")),
              (std::vector<Row>{{deepOne + "\\leaf.txt", deepTwo + "\\leaf.txt",
                                 "Binary compare difference", ICON_FILE}}));
    // The eight nested directories and the pair of roots make nine.
    EXPECT_EQ(engine.m_nDirsSame, 9);
}

TEST_F(Win32FileSystemTest, LinksAreEntriesOfTheirOwnAndNeverFollowed) {
    SKIP_UNDER_WINE("CreateSymbolicLinkW makes no link");
    tree.File("d/target.txt", "content");
    tree.File("outside/secret", "x");
    tree.Symlink("d/file-link", "target.txt");
    tree.Symlink("d/dir-link", tree.Path("outside") + "/");
    auto dir = Root("d");
    ASSERT_TRUE(dir);
    // A link to a directory is listed as no directory, so a walk that goes by this flag does not
    // descend into it.
    EXPECT_EQ(List(*dir), (std::vector<std::pair<std::string, bool>>{
                              {"dir-link", false}, {"file-link", false}, {"target.txt", false}}));
    EntryInfo info;
    ASSERT_TRUE(dir->Lookup("file-link", LOOKUP_ATTRIBUTES, info));
    EXPECT_EQ(info.kind, EntryKind::Symlink);
    // A link's size is the length of its target text, 10 here, and not the 7 bytes of the file it
    // points to.
    EXPECT_EQ(info.size, std::string("target.txt").size());
    ASSERT_TRUE(dir->Lookup("dir-link", 0, info));
    EXPECT_EQ(info.kind, EntryKind::Symlink);
    EXPECT_FALSE(dir->OpenDirectory("dir-link"));
    int error = 0;
    auto reader = dir->OpenForReading("file-link", error);
    ASSERT_TRUE(reader);
    // Opening the link reads the text of its target. Had it been followed, "content" would come
    // back.
    EXPECT_EQ(ReadAll(*reader), "target.txt");
    // A root is followed through a link, as the user named it.
    EXPECT_TRUE(fs.OpenRoot(tree.Path("d/dir-link"), error));
}

// A directory swapped for a link between the scan and the compare is not followed.
TEST_F(Win32FileSystemTest, ADirectorySwappedForALinkIsNotFollowed) {
    SKIP_UNDER_WINE("CreateSymbolicLinkW makes no link");
    tree.File("one/d1/f", "same");
    tree.File("two/d1/f", "same");
    tree.File("outside/f", "other bytes");
    CCompareEngine engine(fs);
    test::CRecordingSink sink;
    engine.m_pList = &sink;
    engine.SetPathOne(tree.Path("one"));
    engine.SetPathTwo(tree.Path("two"));
    engine.m_dwOptions = OPT_DEFAULTS & ~OPT_DIR_HIDDEN & ~OPT_DIR_READONLY & ~OPT_DIR_SYSTEM &
                         ~OPT_DIR_MODIFICATION_TIME;
    // Scan and compare are separate calls here so that the tree can be changed between them. The
    // scan has recorded d1 as a real directory holding f.
    engine.ScanTrees();
    // The real directory is moved aside to free its name for the link. "old" appears only after
    // the scan, so no row is expected for it.
    ASSERT_TRUE(::MoveFileW(LongPathOf(tree.Path("one/d1")).c_str(),
                            LongPathOf(tree.Path("one/old")).c_str()));
    tree.Symlink("one/d1", tree.Path("outside") + "/");
    engine.CompareAll();
    // Had the link been followed, outside/f would have been read and its other bytes reported as a
    // difference. The file counts as missing on side one instead.
    EXPECT_EQ(sink.rows, (std::vector<Row>{{tree.Path("one/d1/f"), "----------",
                                            "File path one does not exist", ICON_FILE_MISSING}}));
}

}  // namespace
}  // namespace brindlemark
