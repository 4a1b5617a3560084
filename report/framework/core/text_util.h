#pragma once
// Text and path helpers used wherever text crosses between wide strings (UTF-16)
// and byte strings (UTF-8 JSON texts, files in the ANSI code page), and wherever a
// path beside the executable is formed. Stateless; any thread.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace varnik {

// Code pages by their traditional numbers; CP_ACP is the suite's ANSI code page.
inline constexpr unsigned CP_ACP = 0;
inline constexpr unsigned CP_UTF7 = 65000;
inline constexpr unsigned CP_UTF8 = 65001;

// The text converted to the code page, up to its first NUL; characters the code
// page cannot hold become '?'. A conversion that cannot run gives "".
std::string WideToMultiByte(std::u16string_view wide, unsigned codePage);
// A NUL-terminated byte text (null gives "") converted to UTF-16, up to its first
// NUL; "" when the conversion cannot run.
std::u16string MultiByteToWide(const char* bytes, unsigned codePage);
inline std::u16string MultiByteToWide(const std::string& bytes, unsigned codePage) {
    return MultiByteToWide(bytes.c_str(), codePage);
}
// A JSON string value holding the UTF-8 form of the text.
nlohmann::json ToJsonString(std::u16string_view wide);

// Full path of the running executable ("" when it cannot be read); at most 1024
// characters, as the system call delivers them.
std::u16string GetModulePath();
// Folder of the running executable, without a trailing "/"; "" when the path has
// no folder part. Callers insert "/" before a name.
std::u16string GetModuleFolder();
// File name of the path without its extension (the last "." and what follows);
// null or empty gives "".
std::u16string GetFileTitle(const char16_t* path);
inline std::u16string GetFileTitle(const std::u16string& path) { return GetFileTitle(path.c_str()); }

// UTF-8 and UTF-16 shorthands.
std::string ToUtf8(std::u16string_view wide);
std::u16string FromUtf8(std::string_view utf8);
// A wide path as the file system takes it.
std::string ToFsPath(std::u16string_view wide);

}  // namespace varnik
