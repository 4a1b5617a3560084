// Credentials and keys stay out of the trace: Wi-Fi passwords and enterprise
// credentials written and read on both paths, and a client private key
// installed, are traced as command, sub-command and length only, while the
// frames around them are dumped as usual.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "platform/trace/trace.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/include/cert_table_entry.h"
#include "usbcom/src/trace.h"
#include "usbcom/tests/support/sim_attach.h"

using namespace qx::usbcom;
using qx::usbcom::simtest::SimRig;

namespace {

const uint32_t kOmvik = (30u << 17) | 0x0303;
const uint32_t kLiskar = (87u << 17) | 0x0303;
const uint32_t kSorel = (10u << 17) | 0x0303;

// The records' messages (UTF-16LE at offset 136, 80 units) as ASCII text.
std::string messageOf(const std::vector<uint8_t>& rec) {
    std::string s;
    for (size_t i = 0; i < 80 && 136 + 2 * i + 1 < rec.size(); ++i) {
        uint16_t u = qx::bytes::le16(rec.data() + 136 + 2 * i);
        if (!u) break;
        s.push_back(u < 0x80 ? char(u) : '?');
    }
    return s;
}

// What the trace showed: the bytes of each dumped frame, and every line.
struct Captured {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::string> lines;
    bool contains(const std::string& secret) const {
        for (const auto& f : frames)
            if (std::search(f.begin(), f.end(), secret.begin(), secret.end()) != f.end()) return true;
        for (const auto& l : lines)
            if (l.find(secret) != std::string::npos) return true;
        return false;
    }
};

// Takes the records as they come. The sink keeps only a few waiting, so the
// transports call sync() before each step: it returns once everything traced
// so far has been taken. Stopped by a record of its own.
class Collector {
public:
    Collector() : thread_([this] { run(); }) {}
    ~Collector() { stop(); }
    void sync() {
        std::unique_lock lock(m_);
        if (stopped_) return;
        int mark = ++sent_;
        lock.unlock();
        send(std::string(kMark) + std::to_string(mark));
        lock.lock();
        seenCv_.wait(lock, [&] { return seen_ >= mark; });
    }
    std::vector<std::vector<uint8_t>> stop() {
        if (thread_.joinable()) {
            send(kStop);
            thread_.join();
            std::lock_guard lock(m_);
            stopped_ = true;
        }
        return records_;
    }

private:
    static constexpr const char* kMark = "mark:";
    static constexpr const char* kStop = "stop";
    static void send(const std::string& s) {
        auto sink = qx::trace::Sink::open(kTraceSinkName);
        while (sink && !sink->write(s.data(), s.size())) std::this_thread::yield();
    }
    void run() {
        while (auto r = receiver_.receive(-1)) {
            std::string s(r->begin(), r->end());
            if (s == kStop) return;
            std::lock_guard lock(m_);
            if (s.rfind(kMark, 0) == 0) {
                seen_ = std::stoi(s.substr(5));
                seenCv_.notify_all();
            } else {
                records_.push_back(std::move(*r));
            }
        }
    }
    qx::trace::Receiver receiver_{kTraceSinkName};
    std::mutex m_;
    std::condition_variable seenCv_;
    int sent_ = 0, seen_ = 0;
    bool stopped_ = false;
    std::vector<std::vector<uint8_t>> records_;
    std::thread thread_;
};

class SecretTrace : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qx-usbcom-lib-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        std::ofstream(dir_ + "/" + kTraceMarkerName) << "";
        initTrace(dir_, false);
        rig_.serial().onCall = [this] { collector_.sync(); };
        rig_.vendor().onCall = [this] { collector_.sync(); };
    }
    void TearDown() override {
        initTrace("", false);
        std::filesystem::remove_all(dir_);
    }
    Captured capture() {
        Captured c;
        bool inFrame = false;
        for (const auto& r : collector_.stop()) {
            std::string line = messageOf(r);
            c.lines.push_back(line);
            if (line.find("Communication Start") != std::string::npos) {
                c.frames.emplace_back();
                inFrame = true;
            } else if (line.find("-----") == 0) {
                inFrame = false;
            } else if (inFrame) {
                bool ok = false;
                auto bytes = qx::bytes::fromHex(line, &ok);
                if (ok) c.frames.back().insert(c.frames.back().end(), bytes.begin(), bytes.end());
            }
        }
        return c;
    }
    bool sawLine(const Captured& c, const std::string& text) {
        for (const auto& l : c.lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    qx::time::ScopedFakeTime time_;
    std::string dir_;
    Collector collector_;
    SimRig rig_;
};

int setWifi(uint32_t serial, int security, const char* user, const char* password) {
    return QxSorelCom_SetWirelessLan(serial, 2, 1, "open-ssid", 6, security, user, password, 1, "0.0.0.0", "0.0.0.0",
                                     "0.0.0.0", "0.0.0.0", "0.0.0.0", 0, 2);
}

TEST_F(SecretTrace, WifiCredentialsNeverReachTheTrace) {
    rig_.add(kOmvik);
    rig_.add(kSorel);
    const std::string pass = "Zq7-wifi-pass", user = "Uq7-enterprise", pass2 = "Pq7-enterprise";
    ASSERT_EQ(setWifi(kOmvik, 2, "", pass.c_str()), 0);
    ASSERT_EQ(setWifi(kSorel, 2, "", pass.c_str()), 0);
    ASSERT_EQ(setWifi(kOmvik, 3, user.c_str(), pass2.c_str()), 0);
    ASSERT_EQ(setWifi(kSorel, 3, user.c_str(), pass2.c_str()), 0);
    char pw[65] = {}, us[33] = {};
    ASSERT_EQ(QxSorelCom_GetWlPassword(kSorel, 2, pw, 2), 0);
    ASSERT_EQ(QxSorelCom_GetWlPassword_EP(kOmvik, 2, us, pw, 2), 0);
    ASSERT_EQ(std::string(pw), pass2);

    Captured c = capture();
    for (const auto& secret : {pass, user, pass2}) EXPECT_FALSE(c.contains(secret)) << secret;
    // The trace was on: the open frames are there, the secret ones named only.
    auto opening = qx::bytes::fromHex("01 50 1B 00 00");
    bool sawOpening = false;
    for (const auto& f : c.frames)
        if (std::search(f.begin(), f.end(), opening.begin(), opening.end()) != f.end()) sawOpening = true;
    EXPECT_TRUE(sawOpening);
    EXPECT_TRUE(sawLine(c, "cmd=6c sub=1b len=130 (data not shown)"));  // USB-serial write of a set
    EXPECT_TRUE(sawLine(c, "cmd=6c sub=00 len=116 (data not shown)"));  // vendor-USB credentials window
}

TEST_F(SecretTrace, ClientKeyNeverReachesTheTrace) {
    rig_.add(kLiskar);
    std::string key = "-----BEGIN PRIVATE KEY-----\nKq7-private-key-material-" + std::string(1500, 'k') + "\n";
    qx::certtable::CertTableEntry e;
    e.SetInstalled(true);
    ASSERT_EQ(QxSorelCom_SetCertificate_EP(kLiskar, 13, reinterpret_cast<const uint8_t*>(key.data()), int(key.size()),
                                           e.data(), 5),
              0);
    Captured c = capture();
    EXPECT_FALSE(c.contains("Kq7-private-key-material"));
    EXPECT_FALSE(c.contains(std::string(16, 'k')));
    EXPECT_TRUE(sawLine(c, "cmd=cf sub=00 len=1158 (data not shown)"));
    EXPECT_TRUE(sawLine(c, "cmd=cf sub=02"));
}

}  // namespace

namespace {

TEST_F(SecretTrace, BluetoothPasscodeNeverReachesTheTrace) {
    rig_.add(kLiskar);
    ASSERT_EQ(QxSorelCom_SetBlePasscode(kLiskar, 0x987654, 2), 0);
    int lock = -1;
    ASSERT_EQ(QxSorelCom_GetBlePassLock(kLiskar, &lock, 2), 0);
    Captured c = capture();
    EXPECT_FALSE(c.contains(std::string("\x54\x76\x98", 3)));
    EXPECT_TRUE(sawLine(c, "cmd=75 sub=00 len=4 (data not shown)"));
    // The lock query and its reply are named only, on both sides.
    EXPECT_TRUE(sawLine(c, "cmd=9f sub=00 len=0 (data not shown)"));
    EXPECT_TRUE(sawLine(c, "cmd=9f sub=06 len="));
}

}  // namespace
