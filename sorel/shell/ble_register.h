#pragma once
// The store of registered Bluetooth loggers, one per application. Open builds
// the store's file paths in the default data folder. Reading and writing the
// enciphered file belongs to the Bluetooth device manager's work; until then
// the store opens empty.
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class BleRegister {
public:
    // One registered logger (the part of it that goes to the file).
    struct BleDevice {
        uint32_t serial = 0;
        char name[32] = {};       // system code page, NUL-terminated when shorter
        uint32_t passcode = 0;    // the typed digits read as hexadecimal; 0 none
        uint8_t remember = 0;     // 1 = the passcode is remembered
        uint8_t passcodeState = 0;  // 1 required, 2 not required, 0 not yet known
    };

    static constexpr uint16_t kMagic = 9223;
    static constexpr char kTempFileName[] = "BleRegiFile_Tmp.dat";
    static constexpr char kFileName[] = "BleRegiFile.dat";

    void Open();
    bool IsOpen() const { return !filePath_.isEmpty(); }
    const QString& TempPath() const { return tempPath_; }
    const QString& FilePath() const { return filePath_; }

    const std::vector<std::shared_ptr<BleDevice>>& Devices() const { return devices_; }
    // The registered record of a serial; empty when it is not registered.
    std::shared_ptr<BleDevice> Find(uint32_t serial) const;

private:
    QString tempPath_, filePath_;
    std::vector<std::shared_ptr<BleDevice>> devices_;
};
