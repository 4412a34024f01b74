#pragma once

#include <QString>
#include <optional>

class QWidget;

// The folder last chosen in the folder browser, one for both paths; empty until the first choice.

// Keeps `folder` as the remembered folder, replacing the previous one.
void RememberFolder(const QString& folder);
// The remembered folder, or an empty string.
QString GetRememberedFolder();
// Forgets the remembered folder.
void FreeRememberedFolder();

// The folder browser's title for a pane that shows `paneText`. The title bar shows one line, so a
// space stands where the browser's caption would break the line.
QString BrowserTitle(const QString& paneText);

// Runs the folder browser over `parent`, titled BrowserTitle(`paneText`), opening in the
// remembered folder when there is one. Returns the chosen folder (empty when the browser gave
// none; a folder chosen becomes the remembered one), or nothing when the user cancelled.
std::optional<QString> BrowseForFolder(QWidget* parent, const QString& paneText);
