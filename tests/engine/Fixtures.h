#pragma once

#include "MemoryFileSystem.h"

namespace brindlemark::test {

// Fills /one and /two with pairs that each show one kind of finding: every attribute and time
// test, size and contents, files that cannot be opened, sides missing, and directory findings.
void BuildEveryKind(CMemoryFileSystem& fs);

}  // namespace brindlemark::test
