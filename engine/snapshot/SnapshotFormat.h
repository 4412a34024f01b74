#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/IFileSystem.h"

namespace brindlemark {

// The layout of a snapshot file: an SQLite database (README.md, "Snapshots", shows it as a
// table).
//
//   meta(key TEXT PRIMARY KEY, value)   one row a fact: the keys below
//   dir(id INTEGER PRIMARY KEY, parent, name BLOB, attributes, atime, ctime, mtime, size,
//       unlisted)                       every directory; the root is id 1, parent NULL, name ''
//   entry(dir, name BLOB, kind, attributes, atime, ctime, mtime, size, target BLOB, digest BLOB,
//         error, PRIMARY KEY (dir, name)) WITHOUT ROWID
//                                       every other entry, under the id of its directory
//   extra(dir, name BLOB, mode, owner, grp, xattrs BLOB, acl BLOB, ino, changed,
//         PRIMARY KEY (dir, name)) WITHOUT ROWID
//                                       schema 2: one row for every directory (under its own id,
//                                       name '') and every entry; ino and changed from schema 3
//
// Names are stored once, under their parent; a path is the chain of names up to the root.
// Times are the compare's 100 ns counts since 1601-01-01; attributes the ATTR_ bits other than
// ATTR_DIRECTORY. `unlisted` is 1 for a directory that could not be listed (NULL otherwise);
// `error` is the errno value for a file or link that could not be opened (NULL otherwise);
// `digest` is the hash of a regular file's content, `target` a link's target text.
// `mode` is the permission bits (07777), `owner` and `grp` the numeric owner and group,
// `xattrs` and `acl` as EntryInfo's (IFileSystem.h); `ino` the inode number and `changed` the
// time of the inode's last change (EntryInfo::inode, changeTime; 0 where unknown), by which a
// later snapshot may take a file's digest without reading it. A schema 1 snapshot has no extra
// table and records none of them; a schema 2 snapshot's extra table has no ino and changed.
// The database's application_id is kSnapshotApplicationId and its user_version the schema.

// The schema version this program writes and the newest it reads.
inline constexpr int kSnapshotSchema = 3;
// The lookup fields that the extra table of schema 2 records.
inline constexpr unsigned kExtraFields = LOOKUP_OWNERSHIP | LOOKUP_XATTRS | LOOKUP_ACL;
// PRAGMA application_id of a snapshot: "BRMK".
inline constexpr std::int32_t kSnapshotApplicationId = 0x42524D4B;

// The 16 bytes every SQLite database file starts with.
inline constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

// The keys of the meta table.
namespace meta {
inline constexpr const char* kSchema = "schema";            // kSnapshotSchema, as text
inline constexpr const char* kRoot = "root";                // the recorded root, absolute
inline constexpr const char* kHost = "host";                // the machine's host name
inline constexpr const char* kCreated = "created";          // when, UTC, 2024-05-01T12:00:00Z
inline constexpr const char* kSeconds = "seconds";          // the time taken to record
inline constexpr const char* kTool = "tool";                // the program and its version
inline constexpr const char* kHash = "hash";                // "xxh3-128" or "sha256"
inline constexpr const char* kExclude = "exclude";          // the exclude patterns, a line each
inline constexpr const char* kDirectories = "directories";  // the rows of dir
inline constexpr const char* kEntries = "entries";          // the rows of entry
}  // namespace meta

// The values of entry.kind.
inline constexpr int kKindFile = 0;
inline constexpr int kKindLink = 2;
inline constexpr int kKindOther = 3;

// The attribute bits a snapshot keeps.
inline constexpr std::uint32_t kRecordedAttributes =
    ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE;

// The value of entry.kind for an entry of kind `kind` (a directory is no entry).
constexpr int KindCode(EntryKind kind) {
    return kind == EntryKind::Regular   ? kKindFile
           : kind == EntryKind::Symlink ? kKindLink
                                        : kKindOther;
}

// Bounds on what a snapshot file may make a reader of it do: it comes from anywhere, so every
// value is checked as it is read. The longest string or blob read: names, link targets and the
// facts of meta (exclude patterns included) are far shorter.
inline constexpr int kSnapshotMaxValueBytes = 64 << 20;
// The steps of SQLite's virtual machine that reading a file of `fileSize` bytes may take on one
// connection: a fixed allowance for opening it and a number per byte of the file far above what
// the tables it can hold need (reading a snapshot takes about a fifth of a step per byte, and no
// row takes two), so that a file which does not let a statement end (a damaged b-tree SQLite
// does not see through) is an error, not a hang.
constexpr std::uint64_t SnapshotStepLimit(std::uint64_t fileSize) {
    return 10'000'000 + 16 * fileSize;
}
// The largest error number a snapshot may record for an entry.
inline constexpr std::int64_t kSnapshotMaxErrno = 4095;

// True for a name that can stand for one entry of a directory.
bool IsEntryName(std::string_view name);

// The statements that create the tables of an empty snapshot: those of schema 1, then the extra
// table of schema 3.
extern const char* const kSnapshotSchemaSql;
// The statement that made the extra table of schema 2, without its ';'.
extern const char* const kSnapshotExtraSchema2Sql;

// True when `header`, the first bytes of a file, are those of an SQLite database.
bool HasSqliteMagic(std::string_view header);

}  // namespace brindlemark
