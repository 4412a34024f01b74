/*
 * Defines the SQL that builds a snapshot database, and two checks on raw bytes: whether a name can
 * stand for one directory entry, and whether a file begins as SQLite databases do. Both checks
 * work on lengths rather than terminators, so zero bytes in their input are seen.
 */
#include "SnapshotFormat.h"

namespace brindlemark {

// Names are BLOBs, so SQLite compares them byte by byte, and the (dir, name) keys refuse a second
// row for one name in a directory. In the view a directory gets kind 1, a value KindCode never
// gives: "Sub" under the root reads "Sub/", and its file "a" reads "Sub/a".
const char* const kSnapshotSchemaSql =
    "CREATE TABLE meta(key TEXT PRIMARY KEY NOT NULL, value NOT NULL);"
    "CREATE TABLE dir(id INTEGER PRIMARY KEY, parent INTEGER, name BLOB NOT NULL,"
    " attributes INTEGER NOT NULL, atime INTEGER NOT NULL, ctime INTEGER NOT NULL,"
    " mtime INTEGER NOT NULL, size INTEGER NOT NULL, unlisted INTEGER);"
    "CREATE TABLE entry(dir INTEGER NOT NULL, name BLOB NOT NULL, kind INTEGER NOT NULL,"
    " attributes INTEGER NOT NULL, atime INTEGER NOT NULL, ctime INTEGER NOT NULL,"
    " mtime INTEGER NOT NULL, size INTEGER NOT NULL, target BLOB, digest BLOB, error INTEGER,"
    " PRIMARY KEY (dir, name)) WITHOUT ROWID;"
    // For queries by hand: every directory and entry with its path below the root (a
    // directory's ends with '/', the root's is empty) and the columns most often asked for.
    "CREATE VIEW path(path, kind, size, mtime, digest) AS"
    " WITH RECURSIVE d(id, path) AS (SELECT id, '' FROM dir WHERE parent IS NULL"
    "  UNION ALL SELECT dir.id, d.path || CAST(dir.name AS TEXT) || '/' FROM dir"
    "  JOIN d ON dir.parent = d.id)"
    " SELECT d.path, 1, dir.size, dir.mtime, NULL FROM d JOIN dir USING (id)"
    " UNION ALL SELECT d.path || CAST(entry.name AS TEXT), entry.kind, entry.size, entry.mtime,"
    "  entry.digest FROM entry JOIN d ON entry.dir = d.id;"
    "CREATE TABLE extra(dir INTEGER NOT NULL, name BLOB NOT NULL, mode INTEGER NOT NULL,"
    " owner INTEGER NOT NULL, grp INTEGER NOT NULL, xattrs BLOB NOT NULL, acl BLOB NOT NULL,"
    " ino INTEGER NOT NULL, changed INTEGER NOT NULL, PRIMARY KEY (dir, name)) WITHOUT ROWID;";

const char* const kSnapshotExtraSchema2Sql =
    "CREATE TABLE extra(dir INTEGER NOT NULL, name BLOB NOT NULL, mode INTEGER NOT NULL,"
    " owner INTEGER NOT NULL, grp INTEGER NOT NULL, xattrs BLOB NOT NULL, acl BLOB NOT NULL,"
    " PRIMARY KEY (dir, name)) WITHOUT ROWID";

// A '/' would make one name span two levels of the tree. Only the exact names "." and ".." are
// refused, so "..a" passes.
bool IsEntryName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// A header under 16 bytes gives a shorter piece, which compares unequal, so an empty file yields
// false.
bool HasSqliteMagic(std::string_view header) {
    return header.substr(0, kSqliteMagic.size()) == kSqliteMagic;
}

}  // namespace brindlemark
