// The trace of the built library: loaded from a folder with the viewer's marker
// beside it, every record reaches the sink whole; without the marker, nothing
// is sent.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "platform/trace/trace.h"
#include "sim/launch.h"
#include "usbcom/tests/support/trace_record.h"

namespace fs = std::filesystem;
using qx::usbcom::fakes::unitsAt;

namespace {

using GetConctMachInfo = int (*)(int, uint32_t*, uint16_t*, char*, char*, uint32_t);
// Model 13 in the bits from 17 up, giving 0x1A0321.
constexpr uint32_t kSerial = (13u << 17) | 0x0321;

// A copy of the library in a folder of its own, loaded from there.
class LoadedCopy {
public:
    explicit LoadedCopy(bool marker) {
        char tmpl[] = "/tmp/qx-usbcom-copy-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        fs::copy_file(QX_SORELCOM_PATH, dir_ / "libQxSorelCom.so");
        // The temporary stream creates an empty file and closes it within this statement. It comes
        // before dlopen, so the marker is in place whenever the library looks for it.
        if (marker) std::ofstream(dir_ / "Perwin") << "";
        handle_ = ::dlopen((dir_ / "libQxSorelCom.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    // The library is unloaded before its folder is deleted.
    ~LoadedCopy() {
        if (handle_) ::dlclose(handle_);
        fs::remove_all(dir_);
    }
    // Gives null when loading or the symbol lookup failed; enumerateWith turns that into -999, so
    // a load failure shows up as a failed assertion instead of a crash.
    GetConctMachInfo identify() const {
        return handle_ ? reinterpret_cast<GetConctMachInfo>(::dlsym(handle_, "QxSorelCom_GetConctMachInfo"))
                       : nullptr;
    }

private:
    fs::path dir_;
    void* handle_ = nullptr;
};

// Receives records on a thread of its own while the library writes them.
class Collector {
public:
    Collector() : receiver_("Perwin"), thread_([this] { run(); }) {}
    ~Collector() {
        // The flag has to be set before the join: run() tests it between receives, so the thread
        // ends once its current receive(20) returns.
        stop_ = true;
        thread_.join();
    }
    std::vector<std::vector<uint8_t>> records() {
        std::lock_guard lock(m_);
        return records_;
    }

private:
    void run() {
        while (!stop_)
            if (auto r = receiver_.receive(20)) {
                // The lock covers the append alone, not the wait in receive, so records() is not
                // held up by an idle receiver.
                std::lock_guard lock(m_);
                records_.push_back(*r);
            }
    }
    qx::trace::Receiver receiver_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::vector<std::vector<uint8_t>> records_;
    // Declared last because members are built in declaration order: the thread starts using the
    // receiver, flag, mutex and vector as soon as it exists.
    std::thread thread_;
};

class TraceOfLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        qx::sim::LaunchOptions o;
        qx::sim::LoggerSpec v;
        v.config.serial = kSerial;
        v.transport = qx::sim::Transport::VendorUsb;
        o.loggers = {v};
        // The fleet has to exist before its device string can be put in the environment, and both
        // must be ready before a test calls the library.
        fleet_ = std::make_unique<qx::sim::Fleet>(o);
        ::setenv("QXVELK_SIM_DEVICES", fleet_->vendorDevices().c_str(), 1);
        ::setenv("QXKOBAL_SIM_PORTS", "", 1);
    }
    void TearDown() override {
        fleet_.reset();
        ::unsetenv("QXVELK_SIM_DEVICES");
        ::unsetenv("QXKOBAL_SIM_PORTS");
    }
    static int enumerateWith(const LoadedCopy& lib) {
        auto f = lib.identify();
        if (!f) return -999;
        uint32_t s = 0;
        uint16_t c = 0;
        char dev[26], grp[16];
        int r = f(0, &s, &c, dev, grp, 2);
        return r == 0 && s == kSerial ? 0 : r;
    }
    std::unique_ptr<qx::sim::Fleet> fleet_;
};

}  // namespace

TEST_F(TraceOfLibrary, MarkerSendsWholeRecords) {
    std::vector<std::vector<uint8_t>> records;
    {
        // The collector is created before the library is loaded, so a receiver is listening from
        // the first record. Destruction runs in reverse, unloading the library while the receiver
        // is still there.
        Collector collector;
        LoadedCopy lib(true);
        int64_t before = std::time(nullptr);
        ASSERT_EQ(enumerateWith(lib), 0);
        int64_t after = std::time(nullptr);
        records = collector.records();
        ASSERT_FALSE(records.empty());
        for (const auto& r : records) {
            // 8 bytes of time, 64 UTF-16 units of name and 80 of message: 8 + 128 + 160 = 296. The
            // name therefore starts at 8 and the message at 136.
            ASSERT_EQ(r.size(), 296u);
            int64_t t = int64_t(qx::bytes::le64(r.data()));
            EXPECT_GE(t, before);
            EXPECT_LE(t, after + 1);
            EXPECT_EQ(unitsAt(r, 8, 64), u"QxSorelCom");
            EXPECT_LE(unitsAt(r, 136, 80).size(), 76u);
        }
    }
    // The first packet out is the serial-number query, sequence 0.
    std::vector<std::string> lines;
    for (const auto& r : records) lines.push_back(qx::text::utf16ToUtf8(unitsAt(r, 136, 80)));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "=========== Communication Start ==========");
    EXPECT_EQ(lines[1], "58 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ");
}

TEST_F(TraceOfLibrary, NoMarkerSendsNothing) {
    Collector collector;
    LoadedCopy lib(false);
    // The enumeration must succeed, or an empty record list would prove nothing about the missing
    // marker.
    ASSERT_EQ(enumerateWith(lib), 0);
    EXPECT_TRUE(collector.records().empty());
}
