#pragma once
// Command 32831: every selected logger back to its factory settings. Besides
// the logger's own reset, each user setting is written with its default, and
// the values written are mirrored into the logger's record so that the details
// and the settings pages show the new state without a new poll.
//
// Each family's sequence is a table of steps (the step's number, the call, the
// results it accepts besides 0, the record update after success); one loop
// runs every table. Bluetooth LE serves the newer generation only; over USB
// the newer generation, the Galvo and the Sorel/Pimra families have their own
// tables.
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sorel/core/device_entry.h"

namespace sorel::view {

inline constexpr int kCmdFactoryReset = 32831;

// What the restore needs of the main view and its settings window.
class RestoreWindows {
public:
    virtual ~RestoreWindows() = default;
    virtual int LoggerListItemCount() const = 0;
    virtual uint16_t SyncDeviceSelection(int& first, bool selectOnly) = 0;
    virtual bool IsUsbMode() const = 0;
    // The view's controls by number (1696, 1698, 1515).
    virtual bool IsControlEnabled(int id) const = 0;
    virtual void EnableControl(int id, bool on) = 0;
    // The settings window's active page (0-4; -1 when there is none) and its
    // controls (EnableControls, or the busy state of the network pages).
    virtual int ActiveSettingsPage() const = 0;
    virtual void EnableSettingsPage(int index, bool on) = 0;
    virtual void SetWaitCursor(bool wait) = 0;
    virtual void ShowLoggerDetails(const DeviceEntry& e) = 0;
    virtual void RefillDeviceList() = 0;
    virtual bool WarningPageExists() const = 0;
    virtual void SetChannelUnits(int fahrenheit, int ch2Kind, bool update, int loadLimits) = 0;
    // The logger's record as the restore left it, for the settings pages.
    virtual void ShowChangedRecord(const DeviceEntry& /*e*/) {}
};

// The regional defaults of a serial's first "%08X" digit.
struct RegionDefaults {
    char digit = '0';
    int timeDiff = 60;      // minutes east of UTC
    int dayLight = 1;
    int dayLightMinutes = 60;
    bool overseas = false;  // the overseas cloud host
    int maxMinHour = 22;    // local midnight as a UTC hour
};
// pimraRule: a Pimra logger outside regions 5 and E keeps UTC (difference 0).
RegionDefaults RegionOf(uint32_t serial, bool pimraRule = false);

// The settings the edition decides: its cloud hosts (texts 2696, 2697) and the
// default time server (text 2698).
QString CloudHost(bool overseas);
QString DefaultTimeServer();

// Everything one logger's steps use: its index and serial, the defaults of its
// family and region, and the buffers the reads fill.
struct RestoreContext {
    int index = 0;
    uint32_t serial = 0;
    int model = 0;
    RegionDefaults region;
    uint16_t limit = 0;
    int64_t pcTime = 0;
    std::string host;        // the region's cloud host (ANSI code page)
    std::string timeServer;
    std::string deviceName;  // the default device name (Sorel and Pimra)
    uint8_t ch1Type = 0, ch2Type = 0;
    std::array<uint8_t, 80> history{};
    char names[4][27] = {};  // device, group, channel 1, channel 2
    uint8_t table[128] = {};
    int tableResult = -1;
};

struct RestoreStep {
    int number = 0;              // the step's number in its family's sequence
    const char* name = "";
    std::function<bool(const RestoreContext&)> applies{};  // empty: every model
    std::function<int(RestoreContext&)> call{};
    std::vector<int> accepted{};  // results besides 0 that count as success
    bool acceptAny = false;       // a failure is no failure (the read-back)
    std::function<void(RestoreContext&, DeviceEntry&)> update{};  // empty: none
    // The first write: this result on a temperature-humidity model means the
    // sensor is not connected (0: no such rule).
    int sensorMissingResult = 0;
    // After the update the details panel shows the record (one logger selected).
    bool showDetails = false;
};

enum class RestoreFamily { BleNewer, UsbNewer, UsbGalvo, UsbSorelPimra };
const std::vector<RestoreStep>& RestoreSteps(RestoreFamily family);
// The family of a model code over USB; false for a model the restore does
// not serve.
bool UsbRestoreFamily(int model, RestoreFamily& out);

// The command handler and its two procedures.
class FactoryRestore {
public:
    explicit FactoryRestore(RestoreWindows& windows) : w_(windows) {}
    void OnFactoryReset();
    void RestoreFactorySettingsBle();
    void RestoreFactorySettingsUsb();

    // A record of every step run, as "serial:step-name" (for the tests' order checks).
    const std::vector<std::string>& trace() const { return trace_; }

private:
    struct Run {
        uint16_t selected = 0;
        std::vector<int> failedCodes;
        std::vector<uint32_t> failedSerials;
        std::vector<uint32_t> succeeded;
        bool sensorMissing = false;
        int page = -1;
    };
    // Steps 1-3 and 5-6 of the preamble around the lock; false ends the command.
    bool Preamble(Run& run);
    bool BeginRun(Run& run, bool usb);
    void EndRun(Run& run, bool usb);
    // One logger through its table; false when the run ends here.
    bool RunSteps(Run& run, RestoreContext& ctx, const std::vector<RestoreStep>& steps);
    bool Fail(Run& run, const RestoreContext& ctx, const RestoreStep& step, int result);
    void FinishLogger(Run& run, RestoreContext& ctx);
    // The record of a logger the run has changed, to the settings pages.
    void ShowRecordOnPages(const RestoreContext& ctx);
    void UpdateEntry(const RestoreContext& ctx, const std::function<void(DeviceEntry&)>& fn);

    RestoreWindows& w_;
    std::vector<std::string> trace_;
};

// The success text: text 109 alone, or with "Serial No." and the serials when
// not every selected logger succeeded or more than one was selected.
QString RestoreSuccessText(const std::vector<uint32_t>& succeeded, uint16_t selected);

}  // namespace sorel::view
