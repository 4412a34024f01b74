// Writes the seeds of fuzz_snapshot_file into the folder given: good snapshots with each kind of
// digest, in pages of 4 KiB as older programs wrote them (so that a seed fits in the fuzzer's
// inputs, which the program's own pages of 16 KiB would not), and one with the smallest pages,
// whose tables span more of them in fewer bytes.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "FuzzSupport.h"

namespace {

// Writes the base snapshot to `path` in pages of `pageSize` bytes. False when SQLite cannot.
bool WriteSeed(const std::string& path, bool sha256, int pageSize) {
    brindlemark::fuzz::WriteFile(path, brindlemark::fuzz::BaseSnapshot(sha256));
    sqlite3* db = nullptr;
    const std::string sql = "PRAGMA page_size = " + std::to_string(pageSize) + "; VACUUM";
    const bool vacuumed = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                          sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return vacuumed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const bool written = WriteSeed(dir + "/xxh3.db", false, 4096) &&
                         WriteSeed(dir + "/sha256.db", true, 4096) &&
                         WriteSeed(dir + "/small-pages.db", false, 512);
    return written ? 0 : 1;
}
