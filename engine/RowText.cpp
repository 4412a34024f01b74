/*
 * Maps each row description code to its fixed text by a table lookup.
 */
#include "RowText.h"

#include <array>

namespace brindlemark {

namespace {
// The enum value is the index, so the order must match RowText: FileReadOnlyDifference is 5 and
// picks the sixth text. A text left out would still compile, with an empty view at the end.
constexpr std::array<std::string_view, static_cast<std::size_t>(RowText::Count)> kTexts = {
    "Directory path one does not exist",
    "Directory path two does not exist",
    "Archive attribute difference",
    "Hidden attribute difference",
    "Read-Only attribute difference",
    "ReadOnly attribute difference",
    "System attribute difference",
    "Access time difference",
    "Creation time difference",
    "Modification time difference",
    "Directories are the same",
    "File path one does not exist",
    "File path two does not exist",
    "File size difference",
    "Unable to access file one, possible busy file",
    "Unable to access file two, possible busy file",
    "Binary compare difference",
    "Files are the same",
    "Permission difference",
    "Owner difference",
    "Group difference",
    "Extended attribute difference",
    "ACL difference",
    "File moved",
};
}  // namespace

// Count or anything above it makes at() throw std::out_of_range.
std::string_view DescriptionText(RowText text) {
    return kTexts.at(static_cast<std::size_t>(text));
}

}  // namespace brindlemark
