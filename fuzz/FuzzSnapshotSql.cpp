// libFuzzer target: the input is SQL, run on a copy of a good snapshot before it is read back.
// A crafted snapshot is most often a good one changed by hand: values of other types, rows
// added or removed, views and triggers in place of tables, a changed journal mode.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"

namespace {

// Keeps the SQL to the one database file: no ATTACH (which would write other files), no
// VACUUM INTO.
int Authorize(void*, int action, const char*, const char*, const char*, const char*) {
    return action == SQLITE_ATTACH || action == SQLITE_DETACH ? SQLITE_DENY : SQLITE_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace brindlemark::fuzz;
    static const std::string path = ScratchPath("sql.db");
    // The first byte picks the digests of the base snapshot; the rest is the SQL.
    const bool sha256 = size > 0 && (data[0] & 1) != 0;
    const std::string sql =
        size > 0 ? std::string(reinterpret_cast<const char*>(data) + 1, size - 1) : std::string();
    WriteFile(path, BaseSnapshot(sha256));
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return 0;
    }
    // Bounds on the SQL itself, so that an input is a file of reasonable size made quickly.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
    sqlite3_set_authorizer(db, Authorize, nullptr);
    static int steps;
    steps = 0;
    sqlite3_progress_handler(
        db, 1000, [](void*) { return ++steps > 2000 ? 1 : 0; }, nullptr);
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    Exercise(path);
    return 0;
}
