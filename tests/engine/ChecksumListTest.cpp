// Checksum lists as a compare side: the lines of md5sum, sha256sum, sha512sum and b2sum read
// into a tree of paths and digests, damaged lists refused with the line and the reason, and a
// compare against a tree that tests the content alone.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "CChecksumList.h"
#include "CCompareEngine.h"
#include "ContentHash.h"
#include "MemoryFileSystem.h"
#include "RecordingSink.h"
#include "Sha256.h"
#include "TempTree.h"

namespace brindlemark {
namespace {

using test::Row;

// The size bit stays in although a list holds no sizes: it gates the content test, so the binary
// bit alone would compare nothing. No attribute or time test is set, since a list can't answer
// one.
constexpr CompareOptions kContentOnly =
    OPT_FILE_SIZE | OPT_FILE_BINARY | OPT_CROSS_CHECK | OPT_SHOW_DIFFERENCES | OPT_TRAVERSE_SUBDIRS;

// Writes two lower-case digits per byte, the high half first, so the byte 0xAF becomes "af" and a
// digest of 32 bytes becomes 64 digits.
std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        // Plain char may be signed. Without the cast, a byte from 0x80 up could shift to a
        // negative number and index before the table.
        text += kDigits[static_cast<unsigned char>(c) >> 4];
        text += kDigits[static_cast<unsigned char>(c) & 0xF];
    }
    return text;
}

std::string DigestHex(HashAlgorithm hash, std::string_view content) {
    CContentHash digest(hash);
    digest.Update(content.data(), content.size());
    return Hex(digest.Final());
}

// Takes the algorithm by name because HashAlgorithm has one value for both SHA-512 and
// BLAKE2b-512. A test that needs one of the two in particular has to name it.
std::string CryptoHex(const char* name, std::string_view content) {
    CCryptoDigest digest(name);
    digest.Update(content.data(), content.size());
    return Hex(digest.Final());
}

// A list file in a temporary directory.
class Lists {
public:
    // Each call writes a new file (list1, list2, ...), so a list opened earlier never has its file
    // overwritten by a later one.
    std::string Write(const std::string& text) {
        const std::string path = m_dir.Path("list" + std::to_string(++m_nFiles));
        // Binary mode keeps CR LF, NUL and other bytes exactly as the test gives them. The stream
        // is a temporary, so it is flushed and closed at the end of this statement, before a
        // caller opens the path.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::unique_ptr<CChecksumListFileSystem> Open(const std::string& text, std::string& error) {
        return CChecksumListFileSystem::Open(Write(text), error);
    }

private:
    test::CTempTree m_dir;
    int m_nFiles = 0;
};

// Every path of `fs` below `root` with its digest in hexadecimal, directories ending with '/'.
std::vector<std::string> Paths(CChecksumListFileSystem& fs) {
    std::vector<std::string> paths;
    int error = 0;
    // Directories still to be listed, each with its path relative to the root: empty for the root
    // itself, otherwise ending in '/', so that a name can be appended directly.
    std::vector<std::pair<std::unique_ptr<IDirectory>, std::string>> stack;
    stack.emplace_back(fs.OpenRoot(fs.Root(), error), "");
    while (!stack.empty()) {
        auto [dir, key] = std::move(stack.back());
        stack.pop_back();
        std::vector<std::pair<std::string, bool>> names;
        // Names are copied out first, and entries are opened only after List has returned, so
        // nothing is opened from inside the callback.
        dir->List([&](std::string_view name, bool isDirectory) {
            names.emplace_back(name, isDirectory);
        });
        for (const auto& [name, isDirectory] : names) {
            if (isDirectory) {
                paths.push_back(key + name + "/");
                stack.emplace_back(dir->OpenDirectory(name), key + name + "/");
                continue;
            }
            EntryInfo info;
            EXPECT_TRUE(dir->Lookup(name, 0, info));
            // A checksum line records no size, so each file has to say that its size is unknown
            // rather than report a number a size test could believe.
            EXPECT_TRUE(info.sizeUnknown);
            const auto reader = dir->OpenForReading(name, error);
            HashAlgorithm algorithm{};
            std::string digest;
            // The null check comes first, so a file that can't be opened fails the expectation
            // instead of crashing. Its path is still added, with an empty digest.
            EXPECT_TRUE(reader && reader->RecordedDigest(algorithm, digest));
            paths.push_back(key + name + " " + Hex(digest));
        }
    }
    // The stack visits the last directory found first. Sorting makes the result independent of
    // that order and puts a directory right before its contents, as "deep/" before "deep/er/".
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The lines the tools write, in text and binary mode, with and without "./", escaped names, a
// CR LF line end and upper-case digits, read into the tree they imply.
TEST(ChecksumList, ReadsTheLinesTheToolsWrite) {
    // Each file gets a digest of its own digit, so a digest attached to the wrong path shows up in
    // the comparison.
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd'), e(64, 'e');
    Lists lists;
    std::string error;
    // The leading backslash on the third line turns escapes on: "\\\\" in its path is read as one
    // backslash, "\\n" as a line feed and "\\r" as a carriage return. The last line has no line
    // end and must still count.
    const auto fs = lists.Open(a + "  plain\n" + b + " *./sub/binary\n" + "\\" + c +
                                   "  sub/back\\\\slash\\nnew\\rline\n" + std::string(64, 'D') +
                                   "  .//sub/./crlf\r\n" + e + "  deep/er/file",
                               error);
    ASSERT_TRUE(fs) << error;
    EXPECT_EQ(fs->Hash(), HashAlgorithm::Sha256);
    // Only listed files count. The directories deep, deep/er and sub are implied by the paths and
    // add nothing.
    EXPECT_EQ(fs->Files(), 5u);
    EXPECT_EQ(Paths(*fs), (std::vector<std::string>{
                              "deep/",
                              "deep/er/",
                              "deep/er/file " + e,
                              "plain " + a,
                              "sub/",
                              "sub/back\\slash\nnew\rline " + c,
                              "sub/binary " + b,
                              "sub/crlf " + d,
                          }));
    // A root may be a directory inside the list, with a trailing separator allowed. A listed file
    // gives ENOTDIR, and a path outside the list gives ENOENT.
    int rootError = 0;
    EXPECT_TRUE(fs->OpenRoot(fs->Root() + "/sub/", rootError));
    EXPECT_FALSE(fs->OpenRoot(fs->Root() + "/plain", rootError));
    EXPECT_EQ(rootError, ENOTDIR);
    EXPECT_FALSE(fs->OpenRoot("/elsewhere", rootError));
    EXPECT_EQ(rootError, ENOENT);

    // The digit count alone decides the algorithm. 128 digits fit SHA-512 and BLAKE2b-512 equally,
    // so they map to one shared value.
    for (const auto& [digits, hash] :
         {std::pair{32, HashAlgorithm::Md5}, std::pair{128, HashAlgorithm::Sha512OrBlake2b}}) {
        const auto other = lists.Open(std::string(digits, '0') + "  f\n", error);
        ASSERT_TRUE(other) << error;
        EXPECT_EQ(other->Hash(), hash);
    }
}

// A list is untrusted input: each damage is refused with its line and reason, never a crash.
TEST(ChecksumList, DamagedListsSayWhereAndWhy) {
    const std::string h(64, 'a');
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"", "damaged checksum list: no line"},
        {h + "  a\n" + std::string(70000, 'x') + "\n",
         "damaged checksum list: line 2: longer than 65536 bytes"},
        {h + "  a\n" + h.substr(1) + "  b\n",
         "damaged checksum list: line 2: no digest of 32, 64 or 128 hexadecimal digits"},
        {h + "  a\n" + std::string(32, 'a') + "  b\n",
         "damaged checksum list: line 2: a digest of 32 digits, line 1's has 64"},
        {"zz" + h.substr(2) + "  a\n",
         "damaged checksum list: line 1: no digest of 32, 64 or 128 hexadecimal digits"},
        {h + " xa\n", "damaged checksum list: line 1: no space and mode marker after the digest"},
        {h + "  a\n\n",
         "damaged checksum list: line 2: no digest of 32, 64 or 128 hexadecimal digits"},
        {h + "  \n", "damaged checksum list: line 1: no path"},
        {"\\" + h + "  a\\tb\n", "damaged checksum list: line 1: an unknown escape \\t"},
        {"\\" + h + "  ab\\\n",
         "damaged checksum list: line 1: a backslash at the end of the path"},
        {h + "  a" + std::string(1, '\0') + "b\n", "damaged checksum list: line 1: a NUL byte"},
        {h + "  ../up\n", "damaged checksum list: line 1: a path with \"..\""},
        {h + "  a/../b\n", "damaged checksum list: line 1: a path with \"..\""},
        {h + "  /etc/passwd\n", "damaged checksum list: line 1: an absolute path"},
        {h + "  dir/\n", "damaged checksum list: line 1: a path that names a directory"},
        {h + "  ./.\n", "damaged checksum list: line 1: a path that names the root"},
        {h + "  a\n" + h + "  ./a\n", "damaged checksum list: line 2: \"./a\" is listed twice"},
        {h + "  a\n" + h + "  a/b\n",
         "damaged checksum list: line 2: \"a/b\" lies below a path listed as a file"},
        {h + "  a/b\n" + h + "  a\n",
         "damaged checksum list: line 2: \"a\" is listed as a file and holds listed files"},
    };
    Lists lists;
    for (const Case& c : cases) {
        // Declared afresh for each case, so a message left by the case before can't satisfy this
        // one.
        std::string error;
        EXPECT_FALSE(lists.Open(c.text, error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
    std::string error;
    // Nothing was written under this name. A file that can't be opened gives the system's message,
    // without the prefix of a damaged list.
    EXPECT_FALSE(CChecksumListFileSystem::Open(lists.Write("") + ".missing", error));
    EXPECT_EQ(error, "No such file or directory");
}

// Recognised by the first line alone, whatever the file's name.
TEST(ChecksumList, IsRecognisedByItsFirstLine) {
    const std::string h(64, 'f');
    struct Case {
        std::string head;
        bool list;
    };
    // Heads come without a line end. A digest of the right length isn't enough: a missing path, a
    // tab as separator, 63 digits or the form with the algorithm's name in front are all turned
    // down.
    const Case cases[] = {
        {h + "  name", true},
        {h + " *name", true},
        {"\\" + h + "  a\\nb", true},
        {std::string(32, '0') + "  x", true},
        {std::string(128, '0') + "  x", true},
        {h + "  ", false},
        {h + "\tname", false},
        {h.substr(1) + "  name", false},
        {"SHA256 (a) = " + h, false},
        {"SQLite format 3", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CChecksumListFileSystem::LooksLikeList(c.head), c.list) << c.head;
    }
}

// Against a tree, the list's digests give the content test: the same content is no row, an
// edited file is one, a file of another size is tested by content alone; a 128-digit list is
// matched by SHA-512 and by BLAKE2b-512 alike.
TEST(ChecksumList, ComparesTheContentWithATree) {
    test::CMemoryFileSystem tree;
    tree.File("/t/same", "same content");
    tree.File("/t/sub/edited", "new text");
    tree.File("/t/longer", "longer than it was");
    tree.File("/t/added", "not in the list");
    Lists lists;
    // Only "edited" carries a digest of other content. "gone" is missing from the tree and "added"
    // from the list, so the cross-check has a finding on either side.
    const std::string sha256 = DigestHex(HashAlgorithm::Sha256, "same content") + "  same\n" +
                               DigestHex(HashAlgorithm::Sha256, "old text") + "  ./sub/edited\n" +
                               DigestHex(HashAlgorithm::Sha256, "longer than it was") +
                               " *longer\n" + DigestHex(HashAlgorithm::Sha256, "gone") + "  gone\n";
    // One list mixes both algorithms. Each line has to match by whichever of the two fits, so
    // neither file gives a row.
    const std::string mixed512 = CryptoHex("sha512", "same content") + "  same\n" +
                                 CryptoHex("blake2b512", "new text") + "  sub/edited\n";
    const std::string md5 = CryptoHex("md5", "same content") + "  same\n";
    struct Case {
        const char* what;
        std::string text;
        bool crossCheck;
        // A function rather than a finished vector, because the expected rows contain the list's
        // root, which is known only once the list has been written and opened.
        std::vector<Row> (*rows)(const std::string& list);
    };
    const Case cases[] = {
        {"sha256", sha256, true,
         [](const std::string& list) {
             return std::vector<Row>{
                 {list + "/added", "----------", "File path one does not exist", ICON_FILE_MISSING},
                 {"----------", "/t/gone", "File path two does not exist", ICON_FILE_MISSING},
                 {list + "/sub/edited", "/t/sub/edited", "Binary compare difference", ICON_FILE},
             };
         }},
        // Without the cross-check, only the files the list names are compared.
        {"sha512 and b2sum", mixed512, false,
         [](const std::string&) { return std::vector<Row>(); }},
        {"md5", md5, false, [](const std::string&) { return std::vector<Row>(); }},
    };
    for (const Case& c : cases) {
        std::string error;
        // Declared before the engine, which is given only a raw pointer to it, so the list is
        // destroyed after the engine.
        const auto list = CChecksumListFileSystem::Open(lists.Write(c.text), error);
        ASSERT_TRUE(list) << error;
        CCompareEngine engine(tree);
        engine.SetFileSystems(list.get(), nullptr);
        // The md5 list names one of the tree's four files. With the cross-check on, the other
        // three would each give a row of a missing file.
        engine.m_dwOptions = c.crossCheck ? kContentOnly : kContentOnly & ~OPT_CROSS_CHECK;
        test::CRecordingSink sink;
        engine.m_pList = &sink;
        engine.SetPathOne(list->Root());
        engine.SetPathTwo("/t");
        engine.ScanTrees();
        engine.CompareAll();
        EXPECT_EQ(sink.rows, c.rows(list->Root())) << c.what;
        engine.Reset();
        engine.SetFileSystems(nullptr, nullptr);
    }
}

// A list answers no test but the content (which the size bit gates); any other is named.
TEST(ChecksumList, NamesTheFirstTestItCannotAnswer) {
    EXPECT_EQ(CChecksumListFileSystem::UnanswerableTest(kContentOnly), "");
    // The defaults ask for several tests a list can't answer, the modification time among them;
    // only the first is named.
    EXPECT_EQ(CChecksumListFileSystem::UnanswerableTest(OPT_DEFAULTS), "hidden");
    EXPECT_EQ(CChecksumListFileSystem::UnanswerableTest(kContentOnly | OPT_FILE_MODIFICATION_TIME),
              "mtime");
    // Without the binary bit, the size bit asks for the sizes themselves, which a list doesn't
    // have. Together with it, as in kContentOnly, it is accepted as the gate of the content test.
    EXPECT_EQ(CChecksumListFileSystem::UnanswerableTest(OPT_FILE_SIZE), "size");
    EXPECT_EQ(CChecksumListFileSystem::UnanswerableTest(kContentOnly | OPT_DIR_ACCESS_TIME),
              "the directory test atime");
}

}  // namespace
}  // namespace brindlemark
