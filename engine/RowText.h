#pragma once

#include <cstdint>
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

// Every description a row can carry.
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
    // The tests of ExtraTests.h, after every other row of a pair, in this order.
    PermissionDifference,
    OwnerDifference,
    GroupDifference,
    XattrDifference,
    AclDifference,
    // A file found only under root one whose content was found only under root two: one row in
    // place of the two (CMoveDetector.h).
    FileMoved,
    Count
};

// The description text of `text`; `text` must be below RowText::Count.
std::string_view DescriptionText(RowText text);

}  // namespace brindlemark
