// The tests beyond the option word's on the machine's file system: permission bits, owner,
// group, extended attributes and ACLs of files, directories and links.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CCompareEngine.h"
#include "LinuxFileSystem.h"
#include "RecordingSink.h"
#include "RowText.h"
#include "TempTree.h"
#ifdef BRINDLEMARK_SNAPSHOTS
#include <sqlite3.h>

#include "CSnapshotFileSystem.h"
#include "CSnapshotWriter.h"
#endif

namespace brindlemark {
namespace {

using test::Row;

// Takes any nonzero result as a failure and reads the reason from errno. RunCases does not catch
// the exception, so a set-up call that fails ends the test instead of letting it compare trees
// that were never changed.
void Check(int result, const std::string& what) {
    if (result != 0) {
        throw std::runtime_error(what + ": " + std::strerror(errno));
    }
}

// Two equal trees, one/ and two/: a file f, a directory d with a file g, and a link l to f.
class CTwoTrees {
public:
    // Both sides are built by the same steps, so a compare before any change should give no rows.
    // The cases count on this: each row they expect comes from their own change alone.
    CTwoTrees() {
        for (const std::string side : {"one", "two"}) {
            tree.File(side + "/f", "same");
            tree.File(side + "/d/g", "same");
            tree.Symlink(side + "/l", "f");
            // The two links are made at different moments. One fixed time on both keeps that from
            // showing as a difference.
            tree.Touch(side + "/l", 1000000);
            // Explicit modes make the start independent of the umask. The octal modes in the cases
            // are chosen against these two, 0644 for f and 0755 for d.
            tree.Chmod(side + "/f", 0644);
            tree.Chmod(side + "/d", 0755);
        }
    }

    // Rows of a compare of one/ and two/ with the default option word and `extras`, on one
    // thread and on several: both must give the same rows.
    std::vector<Row> Compare(ExtraTests extras) {
        // One slot for each run: `threads == 0` is false for 1 and true for 0, so the run on one
        // thread fills rows[0] and the run on several fills rows[1].
        std::vector<Row> rows[2];
        for (const unsigned threads : {1u, 0u}) {
            CCompareEngine engine(fs);
            engine.m_extraTests = extras;
            engine.SetThreadCount(threads);
            rows[threads == 0] = test::RunCompare(engine, tree.Path("one"), tree.Path("two"));
        }
        // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns rows. The caller still gets the rows of the single thread to hold
        // against its table.
        EXPECT_EQ(rows[0], rows[1]) << "one thread and several disagree";
        return rows[0];
    }

#ifdef BRINDLEMARK_SNAPSHOTS
    // Records two/ into a snapshot file and reads it back.
    std::unique_ptr<CSnapshotFileSystem> SnapshotOfTwo(const std::string& name) {
        // The snapshot file is written beside one/ and two/, not inside them, so it is neither
        // recorded in itself nor seen by a compare of the two trees.
        CSnapshotWriter writer(fs);
        SnapshotSettings settings;
        settings.root = tree.Path("two");
        // Recording the root under its real path makes the rows from the snapshot carry the same
        // paths as rows from the live tree, so one expected list serves both compares.
        settings.recordedRoot = settings.root;
        settings.host = "test-host";
        settings.tool = "ownership test";
        const SnapshotResult result = writer.Write(settings, tree.Path(name));
        EXPECT_EQ(result.status, SnapshotResult::Status::Written) << result.error;
        std::string error;
        // May be null after a failure. The expectation below has then already failed the test, and
        // the caller has to check before it uses the pointer.
        auto snapshot = CSnapshotFileSystem::Open(tree.Path(name), error);
        EXPECT_TRUE(snapshot) << error;
        return snapshot;
    }

    // Rows of a compare of one/ with a snapshot of two/, as Compare gives them.
    std::vector<Row> CompareWithSnapshot(ExtraTests extras) {
        // Declared before the engine, which is given only a raw pointer to it, so that it is
        // destroyed after the engine.
        const auto snapshot = SnapshotOfTwo("two.db");
        if (!snapshot) {
            // An empty result could match a case that expects no rows, but SnapshotOfTwo has
            // already recorded the failure, so the test cannot pass this way.
            return {};
        }
        // An empty name means the snapshot can answer every test in `extras`. Without this check,
        // a missing row could not be told from a test that the snapshot has no data for.
        EXPECT_TRUE(UnknownExtraTest(*snapshot, extras).empty());
        CCompareEngine engine(fs);
        engine.m_extraTests = extras;
        engine.SetFileSystems(nullptr, snapshot.get());
        return test::RunCompare(engine, tree.Path("one"), snapshot->RecordedRoot());
    }
#endif

    // Builds the row for an entry present on both sides: full paths in both columns and the icon
    // that goes with the kind of entry. The caller has to say when it is a directory, because
    // nothing is looked up on disk.
    Row Diff(const std::string& relative, RowText text, bool directory = false) const {
        return Row{tree.Path("one/" + relative), tree.Path("two/" + relative),
                   std::string(DescriptionText(text)), directory ? ICON_DIR : ICON_FILE};
    }
    // The path of `relative` below two/.
    std::string Two(const std::string& relative) const {
        return tree.Path("two/" + relative);
    }

    test::CTempTree tree;
    CLinuxFileSystem fs;
};

// What a case needs of the machine: root (to give an entry away), user extended attributes on
// the temporary directory's file system.
enum class Need { Nothing, Root, Xattrs, Acls };

// Sets the extended attribute `name` of `path` (links not followed) to `value`.
void SetXattr(const std::string& path, const char* name, std::string_view value) {
    // The size is passed along with the data, so a value may be empty or contain NUL bytes. The
    // flags of 0 create the attribute or replace one that is there.
    Check(::lsetxattr(path.c_str(), name, value.data(), value.size(), 0), "lsetxattr");
}

// Sets the ACL of `type` of `path` from its text (acl(5)).
void SetAcl(const std::string& path, acl_type_t type, const char* text) {
    acl_t acl = acl_from_text(text);
    if (!acl) {
        throw std::runtime_error(std::string("bad ACL text ") + text);
    }
    // The result is kept so that the ACL is freed before Check, which may throw.
    const int result = acl_set_file(path.c_str(), type, acl);
    acl_free(acl);
    Check(result, "acl_set_file");
}

// Tries on a scratch file what the cases will do. The text has a named user and a mask, which
// plain permission bits cannot express, so success shows that real ACLs are stored. A text that
// does not parse counts as no support.
bool AclsWork() {
    test::CTempTree probe;
    probe.File("p", "");
    acl_t acl = acl_from_text("u::rw-,u:65534:r--,g::r--,m::r--,o::---");
    const bool set = acl && acl_set_file(probe.Path("p").c_str(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    return set;
}

// Any failure to set the attribute counts as no support, so the cases that need it are skipped and
// do not fail.
bool UserXattrsWork() {
    test::CTempTree probe;
    probe.File("p", "");
    return ::setxattr(probe.Path("p").c_str(), "user.probe", "1", 1, 0) == 0;
}

// A case of the table: what is changed in two/, which tests run, and the rows they give.
struct Case {
    const char* name;
    Need need;
    // Runs once on fresh, equal trees before any compare. It may change one/ as well, as the cases
    // do that need an attribute or an ACL on both sides.
    std::function<void(CTwoTrees&)> change;
    // Tests for files sit in the low bits, and the same tests for directories are those bits
    // shifted by EXTRA_DIR_SHIFT.
    ExtraTests extras;
    // In the order the compare must report them. A path appears once for each test that differs,
    // so a file whose owner and group both differ is listed twice. Empty means that no row may
    // appear.
    std::vector<std::pair<std::string, RowText>> rows;  // relative path, text
    // Each has to be spelled exactly as in `rows`. It only decides whether the expected row has
    // the directory icon.
    std::vector<std::string> directories;               // which of those are directories
};

// Runs every case on trees of its own.
void RunCases(const std::vector<Case>& cases) {
    // The machine is probed once for the whole table, not for each case. The effective user is
    // what counts, as it decides whether chown may give a file away.
    const bool root = ::geteuid() == 0;
    const bool xattrs = UserXattrsWork();
    const bool acls = AclsWork();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.need == Need::Root && !root) || (c.need == Need::Xattrs && !xattrs) ||
            (c.need == Need::Acls && !acls)) {
            // Need::Nothing never gets here, so the last branch can only mean ACLs. The skip is
            // printed, but the test still passes.
            std::cout << "skipped: " << c.name
                      << (c.need == Need::Root     ? " (not root)"
                          : c.need == Need::Xattrs ? " (no user extended attributes)"
                                                   : " (the file system refuses ACLs)")
                      << "\n";
            continue;
        }
        // New trees for each case, so no mode, owner or attribute set by one case reaches the
        // next.
        CTwoTrees trees;
        c.change(trees);
        std::vector<Row> expected;
        for (const auto& [relative, text] : c.rows) {
            const bool directory = std::find(c.directories.begin(), c.directories.end(),
                                             relative) != c.directories.end();
            expected.push_back(trees.Diff(relative, text, directory));
        }
        // Compares whole lists: a row too many, a row missing or two rows in the wrong order all
        // fail. This is how a case also shows that the entries it left alone stay silent.
        EXPECT_EQ(trees.Compare(c.extras), expected);
#ifdef BRINDLEMARK_SNAPSHOTS
        EXPECT_EQ(trees.CompareWithSnapshot(c.extras), expected) << "against a snapshot";
#endif
    }
}

constexpr ExtraTests kOwnership = EXTRA_FILE_MODE | EXTRA_FILE_OWNER | EXTRA_FILE_GROUP;
// Expects file bits only. Both(EXTRA_FILE_MODE), for example, is EXTRA_FILE_MODE |
// (EXTRA_FILE_MODE << EXTRA_DIR_SHIFT), the mode test for files and for directories.
constexpr ExtraTests Both(ExtraTests file) {
    return file | (file << EXTRA_DIR_SHIFT);
}

// Most changes touch one property, so that exactly one row can follow: 04644 differs from the
// starting 0644 in the set-user-ID bit alone, and an id of -1 makes chown leave that id as it is.
// The cases with no rows change something that the requested tests do not cover, which must then
// go unreported.
TEST(OwnershipTest, PermissionsOwnersAndGroupsEachGiveTheirOwnRow) {
    const std::vector<Case> cases = {
        {"a write bit",
         Need::Nothing,
         [](CTwoTrees& t) { t.tree.Chmod("two/f", 0600); },
         Both(kOwnership),
         {{"f", RowText::PermissionDifference}},
         {}},
        {"set-user-ID alone",
         Need::Nothing,
         [](CTwoTrees& t) { t.tree.Chmod("two/f", 04644); },
         Both(kOwnership),
         {{"f", RowText::PermissionDifference}},
         {}},
        {"set-group-ID alone",
         Need::Nothing,
         [](CTwoTrees& t) { t.tree.Chmod("two/f", 02644); },
         Both(EXTRA_FILE_MODE),
         {{"f", RowText::PermissionDifference}},
         {}},
        {"sticky on a directory",
         Need::Nothing,
         [](CTwoTrees& t) { t.tree.Chmod("two/d", 01755); },
         Both(kOwnership),
         {{"d", RowText::PermissionDifference}},
         {"d"}},
        {"a directory's bits, tested for files only",
         Need::Nothing,
         [](CTwoTrees& t) { t.tree.Chmod("two/d", 0700); },
         EXTRA_FILE_MODE,
         {},
         {}},
        {"a file's bits, tested for directories only",
         Need::Nothing,
         [](CTwoTrees& t) { t.tree.Chmod("two/f", 0600); },
         EXTRA_FILE_MODE << EXTRA_DIR_SHIFT,
         {},
         {}},
        {"bits, asked for owner and group only",
         Need::Nothing,
         [](CTwoTrees& t) { t.tree.Chmod("two/f", 0600); },
         Both(EXTRA_FILE_OWNER | EXTRA_FILE_GROUP),
         {},
         {}},
        {"bits, nothing extra asked for",
         Need::Nothing,
         [](CTwoTrees& t) { t.tree.Chmod("two/f", 0600); },
         0,
         {},
         {}},
        {"owner",
         Need::Root,
         [](CTwoTrees& t) { Check(::chown(t.Two("f").c_str(), 65534, -1), "chown"); },
         Both(kOwnership),
         {{"f", RowText::OwnerDifference}},
         {}},
        {"group",
         Need::Root,
         [](CTwoTrees& t) { Check(::chown(t.Two("f").c_str(), -1, 65534), "chown"); },
         Both(kOwnership),
         {{"f", RowText::GroupDifference}},
         {}},
        {"owner and group, in that order",
         Need::Root,
         [](CTwoTrees& t) { Check(::chown(t.Two("d/g").c_str(), 65534, 65534), "chown"); },
         Both(kOwnership),
         {{"d/g", RowText::OwnerDifference}, {"d/g", RowText::GroupDifference}},
         {}},
        {"a directory's owner",
         Need::Root,
         [](CTwoTrees& t) { Check(::chown(t.Two("d").c_str(), 65534, -1), "chown"); },
         Both(kOwnership),
         {{"d", RowText::OwnerDifference}},
         {"d"}},
        // The link's own owner, not its target's.
        {"a link's owner",
         Need::Root,
         [](CTwoTrees& t) { Check(::lchown(t.Two("l").c_str(), 65534, -1), "lchown"); },
         Both(EXTRA_FILE_OWNER),
         {{"l", RowText::OwnerDifference}},
         {}},
        {"owner, asked for the group only",
         Need::Root,
         [](CTwoTrees& t) { Check(::chown(t.Two("f").c_str(), 65534, -1), "chown"); },
         Both(EXTRA_FILE_GROUP),
         {},
         {}},
        // After the tests of the option word: the size row comes first.
        {"bits after the size",
         Need::Nothing,
         [](CTwoTrees& t) {
             // Six bytes against the four of "same" give the size row, and the different content
             // gives the binary row.
             t.tree.File("two/f", "longer");
             // 0640 against 0644 adds the permission row, which has to come after the other two.
             t.tree.Chmod("two/f", 0640);
         },
         Both(kOwnership),
         {{"f", RowText::SizeDifference},
          {"f", RowText::BinaryDifference},
          {"f", RowText::PermissionDifference}},
         {}},
    };
    RunCases(cases);
}

// Names count as well as values: an attribute with an empty value still differs from no attribute
// at all. Setting user.DOSATTRIB on one side must give no row here, and a change to f must not
// show on the link l that points to it.
TEST(OwnershipTest, ExtendedAttributesCompareByNameAndValue) {
    constexpr ExtraTests kXattrs = Both(EXTRA_FILE_XATTRS);
    const std::vector<Case> cases = {
        {"a value",
         Need::Xattrs,
         [](CTwoTrees& t) {
             // The same name with values of equal length, so only a comparison of the value bytes
             // can find the difference.
             SetXattr(t.tree.Path("one/f"), "user.a", "1");
             SetXattr(t.Two("f"), "user.a", "2");
         },
         kXattrs,
         {{"f", RowText::XattrDifference}},
         {}},
        {"an empty value against none",
         Need::Xattrs,
         [](CTwoTrees& t) { SetXattr(t.Two("f"), "user.a", ""); },
         kXattrs,
         {{"f", RowText::XattrDifference}},
         {}},
        {"a value with a NUL in it",
         Need::Xattrs,
         [](CTwoTrees& t) {
             // The explicit length of 3 keeps the bytes after the NUL. Built from the bare
             // literal, both values would end at "x" and be equal; a compare that stopped at the
             // NUL would miss the difference in the same way.
             SetXattr(t.tree.Path("one/f"), "user.a", std::string_view("x\0y", 3));
             SetXattr(t.Two("f"), "user.a", std::string_view("x\0z", 3));
         },
         kXattrs,
         {{"f", RowText::XattrDifference}},
         {}},
        {"two names, one value each, swapped",
         Need::Xattrs,
         [](CTwoTrees& t) {
             // Both sides have the names user.a and user.b and the values 1 and 2. Only the
             // pairing differs, so comparing names and values as separate sets would find nothing.
             SetXattr(t.tree.Path("one/f"), "user.a", "1");
             SetXattr(t.tree.Path("one/f"), "user.b", "2");
             SetXattr(t.Two("f"), "user.a", "2");
             SetXattr(t.Two("f"), "user.b", "1");
         },
         kXattrs,
         {{"f", RowText::XattrDifference}},
         {}},
        {"the same set in another order",
         Need::Xattrs,
         [](CTwoTrees& t) {
             // The same two pairs are set in opposite orders. No row may follow, so the result
             // must not depend on the order in which the attributes were added.
             SetXattr(t.tree.Path("one/d"), "user.a", "1");
             SetXattr(t.tree.Path("one/d"), "user.b", "2");
             SetXattr(t.Two("d"), "user.b", "2");
             SetXattr(t.Two("d"), "user.a", "1");
         },
         kXattrs,
         {},
         {}},
        {"a directory's",
         Need::Xattrs,
         [](CTwoTrees& t) { SetXattr(t.Two("d"), "user.a", "1"); },
         kXattrs,
         {{"d", RowText::XattrDifference}},
         {"d"}},
        // The DOS attributes have tests of their own.
        {"the DOS attributes' own",
         Need::Xattrs,
         [](CTwoTrees& t) { SetXattr(t.Two("f"), "user.DOSATTRIB", "0x20"); },
         kXattrs,
         {},
         {}},
        // A link's target is not followed: only f differs, not l.
        {"a link's target",
         Need::Xattrs,
         [](CTwoTrees& t) { SetXattr(t.Two("f"), "user.a", "1"); },
         kXattrs,
         {{"f", RowText::XattrDifference}},
         {}},
        {"asked for everything else",
         Need::Xattrs,
         [](CTwoTrees& t) { SetXattr(t.Two("f"), "user.a", "1"); },
         Both(EXTRA_FILE_ALL & ~EXTRA_FILE_XATTRS & ~EXTRA_FILE_ACL),
         {},
         {}},
        {"after the permission bits",
         Need::Xattrs,
         [](CTwoTrees& t) {
             // Two differences on one file: the permission row is expected before the attribute
             // row, although the attribute is set first.
             SetXattr(t.Two("f"), "user.a", "1");
             t.tree.Chmod("two/f", 0600);
         },
         Both(EXTRA_FILE_MODE | EXTRA_FILE_XATTRS),
         {{"f", RowText::PermissionDifference}, {"f", RowText::XattrDifference}},
         {}},
    };
    RunCases(cases);
}

// A default ACL on a directory is separate from its access ACL and counts too: the one set on d
// repeats the bits of 0755 and must still give a row.
TEST(OwnershipTest, AclsCompareAsEntries) {
    constexpr ExtraTests kAcl = Both(EXTRA_FILE_ACL);
    const std::vector<Case> cases = {
        {"a named user",
         Need::Acls,
         [](CTwoTrees& t) {
             // With an ACL the group bits of the mode show the mask. Here rw-, r-- and r-- give
             // 0644 again, so the mode stays as it was and only the entry for the named user
             // differs.
             SetAcl(t.Two("f"), ACL_TYPE_ACCESS, "u::rw-,u:65534:r--,g::r--,m::r--,o::r--");
         },
         kAcl,
         {{"f", RowText::AclDifference}},
         {}},
        {"a named user's permissions",
         Need::Acls,
         [](CTwoTrees& t) {
             // Both sides have the mask rw-, so their modes agree as well. The only difference is
             // rw- against r-- for user 65534.
             SetAcl(t.tree.Path("one/f"), ACL_TYPE_ACCESS,
                    "u::rw-,u:65534:rw-,g::r--,m::rw-,o::r--");
             SetAcl(t.Two("f"), ACL_TYPE_ACCESS, "u::rw-,u:65534:r--,g::r--,m::rw-,o::r--");
         },
         kAcl,
         {{"f", RowText::AclDifference}},
         {}},
        // Given in another order, the entries are the same.
        {"the same entries in another order",
         Need::Acls,
         [](CTwoTrees& t) {
             // Two named users, so that their order relative to each other is reversed too, not
             // just the order of the kinds of entry.
             SetAcl(t.tree.Path("one/f"), ACL_TYPE_ACCESS,
                    "u::rw-,u:65534:r--,u:65533:r--,g::r--,m::r--,o::r--");
             SetAcl(t.Two("f"), ACL_TYPE_ACCESS,
                    "o::r--,m::r--,g::r--,u:65533:r--,u:65534:r--,u::rw-");
         },
         kAcl,
         {},
         {}},
        {"a directory's default ACL",
         Need::Acls,
         [](CTwoTrees& t) { SetAcl(t.Two("d"), ACL_TYPE_DEFAULT, "u::rwx,g::r-x,o::r-x"); },
         kAcl,
         {{"d", RowText::AclDifference}},
         {"d"}},
        // The permission bits alone are the mode test's, not an ACL.
        {"the permission bits alone",
         Need::Nothing,
         [](CTwoTrees& t) { t.tree.Chmod("two/f", 0600); },
         kAcl,
         {},
         {}},
        {"an ACL, asked for the extended attributes",
         Need::Acls,
         [](CTwoTrees& t) {
             // Linux exposes an ACL as a system extended attribute. The attribute test must leave
             // it out, or one change would be reported under both tests.
             SetAcl(t.Two("f"), ACL_TYPE_ACCESS, "u::rw-,u:65534:r--,g::r--,m::r--,o::r--");
         },
         Both(EXTRA_FILE_XATTRS),
         {},
         {}},
        {"after the extended attributes",
         Need::Acls,
         [](CTwoTrees& t) {
             SetAcl(t.Two("f"), ACL_TYPE_ACCESS, "u::rw-,u:65534:r--,g::r--,m::r--,o::r--");
             // The case asks only for ACLs, so this call is checked here: a refusal stops the case
             // with a clear message before a compare that would lack the attribute row.
             if (::lsetxattr(t.Two("f").c_str(), "user.a", "1", 1, 0) != 0) {
                 throw std::runtime_error("no user extended attributes");
             }
         },
         Both(EXTRA_FILE_XATTRS | EXTRA_FILE_ACL),
         {{"f", RowText::XattrDifference}, {"f", RowText::AclDifference}},
         {}},
    };
    RunCases(cases);
}

TEST(OwnershipTest, LookupReadsOwnershipAndAttributesOnlyWhenAsked) {
    test::CTempTree tree;
    tree.File("one/f", "");
    CLinuxFileSystem fs;
    // An unusual mode with the set-user-ID bit, so that neither a default nor a value cut to the
    // nine permission bits could match. The exact match below also shows that the file type bits
    // are not part of `mode`.
    tree.Chmod("one/f", 04751);
    int error = 0;
    const auto dir = fs.OpenRoot(tree.Path("one"), error);
    ASSERT_TRUE(dir);
    EntryInfo info;
    ASSERT_TRUE(dir->Lookup("f", LOOKUP_OWNERSHIP, info));
    EXPECT_EQ(info.mode, 04751u);
    EXPECT_EQ(info.owner, ::geteuid());
    EXPECT_EQ(info.group, ::getegid());
    // A fresh object, so nothing from the first lookup can remain in it. Without LOOKUP_OWNERSHIP
    // its mode has to stay 0, although the file has 04751.
    EntryInfo plain;
    ASSERT_TRUE(dir->Lookup("f", 0, plain));
    EXPECT_EQ(plain.mode, 0u);
    // Where the file system refuses user attributes, the rest is left out and the checks above
    // still count.
    if (::setxattr(tree.Path("one/f").c_str(), "user.a", "1", 1, 0) == 0) {
        EXPECT_TRUE(plain.xattrs.empty());
        ASSERT_TRUE(dir->Lookup("f", LOOKUP_XATTRS, info));
        std::string expected;
        // The expected bytes come from the shared encoder, so the test does not spell out the
        // format. Equality also means that user.a is the only attribute reported.
        EncodeXattr(expected, "user.a", "1");
        EXPECT_EQ(info.xattrs, expected);
    }
}

#ifdef BRINDLEMARK_SNAPSHOTS
// A snapshot of schema 1 recorded none of the new tests: each is named as one it cannot answer,
// while the tests it did record still run.
TEST(OwnershipTest, ASnapshotOfSchemaOneNamesTheTestItDidNotRecord) {
    CTwoTrees trees;
    // The snapshot returned here is dropped at the end of the statement, before the file is opened
    // again and altered.
    ASSERT_TRUE(trees.SnapshotOfTwo("old.db"));
    const std::string path = trees.tree.Path("old.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Turns a newly written snapshot into one of schema 1. The version stands in two places, the
    // meta table and user_version, and both have to change: the second damaged file below is
    // refused because they disagree.
    ASSERT_EQ(sqlite3_exec(db,
                           "DROP TABLE extra; UPDATE meta SET value = '1' WHERE key = 'schema';"
                           " PRAGMA user_version = 1;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::string error;
    const auto snapshot = CSnapshotFileSystem::Open(path, error);
    ASSERT_TRUE(snapshot) << error;
    EXPECT_EQ(snapshot->Schema(), 1);
    EXPECT_EQ(UnknownExtraTest(*snapshot, 0), "");
    EXPECT_EQ(UnknownExtraTest(*snapshot, EXTRA_FILE_MODE), "mode");
    // The directory form of a test is reported under the same name as its file form.
    EXPECT_EQ(UnknownExtraTest(*snapshot, EXTRA_FILE_GROUP << EXTRA_DIR_SHIFT), "group");
    // With two tests that cannot be answered, only one is named, and xattrs comes before the ACL
    // test.
    EXPECT_EQ(UnknownExtraTest(*snapshot, EXTRA_FILE_ACL | EXTRA_FILE_XATTRS), "xattrs");
    // Schema 2's table in a file that says schema 1, or the other way round, is damage.
    for (const char* sql : {"CREATE TABLE extra(dir INTEGER NOT NULL, name BLOB NOT NULL, mode "
                            "INTEGER NOT NULL, owner INTEGER NOT NULL, grp INTEGER NOT NULL, "
                            "xattrs BLOB NOT NULL, acl BLOB NOT NULL, PRIMARY KEY (dir, name)) "
                            "WITHOUT ROWID;",
                            "PRAGMA user_version = 2;"}) {
        SCOPED_TRACE(sql);
        const std::string copy = trees.tree.Path("bad.db");
        // Each round starts from the intact schema 1 file, so the damage of the first does not
        // carry into the second. Overwriting is needed because bad.db already exists by then.
        std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(sqlite3_open(copy.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        // Closed before the snapshot is opened, so that Open reads the finished change and no
        // other connection is left on the file.
        sqlite3_close(db);
        EXPECT_FALSE(CSnapshotFileSystem::Open(copy, error));
        // The first 17 characters are exactly "damaged snapshot:". The detail that follows is not
        // pinned down, as it may differ between the two kinds of damage.
        EXPECT_EQ(error.substr(0, 17), "damaged snapshot:") << error;
    }
}
#endif

}  // namespace
}  // namespace brindlemark
