// What the command line writes where Windows differs from Linux, checked on every platform with
// the platform's own expectation: the separator in every format; and on Windows alone, the
// console written in UTF-16 and the end at a closed pipe.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <thread>

#include "ConsoleOutput.h"
#include "Version.h"
#include "WideText.h"
#endif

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

// The paths of each JSON line of `out`: each line up to the field after "relative", the fields
// that follow being no business of the separator's.
std::string JsonPaths(const std::string& out) {
    std::string paths;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at);
        end = end == std::string::npos ? out.size() : end;
        const std::string line = out.substr(at, end - at);
        paths += line.substr(0, line.find(", \"kind\"")) + "\n";
        at = end + 1;
    }
    return paths;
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
    struct Case {
        std::vector<std::string> options;
        std::string out;
    };
    const Case cases[] = {
        {{},
         one + "\t" + two + "\t" + dirs + test::kEol +                                      //
             one + kSeparator + "sub\t" + two + kSeparator + "sub\t" + dirs + test::kEol +  //
             one + kSeparator + f + "\t" + two + kSeparator + f + "\t" + files + test::kEol},
        {{"--relative"},
         ".\t.\t" + dirs + test::kEol + "sub\tsub\t" + dirs + test::kEol + f + "\t" + f + "\t" +
             files + test::kEol},
        {{"--format", "csv"},
         "path_one,path_two,description\r\n\"" + one + "\",\"" + two + "\",\"" + dirs + "\"\r\n\"" +
             one + kSeparator + "sub\",\"" + two + kSeparator + "sub\",\"" + dirs + "\"\r\n\"" +
             one + kSeparator + f + "\",\"" + two + kSeparator + f + "\",\"" + files + "\"\r\n"},
        {{"--format", "csv", "--relative"},
         "path_one,path_two,description\r\n\".\",\".\",\"" + dirs + "\"\r\n\"sub\",\"sub\",\"" +
             dirs + "\"\r\n\"" + f + "\",\"" + f + "\",\"" + files + "\"\r\n"},
        {{"--format", "jsonl"},
         R"({"one": ")" + Json(one) + R"(", "two": ")" + Json(two) +
             R"(", "relative": ".")"
             "\n" +
             R"({"one": ")" + j1 + R"(sub", "two": ")" + j2 +
             R"(sub", "relative": "sub")"
             "\n" +
             R"({"one": ")" + j1 + Json(f) + R"(", "two": ")" + j2 + Json(f) +
             R"(", "relative": ")" + Json(f) + "\"\n"},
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
        const bool json = c.options.size() > 1 && c.options[1] == "jsonl";
        EXPECT_EQ(json ? JsonPaths(r.out) : r.out, c.out) << what;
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
         R"({"one": "C:\\", "two": "D:\\data", "relative": ".")"
         "\n",
         R"({"one": "C:\\Sub\\Deep\\f.txt", "two": "D:\\data\\Sub\\Deep\\f.txt", )"
         R"("relative": "Sub\\Deep\\f.txt")"
         "\n"},
        {{OutputFormat::Null, true},
         std::string(".\0.\0Directories are the same\0\0", 30),
         std::string("Sub\\Deep\\f.txt\0Sub\\Deep\\f.txt\0Files are the same\0\0", 50)},
    };
    for (const Case& c : cases) {
        std::string out;
        const bool json = c.format.format == OutputFormat::Jsonl;
        AppendFormattedRow(out, roots, c.format);
        EXPECT_EQ(json ? JsonPaths(out) : out, c.roots) << static_cast<int>(c.format.format);
        out.clear();
        AppendFormattedRow(out, file, c.format);
        EXPECT_EQ(json ? JsonPaths(out) : out, c.file) << static_cast<int>(c.format.format);
    }
}

// A build without snapshots (the Windows build) says so where a snapshot is asked for: a snapshot
// file as a root, and the snapshot command.
TEST(CliWindows, ABuildWithoutSnapshotsSaysSo) {
#ifndef BRINDLEMARK_NO_SNAPSHOTS
    GTEST_SKIP() << "this build has snapshots";
#endif
    test::CTempTree tree;
    tree.File("snap.db", std::string("SQLite format 3\0 and then its pages", 36));
    tree.File("plain.txt", "SQLite format 2");
    tree.Dir("two");
    const std::string no =
        "this build of brindlemark-cli has no snapshots (it was made without SQLite)";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{tree.Path("snap.db"), tree.Path("two")},
         "brindlemark-cli: \"" + tree.Path("snap.db") + "\": a snapshot file, and " + no + "\n"},
        {{"snapshot", tree.Path("two"), tree.Path("new.db")},
         "brindlemark-cli: snapshot: " + no + "\n"},
    };
    for (const Case& c : cases) {
        const test::Result r = test::RunCliOn(NativeFileSystem(), c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
    }
    // Any other file is no directory, as it is said.
    const test::Result r =
        test::RunCliOn(NativeFileSystem(), {tree.Path("plain.txt"), tree.Path("two")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find("snapshot"), std::string::npos) << r.err;
}

#ifdef _WIN32

using test::ProgramBeside;

// `args` (UTF-8) as a command line of brindlemark-cli; none holds a quote or ends in '\\'.
std::wstring CommandLine(const std::vector<std::string>& args) {
    std::wstring command = L"\"" + ProgramBeside(L"brindlemark-cli.exe") + L"\"";
    for (const std::string& arg : args) {
        command += L" \"" + WideFromUtf8(arg) + L"\"";
    }
    return command;
}

// Text that arrives in pieces cut anywhere, inside a character too, comes out whole.
TEST(CliWindows, TextCutInsideACharacterComesOutWhole) {
    const std::string text = "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 x\xED\xA0\x80y";
    const std::wstring whole = WideFromUtf8(text);
    ASSERT_EQ(whole.find(L'\xFFFD'), std::wstring::npos);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        for (std::size_t second = cut; second <= text.size(); ++second) {
            CUtf8Pieces pieces;
            std::wstring out;
            pieces.Convert(std::string_view(text).substr(0, cut), out);
            pieces.Convert(std::string_view(text).substr(cut, second - cut), out);
            pieces.Convert(std::string_view(text).substr(second), out);
            pieces.Finish(out);
            EXPECT_EQ(out, whole) << cut << ", " << second;
        }
    }
    // A sequence that never ends is not held back for ever.
    CUtf8Pieces pieces;
    std::wstring out;
    pieces.Convert("ab\xE6\x97", out);
    EXPECT_EQ(out, L"ab");
    pieces.Finish(out);
    EXPECT_EQ(out, L"ab\xFFFD\xFFFD");
}

// On a console, names beyond ASCII appear as their characters, on standard output and error
// alike: the program runs in a pseudo console, whose screen comes back as UTF-8. Written a byte
// at a time, each byte of "é" would come back as U+FFFD.
TEST(CliWindows, AConsoleShowsNamesAsTheirCharacters) {
    test::CTempTree tree;
    const std::string name = "caf\xC3\xA9\xE6\x97\xA5";
    tree.File("one/" + name, "1");
    tree.File("two/" + name, "2");
    HANDLE inRead, inWrite, outRead, outWrite;
    ASSERT_TRUE(::CreatePipe(&inRead, &inWrite, nullptr, 0));
    ASSERT_TRUE(::CreatePipe(&outRead, &outWrite, nullptr, 0));
    HPCON console = nullptr;
    ASSERT_EQ(::CreatePseudoConsole(COORD{400, 50}, inRead, outWrite, 0, &console), S_OK);
    std::string screen;
    std::thread reader([&] {
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(outRead, buffer, sizeof(buffer), &n, nullptr) && n > 0) {
            screen.append(buffer, n);
        }
    });
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    ASSERT_TRUE(::InitializeProcThreadAttributeList(list, 1, 0, &size));
    ASSERT_TRUE(::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console,
                                            sizeof(console), nullptr, nullptr));
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.lpAttributeList = list;
    // Runs brindlemark-cli with `args` on the console; gives its status.
    const auto run = [&](const std::vector<std::string>& args) {
        std::wstring command =
            L"\"" + ProgramBeside(L"console_child.exe") + L"\" " + CommandLine(args);
        PROCESS_INFORMATION process{};
        EXPECT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                                     EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                     &startup.StartupInfo, &process));
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hProcess);
        ::CloseHandle(process.hThread);
        return code;
    };
    // Rows on standard output, then an error naming a root on standard error.
    const DWORD rows = run({tree.Path("one"), tree.Path("two")});
    const DWORD error = run({tree.Path("one/" + name), tree.Path("two")});
    ::ClosePseudoConsole(console);
    ::CloseHandle(outWrite);
    ::CloseHandle(inRead);
    reader.join();
    ::CloseHandle(outRead);
    ::CloseHandle(inWrite);
    ::DeleteProcThreadAttributeList(list);
    EXPECT_EQ(rows, 1u) << screen;
    EXPECT_EQ(error, 2u) << screen;  // a root that is no directory
    // The row (the console shows its tabs as spaces), then the message.
    EXPECT_NE(screen.find("two\\" + name), std::string::npos) << screen;
    EXPECT_NE(screen.find("one\\" + name + "\": "), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\xEF\xBF\xBD"), std::string::npos) << screen;
}

// The program carries the project's icon and a version block with the version of the build.
TEST(CliWindows, TheProgramHasAnIconAndItsVersion) {
    const std::wstring program = ProgramBeside(L"brindlemark-cli.exe");
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(program.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionLS));
    EXPECT_EQ(version, kVersionFull);
    wchar_t* text = nullptr;
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                                 reinterpret_cast<void**>(&text), &length));
    EXPECT_EQ(Utf8FromWide(text), kVersionFull);
    const HMODULE image = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(image);
    EXPECT_TRUE(
        ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)));  // RT_GROUP_ICON
    ::FreeLibrary(image);
}

// A reader that has gone (a closed pipe, as `| head -1` leaves it) ends the program quietly, as
// SIGPIPE ends it on Linux: rows and the help alike.
TEST(CliWindows, AClosedPipeEndsTheProgramQuietly) {
    test::CTempTree tree;
    tree.File("one/f", "1");
    tree.File("two/f", "2");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{tree.Path("one"), tree.Path("two")},
          std::vector<std::string>{"--help"}}) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        HANDLE outRead, outWrite, errRead, errWrite;
        ASSERT_TRUE(::CreatePipe(&outRead, &outWrite, &inherit, 0));
        ASSERT_TRUE(::CreatePipe(&errRead, &errWrite, &inherit, 0));
        ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = INVALID_HANDLE_VALUE;
        startup.hStdOutput = outWrite;
        startup.hStdError = errWrite;
        std::wstring command = CommandLine(args);
        PROCESS_INFORMATION process{};
        // Started held, so that the pipe's reading end is closed before the program writes
        // anything, whatever the scheduler does; the program is handed a pipe that is whole.
        ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE,
                                     CREATE_SUSPENDED, nullptr, nullptr, &startup, &process))
            << "error " << ::GetLastError();
        ::CloseHandle(outRead);
        ::ResumeThread(process.hThread);
        ::CloseHandle(outWrite);
        ::CloseHandle(errWrite);
        std::string err;
        char buffer[4096];
        DWORD n = 0;
        while (::ReadFile(errRead, buffer, sizeof(buffer), &n, nullptr) && n > 0) {
            err.append(buffer, n);
        }
        ::WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        ::GetExitCodeProcess(process.hProcess, &code);
        ::CloseHandle(process.hProcess);
        ::CloseHandle(process.hThread);
        ::CloseHandle(errRead);
        EXPECT_EQ(code, 141u) << args[0];
        EXPECT_EQ(err, "") << args[0];
    }
}

#endif

}  // namespace
}  // namespace brindlemark
