// Loading, using and unloading the vendor-USB transport over and over leaves
// nothing of libusb behind: every context ended, every device object, handle,
// claim and descriptor given back, also when a device was left open at unload.
// Runs on the libusb stand-in, which counts what libusb handed out (and under
// the sanitizers, the leak check at exit sees the rest).
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include "outside/vendorusb/QxVelkUComEx.h"
#include "outside/vendorusb/tests/standin/usb_standin.h"

namespace {

// A device that answers each packet with the packet itself.
struct Echo {
    uint8_t last[64] = {};
    bool pending = false;
    static int bulkOut(void* ctx, const uint8_t* data, int length) {
        auto* e = static_cast<Echo*>(ctx);
        std::memcpy(e->last, data, size_t(length < 64 ? length : 64));
        e->pending = true;
        return 0;
    }
    static int nextIn(void* ctx, uint8_t* buf, int capacity) {
        auto* e = static_cast<Echo*>(ctx);
        if (!e->pending || capacity < 64) return -1;
        e->pending = false;
        std::memcpy(buf, e->last, 64);
        return 64;
    }
    static int control(void*, uint8_t, uint8_t, uint16_t, uint16_t, uint8_t*, uint16_t) { return 0; }
    static void released(void*) {}
};

template <class F>
F symbol(void* lib, const char* name) {
    return reinterpret_cast<F>(::dlsym(lib, name));
}

}  // namespace

TEST(VendorUsbUnload, TenLoadsLeaveNothingOfLibusbBehind) {
    void* usb = ::dlopen("libusb-1.0.so.0", RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(usb, nullptr);
    auto plug = symbol<decltype(&qx_usb_standin_plug)>(usb, "qx_usb_standin_plug");
    auto unplug = symbol<decltype(&qx_usb_standin_unplug)>(usb, "qx_usb_standin_unplug");
    auto setHotplug = symbol<decltype(&qx_usb_standin_set_hotplug)>(usb, "qx_usb_standin_set_hotplug");
    auto counts = symbol<decltype(&qx_usb_standin_get_counts)>(usb, "qx_usb_standin_get_counts");
    ASSERT_TRUE(plug && unplug && setHotplug && counts) << "the libusb stand-in is not the libusb loaded";

    Echo echo;
    qx_usb_standin_device d{};
    d.vendor = uint16_t(QX_USB_VID);
    d.product = uint16_t(QX_USB_PID);
    d.bus = 1;
    d.ports[0] = 3;
    d.port_count = 1;
    d.in_packet_size = 64;
    d.ops = {&echo, &Echo::bulkOut, &Echo::nextIn, &Echo::control, &Echo::released};
    int id = plug(&d);
    ASSERT_GT(id, 0);

    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        setHotplug(round % 2 == 0);  // both ways of following the bus
        void* lib = ::dlopen(QX_VELKUCOMEX_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << ::dlerror();
        auto count = symbol<decltype(&QxVelkUComEx_GetConnectNum)>(lib, "QxVelkUComEx_GetConnectNum");
        auto open = symbol<decltype(&QxVelkUComEx_OpenDevice)>(lib, "QxVelkUComEx_OpenDevice");
        auto snd = symbol<decltype(&QxVelkUComEx_SndData)>(lib, "QxVelkUComEx_SndData");
        auto rcv = symbol<decltype(&QxVelkUComEx_RcvData)>(lib, "QxVelkUComEx_RcvData");
        auto vend = symbol<decltype(&QxVelkUComEx_VendReq)>(lib, "QxVelkUComEx_VendReq");
        auto close = symbol<decltype(&QxVelkUComEx_CloseDevice)>(lib, "QxVelkUComEx_CloseDevice");
        auto deviceId = symbol<decltype(&QxVelkUComEx_GetDeviceId)>(lib, "QxVelkUComEx_GetDeviceId");
        ASSERT_TRUE(count && open && snd && rcv && vend && close && deviceId);

        ASSERT_EQ(count(), 1);
        char name[QXVELKUCOMEX_ID_SIZE];
        ASSERT_EQ(deviceId(0, name, int(sizeof name)), 0);
        EXPECT_EQ(std::strncmp(name, "usb:1-3#", 8), 0) << name;
        ASSERT_EQ(open(0), 0);
        uint8_t packet[64] = {0x58, 0, 0, 0, 0, 0, uint8_t(round)};
        EXPECT_EQ(snd(0, packet, 64), 64);
        uint8_t back[64] = {};
        int got = 0;
        EXPECT_EQ(rcv(0, back, 1, &got, 0), 0);
        EXPECT_EQ(got, 64);
        EXPECT_EQ(back[6], uint8_t(round));
        EXPECT_EQ(vend(0, 0), 0);
        if (round % 3 != 0) {
            EXPECT_EQ(close(0), 0);
        }  // else left open: the unload closes it

        ASSERT_EQ(::dlclose(lib), 0);
        qx_usb_standin_counts c{};
        counts(&c);
        EXPECT_EQ(c.contexts, 0) << "libusb_exit at unload";
        EXPECT_EQ(c.devices, 0);
        EXPECT_EQ(c.handles, 0);
        EXPECT_EQ(c.claims, 0);
        EXPECT_EQ(c.transfers, 0);
        EXPECT_EQ(c.configs, 0);
    }
    EXPECT_EQ(unplug(id), 0);
    ::dlclose(usb);
}
