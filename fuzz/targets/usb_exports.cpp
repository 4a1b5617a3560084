// The USB library's exports against a logger whose replies are the fuzz input,
// on one road: USB-serial (QX_FUZZ_SERIAL_ROAD) or vendor USB. A transport
// below the library's transport table hands each request to the input's next
// reply; the logger was identified beforehand (or is identified from the
// input's replies, by the enumeration export). Waits run on virtual time.
//
// Input:
//   byte 0:  the export (an index into the road's list below)
//   byte 1:  the logger's model (an index into the road's models)
//   bytes 2-3: the export's own arguments (set numbers, flags, counts)
//   then the replies, one per request in turn:
//     USB-serial: [length n, 15 bits LE][n bytes the logger sends]; unless bit
//                 15 of the length is set, the last two of them are replaced
//                 by the check value of the bytes before them, as a logger
//                 computes it (so that a changed reply is not simply refused)
//     vendor USB: [packet count n, 16 bits LE] n times [b]: b <= 64 a packet of b bytes
//                 that follow (the rest of the 64 zero); b > 64 a receive
//                 failure (b % 4: no packet, oversized, unplugged, broken link)
// Past the input's end the logger is silent.
//
// With QX_FUZZ_WRITE_SEEDS=<folder> the target writes its seeds instead: every
// export against the simulated logger, its replies recorded in this format.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "blecom/common/reading_capacity.h"
#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/temp_files.h"
#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "sim/frame/crc16.h"
#include "sim/model/logger_model.h"
#include "sim/scmd/scmd_device.h"
#include "sim/vendor/vendor_device.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/QxSorelComDevice.h"
#include "usbcom/QxSorelComNetwork.h"
#include "usbcom/src/session.h"
#include "usbcom/src/transport.h"

using qx::fuzz::FuzzInput;
using Bytes = std::vector<uint8_t>;

namespace {

#ifdef QX_FUZZ_SERIAL_ROAD
// The road is fixed when the target is built, so the two roads are two separate programs. The
// models listed with it are the ones byte 1 can choose from.
constexpr bool kSerialRoad = true;
constexpr int kModels[] = {29, 30, 31, 85, 86, 87};
#else
constexpr bool kSerialRoad = false;
// Byte 1 is taken modulo the length of this list, so changing the order or the length makes
// existing inputs run on another model. With nine entries, a byte of 12 gives index 3, model 12.
constexpr int kModels[] = {9, 10, 11, 12, 13, 14, 26, 27, 28};
#endif
// The one port that has a logger: checkPort flags it, openComm accepts no other, and identify
// registers the logger on it. The three must agree, or the exports find nothing to open.
constexpr int kPort = 201;
constexpr uint32_t kTimeout = 2;

// The model sits above bit 17 of the serial and the low bits are a fixed unit number. Model 29
// gives 0x3A0000 | 0x0101 = 0x3A0101.
constexpr uint32_t serialOf(int model) { return (uint32_t(model) << 17) | 0x0101; }

// Where the replies come from: the input, or the simulated logger (while the
// logger is identified, and when seeds are recorded).
enum class Mode { Script, Sim, Record };

// Holds a borrowed input and an owned recording. Script mode reads from the input and Record mode
// appends to the recording, so one reset prepares either.
class Replies {
public:
    void reset(FuzzInput* in) {
        // The pointer is not owned: the FuzzInput must live until the export returns, and it must
        // be set before a transport works in Script mode, which dereferences it unchecked.
        in_ = in;
        recorded_.clear();
    }
    FuzzInput* in() { return in_; }
    Bytes& recorded() { return recorded_; }

private:
    FuzzInput* in_ = nullptr;
    Bytes recorded_;
};

// The last two bytes become the CRC-16/XMODEM of those before, high byte first.
void sealWithCheck(Bytes& frame) {
    // A frame of 0 or 1 bytes has no room for a check value and stays as it is; this also keeps
    // size() - 2 from wrapping round.
    if (frame.size() < 2) return;
    const uint16_t crc = qx::sim::crc16Xmodem(frame.data(), frame.size() - 2);
    // In a frame of 10 bytes the check covers bytes 0-7. A result of 0x1234 is stored as 0x12 in
    // byte 8 and 0x34 in byte 9.
    frame[frame.size() - 2] = uint8_t(crc >> 8);
    frame[frame.size() - 1] = uint8_t(crc);
}

// USB-serial: one port; each write is answered by the next reply.
class ScriptSerial final : public qx::usbcom::SerialTransport {
public:
    // In Sim and Record mode writeComm calls through sim, so attachSim has to run before the first
    // write in those modes.
    Mode mode = Mode::Sim;
    Replies replies;
    std::shared_ptr<qx::sim::ScmdDevice> sim;

    // Only the road under test has a logger.
    int checkPort(const char*, uint8_t flags[256]) override {
        // The flags are indexed from port 1, so port 201 is flags[200]. The other entries are left
        // as the caller set them.
        if (kSerialRoad) flags[kPort - 1] = 1;
        return 0;
    }
    int openComm(int port, int, int, int, int* handle) override {
        if (!kSerialRoad || port != kPort) return -4;
        std::lock_guard lock(m_);
        // Bytes left unread by an earlier connection would otherwise be taken for the first reply
        // on this one. closeComm leaves them in place, so this is where they go.
        pending_.clear();
        *handle = port;
        return 0;
    }
    int flushComm(int, int) override {
        std::lock_guard lock(m_);
        // A scripted reply dropped here is gone: the next write takes the following reply from the
        // input, not this one again.
        pending_.clear();
        return 1;
    }
    int writeComm(int, const uint8_t* bytes, int length) override {
        // The lock is held over the whole exchange, so the length word and the bytes of a reply
        // are taken from the input together.
        std::lock_guard lock(m_);
        Bytes answer;
        if (mode == Mode::Script) {
            // The request itself is not looked at in this mode; the reply depends only on its
            // place in the input. A head of 0x0005 takes 5 bytes and recomputes the last two;
            // 0x8005 takes the same 5 bytes untouched.
            const uint16_t head = replies.in()->le16();
            answer = replies.in()->take(head & 0x7FFF);
            if (!(head & 0x8000)) sealWithCheck(answer);
        } else {
            answer = sim->receive(bytes, size_t(length));
            if (mode == Mode::Record) {
                // Playing a seed back reseals each reply unless bit 15 is set. Sealing a copy
                // shows whether that would alter the answer: if it already ends in its own check
                // value the bit stays clear, so later changes to the seed still get a matching
                // check; otherwise the bit is set to keep the bytes.
                Bytes sealed = answer;
                sealWithCheck(sealed);
                const uint16_t asIs = sealed == answer ? 0 : 0x8000;
                qx::bytes::appendLe16(replies.recorded(), uint16_t(answer.size() | asIs));
                replies.recorded().insert(replies.recorded().end(), answer.begin(), answer.end());
            }
        }
        // The answer goes behind whatever is still unread, so an export that reads too little
        // meets the rest of the old reply before the new one.
        pending_.insert(pending_.end(), answer.begin(), answer.end());
        return length;
    }
    int readComm(int, uint8_t* buffer, int length) override {
        std::lock_guard lock(m_);
        // A negative length counts as 0, and a shortage gives a short read. With 10 bytes waiting
        // and a length of 4, the call returns 4 and leaves 6; with none waiting it returns 0 at
        // once.
        const size_t n = std::min(pending_.size(), size_t(std::max(length, 0)));
        std::copy_n(pending_.begin(), n, buffer);
        pending_.erase(pending_.begin(), pending_.begin() + long(n));
        return int(n);
    }
    int closeComm(int) override { return 0; }

private:
    std::mutex m_;
    // Bytes sent by the logger and not read yet, oldest first. They form one stream with no
    // borders between replies.
    std::deque<uint8_t> pending_;
};

// Vendor USB: one device; each sent packet brings the next reply's packets.
class ScriptVendor final : public qx::usbcom::VendorTransport {
public:
    Mode mode = Mode::Sim;
    Replies replies;
    std::shared_ptr<qx::sim::VendorDevice> sim;

    // With no device counted on the USB-serial road, an enumeration there finds the logger only
    // through checkPort.
    int getConnectNum() override { return kSerialRoad ? 0 : 1; }
    int openDevice(int index) override {
        std::lock_guard lock(m_);
        if (kSerialRoad || index != 0) return -1;
        pending_.clear();
        return 0;
    }
    // Must be called whenever the recording has been emptied, since countAt_ is an offset into it
    // and would point into the old contents.
    void clearRecord() { countAt_ = SIZE_MAX; }

    int sndData(int, const uint8_t* packet, int length) override {
        std::lock_guard lock(m_);
        if (mode == Mode::Script) {
            FuzzInput& in = *replies.in();
            // Unlike the serial stream, packets not fetched before the next send are thrown away,
            // so every sent packet starts with only its own replies.
            pending_.clear();
            // The count may be as high as 65535 in a tiny input; the check for the input's end
            // stops the loop there instead of queueing thousands of empty packets.
            for (int n = in.le16(); n > 0 && !in.empty(); --n) {
                Packet p;
                const uint8_t b = in.byte();
                if (b <= 64) {
                    p.bytes = in.take(b);
                    // rcvData copies 64 bytes whatever the length says, so each packet is filled
                    // up to 64, also when the input ended before b bytes were there.
                    p.bytes.resize(64, 0);
                    p.length = b;
                } else {
                    static const int kFailures[] = {-4, -5, -2, -3};
                    // The order of the table follows b % 4: 65 gives -5, 66 gives -2, 67 gives -3
                    // and 68 gives -4.
                    p.failure = kFailures[b % 4];
                }
                pending_.push_back(p);
            }
        } else {
            sim->send(packet, size_t(length));
            // A new record opens for each sent packet, because playback reads one count per send.
            // Without it the packets of two requests would run together under one count.
            if (mode == Mode::Record) startRecord();
        }
        return length;
    }
    int rcvData(int, uint8_t* buffer, int, int* received, int phase) override {
        std::lock_guard lock(m_);
        if (mode != Mode::Script) {
            // The phase matters only to the simulated logger; scripted packets come in input order
            // in every phase.
            auto p = sim->receive(phase);
            if (mode == Mode::Record) record(p);
            // The record is written before this return, so a missing packet is part of the seed
            // and playback fails at the same place.
            if (!p) return -4;
            std::copy_n(p->begin(), std::min<size_t>(p->size(), 64), buffer);
            *received = int(std::min<size_t>(p->size(), 64));
            return 0;
        }
        // A request whose packets are used up gets -4, the same code as a scripted "no packet".
        if (pending_.empty()) return -4;
        const Packet p = pending_.front();
        pending_.pop_front();
        // A failure is used up like a packet, so a retry sees the next entry. Neither the buffer
        // nor the received length is written in this case.
        if (p.failure) return p.failure;
        std::copy_n(p.bytes.begin(), 64, buffer);
        *received = p.length;
        return 0;
    }
    int vendReq(int, int request) override {
        // Vendor requests take nothing from the input in Script mode, so they do not shift which
        // reply the next sent packet gets.
        if (mode != Mode::Script) sim->vendorRequest(request);
        return 0;
    }
    int closeDevice(int) override {
        if (mode != Mode::Script) sim->reset();
        return 0;
    }

private:
    // A failure other than 0 is the code rcvData returns, and the bytes are then empty and unused.
    // With failure 0 there are always 64 bytes, of which length are reported as received.
    struct Packet {
        Bytes bytes;
        int length = 0;
        int failure = 0;
    };
    // A record: the count (counted up as packets come), then the packets.
    void startRecord() {
        // The place of the count is kept as an offset, not as a pointer, because the vector moves
        // its storage as it grows.
        countAt_ = replies.recorded().size();
        qx::bytes::appendLe16(replies.recorded(), 0);
    }
    void record(const std::optional<Bytes>& p) {
        Bytes& r = replies.recorded();
        // A packet received before anything was sent has no record to go into, so one is opened
        // here; the second test catches an offset beyond a recording that has been emptied.
        if (countAt_ == SIZE_MAX || countAt_ >= r.size()) startRecord();
        // The count is raised in place. After packets of 64 and 10 bytes the record reads 02 00,
        // 40 and 64 bytes, 0A and 10 bytes.
        qx::bytes::putLe16(&r[countAt_], uint16_t(qx::bytes::le16(&r[countAt_]) + 1));
        if (!p) {
            // Above 64, and 0xFC % 4 is 0, so sndData turns it back into -4.
            r.push_back(0xFC);  // no packet
            return;
        }
        const size_t n = std::min<size_t>(p->size(), 64);
        r.push_back(uint8_t(n));
        r.insert(r.end(), p->begin(), p->begin() + long(n));
    }

    std::mutex m_;
    std::deque<Packet> pending_;
    // SIZE_MAX means that no record is open.
    size_t countAt_ = SIZE_MAX;
};

// Both transports are handed to the library by address and stay in place for the life of the
// process; on either road the other one just reports no logger.
ScriptSerial g_serial;
ScriptVendor g_vendor;

void setMode(Mode m) {
    g_serial.mode = m;
    g_vendor.mode = m;
}
// Only the transport of the road under test is played from or recorded, so the other's replies are
// never set up.
Replies& replies() { return kSerialRoad ? g_serial.replies : g_vendor.replies; }

// Heap buffers of exactly the size the export's contract names, so that a
// write past it is seen.
template <typename T = uint8_t>
std::vector<T> room(size_t n) {
    // The elements start as zero, which the set_history export relies on for its contents.
    return std::vector<T>(n);
}

// One entry per export or small group of exports. The call receives bytes 2 and 3 as a and b, and
// each entry decides what they mean to it.
struct Export {
    const char* name;
    bool serialRoad, vendorRoad;
    std::function<void(uint32_t serial, uint8_t a, uint8_t b)> call;
    // Used only to choose models for the seeds. A fuzz run calls a network export on whatever
    // model byte 1 picks, so the refusal on other models is exercised too.
    bool network = false;  // needs a network model
};

// The download after the count, as the download page runs it, into arrays of
// exactly the room the exports promise never to pass: what the logger's memory
// holds, whatever the logger says (the page gives a little more).
void download(uint32_t serial, uint8_t a, bool omvik) {
    uint16_t count2 = 0;
    // A logger that does not answer the count ends the download here, and the replies left over
    // stay unused.
    if (QxSorelCom_GetRecNum(serial, &count2, kTimeout) != 0) return;
    // The room follows from the serial alone. Sizing it by count2 would let the logger's own claim
    // hide a write past what its memory can hold.
    const size_t capacity = readingCapacity(serial);
    auto ch1 = room<uint16_t>(capacity), ch2 = room<uint16_t>(capacity);
    // Bit 7 asks for 0; otherwise the low seven bits give the amount. For a = 0x7F that is 127 on
    // the USB-serial road and 508 on the vendor road.
    const int wanted = a & 0x80 ? 0 : int(a) * (omvik ? 1 : 4);
    if (omvik) {
        auto header = room(128);
        QxSorelCom_GetRecData_Omvik(serial, ch1.data(), ch2.data(), header.data(), wanted, kTimeout);
    } else {
        auto header = room(64);
        QxSorelCom_GetRecData(serial, ch1.data(), ch2.data(), header.data(), wanted, kTimeout);
    }
}

const std::vector<Export>& exports() {
    // Byte 0 counts through this list after the other road's entries are left out. An entry put in
    // the middle shifts all later ones, and the stored seeds then run other exports.
    static const std::vector<Export> list = {
        {"enumerate", true, true,
         [](uint32_t, uint8_t, uint8_t) {
             // The only entry that ignores the serial: the loggers come from the replies. A count
             // of 0 or below skips the loop.
             const int n = QxSorelCom_IsConnect();
             for (int i = 0; i < n; ++i) {
                 uint32_t serial = 0;
                 uint16_t code = 0;
                 auto devName = room<char>(kSerialRoad ? 26 : 16), groupName = room<char>(16);
                 QxSorelCom_GetConctMachInfo(i, &serial, &code, devName.data(), groupName.data(), kTimeout);
             }
         }},
        {"download_omvik", true, false, [](uint32_t s, uint8_t a, uint8_t) { download(s, a, true); }},
        {"download", false, true, [](uint32_t s, uint8_t a, uint8_t) { download(s, a, false); }},
        {"rec_num", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t n;
             QxSorelCom_GetRecNum(s, &n, kTimeout);
         }},
        {"rec_tbl", false, true,
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t interval, cal1, cal2, cal3, cal4, secLow, secHigh, v62;
             uint8_t a, b, mode, start, c;
             uint32_t v44;
             auto startTime = room(8);
             QxSorelCom_GetRecTbl(s, &interval, startTime.data(), &a, &b, &mode, &start, &v44, &c, &cal1, &cal2,
                                  &cal3, &cal4, &secLow, &secHigh, &v62, kTimeout);
         }},
        {"rec_tbl_velkor", false, true,
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t interval, cal1, cal2, cal3, cal4, secLow, secHigh, v62;
             uint8_t a, b, mode, start, c, s1, s2;
             uint32_t v44;
             auto startTime = room(8);
             QxSorelCom_GetRecTbl_Velkor(s, &interval, startTime.data(), &a, &b, &mode, &start, &v44, &c, &cal1,
                                         &cal2, &cal3, &cal4, &s1, &s2, &secLow, &secHigh, &v62, kTimeout);
         }},
        {"rec_tbl2", false, true,
         [](uint32_t s, uint8_t, uint8_t) {
             auto t = room(64);
             QxSorelCom_GetRecTbl2(s, t.data(), kTimeout);
         }},
        {"rec_tbl_byte", false, true,
         [](uint32_t s, uint8_t a, uint8_t) {
             uint8_t v;
             // Keeps the offset within 0-63, the size of the table that rec_tbl2 reads whole.
             QxSorelCom_GetRecTblByte(s, a % 64, &v, kTimeout);
         }},
        {"rec_tbl_omvik", true, false,
         [](uint32_t s, uint8_t a, uint8_t) {
             auto t = room(128);
             QxSorelCom_GetRecTbl_Omvik(s, t.data(), a & 1, kTimeout);
         }},
        {"rec_start_stop", true, true,
         [](uint32_t s, uint8_t a, uint8_t) {
             if (a & 1) QxSorelCom_StartRec(s, kTimeout);
             else QxSorelCom_RecStop(s, kTimeout);
         }},
        {"set_rec_tbl", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             if (kSerialRoad) QxSorelCom_SetRecTblRecStart_Omvik(s, 60, 0, 0, 1, 0, 1, 0, 13, 208, kTimeout);
             else QxSorelCom_SetRecTblRecStart(s, 60, 0, 0, 0, 0, 0, 1, 0, 0, 1000, 0, 1000, 0, kTimeout);
         }},
        {"current", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t c1, c2;
             uint8_t state;
             if (kSerialRoad) QxSorelCom_GetCurrent_Omvik(s, &c1, &c2, &state, kTimeout);
             else QxSorelCom_GetCurrent(s, &c1, &c2, kTimeout);
         }},
        {"mac_code", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t c;
             QxSorelCom_GetMacCode(s, &c, kTimeout);
         }},
        {"battery", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t l, sec;
             QxSorelCom_GetBattery(s, &l, &sec, kTimeout);
         }},
        {"rom_revision", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t r1, r2, r3;
             // Both exports run one after the other whatever the first returns, so the second
             // works on the replies the first left.
             QxSorelCom_GetRomRevision_Omvik(s, &r1, &r2, &r3, kTimeout);
             auto rev = room(4);
             QxSorelCom_GetRomRevision(s, rev.data(), kTimeout);
         }},
        {"limit", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t u1, l1, j1, u2, l2, j2;
             uint8_t bits, wb, wu, v2, v1, v0;
             if (kSerialRoad)
                 QxSorelCom_GetLimit_Omvik(s, &u1, &l1, &j1, &u2, &l2, &j2, &bits, &wb, &wu, &v2, &v1, &v0, kTimeout);
             else QxSorelCom_GetLimit(s, &u1, &l1, &j1, &u2, &l2, &j2, &bits, kTimeout);
         }},
        {"calibration", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t c1, c2, c3, c4;
             QxSorelCom_GetCalibration(s, &c1, &c2, &c3, &c4, kTimeout);
         }},
        {"max_min_timer", true, true,
         [](uint32_t s, uint8_t a, uint8_t) {
             int e, h, m, sec;
             QxSorelCom_GetMaxMinClearTimer(s, a % 4, &e, &h, &m, &sec, kTimeout);
         }},
        {"name", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             auto dev = room<char>(kSerialRoad ? 26 : 16), group = room<char>(16), c1 = room<char>(16),
                  c2 = room<char>(16);
             QxSorelCom_GetName(s, dev.data(), group.data(), c1.data(), c2.data(), kTimeout);
         }},
        {"set_name", true, true,
         [](uint32_t s, uint8_t, uint8_t) { QxSorelCom_SetName(s, "Unit 1", "Group", "Ch1", "Ch2", kTimeout); }},
        {"history", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             auto h = room(80);
             QxSorelCom_GetHistory(s, h.data(), kTimeout);
         }},
        {"set_history", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             auto h = room(80);
             QxSorelCom_SetHistory(s, h.data(), kTimeout);
         }},
        {"time_info", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             int d, dl, dv;
             QxSorelCom_GetTimeInfo(s, &d, &dl, &dv, kTimeout);
         }},
        {"date_time", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             uint8_t y, mo, d, h, mi, sec;
             QxSorelCom_GetDateTime_Omvik(s, &y, &mo, &d, &h, &mi, &sec, kTimeout);
         }},
        {"set_date_time", true, true,
         [](uint32_t s, uint8_t, uint8_t) { QxSorelCom_SetDateTime(s, 24, 1, 2, 3, 4, 5, kTimeout); }},
        {"regi_code", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             uint32_t c;
             QxSorelCom_GetRegiCode(s, &c, kTimeout);
         }},
        {"mac_addr", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             auto m = room(6);
             QxSorelCom_GetMacAddr(s, m.data(), kTimeout);
         }},
        {"log", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             // The log's size differs by road, and a single larger buffer would hide an overrun on
             // the vendor road.
             auto l = room(kSerialRoad ? 2040 : 768);
             QxSorelCom_GetLog(s, l.data(), kTimeout);
         }},
        {"battery_alarm", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             int on;
             QxSorelCom_GetBatteryAlarm(s, &on, kTimeout);
         }},
        {"ble_settings", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             int on, lock;
             auto settings = room(4);
             QxSorelCom_GetBleSettings(s, &on, settings.data(), kTimeout);
             QxSorelCom_GetBlePassLock(s, &lock, kTimeout);
         }},
        {"sntp", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             int on;
             auto a = room<char>(64);
             QxSorelCom_GetSntpInfo(s, &on, a.data(), kTimeout);
         },
         true},
        {"init_settings", true, true, [](uint32_t s, uint8_t, uint8_t) { QxSorelCom_InitDevSettings(s, kTimeout); }},
        {"auto_transmit", true, true,
         [](uint32_t s, uint8_t a, uint8_t) {
             int r, sch, in, t[8];
             uint16_t p1, p2, p3, p4;
             if (a & 1) QxSorelCom_GetAutoTransmitTime_Liskar(s, &r, &in, &p1, &p2, &p3, &p4, kTimeout);
             else QxSorelCom_GetAutoTransmitTime(s, &r, &sch, &in, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6],
                                                 &t[7], kTimeout);
         },
         true},
        {"auto_send_address", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             uint16_t port, num;
             if (kSerialRoad) {
                 auto a = room<char>(124);
                 QxSorelCom_GetAutoSendAddress_Omvik(s, a.data(), &port, &num, kTimeout);
             } else {
                 auto a = room<char>(126);
                 QxSorelCom_GetAutoSendAddress(s, a.data(), &port, kTimeout);
             }
         },
         true},
        {"wireless_lan", true, true,
         [](uint32_t s, uint8_t a, uint8_t) {
             int en, ch, sec, pwl, dhcp, proxy;
             auto ssid = room<char>(65), ip = room<char>(65), sub = room<char>(65), gw = room<char>(65),
                  d1 = room<char>(65), d2 = room<char>(65);
             QxSorelCom_GetWirelessLan(s, a % 4, &en, ssid.data(), &ch, &sec, &pwl, &dhcp, ip.data(), sub.data(),
                                       gw.data(), d1.data(), d2.data(), &proxy, kTimeout);
         },
         true},
        {"wl_password", true, true,
         [](uint32_t s, uint8_t a, uint8_t) {
             auto user = room<char>(32), pw = room<char>(64);
             // Bit 4 chooses the export and the low two bits the set, so they vary independently:
             // 0x11 reads user and password of set 1. The seeds use 0x80 and 0x81 and so record
             // the plain variant only.
             if (a & 0x10) QxSorelCom_GetWlPassword_EP(s, a % 4, user.data(), pw.data(), kTimeout);
             else QxSorelCom_GetWlPassword(s, a % 4, pw.data(), kTimeout);
         },
         true},
        {"wired_lan", true, true,
         [](uint32_t s, uint8_t, uint8_t) {
             int dhcp, proxy;
             auto ip = room<char>(65), sub = room<char>(65), gw = room<char>(65), d1 = room<char>(65),
                  d2 = room<char>(65);
             QxSorelCom_GetpimraLanSettings(s, &dhcp, ip.data(), sub.data(), gw.data(), d1.data(), d2.data(), &proxy,
                                            kTimeout);
         },
         true},
        {"proxy", true, true,
         [](uint32_t s, uint8_t a, uint8_t) {
             uint16_t port;
             auto addr = room<char>(126);
             QxSorelCom_GetProxy(s, a % 4, addr.data(), &port, kTimeout);
         },
         true},
        {"ap_info", true, true,
         [](uint32_t s, uint8_t a, uint8_t b) {
             // The size runs from 1 to 4096, so results must also be cut for very small buffers.
             // The seeds' a = 0x80 and b = 11 give 2944 + 1 = 2945.
             const int size = (a | b << 8) % 4096 + 1;
             auto r = room<char>(size_t(size));
             QxSorelCom_StartApScan(s, kTimeout);
             QxSorelCom_GetAPInfo(s, r.data(), size, kTimeout);
         },
         true},
        {"cert_table", true, true,
         [](uint32_t s, uint8_t a, uint8_t b) {
             uint8_t installed;
             if (a & 1) {
                 auto e = room(128);
                 // Here b is the certificate number, which is why the seeds pass 11; the other
                 // variant takes no number.
                 QxSorelCom_GetCertTable_EP(s, uint16_t(b), e.data(), kTimeout);
             } else {
                 auto e = room(64);
                 QxSorelCom_GetCertTable(s, e.data(), &installed, kTimeout);
             }
         },
         true},
        {"set_certificate", true, true,
         [](uint32_t s, uint8_t a, uint8_t) {
             // The length runs from 1 to 4081 bytes in steps of 16, and a = 0x80 gives 2049. It is
             // always one past a multiple of 16, so a transfer in blocks of 16 or more bytes ends
             // in a partial block.
             const Bytes cert(size_t(a) * 16 + 1, 0x30);
             auto entry = room(128);
             QxSorelCom_SetCertificate_EP(s, 11, cert.data(), int(cert.size()), entry.data(), kTimeout);
         },
         true},
        {"ap_test", true, true,
         [](uint32_t s, uint8_t a, uint8_t) {
             int idx;
             uint32_t value;
             uint8_t status, detail;
             QxSorelCom_StartApTest(s, a % 4, kTimeout);
             QxSorelCom_GetApResult(s, &idx, &value, &status, &detail, kTimeout);
         },
         true},
    };
    return list;
}

const std::vector<const Export*>& roadExports() {
    // Built once, and the pointers stay valid because the list they point into is static and
    // const.
    static const std::vector<const Export*> list = [] {
        std::vector<const Export*> l;
        for (const Export& e : exports())
            if (kSerialRoad ? e.serialRoad : e.vendorRoad) l.push_back(&e);
        return l;
    }();
    return list;
}

// A simulated logger of the model, attached to the road's transport.
void attachSim(uint32_t serial) {
    qx::sim::LoggerConfig c;
    c.serial = serial;
    // The Japanese device name puts multi-byte characters into the recorded replies that carry it,
    // which plain ASCII names would not.
    c.names = {"冷蔵庫 1", "Group A", "Ch 1", "Ch 2"};
    // A new model each time, so a setting or a stopped recording from an earlier export does not
    // show in the next seed.
    auto model = std::make_shared<qx::sim::LoggerModel>(c);
    model->device().setReadings(qx::sim::makeReadings(300, qx::sim::ReadingPattern::Ramp));
    if (kSerialRoad) g_serial.sim = std::make_shared<qx::sim::ScmdDevice>(model);
    else g_vendor.sim = std::make_shared<qx::sim::VendorDevice>(model);
}

// The logger in the connection table, as an enumeration leaves it.
void identify(uint32_t serial) {
    // Clearing first leaves exactly one logger in the table, whatever the last run registered.
    qx::usbcom::sessions().clear();
    if (kSerialRoad) qx::usbcom::sessions().registerSerial(serial, 0, kPort);
    else qx::usbcom::sessions().registerVendor(serial, 0);
}

void run(const Export& e, uint32_t serial, uint8_t a, uint8_t b) {
    identify(serial);
    e.call(serial, a, b);
}

// Expects the transports and the virtual clock to be installed already, since it runs the real
// exports. An existing folder is used as it is, and files of the same name are overwritten.
void writeSeeds(const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    int written = 0;
    for (size_t i = 0; i < roadExports().size(); ++i) {
        const Export& e = *roadExports()[i];
        for (size_t m = 0; m < std::size(kModels); ++m) {
            // Every export on the road's first model, the network exports on
            // a network model too.
            const int code = kModels[m];
            // Export by export this gives models 29 and, for network exports, 86 on the USB-serial
            // road; 9 and 12 on the vendor road.
            if (m != 0 && ((code != 86 && code != 12) || !e.network)) continue;
            const uint32_t serial = serialOf(code);
            // Kept across the two argument variants of one export and model, so that an export
            // that ignores a gives one seed, not two with the same replies.
            Bytes previous;
            // Both variants of the arguments; set number 1, certificate 11.
            for (uint8_t a : {uint8_t(0x80), uint8_t(0x81)}) {
                attachSim(serial);
                setMode(Mode::Record);
                // Record mode reads nothing from it; the reset is there to empty the recording.
                FuzzInput none(nullptr, 0);
                replies().reset(&none);
                g_vendor.clearRecord();
                qx::usbcom::sessions().clear();
                if (std::string(e.name) == "enumerate") e.call(serial, a, 11);
                else run(e, serial, a, 11);
                const Bytes& recorded = replies().recorded();
                // An export refused before it sent anything leaves no replies and so no seed.
                if (recorded.empty() || recorded == previous) continue;
                previous = recorded;
                // The same four bytes that the fuzz entry reads first. Both indexes lie inside
                // their lists, so the modulo there leaves them as they are.
                Bytes seed = {uint8_t(i), uint8_t(m), a, 11};
                seed.insert(seed.end(), recorded.begin(), recorded.end());
                char suffix[8];
                std::snprintf(suffix, sizeof suffix, "_%02x", a);
                // For example battery_29_80 for the battery export on model 29 with a = 0x80.
                const std::string path = folder + "/" + e.name + "_" + std::to_string(code) + suffix;
                // A file that cannot be opened is passed over and not counted, so the number
                // printed at the end shows how many were written.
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

// The order matters: the runtime folder, the clock and the transports must be in place before
// writeSeeds or the first input calls an export.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Named events and locks of the library in a runtime folder of this process.
    const std::string runtime = qx::fuzz::privateFolder() + "/runtime";
    ::mkdir(runtime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Static because the library keeps using it through the pointers set below after this function
    // has returned.
    static qx::time::FakeClock fakeTime;
    qx::time::setClock(&fakeTime);
    qx::time::setSleeper(&fakeTime);
    qx::usbcom::setSerialTransport(&g_serial);
    qx::usbcom::setVendorTransport(&g_vendor);
    if (const char* folder = std::getenv("QX_FUZZ_WRITE_SEEDS")) {
        writeSeeds(folder);
        // Ends the process here so that the fuzzer does not start on a run meant only to write
        // seeds.
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const Export& e = *roadExports()[in.byte() % roadExports().size()];
    const int code = kModels[in.byte() % std::size(kModels)];
    // The declarations are evaluated from left to right, so a is byte 2 and b is byte 3, as in the
    // seeds.
    const uint8_t a = in.byte(), b = in.byte();
    const uint32_t serial = serialOf(code);
    setMode(Mode::Script);
    // From here on the transports take their replies from the same reader, which now stands just
    // behind the four header bytes.
    replies().reset(&in);
    // A logger left from the previous input would make the result depend on the order of inputs,
    // and a finding could not be repeated from its input alone.
    qx::usbcom::sessions().clear();
    // The enumeration starts with an empty table because filling it from the replies is what it
    // does; the other exports need the logger entered by identify first.
    if (std::string(e.name) == "enumerate") e.call(serial, a, b);
    else run(e, serial, a, b);
    return 0;
}
