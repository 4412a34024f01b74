#pragma once

#include <cstdint>

namespace brindlemark {

// The option word of a compare run: file tests in bits 0 to 8, the directory attribute and time
// tests in bits 16 to 22 (each the file bit shifted left by 16), general switches in bits 23 to 25.
using CompareOptions = std::uint32_t;

inline constexpr CompareOptions OPT_FILE_ARCHIVE = 0x1;
inline constexpr CompareOptions OPT_FILE_HIDDEN = 0x2;
inline constexpr CompareOptions OPT_FILE_READONLY = 0x4;
inline constexpr CompareOptions OPT_FILE_SYSTEM = 0x8;
inline constexpr CompareOptions OPT_FILE_ACCESS_TIME = 0x10;
inline constexpr CompareOptions OPT_FILE_CREATION_TIME = 0x20;
inline constexpr CompareOptions OPT_FILE_MODIFICATION_TIME = 0x40;
// Compares sizes; also the gate of the byte comparison.
inline constexpr CompareOptions OPT_FILE_SIZE = 0x80;
// Compares contents byte by byte; acts only while OPT_FILE_SIZE is set too.
inline constexpr CompareOptions OPT_FILE_BINARY = 0x100;

inline constexpr CompareOptions OPT_DIR_ARCHIVE = 0x10000;
inline constexpr CompareOptions OPT_DIR_HIDDEN = 0x20000;
inline constexpr CompareOptions OPT_DIR_READONLY = 0x40000;
inline constexpr CompareOptions OPT_DIR_SYSTEM = 0x80000;
inline constexpr CompareOptions OPT_DIR_ACCESS_TIME = 0x100000;
inline constexpr CompareOptions OPT_DIR_CREATION_TIME = 0x200000;
inline constexpr CompareOptions OPT_DIR_MODIFICATION_TIME = 0x400000;

// Scan root two into the same index, so that entries found only under root two are compared too.
inline constexpr CompareOptions OPT_CROSS_CHECK = 0x800000;
// Set: rows for differences; clear: rows for pairs found equal.
inline constexpr CompareOptions OPT_SHOW_DIFFERENCES = 0x1000000;
// Walk into subdirectories; clear: only each root and the entries directly in it.
inline constexpr CompareOptions OPT_TRAVERSE_SUBDIRS = 0x2000000;

inline constexpr CompareOptions OPT_DEFAULTS =
    OPT_FILE_HIDDEN | OPT_FILE_READONLY | OPT_FILE_SYSTEM | OPT_FILE_MODIFICATION_TIME |
    OPT_FILE_SIZE | OPT_FILE_BINARY | OPT_DIR_HIDDEN | OPT_DIR_READONLY | OPT_DIR_SYSTEM |
    OPT_CROSS_CHECK | OPT_SHOW_DIFFERENCES | OPT_TRAVERSE_SUBDIRS;
static_assert(OPT_DEFAULTS == 0x038E01CE);

// Every bit that carries a meaning.
inline constexpr CompareOptions OPT_ALL_MEANINGFUL =
    0x000001FF | 0x007F0000 | OPT_CROSS_CHECK | OPT_SHOW_DIFFERENCES | OPT_TRAVERSE_SUBDIRS;

// True when every bit of `bit` is set in `options`.
constexpr bool IsSet(CompareOptions options, CompareOptions bit) {
    return (options & bit) == bit;
}

}  // namespace brindlemark
