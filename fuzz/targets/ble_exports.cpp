// The Bluetooth LE library's exports against a logger whose notifications are
// the fuzz input, on the in-process back end and virtual time. The logger was
// found by a search and opened (the simulated logger answers the opening);
// then each whole request frame the library writes is answered by the input's
// next reply, as notifications of the stream characteristic.
//
// Input:
//   byte 0:    the export (an index into the list below)
//   byte 1:    the logger's model (an index into kModels)
//   bytes 2-3: the export's own arguments
//   then one reply per request frame:
//     [f][n, 16 bits LE][n bytes][k and k piece sizes, when f bit 1 is set]
//     f bit 0 set: the bytes go as they are; else their last two become the
//                  frame's check value (CRC-16, high byte first) of those before
//     f bit 1 set: the reply is cut into the given piece sizes (0 counts as 1),
//                  the rest into 20-byte pieces; else 20-byte pieces throughout
//     f bits 2-7 = d: d > 0 sends each piece d x 10 ms after the one before
//                  (the first d x 10 ms after the request), while the library
//                  waits; d = 0 sends the whole reply at once
// Past the input's end the logger is silent.
//
// Every export but the download must be back within two minutes of virtual
// time (each takes a 2 s time-out): a logger that keeps notifying must not
// hold an export longer than its deadline.
//
// With QX_FUZZ_WRITE_SEEDS=<folder> the target writes its seeds instead: every
// export against the simulated logger, its notifications recorded.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "blecom/QxVelkBleCom.h"
#include "blecom/common/reading_capacity.h"
#include "fuzz/support/ble_fuzz.h"
#include "fuzz/support/fuzz_input.h"
#include "platform/bytes/bytes.h"
#include "sim/ble/ble_logger.h"
#include "sim/frame/crc16.h"
#include "sim/model/logger_model.h"
#include "sim/scmd/scmd_device.h"

using qx::fuzz::FuzzInput;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int kModels[] = {29, 30, 31, 85, 86, 87};
constexpr uint32_t kTimeout = 2;
constexpr int64_t kExportLimitMs = 120000;
constexpr size_t kPiece = 20;

constexpr uint32_t serialOf(int model) { return 0x10000000u | (uint32_t(model) << 17) | 0x0101; }

enum class Mode { Sim, Script, Record };

qx::fuzz::BleTime g_time;

// The check value of an Scmd frame in its last two bytes.
void sealWithCheck(Bytes& frame) {
    if (frame.size() < 2) return;
    const uint16_t crc = qx::sim::crc16Xmodem(frame.data(), frame.size() - 2);
    frame[frame.size() - 2] = uint8_t(crc >> 8);
    frame[frame.size() - 1] = uint8_t(crc);
}

// Whole request frames out of the written pieces, as a logger gathers them.
class FrameGatherer {
public:
    std::vector<Bytes> add(const Bytes& piece) {
        in_.insert(in_.end(), piece.begin(), piece.end());
        std::vector<Bytes> frames;
        for (;;) {
            auto start = std::find(in_.begin(), in_.end(), uint8_t(0x01));
            in_.erase(in_.begin(), start);
            if (in_.size() < 5) break;
            const size_t length = qx::bytes::le16(&in_[3]);
            if (length > 0x2000) {
                in_.erase(in_.begin());
                continue;
            }
            if (in_.size() < length + 7) break;
            frames.emplace_back(in_.begin(), in_.begin() + long(length + 7));
            in_.erase(in_.begin(), in_.begin() + long(length + 7));
        }
        return frames;
    }
    void clear() { in_.clear(); }

private:
    Bytes in_;
};

// Notifications of the simulated logger, noted on their way to the library.
class RecordingLink : public qx::ble::PeripheralLink {
public:
    explicit RecordingLink(qx::ble::PeripheralLink& inner) : inner_(inner) {}
    void notify(const qx::ble::Uuid& c, std::vector<uint8_t> value) override {
        pieces.push_back(value);
        inner_.notify(c, std::move(value));
    }
    void drop() override { inner_.drop(); }
    std::vector<Bytes> pieces;

private:
    qx::ble::PeripheralLink& inner_;
};

class FuzzLogger : public qx::ble::Peripheral {
public:
    explicit FuzzLogger(int model) : serial_(serialOf(model)) {
        qx::sim::LoggerConfig c;
        c.serial = serial_;
        c.names = {"冷蔵庫 1", "Group A", "Ch 1", "Ch 2"};
        model_ = std::make_shared<qx::sim::LoggerModel>(c);
        model_->device().setReadings(qx::sim::makeReadings(300, qx::sim::ReadingPattern::Ramp));
        sim_ = std::make_shared<qx::sim::BleLogger>(std::make_shared<qx::sim::ScmdDevice>(model_),
                                                    qx::sim::BleLoggerConfig{address(), 0, "", -50, 0});
    }

    uint32_t serial() const { return serial_; }

    // The replies from now on: the simulated logger's, the input's, or the
    // simulated logger's recorded into `recorded`.
    void start(Mode mode, FuzzInput* in) {
        std::lock_guard lock(m_);
        mode_ = mode;
        in_ = in;
        gatherer_.clear();
        schedule_.clear();
        recorded.clear();
    }

    // Sends the notifications whose time has come (from the sleeping thread).
    void sendDue(qx::ble::InProcessBackend& backend) {
        qx::ble::PeripheralLink* link;
        {
            std::lock_guard lock(m_);
            link = link_;
        }
        if (!link || schedule_.empty()) return;
        schedule_.sendDue(g_time.steadyMillis(), *link);
        backend.settle();
    }

    Bytes recorded;

    uint64_t address() const override { return 0xC0FFEE000000ull | (serial_ & 0xFFFFFF); }
    std::vector<qx::ble::Advertisement> advertise() override {
        return {qx::fuzz::loggerAdvertisement(serial_, false)};
    }
    bool acceptsConnection() override { return true; }
    std::vector<qx::ble::GattServiceDef> gattServices() override { return sim_->gattServices(); }
    void onConnect(qx::ble::PeripheralLink& link) override {
        {
            std::lock_guard lock(m_);
            link_ = &link;
        }
        sim_->onConnect(link);
    }
    void onDisconnect() override {
        {
            std::lock_guard lock(m_);
            link_ = nullptr;
        }
        schedule_.clear();
        sim_->onDisconnect();
    }
    void onSubscribe(const qx::ble::Uuid& c) override { sim_->onSubscribe(c); }

    void onWrite(const qx::ble::Uuid& c, const std::vector<uint8_t>& value, qx::ble::WriteMode mode,
                 qx::ble::PeripheralLink& link) override {
        Mode m;
        std::vector<Bytes> frames;
        {
            std::lock_guard lock(m_);
            m = mode_;
            if (m != Mode::Sim && c == qx::sim::bleStreamUuid()) frames = gatherer_.add(value);
        }
        if (m == Mode::Sim) {
            sim_->onWrite(c, value, mode, link);
            return;
        }
        if (m == Mode::Record) {
            RecordingLink r(link);
            sim_->onWrite(c, value, mode, r);
            if (!frames.empty()) record(r.pieces);
            return;
        }
        for (size_t i = 0; i < frames.size(); ++i) answer(link);
    }

private:
    // The input's next reply.
    void answer(qx::ble::PeripheralLink& link) {
        std::vector<Bytes> pieces;
        int delay;
        {
            std::lock_guard lock(m_);
            FuzzInput& in = *in_;
            if (in.empty()) return;
            const uint8_t f = in.byte();
            Bytes reply = in.take(in.le16());
            if (!(f & 1)) sealWithCheck(reply);
            std::vector<size_t> sizes;
            if (f & 2)
                for (int k = in.byte(); k > 0; --k) sizes.push_back(std::max<size_t>(1, in.byte()));
            delay = (f >> 2) * 10;
            size_t at = 0;
            for (size_t i = 0; at < reply.size(); ++i) {
                const size_t n = std::min(i < sizes.size() ? sizes[i] : kPiece, reply.size() - at);
                pieces.emplace_back(reply.begin() + long(at), reply.begin() + long(at + n));
                at += n;
            }
        }
        const qx::ble::Uuid& stream = qx::sim::bleStreamUuid();
        if (delay == 0) {
            for (auto& p : pieces) link.notify(stream, std::move(p));
            return;
        }
        int64_t due = g_time.steadyMillis();
        for (auto& p : pieces) schedule_.add(due += delay, stream, std::move(p));
    }

    // The pieces the simulated logger sent for one request, as a reply.
    void record(const std::vector<Bytes>& pieces) {
        Bytes all;
        bool twenty = true;
        for (size_t i = 0; i < pieces.size(); ++i) {
            all.insert(all.end(), pieces[i].begin(), pieces[i].end());
            if (pieces[i].size() != kPiece && i + 1 < pieces.size()) twenty = false;
        }
        Bytes sealed = all;
        sealWithCheck(sealed);
        std::lock_guard lock(m_);
        recorded.push_back(uint8_t((sealed == all ? 0 : 1) | (twenty ? 0 : 2)));
        qx::bytes::appendLe16(recorded, uint16_t(all.size()));
        recorded.insert(recorded.end(), all.begin(), all.end());
        if (!twenty) {
            recorded.push_back(uint8_t(pieces.size()));
            for (const Bytes& p : pieces) recorded.push_back(uint8_t(p.size()));
        }
    }

    const uint32_t serial_;
    std::shared_ptr<qx::sim::LoggerModel> model_;
    std::shared_ptr<qx::sim::BleLogger> sim_;
    std::mutex m_;
    Mode mode_ = Mode::Sim;
    FuzzInput* in_ = nullptr;
    FrameGatherer gatherer_;
    qx::fuzz::NotifySchedule schedule_;
    qx::ble::PeripheralLink* link_ = nullptr;
};

template <typename T = uint8_t>
std::vector<T> room(size_t n) {
    return std::vector<T>(n);
}

struct Export {
    const char* name;
    std::function<void(uint32_t serial, uint8_t a, uint8_t b)> call;
    bool timed = true;  // held to the export limit
};

const std::vector<Export>& exports() {
    static const std::vector<Export> list = {
        {"download",
         [](uint32_t s, uint8_t a, uint8_t) {
             // After the count: a number of readings, with that much room, or
             // 0 for all (as the download page asks), with room for the
             // logger's whole memory.
             uint16_t count2 = 0;
             if (QxVelkBleCom_GetRecNum(s, &count2, kTimeout) != 0) return;
             const uint16_t count = a & 0x80 ? uint16_t(count2 / 2) : uint16_t(a);
             const size_t arrays = count != 0 ? count : kNewerReadingCapacity;
             auto ch1 = room<uint16_t>(arrays), ch2 = room<uint16_t>(arrays);
             auto header = room(128);
             QxVelkBleCom_GetRecData_Omvik(s, ch1.data(), ch2.data(), header.data(), count, kTimeout);
         },
         false},
        {"rec_num",
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t n;
             QxVelkBleCom_GetRecNum(s, &n, kTimeout);
         }},
        {"current",
         [](uint32_t s, uint8_t a, uint8_t) {
             uint16_t c1, c2;
             uint8_t state;
             if (a & 1) QxVelkBleCom_GetCurrent_Omvik(s, &c1, &c2, &state, kTimeout);
             else QxVelkBleCom_GetCurrent(s, &c1, &c2, kTimeout);
         }},
        {"battery",
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t a, b;
             QxVelkBleCom_GetBattery(s, &a, &b, kTimeout);
         }},
        {"rec_tbl",
         [](uint32_t s, uint8_t a, uint8_t) {
             auto t = room(128);
             QxVelkBleCom_GetRecTbl_Omvik(s, t.data(), a & 1, kTimeout);
         }},
        {"rec_start_stop",
         [](uint32_t s, uint8_t a, uint8_t) {
             if (a & 1) QxVelkBleCom_SetRecTblRecStart_Omvik(s, 60, 0, 1, 0, 1, 0, 13, 208, kTimeout);
             else QxVelkBleCom_RecStop(s, kTimeout);
         }},
        {"rom_revision",
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t r1, r2, r3;
             QxVelkBleCom_GetRomRevision_Omvik(s, &r1, &r2, &r3, kTimeout);
         }},
        {"log",
         [](uint32_t s, uint8_t, uint8_t) {
             auto l = room(2040);
             QxVelkBleCom_GetLog(s, l.data(), kTimeout);
         }},
        {"limit",
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t u1, l1, j1, u2, l2, j2;
             uint8_t bits, wb, wu, v2, v1, v0;
             QxVelkBleCom_GetLimit_Omvik(s, &u1, &l1, &j1, &u2, &l2, &j2, &bits, &wb, &wu, &v2, &v1, &v0, kTimeout);
         }},
        {"max_min_timer",
         [](uint32_t s, uint8_t a, uint8_t) {
             int e, h, m, sec;
             QxVelkBleCom_GetMaxMinClearTimer(s, a % 4, &e, &h, &m, &sec, kTimeout);
         }},
        {"calibration",
         [](uint32_t s, uint8_t, uint8_t) {
             int16_t a, b, c, d;
             QxVelkBleCom_GetCalibration(s, &a, &b, &c, &d, kTimeout);
         }},
        {"auto_transmit",
         [](uint32_t s, uint8_t a, uint8_t) {
             int r, sch, in, t[8];
             uint16_t p1, p2, p3, p4;
             if (a & 1) QxVelkBleCom_GetAutoTransmitTime_Liskar(s, &r, &in, &p1, &p2, &p3, &p4, kTimeout);
             else QxVelkBleCom_GetAutoTransmitTime(s, &r, &sch, &in, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6],
                                                   &t[7], kTimeout);
         }},
        {"auto_send_address",
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t port, num;
             auto a = room<char>(124);
             QxVelkBleCom_GetAutoSendAddress_Omvik(s, a.data(), &port, &num, kTimeout);
         }},
        {"wireless_lan",
         [](uint32_t s, uint8_t a, uint8_t) {
             int en, ch, sec, pwl, dhcp, proxy;
             auto ssid = room<char>(32), ip = room<char>(15), sub = room<char>(15), gw = room<char>(15),
                  d1 = room<char>(15), d2 = room<char>(15);
             QxVelkBleCom_GetWirelessLan(s, a % 4, &en, ssid.data(), &ch, &sec, &pwl, &dhcp, ip.data(), sub.data(),
                                         gw.data(), d1.data(), d2.data(), &proxy, kTimeout);
         }},
        {"wl_password",
         [](uint32_t s, uint8_t a, uint8_t) {
             auto user = room<char>(32), pw = room<char>(64);
             QxVelkBleCom_GetWlPassword_EP(s, a % 4, user.data(), pw.data(), kTimeout);
         }},
        {"proxy",
         [](uint32_t s, uint8_t a, uint8_t) {
             uint16_t port;
             auto addr = room<char>(126);
             QxVelkBleCom_GetProxy(s, a % 4, addr.data(), &port, kTimeout);
         }},
        {"name",
         [](uint32_t s, uint8_t, uint8_t) {
             auto dev = room<char>(26), group = room<char>(16), c1 = room<char>(16), c2 = room<char>(16);
             QxVelkBleCom_GetName(s, dev.data(), group.data(), c1.data(), c2.data(), kTimeout);
         }},
        {"set_name",
         [](uint32_t s, uint8_t, uint8_t) { QxVelkBleCom_SetName(s, "Unit 1", "Group", "Ch1", "Ch2", kTimeout); }},
        {"history",
         [](uint32_t s, uint8_t, uint8_t) {
             auto h = room(80);
             QxVelkBleCom_GetHistory(s, h.data(), kTimeout);
         }},
        {"date_time",
         [](uint32_t s, uint8_t, uint8_t) {
             uint8_t y, mo, d, h, mi, sec;
             QxVelkBleCom_GetDateTime_Omvik(s, &y, &mo, &d, &h, &mi, &sec, kTimeout);
         }},
        {"time_info",
         [](uint32_t s, uint8_t, uint8_t) {
             int d, dl, dv;
             QxVelkBleCom_GetTimeInfo(s, &d, &dl, &dv, kTimeout);
         }},
        {"sntp",
         [](uint32_t s, uint8_t, uint8_t) {
             int on;
             auto a = room<char>(62);
             QxVelkBleCom_GetSntpInfo(s, &on, a.data(), kTimeout);
         }},
        {"regi_code",
         [](uint32_t s, uint8_t, uint8_t) {
             uint32_t c;
             QxVelkBleCom_GetRegiCode(s, &c, kTimeout);
         }},
        {"mac_addr",
         [](uint32_t s, uint8_t, uint8_t) {
             auto m = room(6);
             QxVelkBleCom_GetMacAddr(s, m.data(), kTimeout);
         }},
        {"pass_lock",
         [](uint32_t s, uint8_t, uint8_t) {
             int lock;
             QxVelkBleCom_GetBlePassLock(s, &lock, kTimeout);
         }},
        {"ap_info",
         [](uint32_t s, uint8_t a, uint8_t b) {
             const int size = (a | b << 8) % 4096 + 1;
             auto r = room<char>(size_t(size));
             QxVelkBleCom_StartApScan(s, kTimeout);
             QxVelkBleCom_GetAPInfo(s, r.data(), size, kTimeout);
         }},
        {"ap_test",
         [](uint32_t s, uint8_t a, uint8_t) {
             int idx;
             uint32_t value;
             uint8_t status, detail;
             QxVelkBleCom_StartApTest(s, a % 4, kTimeout);
             QxVelkBleCom_GetApResult(s, &idx, &value, &status, &detail, kTimeout);
         }},
        {"cert_table",
         [](uint32_t s, uint8_t a, uint8_t b) {
             uint8_t installed;
             if (a & 1) {
                 auto t = room(128);
                 QxVelkBleCom_GetCertTable_EP(s, uint16_t(b), t.data(), kTimeout);
             } else {
                 auto t = room(64);
                 QxVelkBleCom_GetCertTable(s, t.data(), &installed, kTimeout);
             }
         }},
        {"set_certificate",
         [](uint32_t s, uint8_t a, uint8_t) {
             const Bytes cert(size_t(a) * 16 + 1, 0x30);
             auto table = room(128);
             QxVelkBleCom_SetCertificate_EP(s, 11, cert.data(), int(cert.size()), table.data(), kTimeout);
         }},
        {"init_settings", [](uint32_t s, uint8_t, uint8_t) { QxVelkBleCom_InitDevSettings(s, kTimeout); }},
    };
    return list;
}

qx::ble::InProcessBackend* g_backend = nullptr;
std::map<int, std::shared_ptr<FuzzLogger>> g_loggers;

int ignoreFound(uint32_t, const char16_t*, const char16_t*, int, const uint8_t*, int) { return 0; }

// Opens the logger with the simulated logger answering, then hands the
// replies to `mode`.
bool open(FuzzLogger& l, Mode mode, FuzzInput* in) {
    l.start(Mode::Sim, nullptr);
    if (QxVelkBleCom_Open(l.serial(), 0) != 0) return false;
    l.start(mode, in);
    return true;
}

void close(FuzzLogger& l) {
    l.start(Mode::Sim, nullptr);
    QxVelkBleCom_Close(l.serial());
}

void writeSeeds(const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    int written = 0;
    for (size_t i = 0; i < exports().size(); ++i) {
        const Export& e = exports()[i];
        for (size_t m : {size_t(0), size_t(4)}) {
            if (m != 0 && std::string(e.name).find("ap_") == std::string::npos && e.name != std::string("proxy") &&
                e.name != std::string("wireless_lan") && e.name != std::string("cert_table"))
                continue;
            FuzzLogger& l = *g_loggers.at(kModels[m]);
            Bytes previous;
            // Both variants of the arguments; set number 1, certificate 11.
            for (uint8_t a : {uint8_t(0x80), uint8_t(0x81)}) {
                FuzzInput none(nullptr, 0);
                if (!open(l, Mode::Record, &none)) {
                    std::fprintf(stderr, "%s: the simulated logger did not open\n", e.name);
                    continue;
                }
                e.call(l.serial(), a, 11);
                const Bytes recorded = l.recorded;
                close(l);
                if (recorded.empty() || recorded == previous) continue;
                previous = recorded;
                Bytes seed = {uint8_t(i), uint8_t(m), a, 11};
                seed.insert(seed.end(), recorded.begin(), recorded.end());
                char suffix[8];
                std::snprintf(suffix, sizeof suffix, "_%02x", a);
                const std::string path = folder + "/" + e.name + "_" + std::to_string(kModels[m]) + suffix;
                if (FILE* f = std::fopen(path.c_str(), "wb")) {
                    std::fwrite(seed.data(), 1, seed.size(), f);
                    std::fclose(f);
                    ++written;
                }
            }
        }
    }
    std::printf("%d seeds in %s\n", written, folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_backend = &qx::fuzz::startBle(g_time);
    for (int m : kModels) {
        auto l = std::make_shared<FuzzLogger>(m);
        g_loggers[m] = l;
        g_backend->addPeripheral(l);
    }
    g_time.setOnSleep([] {
        for (auto& [m, l] : g_loggers) l->sendDue(*g_backend);
    });
    QxVelkBleCom_Initialize();
    if (QxVelkBleCom_Search(ignoreFound, 1, nullptr) != 0) qx::fuzz::fail("the search found no logger");
    if (const char* folder = std::getenv("QX_FUZZ_WRITE_SEEDS")) {
        writeSeeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const Export& e = exports()[in.byte() % exports().size()];
    FuzzLogger& l = *g_loggers.at(kModels[in.byte() % std::size(kModels)]);
    const uint8_t a = in.byte(), b = in.byte();
    if (!open(l, Mode::Script, &in)) qx::fuzz::fail("the simulated logger did not open");
    const int64_t start = g_time.steadyMillis();
    e.call(l.serial(), a, b);
    if (e.timed && g_time.steadyMillis() - start > kExportLimitMs)
        qx::fuzz::fail("an export outlasted its deadline while the logger kept notifying");
    close(l);
    return 0;
}
