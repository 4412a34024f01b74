#include "PathSelection.h"

namespace {

QString& Remembered() {
    static QString folder;
    return folder;
}

}  // namespace

void RememberFolder(const QString& folder) {
    FreeRememberedFolder();
    Remembered() = folder;
}

QString GetRememberedFolder() {
    return Remembered();
}

void FreeRememberedFolder() {
    Remembered().clear();
}

QString BrowserTitle(const QString& paneText) {
    return QStringLiteral("Select New Folder.  Current Folder: ") + paneText;
}
