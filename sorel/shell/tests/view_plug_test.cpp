// The main view's poll while loggers are plugged in and out on both USB roads:
// simulated loggers in this process, and in a velk-sim child of their own.
#include <gtest/gtest.h>

#include <QFile>

#include <cstring>

#include "platform/sync/sync.h"
#include "sim/testing/usb_rig.h"
#include "sorel/core/app_state.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/utility.h"
#include "sorel/shell/tests/view_doubles.h"

using namespace sorel::view;
using namespace sorel::testing;
using qx::sim::Transport;

namespace {

constexpr uint32_t kSorel = (9u << 17) | 0x0211;   // vendor USB
constexpr uint32_t kOmvik = (30u << 17) | 0x0322;  // USB-serial
constexpr uint32_t kGalvo = (27u << 17) | 0x0433;  // vendor USB, plugged in later
constexpr uint32_t kLiskar = (86u << 17) | 0x0544; // USB-serial, plugged in later

class PlugTest : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard lock(DeviceListMutex());
            g_deviceList.clear();
        }
        g_lastUsbCount = 0;
        ResumeDevicePolling();
        qx::sync::installPumpHook([] { QCoreApplication::processEvents(); });
        lib = std::make_shared<CountingLibrary>(MakeUsbLoggerLibrary());
        logic = std::make_unique<SorelViewLogic>(w, lib);
    }
    void TearDown() override {
        logic.reset();
        qx::sync::installPumpHook({});
    }
    bool poll() {
        logic->OnTimer(kPollTimerId);
        return RunUntil([&] { return w.timer && !logic->pollInFlight() && !g_pollRunning; });
    }
    std::vector<uint32_t> listed() {
        std::lock_guard lock(DeviceListMutex());
        std::vector<uint32_t> out;
        for (auto& e : g_deviceList) out.push_back(e.serial);
        return out;
    }
    // Plug-in, replug and unplug against whatever plugs the loggers.
    template <class Plug, class Unplug>
    void runFleet(Plug plug, Unplug unplug) {
        logic->OnInitialUpdate();
        EXPECT_EQ(listed(), (std::vector<uint32_t>{kSorel, kOmvik}));
        EXPECT_EQ(w.ListCount(), 2);
        EXPECT_TRUE(w.messages.empty());
        ASSERT_TRUE(poll());  // the first poll only identifies them again

        // A third logger plugged in is listed at the next poll; the first two
        // are identified, not read.
        ASSERT_TRUE(plug(kGalvo));
        lib->resetCounts();
        ASSERT_TRUE(poll());
        EXPECT_EQ(listed(), (std::vector<uint32_t>{kSorel, kOmvik, kGalvo}));
        EXPECT_EQ(lib->calls()["GetConctMachInfo"], 3);
        EXPECT_EQ(lib->calls()["GetName"], 1);
        EXPECT_EQ(w.ListCount(), 3);
        ASSERT_TRUE(plug(kLiskar));
        ASSERT_TRUE(poll());
        EXPECT_EQ(listed().size(), 4u);

        // The user picks the third one.
        w.select({2});
        logic->OnListNotify();
        const QString galvoSerial = QString::fromStdString(FormatSerialHex(kGalvo));
        ASSERT_EQ(w.value(2114), galvoSerial);

        // The fourth one is added to the selection in the list itself, which
        // tells the view nothing yet.
        w.ListSelect(3);

        // One unplugged leaves; the others keep their order, and the ones the
        // user picked stay selected on their new rows.
        ASSERT_TRUE(unplug(kSorel));
        lib->resetCounts();
        ASSERT_TRUE(poll());
        EXPECT_EQ(listed(), (std::vector<uint32_t>{kOmvik, kGalvo, kLiskar}));
        EXPECT_EQ(lib->calls()["GetName"], 0);
        EXPECT_EQ(w.ListCount(), 3);
        EXPECT_EQ(selectedRows(), (std::vector<int>{1, 2}));
        EXPECT_EQ(w.value(2114), galvoSerial);
        w.select({1});
        logic->OnListNotify();

        // The picked one goes away with another: the one left over is not
        // selected in its place, and a command finds nothing selected.
        ASSERT_TRUE(unplug(kOmvik));
        ASSERT_TRUE(unplug(kGalvo));
        ASSERT_TRUE(poll());
        EXPECT_EQ(listed(), std::vector<uint32_t>{kLiskar});
        EXPECT_EQ(selectedRows(), std::vector<int>{});
        EXPECT_EQ(w.value(2114), galvoSerial);  // the details stay until another is shown
        int first = -1;
        EXPECT_EQ(logic->SyncDeviceSelection(first, false), 0);

        // The last one unplugged: the list is empty, the details stay.
        ASSERT_TRUE(unplug(kLiskar));
        ASSERT_TRUE(poll());
        EXPECT_TRUE(listed().empty());
        EXPECT_EQ(w.ListCount(), 0);
        EXPECT_EQ(w.value(2114), galvoSerial);
        lib->resetCounts();
        ASSERT_TRUE(poll());
        EXPECT_EQ(lib->total(), 1);
        EXPECT_TRUE(w.messages.empty());
        EXPECT_FALSE(IsCommLockHeld());

        // One plugged in alone: selected, its details shown.
        ASSERT_TRUE(plug(kLiskar));
        ASSERT_TRUE(poll());
        EXPECT_EQ(listed(), std::vector<uint32_t>{kLiskar});
        EXPECT_EQ(selectedRows(), std::vector<int>{0});
        EXPECT_EQ(w.value(2114), QString::fromStdString(FormatSerialHex(kLiskar)));
        EXPECT_NE(w.value(2684), "<none>");  // the Liskar power-saving row
    }
    std::vector<int> selectedRows() const {
        std::vector<int> rows;
        for (int i = 0; i < w.ListCount(); ++i)
            if (w.ListIsSelected(i)) rows.push_back(i);
        return rows;
    }

    FakeWindows w;
    std::shared_ptr<CountingLibrary> lib;
    std::unique_ptr<SorelViewLogic> logic;
};

std::vector<qx::sim::testing::RigLogger> Fleet() {
    return {{kSorel, 0x0901, Transport::VendorUsb, "一号機", {}},
            {kOmvik, 0x1E02, Transport::UsbSerial, "二号機", {}},
            {kGalvo, 0x1B01, Transport::VendorUsb, "三号機", {}},
            {kLiskar, 0x5601, Transport::UsbSerial, "四号機", {}}};
}

TEST_F(PlugTest, InProcessRig) {
    qx::sim::testing::UsbRig rig(Fleet());
    ASSERT_TRUE(rig.unplug(kGalvo));
    ASSERT_TRUE(rig.unplug(kLiskar));
    EXPECT_FALSE(rig.unplug(kLiskar));
    runFleet([&](uint32_t s) { return rig.plug(s); }, [&](uint32_t s) { return rig.unplug(s); });
}

TEST_F(PlugTest, VelkSimChild) {
    qx::sim::testing::VelkSimChild child(VELK_SIM_PATH);
    ASSERT_TRUE(child.start({"--replug", "--serial", "0x00120211", "--device-code", "0x0901", "--name", "一号機",
                             "--serial", "0x003C0322", "--device-code", "0x1E02", "--serial", "0x00360433",
                             "--device-code", "0x1B01", "--serial", "0x00AC0544", "--device-code", "0x5601"}));
    auto cmd = [&](const char* verb, uint32_t s) {
        char line[32];
        std::snprintf(line, sizeof line, "%s %08X", verb, unsigned(s));
        return child.command(line);
    };
    ASSERT_TRUE(cmd("unplug", kGalvo));
    ASSERT_TRUE(cmd("unplug", kLiskar));
    EXPECT_FALSE(cmd("plug", kSorel));  // already in
    runFleet([&](uint32_t s) { return cmd("plug", s); }, [&](uint32_t s) { return cmd("unplug", s); });
    EXPECT_EQ(child.stop(), 0);
}

TEST_F(PlugTest, SwapsAtTheSameCountAndAFailedReadDuringAChange) {
    qx::sim::testing::UsbRig rig(Fleet());
    ASSERT_TRUE(rig.unplug(kGalvo));
    ASSERT_TRUE(rig.unplug(kLiskar));
    logic->OnInitialUpdate();
    ASSERT_TRUE(poll());
    ASSERT_EQ(listed().size(), 2u);

    // A swap at the same count stays unseen until the count changes.
    ASSERT_TRUE(rig.unplug(kSorel));
    ASSERT_TRUE(rig.plug(kGalvo));
    lib->resetCounts();
    ASSERT_TRUE(poll());
    EXPECT_EQ(listed(), (std::vector<uint32_t>{kSorel, kOmvik}));
    EXPECT_EQ(lib->total(), 1);

    // A third one that cannot be read: the gone one leaves, and the list
    // control follows the records (item i shows record i); the next poll tries
    // the new one again.
    ASSERT_TRUE(rig.plug(kLiskar));
    lib->fail(kLiskar, "GetBattery");
    ASSERT_TRUE(poll());
    EXPECT_EQ(listed(), (std::vector<uint32_t>{kOmvik, kGalvo}));
    ASSERT_EQ(w.ListCount(), 2);
    EXPECT_EQ(w.items[0].image, 4);
    EXPECT_EQ(w.items[1].image, 1);
    EXPECT_EQ(g_lastUsbCount, 2) << "the count of the last successful poll";
    lib->heal();
    ASSERT_TRUE(poll());
    EXPECT_EQ(listed(), (std::vector<uint32_t>{kOmvik, kGalvo, kLiskar}));
    EXPECT_EQ(w.ListCount(), 3);
}

TEST_F(PlugTest, EightListedLoggersAndAnUnchangedPoll) {
    // Four on each road; one of them answers late.
    const int models[8] = {9, 10, 26, 27, 29, 30, 85, 86};
    std::vector<qx::sim::testing::RigLogger> fleet;
    std::vector<uint32_t> serials;
    for (int i = 0; i < 8; ++i) {
        const uint32_t s = (uint32_t(models[i]) << 17) | uint32_t(0x0700 + i);
        serials.push_back(s);
        qx::sim::testing::RigLogger l{s, uint16_t(0x0100 * models[i] + 1),
                                      i < 4 ? Transport::VendorUsb : Transport::UsbSerial, "", {}};
        if (i == 7) l.faults.push_back(*qx::sim::parseFault("slow=20"));
        fleet.push_back(l);
    }
    qx::sim::testing::UsbRig rig(fleet);
    logic->OnInitialUpdate();
    ASSERT_EQ(listed().size(), 8u);
    ASSERT_TRUE(poll());
    EXPECT_EQ(listed(), serials);

    auto frames = [&] {
        size_t n = 0;
        for (uint32_t s : serials) n += rig.logger(s).log->frames().size();
        return n;
    };
    const size_t before = frames();
    const QString countFile = GetDefaultSaveFolder() + "/_tmp_cnct";
    ASSERT_TRUE(QFile::exists(countFile));
    ASSERT_TRUE(QFile::remove(countFile));
    lib->resetCounts();
    ASSERT_TRUE(poll());
    EXPECT_EQ(lib->total(), 1);
    EXPECT_EQ(lib->calls()["IsConnect"], 1);
    EXPECT_FALSE(QFile::exists(countFile));
    EXPECT_EQ(frames(), before) << "no logger hears of an unchanged poll";
    EXPECT_EQ(w.ListCount(), 8);
}

}  // namespace
