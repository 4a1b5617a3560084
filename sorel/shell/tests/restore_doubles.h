#pragma once
// The main view and its settings window as the factory restore and the display
// commands see them, without widgets: the list's selection is a vector, and
// what the procedures do to the view is written down.
#include <array>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "sorel/core/app_state.h"
#include "sorel/core/device_entry.h"
#include "sorel/shell/factory_restore.h"

namespace sorel::testing {

class FakeRestoreWindows : public sorel::view::RestoreWindows, public MainViewServices {
public:
    bool usb = true;
    std::vector<bool> selection;             // per row; empty: nothing selected
    std::map<int, bool> enabled{{1696, true}, {1698, true}, {1515, false}};
    std::vector<std::map<int, bool>> enabledDuringRun;  // at each cursor change
    int page = 2;
    std::vector<std::pair<int, bool>> pageCalls;
    int refills = 0;
    std::vector<DeviceEntry> details;
    std::vector<std::array<int, 4>> units;
    bool warningPage = true;
    bool wait = false;

    int LoggerListItemCount() const override {
        std::lock_guard lock(DeviceListMutex());
        return int(g_deviceList.size());
    }
    uint16_t SyncDeviceSelection(int& first, bool selectOnly) override {
        std::lock_guard lock(DeviceListMutex());
        uint16_t count = 0;
        first = int(g_deviceList.size()) + 1;
        for (size_t i = 0; i < g_deviceList.size(); ++i) {
            const bool on = i < selection.size() && selection[i];
            g_deviceList[i].selected = on;
            if (on && count++ == 0) first = int(i);
        }
        if (selectOnly && count == 0 && g_deviceList.size() == 1) {
            g_deviceList[0].selected = 1;
            first = 0;
            count = 1;
        }
        return count;
    }
    bool IsBluetoothRadioChecked() const override { return !usb; }
    void PostRedrawZelProperty(int) override {}
    bool IsUsbMode() const override { return usb; }
    bool IsControlEnabled(int id) const override { return enabled.at(id); }
    void EnableControl(int id, bool on) override { enabled[id] = on; }
    int ActiveSettingsPage() const override { return page; }
    void EnableSettingsPage(int index, bool on) override { pageCalls.emplace_back(index, on); }
    void SetWaitCursor(bool w) override {
        wait = w;
        enabledDuringRun.push_back(enabled);
    }
    void ShowLoggerDetails(const DeviceEntry& e) override { details.push_back(e); }
    void RefillDeviceList() override { ++refills; }
    bool WarningPageExists() const override { return warningPage; }
    void SetChannelUnits(int f, int kind, bool update, int load) override { units.push_back({f, kind, int(update), load}); }

    // The device list as the poll left it, and the list's selection.
    void List(std::vector<DeviceEntry> entries, std::vector<bool> selected) {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList = std::move(entries);
        selection = std::move(selected);
    }
};

// A copy of the device list's record at index i.
inline DeviceEntry ListedEntry(size_t i) {
    std::lock_guard lock(DeviceListMutex());
    return g_deviceList.at(i);
}

// A record as the poll would have made it, with settings that are not the
// factory's, so that a restore shows in every field.
inline DeviceEntry UsedEntry(uint32_t serial, uint8_t ch1Type, uint8_t ch2Type) {
    DeviceEntry e;
    e.serial = serial;
    e.chType[0] = ch1Type;
    e.chType[1] = ch2Type;
    e.interval = 60;
    e.startTime = 12345;
    e.startMode = 1;
    e.recordMode = 0x80;
    e.lcdDisplay = 2;
    for (int ch = 0; ch < 2; ++ch) {
        e.correctionA[ch] = 990;
        e.correctionB[ch] = 7;
        e.upperLimit[ch] = 1200;
        e.lowerLimit[ch] = 1100;
        e.judgeTime[ch] = 600;
        e.upperEnabled[ch] = e.lowerEnabled[ch] = e.alarmSwitch[ch] = 1;
        e.sensorType[ch] = 4;
    }
    e.batteryAlarm = 1;
    e.warnFlags[0] = e.warnFlags[1] = e.warnFlags[2] = 0;
    e.autoSendEnabled = 0;
    e.autoSendInterval = 900;
    e.wifiEnabled = 1;
    e.destinationPort = 8080;
    std::snprintf(e.destination, sizeof e.destination, "old.example:8080");
    std::snprintf(e.deviceName, sizeof e.deviceName, "OldName");
    std::snprintf(e.groupName, sizeof e.groupName, "OldGroup");
    std::snprintf(e.ch1Name, sizeof e.ch1Name, "Old1");
    std::snprintf(e.ch2Name, sizeof e.ch2Name, "Old2");
    e.maxMinTimer1[0] = 0;
    e.maxMinTimer2[0] = 1;
    return e;
}

}  // namespace sorel::testing
