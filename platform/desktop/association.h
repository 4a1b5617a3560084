#pragma once
// The desktop's associations of MIME types with programs, for every program of
// the suite: the default application of a type (xdg-mime), its desktop file in
// the XDG data folders, and the program its Exec line starts.
#include <QString>

#include <optional>
#include <vector>

namespace qx::desktop {

// The default application of a MIME type ("xdg-mime query default"): its
// desktop file id; nullopt when the query fails or names none.
std::optional<QString> QueryDefaultApplication(const QString& mimeType);
// The folders searched for desktop files: XDG_DATA_HOME, then XDG_DATA_DIRS
// (with their defaults), each with "/applications".
std::vector<QString> ApplicationFolders();
// The desktop file of an id in those folders ("a-b.desktop" is also looked for
// as "a/b.desktop"); empty when none exists.
QString FindDesktopFile(const QString& desktopId, const std::vector<QString>& folders);
// The program of a desktop file's Exec line: the first word after "env" and
// its VAR=value words, with the quoting and escapes of desktop files undone;
// empty when the file has no usable Exec line.
QString DesktopFileProgram(const QString& desktopFilePath);
QString ExecLineProgram(const QString& execLine);
// The whole lookup: the program that opens files of the type; an empty text
// when the association names no readable program, nullopt when there is none.
std::optional<QString> DefaultApplicationProgram(const QString& mimeType);

}  // namespace qx::desktop
