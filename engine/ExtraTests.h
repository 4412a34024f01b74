#pragma once

#include <cstdint>
#include <string_view>

#include "platform/IFileSystem.h"

namespace brindlemark {

// The tests beyond the option word's, each off by default: a word of their own on the comparer
// (CCompareEngine::m_extraTests), file tests in bits 0 to 4 and the same tests of directories
// each shifted left by 8.
using ExtraTests = std::uint32_t;

inline constexpr ExtraTests EXTRA_FILE_MODE = 0x1;    // the permission bits (07777)
inline constexpr ExtraTests EXTRA_FILE_OWNER = 0x2;   // the numeric owner
inline constexpr ExtraTests EXTRA_FILE_GROUP = 0x4;   // the numeric group
inline constexpr ExtraTests EXTRA_FILE_XATTRS = 0x8;  // the extended attributes, names and values
inline constexpr ExtraTests EXTRA_FILE_ACL = 0x10;    // the POSIX access and default ACLs
inline constexpr ExtraTests EXTRA_FILE_ALL = 0x1F;
inline constexpr int EXTRA_DIR_SHIFT = 8;
inline constexpr ExtraTests EXTRA_ALL = EXTRA_FILE_ALL | (EXTRA_FILE_ALL << EXTRA_DIR_SHIFT);

// The tests in their row order, with their names on the command line.
struct ExtraTestName {
    ExtraTests bit;
    std::string_view name;
};
inline constexpr ExtraTestName kExtraTestNames[] = {
    {EXTRA_FILE_MODE, "mode"},     {EXTRA_FILE_OWNER, "owner"}, {EXTRA_FILE_GROUP, "group"},
    {EXTRA_FILE_XATTRS, "xattrs"}, {EXTRA_FILE_ACL, "acl"},
};

// The lookup fields that the file tests `bits` (bits 0 to 4) need.
constexpr unsigned LookupFieldsFor(ExtraTests bits) {
    return ((bits & (EXTRA_FILE_MODE | EXTRA_FILE_OWNER | EXTRA_FILE_GROUP)) ? LOOKUP_OWNERSHIP
                                                                             : 0u) |
           ((bits & EXTRA_FILE_XATTRS) ? LOOKUP_XATTRS : 0u) |
           ((bits & EXTRA_FILE_ACL) ? LOOKUP_ACL : 0u);
}

// The name of the first of `tests` (file or directory bits) that `fs` cannot answer
// (IFileSystem::KnownLookupFields); empty when it can answer them all.
inline std::string_view UnknownExtraTest(const IFileSystem& fs, ExtraTests tests) {
    const ExtraTests bits = (tests | (tests >> EXTRA_DIR_SHIFT)) & EXTRA_FILE_ALL;
    const unsigned known = fs.KnownLookupFields();
    for (const ExtraTestName& test : kExtraTestNames) {
        if ((bits & test.bit) && (LookupFieldsFor(test.bit) & ~known) != 0) {
            return test.name;
        }
    }
    return {};
}

}  // namespace brindlemark
