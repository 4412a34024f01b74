/*
 * Checks the DOS and NTFS attribute parsers and the Unix-to-file-time conversion against
 * hand-built bytes. A table pairs stored values, assembled from text and little-endian fields,
 * with the attributes expected, and one loop runs them through ParseDosAttrib. Malformed,
 * truncated or unknown input must yield 0.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/DosAttributes.h"
#include "platform/FileTime.h"

namespace brindlemark {
namespace {

// The braced list gives exactly two chars, low byte first, and keeps zero bytes: Le16(1) is 01 00.
std::string Le16(unsigned v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}
std::string Le32(unsigned v) {
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}

struct DosCase {
    const char* what;
    // A std::string rather than a char pointer, since embedded NULs must count towards the size
    // passed to the parser.
    std::string value;
    std::uint32_t expected;
};

TEST(DosAttrib, TextAndBinaryForms) {
    using namespace std::string_literals;
    const DosCase cases[] = {
        {"text", "0x20", 0x20},
        {"text with NUL", "0x26\0"s, 0x26},
        {"upper-case hex", "0X1A", 0x1A},
        {"not hex", "0xZZ", 0},
        {"no prefix", "20", 0},
        {"empty", "", 0},
        // hex "0x7" + NUL is 4 bytes, already even; version 1 at 4, record at 8
        {"version 1", "0x7\0"s + Le16(1) + Le16(1) + Le32(0x21) + Le32(0), 0x21},
        // hex "0x20" + NUL is 5 bytes, padded to 6; record padded from 10 to 12
        {"version 2", "0x20\0"s + "\0"s + Le16(2) + Le16(2) + "\0\0"s + Le32(0) + Le32(0x4), 0x4},
        {"version 3 valid", "0x20\0"s + "\0"s + Le16(3) + Le16(3) + "\0\0"s + Le32(1) + Le32(0x2),
         0x2},
        {"version 3 not valid",
         "0x20\0"s + "\0"s + Le16(3) + Le16(3) + "\0\0"s + Le32(0) + Le32(0x2), 0},
        // empty hex string: NUL at 0, padded to 2; record padded from 6 to 8
        {"version 4", "\0\0"s + Le16(4) + Le16(4) + "\0\0"s + Le32(1) + Le32(0x20), 0x20},
        {"version 5", "\0\0"s + Le16(5) + Le16(5) + "\0\0"s + Le32(0x11) + Le32(0x1), 0x1},
        {"unknown version", "\0\0"s + Le16(6) + Le16(6) + "\0\0"s + Le32(1) + Le32(0x20), 0},
        {"level differs", "\0\0"s + Le16(4) + Le16(3) + "\0\0"s + Le32(1) + Le32(0x20), 0},
        {"short record", "\0\0"s + Le16(4) + Le16(4) + "\0\0"s + Le32(1), 0},
        {"short header", "\0\0\1"s, 0},
    };
    for (const DosCase& c : cases) {
        // All cases fail on this same line, so the message has to name the case.
        EXPECT_EQ(
            ParseDosAttrib(reinterpret_cast<const unsigned char*>(c.value.data()), c.value.size()),
            c.expected)
            << c.what;
    }
}

TEST(DosAttrib, NtfsWordAndFileTime) {
    const unsigned char word[] = {0x00, 0x00, 0x01, 0x26};
    // Big-endian, unlike the records above: 00 00 01 26 reads as 0x126.
    EXPECT_EQ(ParseNtfsAttrib(word, 4), 0x126u);
    EXPECT_EQ(ParseNtfsAttrib(word, 3), 0u);
    // Unix time 0 in 100 ns ticks since 1601.
    EXPECT_EQ(UnixToFileTime(0, 0), 116444736000000000u);
    // A second is 10000000 ticks; 199 ns holds one whole tick and the other 99 ns are dropped.
    EXPECT_EQ(UnixToFileTime(1, 199), 116444736000000000u + 10000000u + 1u);
    EXPECT_EQ(UnixToFileTime(-1, 0), 116444736000000000u - 10000000u);
}

}  // namespace
}  // namespace brindlemark
