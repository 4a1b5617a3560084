/*
 * Fills a device's command table with lambdas that turn request bytes into calls on two shared
 * objects and pack the results into replies. The model carries the recording flag, the write
 * permission, the names and the settings memory; the state carries the readings, table, history
 * and clock. The lambdas hold shared pointers to these and none to the device, so they stay valid
 * when copied out of it. The standard handlers have to be installed first, because the one for
 * 0x50 is fetched and wrapped.
 */
#include "sim/vendor/device_handlers.h"

#include <algorithm>
#include <string>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "platform/text/text.h"

namespace qx::sim {
namespace {

using qx::bytes::putLe16;

constexpr uint8_t kRecording = 0x09;
constexpr uint8_t kRefused = 0x0F;
constexpr uint8_t kNak = 0x15;
constexpr uint32_t kLogAddress = 0x0C00;
constexpr size_t kLogBytes = 768;
constexpr size_t kSecondPacket = usb::kValueBytes;  // where the second packet starts in params

// A 16-byte name field (UTF-8, or CP932 for the other models) as UTF-8.
std::string nameText(const uint8_t* p, bool utf8) {
    const uint8_t* end = std::find(p, p + 16, uint8_t(0));
    std::string raw(p, end);
    return utf8 ? raw : qx::text::convert(raw, "CP932", "UTF-8");
}

// A request whose following count is above 1 is still joined after one extra packet, so the count
// is tested as well as the length: 52 parameter bytes plus 64 make 116.
bool twoPacket(const usb::Request& rq) { return rq.following == 1 && rq.params.size() >= kSecondPacket + 64; }

VendorReply withValues(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
    VendorReply r;
    for (auto [at, v] : bytes) r.values[at] = v;
    return r;
}

}  // namespace

void installVendorDeviceHandlers(VendorDevice& device, std::shared_ptr<DeviceState> st) {
    auto model = device.modelPtr();

    // The operation log the logger keeps in its settings memory.
    std::vector<uint8_t> log(kLogBytes);
    // Byte 1 is 0xC0 ^ 5 = 0xC5; at byte 52 the product 260 no longer fits a byte and the result
    // is cut to 0xC4. The pattern repeats after 256 bytes, so the 768 bytes hold it three times.
    for (size_t i = 0; i < log.size(); ++i) log[i] = uint8_t(0xC0 ^ (i * 5));
    model->writeMemory(kLogAddress, log.data(), log.size());

    // The write permission is refused while the logger records.
    device.setHandler(0x50, [model, grant = device.handler(0x50)](const usb::Request& rq) {
        if (model->recording()) return VendorReply::withStatus(kRecording);
        return grant(rq);
    });

    // ---- recording control ----
    auto start = [model, st](const usb::Request& rq) {
        // Tested before any change, so a second start leaves the reserved time and the state of
        // the running recording alone.
        if (model->recording()) return VendorReply::withStatus(kRecording);
        if (rq.command == 0x31) st->setReservedStart(qx::bytes::le32(rq.params.data()));
        st->startRecording();
        // The first reading: now, or at the reserved start.
        st->setRecordingStartedAt(rq.command == 0x31 ? int64_t(st->reservedStart()) : qx::time::clock().wallSeconds());
        // Both commands set the flag at once: 0x31 does not wait for its reserved time, it only
        // stamps that time as the start.
        model->setRecording(true);
        return VendorReply{};
    };
    device.setHandler(0x30, start);
    device.setHandler(0x31, start);
    device.setHandler(0x32, [model](const usb::Request&) {
        model->setRecording(false);
        return VendorReply{};
    });
    // The count in 16-bit values, two per reading.
    device.setHandler(0x34, [st](const usb::Request&) {
        VendorReply r;
        // Capped rather than wrapped: 10 readings give 20, while 40000 would need 80000 and report
        // 65535.
        putLe16(r.values.data(), uint16_t(std::min<size_t>(2 * st->readings().size(), 0xFFFF)));
        return r;
    });
    // Recording table writes (0x3D also starts): the permission first, the
    // table in the second packet.
    auto tableWrite = [model, st](const usb::Request& rq) {
        // A malformed write is turned away before takePermission is called, so it gets 0x15
        // whether or not the permission was given.
        if (!twoPacket(rq)) return VendorReply::withStatus(kNak);
        if (!model->takePermission()) return VendorReply::withStatus(kRefused);
        std::array<uint8_t, DeviceState::kTableSize> t{};
        std::copy_n(rq.params.begin() + long(kSecondPacket), 64, t.begin());
        st->setTable(t);
        if (rq.command == 0x3D) {
            st->startRecording();
            model->setRecording(true);
        }
        return VendorReply{};
    };
    device.setHandler(0x3D, tableWrite);
    device.setHandler(0x54, tableWrite);
    device.setHandler(0x55, [st](const usb::Request&) {
        auto t = st->table();
        VendorReply r;
        // The count is set by hand to match the one packet in data; answer copies it into the
        // response and does not derive it.
        r.following = 1;
        r.data.emplace_back(t.begin(), t.end());
        return r;
    });
    // One table byte: [12] address, [14] value; the permission first.
    device.setHandler(0x52, [model, st](const usb::Request& rq) {
        if (!model->takePermission()) return VendorReply::withStatus(kRefused);
        st->setTableByte(rq.params[0], rq.params[2]);
        return VendorReply{};
    });
    device.setHandler(0x53, [st](const usb::Request& rq) {
        auto t = st->table();
        if (rq.params[0] >= t.size()) return VendorReply::withStatus(kRefused);
        return withValues({{0, t[rq.params[0]]}});
    });

    // The download: the header packet, then the data in 64-byte packets; [12..13]
    // the bytes asked for (0: all), which are the newest readings. [4..5] counts
    // the packets, [8..9] their bytes.
    device.setHandler(0x41, [st](const usb::Request& rq) {
        auto readings = st->readings();
        size_t count = std::min(readings.size(), DeviceState::kVendorMaxReadings);
        size_t wanted = qx::bytes::le16(rq.params.data());
        // Each reading takes 4 bytes. With 100 readings within the limit and 40 bytes asked for,
        // count becomes 10, first becomes 90, and readings 90 to 99 are sent in that order. Asking
        // for 1 to 3 bytes gives a count of 0 and the header alone.
        if (wanted) count = std::min(count, wanted / 4);
        const size_t first = readings.size() - count;
        std::vector<uint8_t> data(count * 4);
        for (size_t i = 0; i < count; ++i) {
            putLe16(&data[4 * i], readings[first + i].first);
            putLe16(&data[4 * i + 2], readings[first + i].second);
        }
        auto header = st->vendorDownloadHeader(count);
        VendorReply r;
        r.data.emplace_back(header.begin(), header.end());
        for (size_t at = 0; at < data.size(); at += 64) {
            std::vector<uint8_t> p(64, 0);
            std::copy(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + 64)), p.begin());
            r.data.push_back(std::move(p));
        }
        r.following = uint16_t(r.data.size());
        // The header counts in both totals, but the zero padding does not: 40 data bytes fill one
        // packet, so following is 2 and byteCount is 64 + 40 = 104.
        r.byteCount = uint16_t(64 + data.size());
        return r;
    });

    // ---- measurement, calibration, display ----
    device.setHandler(0x33, [st](const usb::Request&) {
        auto c = st->takeCurrent();
        VendorReply r;
        putLe16(&r.values[0], c.ch1);
        putLe16(&r.values[2], c.ch2);
        return r;
    });
    device.setHandler(0x37, [st](const usb::Request& rq) {
        st->setUnit(rq.params[0]);
        return VendorReply{};
    });
    device.setHandler(0x38, [st](const usb::Request& rq) {
        st->setDisplay(rq.params[0]);
        return VendorReply{};
    });
    device.setHandler(0x39, [st](const usb::Request&) {
        auto b = st->battery();
        VendorReply r;
        putLe16(&r.values[0], b.level);
        r.values[2] = b.second;
        return r;
    });
    device.setHandler(0x72, [st](const usb::Request&) { return withValues({{0, st->romRevision()}}); });

    // ---- identity, clock, Bluetooth, factory settings ----
    device.setHandler(0x56, [model](const usb::Request& rq) {
        if (!twoPacket(rq)) return VendorReply::withStatus(kNak);
        const uint8_t* p = rq.params.data() + kSecondPacket;
        // All four names are handed over in UTF-8, whichever encoding the model uses in its
        // packets; 0x57 encodes them again on the way out.
        bool utf8 = model->info().utf8Names;
        model->setNames({nameText(p, utf8), nameText(p + 16, utf8), nameText(p + 32, utf8), nameText(p + 48, utf8)});
        return VendorReply{};
    });
    // History: bytes 0-39 in the response values, 40-79 in a data packet.
    device.setHandler(0x60, [st](const usb::Request&) {
        auto h = st->history();
        VendorReply r;
        std::copy_n(h.begin(), 40, r.values.begin());
        r.following = 1;
        std::vector<uint8_t> rest(64, 0);
        std::copy_n(h.begin() + 40, 40, rest.begin());
        r.data.push_back(std::move(rest));
        return r;
    });
    device.setHandler(0x61, [st](const usb::Request& rq) {
        if (!twoPacket(rq)) return VendorReply::withStatus(kNak);
        if (st->sensorDetached()) return VendorReply::withStatus(kRefused);
        std::array<uint8_t, DeviceState::kHistorySize> h{};
        std::copy_n(rq.params.begin(), 40, h.begin());
        // History byte 45 sits at parameter 57 here and at byte 5 of the data packet in the 0x60
        // reply. Parameters 40 to 51 are skipped.
        std::copy_n(rq.params.begin() + long(kSecondPacket), 40, h.begin() + 40);
        st->setHistory(h);
        return VendorReply{};
    });
    device.setHandler(0x6F, [st](const usb::Request& rq) {
        std::array<uint8_t, 6> c{};
        std::copy_n(rq.params.begin(), 6, c.begin());
        st->setClock(c);
        return VendorReply{};
    });
    device.setHandler(0x6E, [st](const usb::Request&) {
        auto m = st->macAddress();
        VendorReply r;
        std::copy(m.begin(), m.end(), r.values.begin());
        return r;
    });
    device.setHandler(0x3A, [st](const usb::Request& rq) {
        st->setBleEnabled(rq.params[0] != 0);
        return VendorReply{};
    });
    device.setHandler(0x3B, [st](const usb::Request&) {
        auto s = st->bleSettings();
        VendorReply r;
        r.values[0] = st->bleEnabled() ? 1 : 0;
        // Values 1 to 3 stay zero. The settings start at 4, so they may take at most
        // usb::kValueBytes - 4 bytes before the copy runs past the array.
        std::copy(s.begin(), s.end(), r.values.begin() + 4);
        return r;
    });
    // The factory reset runs as 0x70, 0xC4, 0x71 in one opening.
    device.setHandler(0x70, [](const usb::Request&) { return VendorReply{}; });
    // The reset itself happens here; 0x70 and 0x71 only acknowledge. The recording flag lives in
    // the model, apart from the state, so it is cleared separately.
    device.setHandler(0xC4, [model, st](const usb::Request&) {
        st->factoryReset();
        model->setRecording(false);
        return VendorReply{};
    });
    device.setHandler(0x71, [](const usb::Request&) { return VendorReply{}; });
}

}  // namespace qx::sim
