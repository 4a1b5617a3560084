#pragma once
// Helpers of the time dialogs' tests: the application object their timers
// need, the logger list, opening a procedure on the fake dialog.
#include <QCoreApplication>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/ui/scripted_host.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/testing/usb_listing.h"
#include "sorel/core/usb_retry.h"

#include <gtest/gtest.h>

namespace sorel::recording::timetest {

inline void EnsureApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
}

inline void SetDeviceList(const std::vector<uint32_t>& serials) {
    std::lock_guard lock(DeviceListMutex());
    g_deviceList.clear();
    for (uint32_t s : serials) {
        DeviceEntry e;
        e.serial = s;
        e.maxMinTimer1[0] = e.maxMinTimer2[0] = -1;
        g_deviceList.push_back(e);
    }
}

// The USB library lists the connected loggers, as the main view's poll has it
// do before any logger is addressed by its serial.
inline void ListLoggers(int count) { sorel::testing::ListConnectedLoggers(count); }

inline DeviceEntry EntryAt(int index) {
    std::lock_guard lock(DeviceListMutex());
    return g_deviceList.at(size_t(index));
}

// The procedure started on a fake dialog with the radio groups its form has.
inline std::unique_ptr<qx::ui::FakeDialog> Open(qx::ui::DialogProcedure& p) {
    auto d = std::make_unique<qx::ui::FakeDialog>(p);
    d->declareRadioGroup(1375, 3);
    d->declareRadioGroup(1479, 3);
    d->declareRadioGroup(1488, 2);
    p.start(*d);
    return d;
}

inline std::vector<int> BoxIds(const qx::ui::ScriptedHost& host) {
    std::vector<int> ids;
    for (const auto& b : host.messageBoxes()) ids.push_back(b.request.textId);
    return ids;
}

}  // namespace sorel::recording::timetest
