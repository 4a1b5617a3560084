#pragma once
// Library-wide state from load to unload, and the cross-process busy event
// "QxVelkxUCom" that serialises logger enumeration between processes.

namespace qx::usbcom {

inline constexpr const char* kBusyEventName = "QxVelkxUCom";

// Load: the trace switch (marker beside the library, user interface language).
void onLibraryLoad();
// Unload: the connection table is freed with every entry.
void onLibraryUnload();

// Holds the busy event for one enumeration. Taking it waits up to five times
// one second while another holder has it, then throws -7; a holder that died
// holds nothing. Released when the object goes.
class EnumerationHold {
public:
    EnumerationHold();
    ~EnumerationHold();
    EnumerationHold(const EnumerationHold&) = delete;
    EnumerationHold& operator=(const EnumerationHold&) = delete;

private:
    bool held_ = false;
};

constexpr int kBusyEventWaits = 5;
constexpr int kBusyEventWaitMs = 1000;

}  // namespace qx::usbcom
