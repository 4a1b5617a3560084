#pragma once
// Whether a text typed by the user may serve as a name: no character that file
// names and the loggers' name fields refuse, no control character. The options
// let a text be a path (a backslash anywhere, a colon after a drive letter).
#include <string_view>

namespace sorel::recording {

// 1 acceptable, 0 not. An option is on only when its value is exactly 1. The
// text is in the ANSI code page: the trail byte of a double-byte character is
// never taken for a forbidden character.
int IsValidNameText(int allowBackslash, int allowDriveColon, std::string_view ansiText);

// The thirteen forbidden characters, in the order they are searched.
inline constexpr char kForbiddenNameChars[] = "\\/:,;*?\"<>|&'";

}  // namespace sorel::recording
