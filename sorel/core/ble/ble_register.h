#pragma once
// The store of registered Bluetooth loggers, one per application: each
// logger's name, whether it asks for a passcode, and the passcode when the user
// asked to remember it. The list lives in one enciphered file, 0600 in the
// program's 0700 folder under the user's config folder; the cipher works file
// to file, so a plain image exists only for the length of one cipher call, in
// a 0600 file of the per-user runtime folder. User-interface thread only.
#include <QString>

#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One logger as the search reports it and as a row of the device manager
// shows it.
class BleInfo {
public:
    BleInfo(uint32_t serial, std::string model, std::string name, int rssi, std::vector<uint8_t> advert,
            int64_t lastSeen);
    BleInfo(const BleInfo&) = default;
    BleInfo& operator=(const BleInfo&) = default;
    virtual ~BleInfo();

    // The advertisement's passcode-required bit (0x10 of payload byte 8).
    bool IsPasscodeRequired() const;
    // Empty filter, or `name` + " " + "%08X" of the serial contains it (case-sensitive).
    bool Matches(const std::string& filter) const;

    static constexpr int kNoRssi = -32768;

    uint32_t serial;
    std::string model;  // ANSI code page
    std::string name;   // ANSI code page; may be empty
    int rssi;
    std::vector<uint8_t> advert;
    int64_t lastSeen;  // 0 never
};

// The file-to-file cipher the store calls; the library's by default.
struct BleCipher {
    std::function<int(const char* source, const char* target, const char* key1, const char* key2)> encode, decode;
    static BleCipher Library();
};

class BleRegister {
public:
    static constexpr size_t kRecordSize = 48;
    using Record = std::array<uint8_t, kRecordSize>;

    class BleDevice {
    public:
        // The 48 bytes of the file, little-endian, field by field.
        uint32_t serial = 0;
        char name[32] = {};  // ANSI code page, NUL-terminated when shorter
        uint32_t passcode = 0;  // the typed digits read as hexadecimal; 0 none
        uint8_t remember = 0;   // 1 = the passcode is remembered
        uint8_t passcodeState = 0;  // 1 required, 2 not required, 0 not yet known
        uint8_t reserved[6] = {};   // written back as read
        // In memory only.
        int rssi = 0;
        std::vector<uint8_t> advert;
        int64_t lastSeen = 0;

        Record ToRecord() const;
        void FromRecord(const Record& r);

        // At most 31 bytes, cut on a character boundary, then terminated.
        void SetName(const std::string& ansiText);
        void SetPasscodeRequired(bool required) { passcodeState = required ? 1 : 2; }
        bool IsPasscodeRequired() const { return passcodeState == 1; }
        bool HasAdvertData() const { return !advert.empty(); }
        std::string NameText() const;
        int Rssi() const { return rssi; }
        int64_t LastSeen() const { return lastSeen; }
    };

    static constexpr uint16_t kMagic = 9223;
    static constexpr char kTempFileName[] = "BleRegiFile_Tmp.dat";
    static constexpr char kFileName[] = "BleRegiFile.dat";
    static constexpr char kDefaultKeyText1[] = "QB4mapLux";
    static constexpr char kDefaultKeyText2[] = "pelvox8";

    BleRegister();
    explicit BleRegister(BleCipher cipher);

    // The paths (the program's config folder, the runtime folder), then Load.
    int Open();
    // Sets the paths directly (tests and Open).
    void SetPaths(const QString& tempPath, const QString& filePath);
    bool IsOpen() const { return !filePath_.isEmpty(); }
    const QString& TempPath() const { return tempPath_; }
    const QString& FilePath() const { return filePath_; }
    // The key texts, settings of the store; every save and load must agree.
    void SetKeyTexts(std::string key1, std::string key2);

    // 0; -1 the plain image cannot be read (also after a failed decipher),
    // -2 shorter than its header, -3 a wrong magic. The list is replaced only on 0.
    int Load();
    // 0; -1 the plain image cannot be written; a cipher failure e gives e - 10.
    int Save();
    // Save, and message 2801 when it fails.
    void SaveOrReport();

    std::shared_ptr<BleDevice> Find(uint32_t serial) const;
    // Stores a whole record; saves only when it changed something.
    void AddOrUpdate(const Record& record);
    // Registers or refreshes a logger from a list row; saves only when the
    // 48 bytes changed (the signal, payload and time alone stay in memory).
    void UpdateFromScan(const BleInfo& info);
    // Removes the registered ones among the serials, then saves in any case.
    void Remove(const std::vector<uint32_t>& serials);
    const std::vector<std::shared_ptr<BleDevice>>& Devices() const { return devices_; }

    // The plain image of the list, and its parse (false: -2/-3 cases).
    std::vector<uint8_t> Image() const;

private:
    BleCipher cipher_;
    std::string keyText1_ = kDefaultKeyText1, keyText2_ = kDefaultKeyText2;
    QString tempPath_, filePath_;
    std::vector<std::shared_ptr<BleDevice>> devices_;
};
