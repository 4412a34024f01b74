// What the command line writes where Windows differs from Linux, checked on every platform with
// the platform's own expectation: the separator in every format.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "RowFormat.h"
#include "TempTree.h"
#include "TestPlatform.h"

namespace brindlemark {
namespace {

constexpr char kSeparator = test::kOnWindows ? '\\' : '/';

// `text` as a JSON string's content: the paths here hold no quote and no control byte.
std::string Json(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '\\' ? "\\\\" : std::string(1, c);
    }
    return out;
}

// Every format, whole paths and paths below the roots, writes the platform's separator between
// all the components (below the root too), and names the roots' own pair without the separator
// they end with, as the result line does.
TEST(CliWindows, EveryFormatWritesThePlatformsSeparator) {
    test::CTempTree tree;
    tree.File("one/sub/f", "x");
    tree.File("two/sub/f", "x");
    const std::string one = tree.Path("one"), two = tree.Path("two");
    const std::string sub = std::string("sub") + kSeparator, f = sub + "f";
    const std::string dirs = "Directories are the same", files = "Files are the same";
    const std::string j1 = Json(one + kSeparator), j2 = Json(two + kSeparator);
    const std::string jsonTail = R"(", "kind": "dir", "test": "same", "description": ")" + dirs +
                                 R"(", "op": "same"})"
                                 "\n";
    struct Case {
        std::vector<std::string> options;
        std::string out;
    };
    const Case cases[] = {
        {{},
         one + "\t" + two + "\t" + dirs + "\r\n" +                                      //
             one + kSeparator + "sub\t" + two + kSeparator + "sub\t" + dirs + "\r\n" +  //
             one + kSeparator + f + "\t" + two + kSeparator + f + "\t" + files + "\r\n"},
        {{"--relative"},
         ".\t.\t" + dirs + "\r\nsub\tsub\t" + dirs + "\r\n" + f + "\t" + f + "\t" + files + "\r\n"},
        {{"--format", "csv"},
         "path_one,path_two,description\r\n\"" + one + "\",\"" + two + "\",\"" + dirs + "\"\r\n\"" +
             one + kSeparator + "sub\",\"" + two + kSeparator + "sub\",\"" + dirs + "\"\r\n\"" +
             one + kSeparator + f + "\",\"" + two + kSeparator + f + "\",\"" + files + "\"\r\n"},
        {{"--format", "csv", "--relative"},
         "path_one,path_two,description\r\n\".\",\".\",\"" + dirs + "\"\r\n\"sub\",\"sub\",\"" +
             dirs + "\"\r\n\"" + f + "\",\"" + f + "\",\"" + files + "\"\r\n"},
        {{"--format", "jsonl"},
         R"({"one": ")" + Json(one) + R"(", "two": ")" + Json(two) + R"(", "relative": ".)" +
             jsonTail + R"({"one": ")" + j1 + R"(sub", "two": ")" + j2 +
             R"(sub", "relative": "sub)" + jsonTail + R"({"one": ")" + j1 + Json(f) +
             R"(", "two": ")" + j2 + Json(f) + R"(", "relative": ")" + Json(f) +
             R"(", "kind": "file", "test": "same", "description": ")" + files +
             R"(", "op": "same"})"
             "\n"},
        {{"-z"},
         one + '\0' + two + '\0' + dirs + '\0' + '\0' + one + kSeparator + "sub" + '\0' + two +
             kSeparator + "sub" + '\0' + dirs + '\0' + '\0' + one + kSeparator + f + '\0' + two +
             kSeparator + f + '\0' + files + '\0' + '\0'},
        {{"-z", "--relative"},
         std::string(".") + '\0' + "." + '\0' + dirs + '\0' + '\0' + "sub" + '\0' + "sub" + '\0' +
             dirs + '\0' + '\0' + f + '\0' + f + '\0' + files + '\0' + '\0'},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--similarities"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(one);
        args.push_back(two);
        const test::Result r = test::RunCliOn(NativeFileSystem(), args);
        std::string what;
        for (const std::string& option : c.options) {
            what += option + " ";
        }
        EXPECT_EQ(r.status, 0) << what << r.err;
        EXPECT_EQ(r.out, c.out) << what;
    }
}

// The same rows as the comparer gives them for Windows roots, on any platform: a drive's root
// keeps its separator (without it, "C:" names the drive's current directory), a folder's root
// drops it, and the part below a root takes the root's separator in every format.
TEST(CliWindows, RowsOfWindowsRootsInEveryFormat) {
    CResultRow roots;
    roots.rootOne = "C:\\";
    roots.rootTwo = "D:\\data\\";
    roots.text = RowText::DirsSame;
    roots.kind = RowKind::Directory;
    roots.op = RowOp::Same;
    CResultRow file = roots;
    file.relative = "Sub/Deep/f.txt";
    file.text = RowText::FilesSame;
    file.kind = RowKind::File;
    struct Case {
        CRowFormat format;
        std::string roots, file;
    };
    const Case cases[] = {
        {{OutputFormat::Tsv},
         "C:\\\tD:\\data\tDirectories are the same\r\n",
         "C:\\Sub\\Deep\\f.txt\tD:\\data\\Sub\\Deep\\f.txt\tFiles are the same\r\n"},
        {{OutputFormat::Tsv, true},
         ".\t.\tDirectories are the same\r\n",
         "Sub\\Deep\\f.txt\tSub\\Deep\\f.txt\tFiles are the same\r\n"},
        {{OutputFormat::Csv},
         "\"C:\\\",\"D:\\data\",\"Directories are the same\"\r\n",
         "\"C:\\Sub\\Deep\\f.txt\",\"D:\\data\\Sub\\Deep\\f.txt\",\"Files are the same\"\r\n"},
        {{OutputFormat::Jsonl},
         R"({"one": "C:\\", "two": "D:\\data", "relative": ".", "kind": "dir", "test": "same", )"
         R"("description": "Directories are the same", "op": "same"})"
         "\n",
         R"({"one": "C:\\Sub\\Deep\\f.txt", "two": "D:\\data\\Sub\\Deep\\f.txt", )"
         R"("relative": "Sub\\Deep\\f.txt", "kind": "file", "test": "same", )"
         R"("description": "Files are the same", "op": "same"})"
         "\n"},
        {{OutputFormat::Null, true},
         std::string(".\0.\0Directories are the same\0\0", 30),
         std::string("Sub\\Deep\\f.txt\0Sub\\Deep\\f.txt\0Files are the same\0\0", 50)},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendFormattedRow(out, roots, c.format);
        EXPECT_EQ(out, c.roots) << static_cast<int>(c.format.format);
        out.clear();
        AppendFormattedRow(out, file, c.format);
        EXPECT_EQ(out, c.file) << static_cast<int>(c.format.format);
    }
}

}  // namespace
}  // namespace brindlemark
