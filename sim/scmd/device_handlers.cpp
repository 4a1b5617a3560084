/*
 * Registers the command handlers that check a request, act on the shared device state and logger
 * model, and answer with a status and data. The recording flag belongs to the model while the
 * readings belong to the state, so a command that starts a recording updates both. Most handlers
 * test the form of the request first and change nothing before every test has passed. A download
 * takes two commands: 0x40 begins it with a number of readings, then 0x41 fetches block after
 * block. Registration replaces an earlier handler of the same command, except that 0x56 keeps the
 * earlier one for reading.
 */
#include "sim/scmd/device_handlers.h"

#include <algorithm>
#include <string>

#include "platform/bytes/bytes.h"
#include "platform/text/text.h"

namespace qx::sim {
namespace {

using qx::bytes::putLe16;

ScmdReply nak() { return ScmdReply::withStatus(scmd::kNak); }
ScmdReply whileRecording() { return ScmdReply::withStatus(scmd::kRecording); }

// A UTF-8 name field up to its first zero byte.
std::string fieldText(const std::vector<uint8_t>& d, size_t at, size_t width) {
    // There is no bounds check here: the caller must make sure that at + width lies within d. A
    // field without a zero byte gives its full width.
    auto begin = d.begin() + long(at);
    auto end = std::find(begin, begin + long(width), uint8_t(0));
    return std::string(begin, end);
}

}  // namespace

void installDeviceHandlers(ScmdDevice& device, std::shared_ptr<DeviceState> state) {
    // The handlers hold shared pointers, so the model and the state outlive any copy of a handler
    // taken out of the device.
    auto model = device.modelPtr();
    auto st = state;

    // ---- recording control ----
    device.setHandler(0x30, [model, st](const ScmdRequest&) {
        // Tested before anything changes, so a second start leaves the running recording alone.
        if (model->recording()) return whileRecording();
        st->startRecording();
        model->setRecording(true);
        return ScmdReply::ack();
    });
    device.setHandler(0x31, [model, st](const ScmdRequest& rq) {
        // The length test protects the four-byte read below. It comes first, so a short request
        // gets a NAK even during a recording.
        if (rq.data.size() < 4) return nak();
        if (model->recording()) return whileRecording();
        st->setReservedStart(qx::bytes::le32(rq.data.data()));
        st->startRecording();
        model->setRecording(true);
        return ScmdReply::ack();
    });
    device.setHandler(0x32, [model](const ScmdRequest&) {
        // Stopping is acknowledged even when nothing is being recorded, and the readings are not
        // touched here.
        model->setRecording(false);
        return ScmdReply::ack();
    });
    // The number of readings (u32; the hosts double it into 16-bit values),
    // then four bytes the hosts do not read: 8 data bytes.
    device.setHandler(0x34, [st](const ScmdRequest&) {
        std::vector<uint8_t> d(8, 0);
        qx::bytes::putLe32(d.data(), uint32_t(st->readings().size()));
        return ScmdReply::ack(std::move(d));
    });
    // The 64-byte recording header starts a recording.
    device.setHandler(0x3D, [model, st](const ScmdRequest& rq) {
        // The exact size matters: the copy below fills the fixed array and would run past it with
        // longer data.
        if (rq.sub != 0 || rq.data.size() != DeviceState::kTableSize) return nak();
        if (model->recording()) return whileRecording();
        std::array<uint8_t, DeviceState::kTableSize> h{};
        std::copy(rq.data.begin(), rq.data.end(), h.begin());
        st->setRecordingHeader(h);
        st->startRecording();
        model->setRecording(true);
        return ScmdReply::ack();
    });
    // Recorded-data header; data [0..1] the readings asked for (0: all), which
    // are the newest.
    device.setHandler(0x40, [model, st](const ScmdRequest& rq) {
        if (rq.sub != 0) return nak();
        size_t held = st->readings().size();
        // A request with fewer than two data bytes counts as 0, that is, all readings.
        size_t wanted = rq.data.size() >= 2 ? qx::bytes::le16(rq.data.data()) : 0;
        // With 500 readings held, asking for 100 gives 100, while asking for 800 or for 0 gives
        // 500.
        size_t count = wanted ? std::min(wanted, held) : held;
        // The same count goes to the download and to the header, so the header describes what the
        // blocks will deliver.
        st->beginBlockDownload(count);
        auto h = st->serialDownloadHeader(count);
        h[2] = model->recording() ? 2 : 0;  // the recording state: stopped or recording
        return ScmdReply::ack({h.begin(), h.end()});
    });
    // The next 1024-byte block; sub 0x1F asks for the last one again.
    device.setHandler(0x41, [st](const ScmdRequest& rq) {
        if (rq.sub != 0x00 && rq.sub != 0x1F) return nak();
        return ScmdReply::ack(st->nextBlock(rq.sub == 0x1F));
    });
    device.setHandler(0x55, [st](const ScmdRequest&) {
        auto b = st->serialSettingsBlock();
        return ScmdReply::ack({b.begin(), b.end()});
    });

    // ---- measurement, limits, calibration, display ----
    device.setHandler(0x33, [st](const ScmdRequest&) {
        // Taken once, so both channels and the state byte come from the same measurement. The
        // bytes between them, [4..13], stay zero.
        auto c = st->takeCurrent();
        std::vector<uint8_t> d(15, 0);
        putLe16(&d[0], c.ch1);
        putLe16(&d[2], c.ch2);
        d[14] = c.state;
        return ScmdReply::ack(std::move(d));
    });
    device.setHandler(0x36, [st](const ScmdRequest& rq) {
        // Sub 0 reads the limits, sub 1 replaces them with exactly 18 bytes, and sub 2 clears the
        // warning.
        switch (rq.sub) {
        case 0: return ScmdReply::ack(st->warnings());
        case 1:
            if (rq.data.size() != 18) return nak();
            st->setWarnings(rq.data);
            return ScmdReply::ack();
        case 2: st->clearWarning(); return ScmdReply::ack();
        default: return nak();
        }
    });
    device.setHandler(0x37, [st](const ScmdRequest& rq) {
        // The sub-command is itself the setting here, as in 0x38 below; data bytes are ignored.
        st->setUnit(rq.sub);
        return ScmdReply::ack();
    });
    device.setHandler(0x38, [st](const ScmdRequest& rq) {
        st->setDisplay(rq.sub);
        return ScmdReply::ack();
    });
    // Battery: [0] state bits, [3..4] level x 10; 9 data bytes.
    device.setHandler(0x39, [st](const ScmdRequest&) {
        auto b = st->battery();
        std::vector<uint8_t> d(9, 0);
        // Bit 3 is set in every reply and the low three bits come from the battery: a second of 2
        // gives 0x0A.
        d[0] = uint8_t(0x08 | (b.second & 7));
        // A level of 3 goes out as 37, which a whole-number division by 10 turns back into 3.
        putLe16(&d[3], uint16_t(b.level * 10 + 7));
        return ScmdReply::ack(std::move(d));
    });
    // Calibration: u32 time stamp and four words.
    device.setHandler(0x52, [model, st](const ScmdRequest& rq) {
        if (rq.sub != 0 || rq.data.size() != 12) return nak();
        // The order decides the answer: a malformed request gets a NAK even while recording, and a
        // recording logger reports that before a detached sensor is looked at.
        if (model->recording()) return whileRecording();
        if (st->sensorDetached()) return nak();
        std::array<uint8_t, 12> c{};
        std::copy(rq.data.begin(), rq.data.end(), c.begin());
        st->setSerialCalibration(c);
        return ScmdReply::ack();
    });
    device.setHandler(0x53, [st](const ScmdRequest&) {
        auto c = st->serialCalibration();
        return ScmdReply::ack({c.begin(), c.end()});
    });
    device.setHandler(0x2C, [st](const ScmdRequest& rq) {
        if (rq.sub > 1) return nak();
        st->setButtonLock(rq.sub);
        return ScmdReply::ack();
    });
    device.setHandler(0x2D, [st](const ScmdRequest& rq) {
        // Sub 2 is the one form taken; the others get a NAK and leave the maximum and minimum as
        // they are.
        if (rq.sub != 2) return nak();
        st->clearMaxMin();
        return ScmdReply::ack();
    });
    // Timers: sub 0 reads both records, sub 1 or 2 writes one.
    device.setHandler(0x2E, [st](const ScmdRequest& rq) {
        if (rq.sub == 0) {
            auto t = st->maxMinTimers();
            return ScmdReply::ack({t.begin(), t.end()});
        }
        // The setter receives a bare pointer without a length, so the six bytes must be assured
        // here.
        if (rq.data.size() != 6) return nak();
        st->setMaxMinTimer(rq.sub, rq.data.data());
        return ScmdReply::ack();
    });

    // ---- identity, clock, log, Bluetooth ----
    // Names: sub 1 writes the 74 bytes; sub 0 (with or without data) reads.
    device.setHandler(0x56, [model, read = device.handler(0x56)](const ScmdRequest& rq) {
        if (rq.sub != 1) return read ? read(rq) : nak();
        if (rq.data.size() != 74) return nak();
        // The offsets are running sums of the widths 26, 16, 16 and 16, in the order in which the
        // read reply lays the names out.
        Names n{fieldText(rq.data, 0, 26), fieldText(rq.data, 26, 16), fieldText(rq.data, 42, 16),
                fieldText(rq.data, 58, 16)};
        model->setNames(n);
        return ScmdReply::ack();
    });
    device.setHandler(0x60, [st](const ScmdRequest&) {
        auto h = st->history();
        return ScmdReply::ack({h.begin(), h.end()});
    });
    device.setHandler(0x61, [st](const ScmdRequest& rq) {
        // Exact size again, as the copy fills a fixed array.
        if (rq.data.size() != DeviceState::kHistorySize) return nak();
        std::array<uint8_t, DeviceState::kHistorySize> h{};
        std::copy(rq.data.begin(), rq.data.end(), h.begin());
        st->setHistory(h);
        return ScmdReply::ack();
    });
    // Clock: sub 0 sets the six bytes, sub 3 reads them.
    device.setHandler(0x6F, [st](const ScmdRequest& rq) {
        // Reading is settled before the size test, so it works with or without data bytes.
        if (rq.sub == 3) {
            auto c = st->clock();
            return ScmdReply::ack({c.begin(), c.end()});
        }
        if (rq.sub != 0 || rq.data.size() != 6) return nak();
        std::array<uint8_t, 6> c{};
        std::copy(rq.data.begin(), rq.data.end(), c.begin());
        st->setClock(c);
        return ScmdReply::ack();
    });
    device.setHandler(0x6E, [st](const ScmdRequest&) {
        auto m = st->macAddress();
        return ScmdReply::ack({m.begin(), m.end()});
    });
    // Operation log: sub 0 the first 1020 bytes, sub 1 the rest (empty when none).
    device.setHandler(0x6B, [st](const ScmdRequest& rq) {
        if (rq.sub > 1) return nak();
        // Both ends of the range below must come from one object, hence the local variable.
        auto log = st->serialLog();
        // Both ends are limited to the log size. A log of 2040 bytes gives 0 to 1020 and 1020 to
        // 2040; one of 1500 gives 480 bytes for sub 1, and one of 1020 or fewer gives an empty
        // reply.
        size_t from = std::min<size_t>(log.size(), 1020 * rq.sub);
        size_t to = std::min<size_t>(log.size(), from + 1020);
        return ScmdReply::ack({log.begin() + long(from), log.begin() + long(to)});
    });
    device.setHandler(0x3A, [st](const ScmdRequest& rq) {
        if (rq.sub > 1) return nak();
        st->setBleEnabled(rq.sub == 1);
        return ScmdReply::ack();
    });
    device.setHandler(0x3B, [st](const ScmdRequest&) {
        auto s = st->bleSettings();
        // Five bytes: the on/off flag as 0 or 1, then the four settings bytes.
        return ScmdReply::ack({uint8_t(st->bleEnabled() ? 1 : 0), s[0], s[1], s[2], s[3]});
    });
    // Passcode lock in bit 4 of data [20].
    device.setHandler(0x9F, [st](const ScmdRequest&) {
        std::vector<uint8_t> d(24, 0);
        // Bits 0 and 2 are set either way, so the byte is 0x15 when locked and 0x05 when not.
        d[20] = uint8_t(0x05 | (st->passLock() ? 0x10 : 0));
        return ScmdReply::ack(std::move(d));
    });
    device.setHandler(0x75, [st](const ScmdRequest& rq) {
        if (rq.data.size() != 4) return nak();
        // A passcode protects the logger; 0 removes the protection.
        const uint32_t passcode = qx::bytes::le32(rq.data.data());
        st->setPasscode(passcode);
        st->setPassLock(passcode != 0);
        return ScmdReply::ack();
    });
    device.setHandler(0xC4, [model, st](const ScmdRequest&) {
        st->factoryReset();
        // The recording flag is the model's, so it is cleared here next to the reset of the state.
        // The command is taken during a recording too.
        model->setRecording(false);
        return ScmdReply::ack();
    });
}

}  // namespace qx::sim
