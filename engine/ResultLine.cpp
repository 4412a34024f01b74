#include "ResultLine.h"

namespace brindlemark {

void AppendRowPath(std::string& out, const CResultRow& row, RowSide side) {
    const bool hidden =
        side == RowSide::One ? row.place == RowPlace::TwoOnly : row.place == RowPlace::OneOnly;
    if (hidden) {
        out.append(kPlaceholder);
        return;
    }
    std::string_view root = side == RowSide::One ? row.rootOne : row.rootTwo;
    if (row.relative.empty()) {
        // A directory is named without its trailing separator, but the file-system root stays "/".
        if (root.size() > 1 && root.back() == '/') {
            root.remove_suffix(1);
        }
        out.append(root);
        return;
    }
    out.append(root);
    out.append(row.relative);
}

void AppendResultLine(std::string& out, const CResultRow& row) {
    AppendRowPath(out, row, RowSide::One);
    out.push_back('\t');
    AppendRowPath(out, row, RowSide::Two);
    out.push_back('\t');
    out.append(DescriptionText(row.text));
    out.append("\r\n");
}

}  // namespace brindlemark
