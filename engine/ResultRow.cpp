/*
 * Turns row descriptions into RowText values and back through one table indexed by the enum, and
 * joins a row's fields into a line.
 */
#include "ResultRow.h"

#include <array>

namespace brindlemark {

namespace {
// Entries must stay in RowText order; a text left out still compiles and leaves an empty last
// entry. "Read-Only" (4, directories) and "ReadOnly" (5, files) differ so that each text maps back
// to its own value.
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
};
}  // namespace

std::string_view DescriptionText(RowText text) {
    // at() throws std::out_of_range for RowText::Count.
    return kTexts.at(static_cast<std::size_t>(text));
}

RowText DescriptionIndex(std::string_view description) {
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
        // Exact, case-sensitive match: "File size difference" gives 13, SizeDifference.
        if (kTexts[i] == description) {
            return static_cast<RowText>(i);
        }
    }
    return RowText::Count;
}

void AppendResultLine(std::string& out, std::string_view pathOne, std::string_view pathTwo,
                      std::string_view description) {
    out.append(pathOne);
    out.push_back('\t');
    out.append(pathTwo);
    out.push_back('\t');
    out.append(description);
    // Written out, so the ending is CR LF on every platform.
    out.append("\r\n");
}

}  // namespace brindlemark
