/*
 * Keeps the global device list and looks entries up by serial, handing out copies taken under the
 * list mutex.
 */
#include "sorel/core/device_entry.h"

#include <cstdio>
#include <cstring>

std::vector<DeviceEntry> g_deviceList;

// Built on first call, so static initialisers elsewhere can already lock it.
std::recursive_mutex& DeviceListMutex() {
    static std::recursive_mutex m;
    return m;
}

void DeviceEntry::Clear() {
    // Raw zeroing suits plain-data members only; a std::string member would be corrupted.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    interval = 10;
    chType[0] = chType[1] = 13;
    lcdDisplay = 3;
}

void DeviceEntry::ClearNames() {
    std::memset(ch1Name, 0, sizeof ch1Name);
    std::memset(ch2Name, 0, sizeof ch2Name);
    std::memset(deviceName, 0, sizeof deviceName);
    std::memset(groupName, 0, sizeof groupName);
}

// Takes no lock itself; the first of duplicate serials wins, and a miss stores -1.
bool FindDeviceIndexIn(const std::vector<DeviceEntry>& list, uint32_t serial, int* index) {
    int found = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].serial == serial) {
            found = int(i);
            break;
        }
    }
    if (index) *index = found;
    return found >= 0;
}

void FormatSerialHex(uint32_t serial, char text[9]) {
    // Eight digits plus the terminator: 0x1A2B gives "00001A2B".
    if (text) std::snprintf(text, 9, "%08X", unsigned(serial));
}

std::string FormatSerialHex(uint32_t serial) {
    char text[9];
    FormatSerialHex(serial, text);
    return text;
}

std::optional<DeviceEntry> CopyDeviceEntry(uint32_t serial) {
    std::lock_guard lock(DeviceListMutex());
    int index;
    if (!FindDeviceIndexIn(g_deviceList, serial, &index)) return std::nullopt;
    // The copy is complete before the lock is released.
    return g_deviceList[size_t(index)];
}
