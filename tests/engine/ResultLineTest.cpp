#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "ResultLine.h"

namespace brindlemark {
namespace {

using namespace std::string_view_literals;

CResultRow RowOf(std::string_view root, std::string_view relative,
                 RowPlace place = RowPlace::Both) {
    CResultRow row;
    row.rootOne = root;
    row.rootTwo = root;
    row.relative = relative;
    row.place = place;
    return row;
}

std::string PathOne(const CResultRow& row) {
    std::string text;
    AppendRowPath(text, row, RowSide::One);
    return text;
}

// Undoes the quoting the way a reader of a saved file would, from AppendPathField's rule alone;
// fails the test on a field that breaks the rule.
std::string Unquote(std::string_view field) {
    if (!field.starts_with("$'")) {
        return std::string(field);
    }
    std::string path;
    std::size_t i = 2;
    for (; i < field.size() && field[i] != '\''; ++i) {
        if (field[i] != '\\') {
            path.push_back(field[i]);
            continue;
        }
        if (++i == field.size()) {
            break;
        }
        switch (field[i]) {
            case 't':
                path.push_back('\t');
                break;
            case 'r':
                path.push_back('\r');
                break;
            case 'n':
                path.push_back('\n');
                break;
            case 'x':
                EXPECT_LE(i + 2, field.size() - 1) << field;
                path.push_back(
                    static_cast<char>(std::stoi(std::string(field.substr(i + 1, 2)), nullptr, 16)));
                i += 2;
                break;
            default:
                EXPECT_TRUE(field[i] == '\\' || field[i] == '\'') << field;
                path.push_back(field[i]);
        }
    }
    EXPECT_EQ(i, field.size() - 1) << "the closing quote must end the field: " << field;
    return path;
}

TEST(ResultLineTest, PathsWithControlBytesOrAQuotedLookAreQuoted) {
    struct Case {
        std::string_view root, relative;
        std::string_view field;
    };
    const Case cases[] = {
        // Plain paths keep their bytes, shell-special characters and non-ASCII bytes included.
        {"/r/", "a b.txt", "/r/a b.txt"},
        {"/r/", "it's a\\b", "/r/it's a\\b"},
        {"/r/", "caf\xC3\xA9", "/r/caf\xC3\xA9"},
        {"/r/", "\xFF\xFE", "/r/\xFF\xFE"},
        {"/r/", "$'x'", "/r/$'x'"},  // "$'" only matters at the start of the field
        {"/", "", "/"},
        // Control bytes.
        {"/r/", "forged\tforged\tFiles are the same", "$'/r/forged\\tforged\\tFiles are the same'"},
        {"/r/", "a\rb", "$'/r/a\\rb'"},
        {"/r/", "a\nb", "$'/r/a\\nb'"},
        {"/r/", "a\x01z", "$'/r/a\\x01z'"},
        {"/r/", "\x1B[31mred", "$'/r/\\x1B[31mred'"},
        {"/r/", "del\x7F", "$'/r/del\\x7F'"},
        {"/r/", "\x1F\x00"sv, "$'/r/\\x1F\\x00'"},
        // Backslash and quote inside a quoted path; bytes from 0x80 stay raw there too.
        {"/r/", "it's\ta\\b", "$'/r/it\\'s\\ta\\\\b'"},
        {"/r/", "\xFF\t\xC3\xA9", "$'/r/\xFF\\t\xC3\xA9'"},
        // A path that starts with "$'" is quoted, whether it is the root's doing or not.
        {"$'x'/", "f", "$'$\\'x\\'/f'"},
        {"$'/", "", "$'$\\''"},
        {"$", "'", "$'$\\''"},
        {"$x/", "f", "$x/f"},
        // A root with a control byte, in the pair of the roots themselves and below them.
        {"/r\t/", "", "$'/r\\t'"},
        {"/r\t/", "f", "$'/r\\t/f'"},
    };
    for (const Case& c : cases) {
        const CResultRow row = RowOf(c.root, c.relative);
        const std::string field = PathOne(row);
        EXPECT_EQ(field, c.field) << c.root << c.relative;
        // The pair of the roots is named by the root without its trailing '/'.
        std::string path = std::string(c.root) + std::string(c.relative);
        if (c.relative.empty() && path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        EXPECT_EQ(Unquote(field), path) << c.root << c.relative;

        std::string alone;
        AppendPathField(alone, path);
        EXPECT_EQ(alone, c.field) << c.root << c.relative;
    }
}

// Every byte value at every place of paths that hold the bytes next to the control ones (space,
// '~', 0x80, 0xFF), quote and backslash: quoted exactly when it is a control byte, and read back.
TEST(ResultLineTest, EveryByteRoundTripsAndNoFieldHoldsAControlByte) {
    const std::string bases[] = {"/r/abc'\\defghijklmnopq",
                                 "/r/ ~\x80\xFF\xC3\xA9 ~\x80\xFF'\\ ~\x80\xFF"};
    for (const std::string& base : bases) {
        for (std::size_t at = 0; at < base.size(); ++at) {
            for (int b = 0; b < 256; ++b) {
                std::string path = base;
                path[at] = static_cast<char>(b);
                std::string field;
                AppendPathField(field, path);
                for (const char c : field) {
                    const auto byte = static_cast<unsigned char>(c);
                    ASSERT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << b << " at " << at;
                }
                ASSERT_EQ(Unquote(field), path) << "byte " << b << " at " << at;
                const bool control = b < 0x20 || b == 0x7F;
                ASSERT_EQ(field.starts_with("$'"), control) << "byte " << b << " at " << at;
            }
        }
    }
}

TEST(ResultLineTest, ThePlaceholderAndTheDescriptionAreNeverQuoted) {
    const CResultRow onlyOne = RowOf("/r/", "a\tb", RowPlace::OneOnly);
    const CResultRow onlyTwo = RowOf("$'/", "", RowPlace::TwoOnly);
    EXPECT_EQ(PathOne(onlyTwo), "----------");
    std::string line;
    AppendResultLine(line, onlyOne);
    EXPECT_EQ(line, "$'/r/a\\tb'\t----------\tFiles are the same\r\n");
}

TEST(ResultLineTest, ANameWithTabsAndLineBreaksStaysOneLineOfThreeFields) {
    CResultRow row = RowOf("/one/", "x\r\nforged\tforged\tFiles are the same\r\n");
    row.rootTwo = "/two/";
    row.text = RowText::SizeDifference;
    std::string line;
    AppendResultLine(line, row);
    EXPECT_EQ(line,
              "$'/one/x\\r\\nforged\\tforged\\tFiles are the same\\r\\n'\t"
              "$'/two/x\\r\\nforged\\tforged\\tFiles are the same\\r\\n'\t"
              "File size difference\r\n");
}

}  // namespace
}  // namespace brindlemark
