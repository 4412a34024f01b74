#pragma once

#include "../IFileSystem.h"

namespace brindlemark {

// The file system through the Win32 and NT calls: every entry inside a tree opened relative to a
// handle of its parent (NtCreateFile with a root directory), links and junctions never followed
// there (FILE_OPEN_REPARSE_POINT; a link's content is its target text), directories listed through
// their handles (GetFileInformationByHandleEx), each child looked up from its directory's listing
// (the attribute bits, the three FILETIMEs and the size the listing gives; a file is opened only
// to be read), shared reading, "\\?\" paths for the roots so that no length limit applies, and
// names that equal ignoring case, as Windows takes them. Names are WTF-8 (WideText.h); error codes
// are Win32 error codes.
class CWin32FileSystem : public IFileSystem {
public:
    std::unique_ptr<IDirectory> OpenRoot(const std::string& path, int& error) override;
    char Separator() const override { return '\\'; }
    std::string RootText(std::string_view path) const override;
    bool NamesIgnoreCase() const override { return true; }
    std::string ErrorText(int error) const override;
};

}  // namespace brindlemark
