#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brindlemark {

// Icon indices of a result row.
inline constexpr int ICON_DIR = 0;
inline constexpr int ICON_DIR_MISSING = 1;
inline constexpr int ICON_FILE = 2;
inline constexpr int ICON_FILE_BUSY = 3;
inline constexpr int ICON_FILE_MISSING = 4;

// The text that stands in the column of a side that is missing or cannot be opened.
inline constexpr std::string_view kPlaceholder = "----------";

// Every description a row can carry. The sink receives exactly these texts, so a store may keep
// the index (DescriptionIndex) in place of the text.
enum class RowText : std::uint8_t {
    DirOneMissing,
    DirTwoMissing,
    ArchiveDifference,
    HiddenDifference,
    DirReadOnlyDifference,
    FileReadOnlyDifference,
    SystemDifference,
    AccessTimeDifference,
    CreationTimeDifference,
    ModificationTimeDifference,
    DirsSame,
    FileOneMissing,
    FileTwoMissing,
    SizeDifference,
    FileOneBusy,
    FileTwoBusy,
    BinaryDifference,
    FilesSame,
    Count
};

// The description text of `text`.
std::string_view DescriptionText(RowText text);

// The RowText whose description is `description`, or RowText::Count when it is none of them.
RowText DescriptionIndex(std::string_view description);

// Appends the result line of a row to `out`: path one, tab, path two, tab, description, CR LF.
// Save, Copy and the command line write exactly these bytes.
void AppendResultLine(std::string& out, std::string_view pathOne, std::string_view pathTwo,
                      std::string_view description);

// Where rows go: the GUI's result model, the CLI's printer, the tests' recorders.
class IResultSink {
public:
    virtual ~IResultSink() = default;

    // Appends one row. The texts are valid only during the call.
    virtual void AppendRow(std::string_view pathOne, std::string_view pathTwo,
                           std::string_view description, int icon) = 0;

    // Called when the engine may not append for a while (before it waits, and at the end of a
    // pass): a buffering sink hands on what it holds.
    virtual void Flush() {}
};

}  // namespace brindlemark
