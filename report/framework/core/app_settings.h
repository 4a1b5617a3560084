#pragma once
// The program's user-interface package (a zip archive "<program>.appres" beside
// the executable, or a folder of that name) and its "app-settings.txt".
#include <cstdint>
#include <map>
#include <string>

namespace varnik::cef {

class AppSettings {
public:
    // Ordered by UTF-16 code units, as the leftover-key report expects.
    using KeyMap = std::map<std::u16string, std::u16string>;

    AppSettings() = default;
    virtual ~AppSettings() = default;

    virtual std::u16string GetPackagePath();
    // "varnik://appres/<program>/index.html"; DEBUG_START_URL is not looked at.
    virtual std::u16string GetStartUrl();
    // The program's own keys; the framework takes none here.
    virtual void LoadExtraSettings(KeyMap& keys);

    void LoadFromFolder(const std::u16string& packagePath);
    void LoadFromPackage(const std::u16string& packagePath);

    // 0 found (removed from the map), 1 missing, 2 malformed (kept).
    static int GetString(KeyMap& keys, const std::u16string& key, std::u16string& out);
    static int GetInt(KeyMap& keys, const std::u16string& key, int32_t& out);
    static int GetYesNo(KeyMap& keys, const std::u16string& key, bool& out);
    static void CheckRequiredResult(int status, const std::u16string& key);
    static void CheckResult(int status, const std::u16string& key);

    static bool HasDevToolsResources();
    static bool IsDirectoryPath(const std::u16string& path);

    // Parses a settings text (bytes in the ANSI code page); steps shared by both loaders.
    void Parse(const std::string& content);

    std::u16string startUrl;
    std::u16string appId;
    std::u16string registryKey;
    std::u16string appName;
    std::u16string appVersion;
    std::u16string appFolder;
    std::u16string shareFolder;
    bool singleProcess = false;
    bool multipleStarts = false;
    int32_t initWidth = 400;
    int32_t initHeight = 225;
    bool devTools = false;
    std::u16string debugStartUrl;
};

// The scheme and the fixed virtual host the packages are served on.
inline constexpr const char16_t* kResourceScheme = u"varnik";
inline constexpr const char16_t* kResourceHost = u"appres";

}  // namespace varnik::cef
