#pragma once
// What the core services read from their neighbours: the main view (its poll,
// its logger list, its connection radio buttons), the download page and the
// record-start page. The view and the frame implement the interfaces below; the
// flags are owned by the code named beside them and only read here.
#include <atomic>
#include <cstdint>

class QObject;

// Set by the main view's timer while its poll of the USB loggers runs.
extern std::atomic<bool> g_pollRunning;
// Set by the record-start page while the VFC mode is chosen there.
extern std::atomic<bool> g_vfcMode;

// True while the download page runs a download; the page sets and clears it.
bool IsDownloadInProgress();
void SetDownloadInProgress(bool running);

// The main view as the core services see it.
class MainViewServices {
public:
    virtual ~MainViewServices() = default;
    // Items in the logger list (control 1000); 0 = no logger listed.
    virtual int LoggerListItemCount() const = 0;
    // Copies the list's selection into the `selected` flags of g_deviceList and
    // returns the number of selected items; `first` receives the first selected
    // index, or the list size + 1 when none. With selectOnly set, nothing
    // selected and exactly one logger listed, selects that one (index 0).
    virtual uint16_t SyncDeviceSelection(int& first, bool selectOnly) = 0;
    // The Bluetooth connection radio button (control 1698) is checked.
    virtual bool IsBluetoothRadioChecked() const = 0;
    // Posts QxRecSorel_RedrawZelProperty (text 2636) with the index, 0.
    virtual void PostRedrawZelProperty(int index) = 0;
};

// The main window: its active view, which is the main view when it implements
// MainViewServices.
class MainFrameServices {
public:
    virtual ~MainFrameServices() = default;
    virtual QObject* ActiveView() const = 0;
};

// True when a file named like the program with ".debug" sits beside it.
bool HasDebugMarker();
