#pragma once
// A main window and main view without widgets, for tests of code that asks the
// main view for its loggers: the view's list holds `items` rows whose
// selection is `selection`, copied into g_deviceList as the real view does.
#include <QObject>
#include <vector>

#include "sorel/core/app_state.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/targets.h"

namespace sorel::testing {

class FakeMainView : public QObject, public MainViewServices {
public:
    int items = 0;
    std::vector<bool> selection;  // per row
    bool bluetoothChecked = false;
    int syncCalls = 0;
    std::vector<int> redrawn;     // indexes posted for redrawing

    int LoggerListItemCount() const override { return items; }
    uint16_t SyncDeviceSelection(int& first, bool) override {
        ++syncCalls;
        std::lock_guard lock(DeviceListMutex());
        uint16_t count = 0;
        first = int(g_deviceList.size()) + 1;
        for (size_t i = 0; i < g_deviceList.size(); ++i) {
            const bool on = i < selection.size() && selection[i];
            g_deviceList[i].selected = on;
            if (on && count++ == 0) first = int(i);
        }
        return count;
    }
    bool IsBluetoothRadioChecked() const override { return bluetoothChecked; }
    void PostRedrawZelProperty(int index) override { redrawn.push_back(index); }
};

class FakeMainFrame : public QObject, public MainFrameServices {
public:
    QObject* view = nullptr;
    QObject* ActiveView() const override { return view; }
};

// Registers a frame with its view as the main window for its lifetime.
class ScopedMainWindow {
public:
    ScopedMainWindow() {
        frame.view = &view;
        SetMainWindow(&frame);
    }
    ~ScopedMainWindow() { SetMainWindow(nullptr); }
    FakeMainFrame frame;
    FakeMainView view;
};

}  // namespace sorel::testing
