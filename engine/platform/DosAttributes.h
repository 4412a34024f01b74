#pragma once

#include <cstddef>
#include <cstdint>

namespace brindlemark {

// The DOS attribute word held in a `user.DOSATTRIB` extended attribute: either text ("0x" and hex
// digits, with or without a NUL) or a binary record whose hex string ends with a NUL. Returns 0
// for a value that is short, of an unknown version or otherwise unreadable.
std::uint32_t ParseDosAttrib(const unsigned char* value, std::size_t size);

// The word of a `system.ntfs_attrib_be` attribute (4 bytes, big-endian); 0 when short.
std::uint32_t ParseNtfsAttrib(const unsigned char* value, std::size_t size);

}  // namespace brindlemark
