/*
 * Runs the folder browser and keeps the last chosen folder in one static string for the whole
 * process. BrowseForFolder reads that string to pick the starting folder and replaces it only
 * after a choice, so cancelling leaves it as it was.
 */
#include "PathSelection.h"

#include <QDir>
#include <QFileDialog>
#include <QStringList>

#include "ModalRunner.h"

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

std::optional<QString> BrowseForFolder(QWidget* parent, const QString& paneText) {
    QFileDialog dialog(parent, BrowserTitle(paneText));
    dialog.setObjectName(QStringLiteral("IDD_BROWSE_FOLDER"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    const QString remembered = GetRememberedFolder();
    if (!remembered.isEmpty()) {
        dialog.setDirectory(remembered);
    }
    // Goes through RunModal so that a hook can answer. Cancelling returns no value, which callers
    // can tell from an accepted but empty path.
    if (RunModal(dialog) != QDialog::Accepted) {
        return std::nullopt;
    }
    // Qt names files with '/' everywhere; the path fields, the panes and the roots show the
    // system's own separator.
    const QStringList chosen = dialog.selectedFiles();
    // On Windows "C:/data/one" becomes "C:\data\one"; where '/' is the system's separator the path
    // is unchanged.
    const QString path = chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen.first());
    if (!path.isEmpty()) {
        RememberFolder(path);
    }
    return path;
}
