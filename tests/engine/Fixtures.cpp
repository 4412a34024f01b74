/*
 * Fills two in-memory trees with entries paired by name, so that a comparison of /one with /two
 * meets each kind of difference. Most pairs start out equal and then have one side altered, which
 * keeps a finding tied to its entry's name.
 */
#include "Fixtures.h"

namespace brindlemark::test {

void BuildEveryKind(CMemoryFileSystem& fs) {
    auto both = [&](const std::string& name, const std::string& content = "x") {
        fs.File("/one/" + name, content);
        fs.File("/two/" + name, content);
    };
    both("a-archive");
    // Or-ing the bit in leaves the entry's other attributes equal on both sides.
    fs.At("/one/a-archive").info.attributes |= ATTR_ARCHIVE;
    both("b-hidden");
    fs.At("/two/b-hidden").info.attributes |= ATTR_HIDDEN;
    both("c-readonly");
    fs.At("/one/c-readonly").info.attributes |= ATTR_READONLY;
    both("d-system");
    fs.At("/two/d-system").info.attributes |= ATTR_SYSTEM;
    both("e-access");
    fs.At("/one/e-access").info.accessTime = 5;
    both("f-creation");
    fs.At("/one/f-creation").info.creationTime = 5;
    both("g-modified");
    fs.At("/two/g-modified").info.modificationTime = 2;
    fs.File("/one/h-size", "abc");
    fs.File("/two/h-size", "abcd");
    // Both hold three bytes, so the sizes agree and only reading the contents shows the
    // difference.
    fs.File("/one/i-binary", "abc");
    fs.File("/two/i-binary", "abd");
    both("j-busy-one");
    fs.At("/one/j-busy-one").failOpen = true;
    both("k-busy-two");
    fs.At("/two/k-busy-two").failOpen = true;
    both("l-busy-both");
    fs.At("/one/l-busy-both").failOpen = true;
    fs.At("/two/l-busy-both").failOpen = true;
    fs.File("/one/m-only-one");
    fs.File("/two/n-only-two");
    both("o-same");
    // This pair differs twice, with one change on each side.
    fs.Dir("/one/p-dir").info.attributes |= ATTR_HIDDEN;
    fs.Dir("/two/p-dir").info.modificationTime = 9;
    fs.File("/one/q-dir-one/f");
    fs.Dir("/one/r-dir-readonly").info.attributes |= ATTR_READONLY;
    fs.Dir("/two/r-dir-readonly");
    // Four differences gather on this one directory: two attributes and two times.
    EntryInfo& s = fs.Dir("/one/s-dir-rest").info;
    s.attributes |= ATTR_ARCHIVE | ATTR_SYSTEM;
    s.accessTime = 3;
    s.creationTime = 4;
    fs.Dir("/two/s-dir-rest");
}

}  // namespace brindlemark::test
