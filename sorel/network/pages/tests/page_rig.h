#pragma once
// Test support of the network pages: panels made as scripted dialogs, a page
// started on a scripted dialog, the main view's list with the rig's loggers,
// and readers of what a simulated logger keeps in its settings memory.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bytes/bytes.h"
#include "platform/ui/scripted_host.h"
#include "sim/model/logger_model.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/testing/fake_main_view.h"
#include "sorel/network/pages/page_base.h"

namespace sorel::network::testing {

// Panels become scripted dialogs kept here; each remembers whether it is shown.
class FakePanels {
public:
    FakePanels() {
        SetPanelFactory(
            [this](qx::ui::DialogContext&, qx::ui::DialogProcedure& panel) -> qx::ui::DialogContext* {
                auto d = std::make_unique<qx::ui::FakeDialog>(panel);
                qx::ui::FakeDialog* raw = d.get();
                panels_[&panel] = std::move(d);
                shown_[raw] = false;
                panel.start(*raw);
                return raw;
            },
            [this](qx::ui::DialogContext& panel, bool show) { shown_[&panel] = show; });
    }
    ~FakePanels() { SetPanelFactory({}, {}); }
    qx::ui::FakeDialog& of(qx::ui::DialogProcedure& p) { return *panels_.at(&p); }
    bool has(qx::ui::DialogProcedure& p) const { return panels_.count(&p) != 0; }
    bool shown(qx::ui::DialogProcedure& p) { return shown_.at(panels_.at(&p).get()); }
    // The last panel made of that dialog number (for dialogs the code makes itself).
    qx::ui::FakeDialog* byDialog(int id) {
        qx::ui::FakeDialog* found = nullptr;
        for (auto& [proc, d] : panels_)
            if (d->dialogId() == id) found = d.get();
        return found;
    }
    void forget() { panels_.clear(); shown_.clear(); }

private:
    std::map<qx::ui::DialogProcedure*, std::unique_ptr<qx::ui::FakeDialog>> panels_;
    std::map<qx::ui::DialogContext*, bool> shown_;
};

// Records what the page asks of its window.
class FakePageWindows : public PageWindows {
public:
    void SetWaitCursor(bool wait) override { calls.push_back(wait ? "wait" : "arrow"); }
    void EnableSettingsFrame(bool on) override { calls.push_back(on ? "frame on" : "frame off"); }
    void GuardMainViewControls(bool disable) override { calls.push_back(disable ? "guard" : "unguard"); }
    std::vector<std::string> calls;
};

// The main view with these loggers listed (the first selected), as entries of
// g_deviceList; Bluetooth ones marked as such.
class ListedLoggers {
public:
    explicit ListedLoggers(const std::vector<uint32_t>& serials, const std::vector<uint32_t>& ble = {}) {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
        for (uint32_t s : serials) {
            DeviceEntry e;
            e.serial = s;
            for (uint32_t b : ble) e.isBle = e.isBle || b == s;
            g_deviceList.push_back(e);
        }
        main.view.items = int(serials.size());
        main.view.selection.assign(serials.size(), false);
        if (!serials.empty()) main.view.selection[0] = true;
        InitCommLock();
    }
    ~ListedLoggers() {
        std::lock_guard lock(DeviceListMutex());
        g_deviceList.clear();
    }
    DeviceEntry entry(uint32_t serial) {
        std::lock_guard lock(DeviceListMutex());
        for (const DeviceEntry& e : g_deviceList)
            if (e.serial == serial) return e;
        return {};
    }
    sorel::testing::ScopedMainWindow main;
};

// A procedure started on a scripted dialog.
template <class P>
struct Started {
    P procedure;
    qx::ui::FakeDialog dialog{procedure};
    explicit Started(uint32_t serial = 0) {
        if constexpr (requires { procedure.SetDevice(serial); })
            if (serial) procedure.SetDevice(serial);
        procedure.start(dialog);
    }
};

// What a logger keeps (settings memory of the simulator, as the loggers lay
// them out): the upload destination and schedule.
struct StoredUpload {
    std::string host;
    int kind = -1;  // USB-serial only: 0 the maker's cloud, 7 a server of the user's
    int port = 0;
    int enabled = 0;
    uint32_t interval = 0;
    uint16_t pause[4] = {0, 0, 0, 0};  // second revision only
};

inline StoredUpload ReadStoredUpload(const qx::sim::LoggerModel& m, bool serialRoad) {
    StoredUpload u;
    const auto schedule = m.readMemory(0x00C0, 48);
    u.enabled = schedule[0];
    u.interval = qx::bytes::le32(schedule.data() + 4);
    for (int i = 0; i < 4; ++i) u.pause[i] = qx::bytes::le16(schedule.data() + 40 + 2 * i);
    const auto d = m.readMemory(serialRoad ? 0x0100 : 0x0300, 128);
    const size_t hostBytes = serialRoad ? 124 : 126;
    u.host.assign(reinterpret_cast<const char*>(d.data()), strnlen(reinterpret_cast<const char*>(d.data()), hostBytes));
    if (serialRoad) u.kind = qx::bytes::le16(d.data() + 124);
    u.port = qx::bytes::le16(d.data() + 126);
    return u;
}

}  // namespace sorel::network::testing
