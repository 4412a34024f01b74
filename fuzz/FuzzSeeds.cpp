// Writes the seeds of fuzz_snapshot_file into the folder given: good snapshots with each kind of
// digest, and one with the smallest pages, whose tables span more of them in fewer bytes.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "FuzzSupport.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    brindlemark::fuzz::WriteFile(dir + "/xxh3.db", brindlemark::fuzz::BaseSnapshot(false));
    brindlemark::fuzz::WriteFile(dir + "/sha256.db", brindlemark::fuzz::BaseSnapshot(true));
    const std::string small = dir + "/small-pages.db";
    brindlemark::fuzz::WriteFile(small, brindlemark::fuzz::BaseSnapshot(false));
    sqlite3* db = nullptr;
    const bool vacuumed =
        sqlite3_open(small.c_str(), &db) == SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA page_size = 512; VACUUM", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return vacuumed ? 0 : 1;
}
