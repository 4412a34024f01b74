#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/limits.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <vector>

#include "CCompareEngine.h"
#include "DescriptorTable.h"
#include "LinuxFileSystem.h"
#include "RecordingSink.h"
#include "TempTree.h"
#include "platform/Processors.h"
#include "platform/WorkerThreads.h"

namespace brindlemark {
namespace {

using test::Row;

std::string ReadAll(IFileReader& reader) {
    std::string out;
    char buffer[7];  // small on purpose: reads must resume where they stopped
    for (long n; (n = reader.Read(buffer, sizeof(buffer))) > 0;) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// The Linux layer with operations on whole path texts, for tests: each reaches the path's parent
// as a root (links followed) and the last component relative to it.
class CPathFileSystem : public CLinuxFileSystem {
public:
    bool Lookup(const std::string& path, unsigned fields, bool follow, EntryInfo& info) {
        const auto [parent, name] = Split(path);
        int error = 0;
        if (follow || name == "." || name == "..") {
            const auto dir = OpenRoot(path, error);
            return dir && dir->LookupSelf(fields, info);
        }
        const auto dir = OpenRoot(parent, error);
        return dir && dir->Lookup(name, fields, info);
    }
    std::unique_ptr<IFileReader> OpenForReading(const std::string& path, int& error) {
        const auto [parent, name] = Split(path);
        const auto dir = OpenRoot(parent, error);
        return dir ? dir->OpenForReading(name, error) : nullptr;
    }
    bool ListDirectory(const std::string& path,
                       const std::function<void(std::string_view, bool)>& visit) {
        int error = 0;
        const auto dir = OpenRoot(path, error);
        return dir && dir->List(visit);
    }

private:
    static std::pair<std::string, std::string> Split(const std::string& path) {
        const std::size_t slash = path.rfind('/');
        return {path.substr(0, slash), path.substr(slash + 1)};
    }
};

class LinuxFileSystemTest : public ::testing::Test {
protected:
    test::CTempTree tree;
    CPathFileSystem fs;
};

TEST_F(LinuxFileSystemTest, LookupReportsKindSizeTimesAndAttributes) {
    tree.File("plain.txt", "hello");
    tree.Touch("plain.txt", 1700000000, 123456789);
    tree.File(".dotted", "");
    tree.File("locked", "");
    tree.Chmod("locked", 0444);
    tree.Symlink("link", "plain.txt");
    tree.Dir("sub");
    tree.Symlink("sublink", "sub");

    EntryInfo info;
    ASSERT_TRUE(fs.Lookup(tree.Path("plain.txt"), LOOKUP_ATTRIBUTES, false, info));
    EXPECT_EQ(info.kind, EntryKind::Regular);
    EXPECT_EQ(info.size, 5u);
    EXPECT_EQ(info.modificationTime, 1700000000ull * 10000000 + 116444736000000000ull + 1234567);
    EXPECT_EQ(info.attributes, 0u);

    struct Case {
        const char* name;
        bool follow;
        EntryKind kind;
        std::uint32_t attributes;
    };
    const Case cases[] = {
        {".dotted", false, EntryKind::Regular, ATTR_HIDDEN},
        {"locked", false, EntryKind::Regular, ATTR_READONLY},
        {"link", false, EntryKind::Symlink, 0},
        {"sub", false, EntryKind::Directory, ATTR_DIRECTORY},
        {"sublink", false, EntryKind::Symlink, 0},
        {"sublink", true, EntryKind::Directory, ATTR_DIRECTORY},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(fs.Lookup(tree.Path(c.name), LOOKUP_ATTRIBUTES, c.follow, info)) << c.name;
        EXPECT_EQ(info.kind, c.kind) << c.name;
        EXPECT_EQ(info.attributes & ~ATTR_READONLY, c.attributes & ~ATTR_READONLY) << c.name;
        if (c.attributes & ATTR_READONLY) {
            EXPECT_TRUE(info.attributes & ATTR_READONLY) << c.name;
        }
    }
    ASSERT_TRUE(fs.Lookup(tree.Path("link"), 0, false, info));
    EXPECT_EQ(info.size, 9u);  // the length of the target text
    EXPECT_FALSE(fs.Lookup(tree.Path("absent"), 0, false, info));
    EXPECT_FALSE(fs.Lookup(tree.Path("plain.txt/below"), 0, false, info));
    // "." and ".." are no hidden names.
    ASSERT_TRUE(fs.Lookup(tree.Path("sub/."), LOOKUP_ATTRIBUTES, false, info));
    EXPECT_FALSE(info.attributes & ATTR_HIDDEN);
}

// Read-only is no write bit for anyone: a write bit of the group or the others alone keeps a
// file writable. A root's own hidden attribute comes from its own last name, as any entry's.
TEST_F(LinuxFileSystemTest, ReadOnlyTakesEveryWriteBitAndARootIsHiddenByItsName) {
    const struct {
        mode_t mode;
        bool readOnly;
    } modes[] = {{0444, true},  {0400, true},  {0555, true}, {0644, false},
                 {0464, false}, {0446, false}, {0244, false}};
    for (const auto& m : modes) {
        std::string name = "m";  // built by appending: GCC 12 misjudges "m" + ... at -O3
        name += std::to_string(m.mode);
        tree.File(name, "");
        tree.Chmod(name, m.mode);
        EntryInfo info;
        ASSERT_TRUE(fs.Lookup(tree.Path(name), LOOKUP_ATTRIBUTES, false, info));
        EXPECT_EQ((info.attributes & ATTR_READONLY) != 0, m.readOnly) << std::oct << m.mode;
    }
    for (const auto& [root, hidden] : {std::pair{".x", true}, std::pair{"x", false}}) {
        tree.Dir(root);
        int error = 0;
        const auto dir = fs.OpenRoot(tree.Path(root), error);
        ASSERT_TRUE(dir) << root;
        EntryInfo info;
        ASSERT_TRUE(dir->LookupSelf(LOOKUP_ATTRIBUTES, info));
        EXPECT_EQ((info.attributes & ATTR_HIDDEN) != 0, hidden) << root;
    }
    // So the pair of those roots differs in it, and only in it.
    CCompareEngine engine(fs);
    engine.m_dwOptions = OPT_DIR_HIDDEN | OPT_SHOW_DIFFERENCES | OPT_CROSS_CHECK;
    const std::vector<test::Row> rows = test::RunCompare(engine, tree.Path(".x"), tree.Path("x"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].desc, DescriptionText(RowText::HiddenDifference));
    EXPECT_EQ(engine.m_nDirsDifferent, 1);
}

TEST_F(LinuxFileSystemTest, DosAttributesFromExtendedAttribute) {
    tree.File("marked", "");
    if (::setxattr(tree.Path("marked").c_str(), "user.DOSATTRIB", "0x25", 4, 0) != 0) {
        GTEST_SKIP() << "no user extended attributes here";
    }
    EntryInfo info;
    ASSERT_TRUE(fs.Lookup(tree.Path("marked"), LOOKUP_ATTRIBUTES, false, info));
    EXPECT_EQ(info.attributes, ATTR_READONLY | ATTR_SYSTEM | ATTR_ARCHIVE);
    // A link's attributes are its own, never its target's.
    tree.Symlink("to-marked", "marked");
    ASSERT_TRUE(fs.Lookup(tree.Path("to-marked"), LOOKUP_ATTRIBUTES, false, info));
    EXPECT_EQ(info.attributes & (ATTR_SYSTEM | ATTR_ARCHIVE), 0u);
}

// Looking up and opening in one go, as the compare does where the listing saw regular files,
// gives what a lookup and then an open give, whatever the name holds by then.
TEST_F(LinuxFileSystemTest, LookupAndOpenGivesWhatALookupAndAnOpenGive) {
    tree.File("plain", "hello");
    tree.Touch("plain", 1700000000, 5);
    tree.File(".dotted", "x");
    tree.File("locked", "");
    tree.Chmod("locked", 0444);
    const bool marked = ::setxattr(tree.Path("plain").c_str(), "user.DOSATTRIB", "0x4", 3, 0) == 0;
    tree.Symlink("link", "plain");
    tree.Fifo("pipe");
    tree.Dir("dir");
    int error = 0;
    const std::unique_ptr<IDirectory> root = NativeFileSystem().OpenRoot(tree.Path(""), error);
    ASSERT_TRUE(root);
    struct Case {
        const char* name;
        bool found;
        bool opened;
        const char* content;
    };
    const Case cases[] = {
        {"plain", true, true, "hello"},    {".dotted", true, true, "x"},
        {"locked", true, true, ""},        {"link", true, true, "plain"},
        {"pipe", true, false, nullptr},    {"dir", true, false, nullptr},
        {"absent", false, false, nullptr},
    };
    for (const Case& c : cases) {
        EntryInfo expected, info;
        EXPECT_EQ(root->Lookup(c.name, LOOKUP_ATTRIBUTES, expected), c.found) << c.name;
        bool found = !c.found;
        const std::unique_ptr<IFileReader> reader =
            root->LookupAndOpen(c.name, LOOKUP_ATTRIBUTES, info, found);
        EXPECT_EQ(found, c.found) << c.name;
        ASSERT_EQ(reader != nullptr, c.opened) << c.name;
        if (!c.found) {
            continue;
        }
        EXPECT_EQ(info.kind, expected.kind) << c.name;
        EXPECT_EQ(info.size, expected.size) << c.name;
        EXPECT_EQ(info.modificationTime, expected.modificationTime) << c.name;
        EXPECT_EQ(info.creationTime, expected.creationTime) << c.name;
        EXPECT_EQ(info.attributes, expected.attributes) << c.name;
        if (reader) {
            EXPECT_EQ(ReadAll(*reader), c.content) << c.name;
        }
    }
    if (marked) {
        EntryInfo info;
        bool found = false;
        ASSERT_TRUE(root->LookupAndOpen("plain", LOOKUP_ATTRIBUTES, info, found));
        EXPECT_EQ(info.attributes, ATTR_SYSTEM);
    }
}

TEST_F(LinuxFileSystemTest, OpensRegularFilesAndLinksButNothingElse) {
    tree.File("data", "some bytes here");
    tree.Symlink("link", "some/target");
    tree.Fifo("pipe");
    tree.Dir("dir");
    int error = 0;
    auto reader = fs.OpenForReading(tree.Path("data"), error);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadAll(*reader), "some bytes here");
    reader = fs.OpenForReading(tree.Path("link"), error);
    ASSERT_TRUE(reader);
    EXPECT_EQ(ReadAll(*reader), "some/target");
    for (const char* name : {"pipe", "dir", "absent"}) {
        error = 0;
        EXPECT_FALSE(fs.OpenForReading(tree.Path(name), error)) << name;
        EXPECT_NE(error, 0) << name;
    }
    // A pseudo-file, whose file system cannot say whether a read would wait and which reports
    // a size of 0, is read to its end all the same, twice.
    for (int i = 0; i < 2; ++i) {
        reader = fs.OpenForReading("/proc/self/status", error);
        ASSERT_TRUE(reader);
        EXPECT_NE(ReadAll(*reader).find("Name:"), std::string::npos);
    }
}

TEST_F(LinuxFileSystemTest, ListingSkipsDotsAndDoesNotFollowLinks) {
    tree.File("d/f", "");
    tree.Dir("d/sub");
    tree.Symlink("d/link", "sub");
    std::vector<std::pair<std::string, bool>> seen;
    ASSERT_TRUE(fs.ListDirectory(tree.Path("d") + "/", [&](std::string_view name, bool isDir) {
        seen.emplace_back(name, isDir);
    }));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{
                        {"f", false}, {"link", false}, {"sub", true}}));
    EXPECT_FALSE(fs.ListDirectory(tree.Path("d/f"), [](std::string_view, bool) {}));
    EXPECT_FALSE(fs.ListDirectory(tree.Path("nothing"), [](std::string_view, bool) {}));
}

// Makes `depth` nested directories of long names below `base` with a file at the bottom, working
// relative to open directories since the whole path is longer than the system's path limit.
std::string MakeDeepTree(const std::string& base, int depth, const std::string& content) {
    const std::string part(200, 'd');
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY);
    std::string path = base;
    for (int i = 0; i < depth; ++i) {
        ::mkdirat(fd, part.c_str(), 0755);
        const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
        path += "/" + part;
    }
    const int file = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    const timespec times[2] = {{1000, 0}, {1000, 0}};
    ::futimens(file, times);
    ::close(file);
    ::close(fd);
    return path;
}

TEST_F(LinuxFileSystemTest, PathsLongerThanTheSystemLimitAreCompared) {
    tree.Dir("one");
    tree.Dir("two");
    const std::string deepOne = MakeDeepTree(tree.Path("one"), 25, "left");
    const std::string deepTwo = MakeDeepTree(tree.Path("two"), 25, "rite");
    ASSERT_GT(deepOne.size(), static_cast<std::size_t>(PATH_MAX));

    EntryInfo info;
    ASSERT_TRUE(fs.Lookup(deepOne + "/leaf.txt", LOOKUP_ATTRIBUTES, false, info));
    EXPECT_EQ(info.size, 4u);

    CCompareEngine engine(fs);
    engine.m_dwOptions = OPT_DEFAULTS & ~OPT_DIR_HIDDEN & ~OPT_DIR_READONLY & ~OPT_DIR_SYSTEM;
    EXPECT_EQ(test::RunCompare(engine, tree.Path("one"), tree.Path("two")),
              (std::vector<Row>{{deepOne + "/leaf.txt", deepTwo + "/leaf.txt",
                                 "Binary compare difference", ICON_FILE}}));
    EXPECT_EQ(engine.m_nDirsSame, 26);
}

// A directory swapped for a link between the scan and the compare is not followed.
TEST_F(LinuxFileSystemTest, ADirectorySwappedForALinkIsNotFollowed) {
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
    engine.ScanTrees();
    ASSERT_EQ(::rename(tree.Path("one/d1").c_str(), tree.Path("one/old").c_str()), 0);
    tree.Symlink("one/d1", tree.Path("outside"));
    engine.CompareAll();
    EXPECT_EQ(sink.rows, (std::vector<Row>{{tree.Path("one/d1/f"), "----------",
                                            "File path one does not exist", ICON_FILE_MISSING}}));
}

// A directory many levels down, deeper than the system's path limit included, is reached in
// one call as one name after the other reaches it, and never through a link or a file.
TEST_F(LinuxFileSystemTest, ADescendantIsReachedAsOneNameAfterTheOtherReachesIt) {
    tree.Dir("deep");
    MakeDeepTree(tree.Path("deep"), 25, "leaf");
    tree.File("a/b/c/d/f", "x");
    tree.Symlink("a/link", tree.Path("a/b"));
    const std::string part(200, 'd');
    std::vector<std::string_view> deep{"deep"};
    deep.insert(deep.end(), 25, part);
    const struct {
        std::vector<std::string_view> names;
        const char* listed;  // an entry the directory reached holds; null: none is reached
    } cases[] = {
        {deep, "leaf.txt"},
        {{"a", "b", "c"}, "d"},
        {{"a", "link", "c"}, nullptr},
        {{"a", "b", "c", "d", "f"}, nullptr},
        {{"a", "gone", "c"}, nullptr},
        {{"a", "..", "a", "b"}, nullptr},
    };
    int error = 0;
    const auto root = fs.OpenRoot(tree.Path(), error);
    ASSERT_TRUE(root);
    for (const auto& c : cases) {
        const auto reached = root->OpenDescendant(c.names);
        const auto stepped = root->IDirectory::OpenDescendant(c.names);
        ASSERT_EQ(reached != nullptr, c.listed != nullptr) << c.names.size();
        ASSERT_EQ(stepped != nullptr, c.listed != nullptr) << c.names.size();
        if (c.listed) {
            std::vector<std::string> names, steppedNames;
            EXPECT_TRUE(
                reached->List([&](std::string_view name, bool) { names.emplace_back(name); }));
            EXPECT_TRUE(stepped->List(
                [&](std::string_view name, bool) { steppedNames.emplace_back(name); }));
            EXPECT_EQ(names, std::vector<std::string>{c.listed});
            EXPECT_EQ(names, steppedNames);
        }
    }
}

TEST_F(LinuxFileSystemTest, ComparingLeavesAccessTimesAsTheyWere) {
    // On a noatime mount no read changes an access time, so this test could not fail there.
    struct statvfs fsInfo {};
    ASSERT_EQ(::statvfs(tree.Path().c_str(), &fsInfo), 0);
    if ((fsInfo.f_flag & ST_NOATIME) != 0) {
        GTEST_SKIP() << tree.Path()
                     << " is on a file system mounted noatime, where reading never updates an "
                        "access time";
    }
    tree.File("one/sub/f", "abc");
    tree.File("two/sub/f", "abc");
    // Old times: a relatime mount would update them on the first read or listing.
    for (const char* entry : {"one/sub/f", "two/sub/f", "one/sub", "two/sub"}) {
        tree.Touch(entry, 1000000);
    }
    auto accessTime = [&](const char* entry) {
        EntryInfo info;
        EXPECT_TRUE(fs.Lookup(tree.Path(entry), 0, false, info));
        return info.accessTime;
    };
    const std::uint64_t before = accessTime("one/sub/f");

    CCompareEngine engine(fs);
    EXPECT_TRUE(test::RunCompare(engine, tree.Path("one"), tree.Path("two")).empty());
    for (const char* entry : {"one/sub/f", "two/sub/f", "one/sub", "two/sub"}) {
        EXPECT_EQ(accessTime(entry), before) << entry;
    }
}

TEST_F(LinuxFileSystemTest, EndToEndOnARealTree) {
    tree.File("one/same", "abc");
    tree.File("two/same", "abc");
    tree.File("one/newer", "abc", 1000);
    tree.File("two/newer", "abc", 2000);
    tree.File("one/ro", "x");
    tree.File("two/ro", "x");
    tree.Chmod("two/ro", 0444);
    tree.File("one/pipe", "x");
    tree.Fifo("two/pipe");
    tree.Touch("two/pipe", 1000000);
    tree.Symlink("one/link", "target-a");
    tree.Symlink("two/link", "target-b");
    tree.Touch("one/link", 5);
    tree.Touch("two/link", 5);
    tree.File("two/Same", "abc");  // differs from "same" only in case: its own pair
    tree.File("one/hard", "linked");
    ASSERT_EQ(::link(tree.Path("one/hard").c_str(), tree.Path("two/hard").c_str()), 0);

    CCompareEngine engine;
    const std::vector<Row> rows = test::RunCompare(engine, tree.Path("one"), tree.Path("two"));
    const std::string o = tree.Path("one/"), t = tree.Path("two/");
    EXPECT_EQ(rows,
              (std::vector<Row>{
                  {o + "link", t + "link", "Binary compare difference", ICON_FILE},
                  {o + "newer", t + "newer", "Modification time difference", ICON_FILE},
                  {o + "pipe", t + "pipe", "File size difference", ICON_FILE},
                  {"----------", t + "pipe", "Unable to access file two, possible busy file",
                   ICON_FILE_BUSY},
                  {o + "ro", t + "ro", "ReadOnly attribute difference", ICON_FILE},
                  {o + "Same", "----------", "File path one does not exist", ICON_FILE_MISSING},
              }));
}

// The number of descriptors open in the calling thread's table.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    if (DIR* dir = ::opendir("/proc/thread-self/fd")) {
        while (::readdir(dir)) {
            ++n;
        }
        ::closedir(dir);
    }
    return n;
}

// Directories of regular files only, compared on many threads (each file opened and looked up
// in one reach, on workers with descriptors of their own) and on one: the same rows, and the
// calling thread's descriptors are the ones it had, none closed and none left open.
TEST_F(LinuxFileSystemTest, ManyThreadsGiveOneThreadsRowsAndLeaveTheDescriptorsAlone) {
    for (int d = 0; d < 12; ++d) {
        for (int f = 0; f < 40; ++f) {
            std::string name = "d";
            name += std::to_string(d);
            name += "/f";
            name += std::to_string(f);
            tree.File("one/" + name, "content " + name);
            if ((d * 40 + f) % 37 != 5) {
                tree.File("two/" + name, (d * 40 + f) % 29 == 3   ? "changed " + name
                                         : (d * 40 + f) % 31 == 4 ? "longer content " + name
                                                                  : "content " + name);
            }
        }
    }
    tree.File("one/d3/hard", "linked");
    ASSERT_EQ(::link(tree.Path("one/d3/hard").c_str(), tree.Path("two/d3/hard").c_str()), 0);
    const std::size_t open = OpenDescriptors();

    std::vector<std::vector<Row>> results;
    for (const unsigned threads : {1u, 0u}) {
        CCompareEngine engine;
        engine.SetThreadCount(threads);
        for (const CompareOptions options : {OPT_DEFAULTS & ~OPT_SHOW_DIFFERENCES, OPT_DEFAULTS}) {
            engine.m_dwOptions = options;
            results.push_back(test::RunCompare(engine, tree.Path("one"), tree.Path("two")));
        }
    }
    EXPECT_EQ(results[2], results[0]);
    EXPECT_EQ(results[3], results[1]);
    EXPECT_GT(results[0].size(), 400u);
    EXPECT_GT(results[1].size(), 20u);
    EXPECT_EQ(OpenDescriptors(), open);

    // Descriptors this thread opens while the workers have theirs take the numbers the workers'
    // take: a worker's handle let go of here would close one of them.
    CCompareEngine engine;
    test::CRecordingSink sink;
    std::vector<int> opened;
    sink.afterRow = [&] {
        if (opened.size() < 64) {
            opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        }
    };
    engine.m_dwOptions = OPT_DEFAULTS & ~OPT_SHOW_DIFFERENCES;
    engine.m_pList = &sink;
    engine.SetPathOne(tree.Path("one"));
    engine.SetPathTwo(tree.Path("two"));
    engine.CompareTrees();
    engine.m_pList = nullptr;
    EXPECT_EQ(sink.rows, results[0]);
    struct stat null {};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    for (const int fd : opened) {
        struct stat st {};
        EXPECT_EQ(::fstat(fd, &st), 0) << fd;
        EXPECT_EQ(st.st_rdev, null.st_rdev) << fd;
        ::close(fd);
    }
}

// A thread that takes credentials and handles of its own keeps its credentials as they were,
// the keep-capabilities flag included, and reads what it could read before.
TEST_F(LinuxFileSystemTest, PrivateCredentialsAreTheThreadsAsTheyWere) {
    tree.File("f", "content");
    for (const int keep : {0, 1}) {
        std::thread([&] {
            ASSERT_EQ(::prctl(PR_SET_KEEPCAPS, keep, 0, 0, 0), 0);
            const uid_t uid = ::geteuid();
            CLinuxFileSystem fs;
            UsePrivateCredentials();
            EXPECT_TRUE(UsePrivateDescriptorTable());
            EXPECT_EQ(::prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0), keep);
            EXPECT_EQ(::geteuid(), uid);
            int error = 0;
            const auto root = fs.OpenRoot(tree.Path(), error);
            ASSERT_TRUE(root);
            const auto reader = root->OpenForReading("f", error);
            ASSERT_TRUE(reader) << error;
            EXPECT_EQ(ReadAll(*reader), "content");
        }).join();
    }
}

// A handle opened on a thread with a descriptor table of its own names nothing, or another file,
// on any other thread: the checked builds end the program at its first use there, and at a
// close there. Handles of the process's table opened before the thread took its own stay usable
// on it.
TEST_F(LinuxFileSystemTest, HandlesStayOnTheThreadWhoseTableHoldsThem) {
    if (!CDescriptorTable::kChecked) {
        GTEST_SKIP() << "descriptors are checked in the sanitizer builds";
    }
    tree.File("d/f", "content");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CLinuxFileSystem fs;
    int error = 0;
    const std::shared_ptr<IDirectory> before = fs.OpenRoot(tree.Path(), error);
    ASSERT_TRUE(before);
    // The thread keeps its table until the checks are done, and then lets go of its own handle.
    std::shared_ptr<IDirectory> own;
    std::latch opened(1), checked(1);
    std::thread owner([&] {
        EXPECT_TRUE(UsePrivateDescriptorTable());
        EntryInfo info;
        EXPECT_TRUE(before->Lookup("d", LOOKUP_ATTRIBUTES, info));  // copied with the table
        own = before->OpenDirectory("d");
        EXPECT_TRUE(own && own->Lookup("f", LOOKUP_ATTRIBUTES, info));
        opened.count_down();
        checked.wait();
        own.reset();
    });
    opened.wait();
    if (own) {
        // The child that runs each statement made a tree of its own: it removes it first, as it
        // ends without the fixture's clean-up. The open handles stay usable.
        EXPECT_DEATH(
            {
                tree.Remove();
                EntryInfo info;
                own->Lookup("f", LOOKUP_ATTRIBUTES, info);
            },
            "descriptor table does not hold it");
        EXPECT_DEATH(
            {
                tree.Remove();
                own.reset();
            },
            "closed on a thread whose descriptor table does not hold it");
    }
    checked.count_down();
    owner.join();
}

// The processor count follows the CPU affinity mask, as taskset narrows it.
TEST(ProcessorsTest, CountFollowsTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(::sched_getaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(UsableProcessorCount(), static_cast<unsigned>(CPU_COUNT(&saved)));
    int first = 0;
    while (!CPU_ISSET(first, &saved)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof(one), &one), 0);
    EXPECT_EQ(UsableProcessorCount(), 1u);
    ASSERT_EQ(::sched_setaffinity(0, sizeof(saved), &saved), 0);
}

}  // namespace
}  // namespace brindlemark
