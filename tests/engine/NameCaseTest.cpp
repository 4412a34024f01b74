#include <gtest/gtest.h>

#include <random>
#include <string>

#include "NameCase.h"
#include "NameOrder.h"

namespace brindlemark {
namespace {

int Sign(int r) {
    return (r > 0) - (r < 0);
}

// Names that differ only in case are one where names ignore case (Windows); the order of any
// others stays that of CompareNames for ASCII and follows code points beyond it.
TEST(NameOrderIgnoringCase, EqualIgnoringCaseAsWindowsTakesIt) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"Readme.txt", "README.TXT", 0},
        {"A.txt", "a.txt", 0},
        {"Sub/Deep/", "sub/DEEP/", 0},
        {"caf\xC3\xA9", "CAF\xC3\x89", 0},            // é and É
        {"\xCE\xB1\xCE\xB2", "\xCE\x91\xCE\x92", 0},  // αβ and ΑΒ
        {"\xD0\xB6", "\xD0\x96", 0},                  // ж and Ж
        {"\xE1\xBE\x80", "\xE1\xBE\x88", 0},          // ᾀ and its title-case capital ᾈ
        // No two-way pair: Windows keeps them apart.
        {"\xC4\xB1", "I", 1},          // dotless ı and I
        {"\xC5\xBF", "S", 1},          // long ſ and S
        {"\xC3\x9F", "SS", 1},         // ß is no SS
        {"\xC2\xB5", "\xCE\x9C", -1},  // the micro sign and Μ
        // Beyond the Basic Multilingual Plane Windows maps no case.
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", 1},  // 𐐨 and 𐐀
        // An unpaired surrogate (as the Windows layer writes one) is a code point like any.
        {"\xED\xA0\x80", "\xED\xA0\x80", 0},
        // ASCII order: A-Z folded to a-z.
        {"_", "a", -1},
        {"Z", "_", 1},
        {"ab", "ABC", -1},
        {"Sub-x/", "Sub/", -1},
        {"Sub/Deep/", "Sub0/", -1},
        // A byte that starts no UTF-8 sequence compares after every code point.
        {"\xFF", "\xF4\x8F\xBF\xBF", 1},
        {"a\x80", "A\x80", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(CompareNamesIgnoringCase(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ(Sign(CompareNamesIgnoringCase(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
        EXPECT_EQ(NamesEqualIgnoringCase(c.a, c.b), c.sign == 0) << c.a << " vs " << c.b;
    }
}

TEST(NameOrderIgnoringCase, AsciiNamesKeepTheOrderOfCompareNames) {
    std::mt19937 random(7);
    const std::string letters = "aAbBzZ_-.09~ ";
    for (int i = 0; i < 20000; ++i) {
        std::string a, b;
        for (std::size_t n = random() % 5; n > 0; --n) {
            a += letters[random() % letters.size()];
        }
        for (std::size_t n = random() % 5; n > 0; --n) {
            b += letters[random() % letters.size()];
        }
        const int ignoring = Sign(CompareNamesIgnoringCase(a, b));
        const int exact = Sign(CompareNames(a, b));
        // Where case decides, the names are one; anywhere else the two orders agree.
        if (ignoring != 0) {
            ASSERT_EQ(ignoring, exact) << a << " vs " << b;
        }
    }
}

TEST(NameCase, UpcasesAsWindowsDoes) {
    struct Case {
        std::uint32_t cp, upper;
    };
    const Case cases[] = {
        {'a', 'A'},     {'Z', 'Z'},         {0xE9, 0xC9},     {0xFF, 0x178},    {0x101, 0x100},
        {0x100, 0x100}, {0x3C2, 0x3C2},     {0x3C3, 0x3A3},   {0x131, 0x131},   {0x1C5, 0x1C5},
        {0x1C6, 0x1C4}, {0x10428, 0x10428}, {0xFF41, 0xFF21}, {0xD800, 0xD800},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpcaseForNames(c.cp), c.upper) << std::hex << c.cp;
    }
}

}  // namespace
}  // namespace brindlemark
