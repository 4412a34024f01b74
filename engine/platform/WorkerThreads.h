#pragma once

#include <cstdint>

namespace brindlemark {

// What the platform can give a worker thread that opens, reads and closes many files: the pool
// (CWorkerPool) applies it to its own workers as they start, never to a thread it did not start.
// Each layer has its own definitions (linux/, win32/); where the platform has no such thing they
// do nothing.

// Gives the calling thread a descriptor table of its own, a copy of the process's, so that its
// opens and closes take no lock that the other threads wait on. True where it has one now: from
// then on a descriptor it opens names nothing on another thread, and one opened elsewhere after
// the copy names nothing here.
bool UsePrivateDescriptorTable();

// Gives the calling thread a copy of its record of credentials, which every open refers to: one
// record shared by all threads is a line of memory that every open and close writes.
void UsePrivateCredentials();

// How many reads, in the whole process, found their data not in memory and had to wait for a
// device; 0 where the platform cannot tell.
std::uint64_t ReadsThatWaited();

}  // namespace brindlemark
