// The older Bluetooth LE link (an envelope in 16-byte packets behind a header
// packet, the response on three notifying characteristics) against a logger
// of the older line whose notifications are the fuzz input. The search leaves
// these models out, so the logger is entered in the registry as the search
// enters what it finds; it is opened through the exports, then commands run
// through its executor.
//
// Input:
//   byte 0: bit 0 set: the opening's replies come from the input too, else a
//           sound logger answers it
//   byte 1: the logger's model (22, 23, 24)
//   byte 2: the command after the opening (an index into the list below)
//   then one reply per request message:
//     [f] f bits 2-7 = d: d > 0 sends each notification d x 10 ms after the
//         one before, while the library waits
//     f bit 0 clear: a response message:
//         [n, 16 bits LE][status][n - 1 bytes: the inner reply frame]
//         sent as the link's status notification, header packet and data
//         packets with the envelope, its check field and its sum; unless f
//         bit 1 is set, the inner frame's last two bytes become its CRC
//     f bit 0 set: bare notifications:
//         [count] count times [characteristic (status, header, data: % 3)]
//                             [length][bytes]
// Past the input's end the logger is silent.
//
// With QX_FUZZ_WRITE_SEEDS=<folder> the target writes its seeds instead, from a
// sound logger's replies.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "blecom/QxVelkBleCom.h"
#include "blecom/src/auth_commands.h"
#include "blecom/src/ble_device.h"
#include "blecom/src/crc.h"
#include "blecom/src/executor.h"
#include "blecom/src/invoke.h"
#include "blecom/src/omvik_commands.h"
#include "blecom/src/registry.h"
#include "fuzz/support/ble_fuzz.h"
#include "fuzz/support/fuzz_input.h"
#include "platform/bytes/bytes.h"
#include "sim/frame/crc16.h"
#include "sim/frame/scmd_frame.h"
#include "sim/model/logger_model.h"
#include "sim/scmd/scmd_device.h"

using qx::fuzz::FuzzInput;
using Bytes = std::vector<uint8_t>;
namespace com = corvane::com;

namespace {

constexpr int kModels[] = {22, 23, 24};
constexpr uint32_t kTimeout = 2;
constexpr size_t kPacket = 20, kPayload = 16;

constexpr uint32_t serialOf(int model) { return (uint32_t(model) << 17) | 0x0001; }

enum class Mode { Sound, Script, Record };

qx::fuzz::BleTime g_time;

class OlderLogger : public qx::ble::Peripheral {
public:
    explicit OlderLogger(int code) : serial_(serialOf(code)) {
        // The inner frames are the family's: a simulated logger of the newer
        // line answers them.
        qx::sim::LoggerConfig c;
        c.serial = (29u << 17) | 0x0101;
        c.names = {"Nimbe 1", "Group A", "Ch 1", "Ch 2"};
        auto model = std::make_shared<qx::sim::LoggerModel>(c);
        model->device().setReadings(qx::sim::makeReadings(40, qx::sim::ReadingPattern::Ramp));
        inner_ = std::make_shared<qx::sim::ScmdDevice>(model);
    }

    uint32_t serial() const { return serial_; }

    void start(Mode mode, FuzzInput* in) {
        std::lock_guard lock(m_);
        mode_ = mode;
        in_ = in;
        expected_ = 0;
        collected_.clear();
        schedule_.clear();
        recorded.clear();
    }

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

    uint64_t address() const override { return 0xC0FFEE100000ull | (serial_ & 0xFFFFF); }
    std::vector<qx::ble::Advertisement> advertise() override { return {qx::fuzz::loggerAdvertisement(serial_, false)}; }
    bool acceptsConnection() override { return true; }
    std::vector<qx::ble::GattServiceDef> gattServices() override {
        const com::GattIds& g = com::gattIds();
        return {{g.service, {g.header, g.data, g.status, g.responseHeader, g.responseData, g.spare}}};
    }
    void onConnect(qx::ble::PeripheralLink& link) override {
        std::lock_guard lock(m_);
        link_ = &link;
    }
    void onDisconnect() override {
        {
            std::lock_guard lock(m_);
            link_ = nullptr;
        }
        schedule_.clear();
    }
    void onSubscribe(const qx::ble::Uuid&) override {}

    void onWrite(const qx::ble::Uuid& c, const std::vector<uint8_t>& v, qx::ble::WriteMode,
                 qx::ble::PeripheralLink& link) override {
        Bytes message;
        {
            std::lock_guard lock(m_);
            const com::GattIds& g = com::gattIds();
            if (c == g.header && v.size() >= 4) {
                expected_ = qx::bytes::le16(&v[2]);
                collected_.clear();
                return;
            }
            if (c != g.data || v.size() < 4 || expected_ == 0) return;
            collected_.insert(collected_.end(), v.begin() + 4, v.end());
            if (collected_.size() < expected_) return;
            message.assign(collected_.begin(), collected_.begin() + long(expected_));
            expected_ = 0;
        }
        Mode mode;
        {
            std::lock_guard lock(m_);
            mode = mode_;
        }
        if (mode == Mode::Script) return script(link);
        // A sound logger: the inner frame's answer in a response message.
        const Bytes reply = soundReply(message);
        if (mode == Mode::Record) {
            std::lock_guard lock(m_);
            recorded.push_back(0x02);  // a message, its inner frame as it is
            qx::bytes::appendLe16(recorded, uint16_t(reply.size() + 1));
            recorded.push_back(0x06);
            recorded.insert(recorded.end(), reply.begin(), reply.end());
        }
        for (auto& n : messageNotifications(0x06, reply)) link.notify(n.first, std::move(n.second));
    }

private:
    using Notification = std::pair<qx::ble::Uuid, Bytes>;

    // The inner request frame of an envelope: 01 9F 00, L, the passcode, the
    // frame, CRC; then the sum.
    Bytes soundReply(const Bytes& message) {
        if (message.size() < 13) return {};
        const size_t length = qx::bytes::le16(&message[3]);
        if (length < 4 || 5 + length > message.size()) return {};
        const Bytes frame(message.begin() + 9, message.begin() + long(5 + length));
        if (frame.size() < 7) return {};
        if (frame[1] == 0x76) return qx::sim::scmd::encode({0x76, qx::sim::scmd::kAck, {}});
        Bytes out;
        for (const auto& chunk : inner_->receiveChunks(frame.data(), frame.size()))
            out.insert(out.end(), chunk.begin(), chunk.end());
        return out;
    }

    // Status, header packet and data packets of a response message.
    static std::vector<Notification> messageNotifications(uint8_t status, const Bytes& inner) {
        const com::GattIds& g = com::gattIds();
        Bytes m = {0x01, 0x9F, status};
        qx::bytes::appendLe16(m, uint16_t(inner.size()));
        m.insert(m.end(), inner.begin(), inner.end());
        m.push_back(0xEE);  // the check field, which the link leaves alone
        m.push_back(0xEE);
        qx::bytes::appendLe16(m, com::calcSum16(m.data(), m.size()));
        std::vector<Notification> out{{g.status, {0x01, 0x00}}};
        Bytes head(kPacket, 0);
        head[0] = head[1] = 0x01;
        qx::bytes::putLe16(&head[2], uint16_t(m.size()));
        out.push_back({g.responseHeader, head});
        for (size_t i = 0; i * kPayload < m.size(); ++i) {
            Bytes p(kPacket, 0);
            qx::bytes::putLe16(&p[0], uint16_t(i));
            for (size_t k = 0; k < kPayload && i * kPayload + k < m.size(); ++k) p[4 + k] = m[i * kPayload + k];
            out.push_back({g.responseData, p});
        }
        return out;
    }

    void script(qx::ble::PeripheralLink& link) {
        std::vector<Notification> out;
        int delay;
        {
            std::lock_guard lock(m_);
            FuzzInput& in = *in_;
            if (in.empty()) return;
            const uint8_t f = in.byte();
            delay = (f >> 2) * 10;
            if (f & 1) {
                const com::GattIds& g = com::gattIds();
                const qx::ble::Uuid chars[3] = {g.status, g.responseHeader, g.responseData};
                for (int n = in.byte(); n > 0; --n) {
                    const qx::ble::Uuid& c = chars[in.byte() % 3];
                    out.push_back({c, in.take(in.byte())});
                }
            } else {
                Bytes body = in.take(in.le16());
                const uint8_t status = body.empty() ? 0 : body[0];
                Bytes inner(body.begin() + (body.empty() ? 0 : 1), body.end());
                if (!(f & 2) && inner.size() >= 7) {
                    const size_t n = std::min<size_t>(qx::bytes::le16(&inner[3]) + 5, inner.size() - 2);
                    const uint16_t crc = qx::sim::crc16Xmodem(inner.data(), n);
                    inner[n] = uint8_t(crc >> 8);
                    inner[n + 1] = uint8_t(crc);
                }
                out = messageNotifications(status, inner);
            }
        }
        if (delay == 0) {
            for (auto& n : out) link.notify(n.first, std::move(n.second));
            return;
        }
        int64_t due = g_time.steadyMillis();
        for (auto& n : out) schedule_.add(due += delay, n.first, std::move(n.second));
    }

    const uint32_t serial_;
    std::shared_ptr<qx::sim::ScmdDevice> inner_;
    std::mutex m_;
    Mode mode_ = Mode::Sound;
    FuzzInput* in_ = nullptr;
    size_t expected_ = 0;
    Bytes collected_;
    qx::fuzz::NotifySchedule schedule_;
    qx::ble::PeripheralLink* link_ = nullptr;
};

// One command over the opened logger's executor, as an export runs it.
template <typename Command>
std::function<int(uint32_t)> command(std::function<void(Command&)> prepare = {}) {
    return [prepare](uint32_t serial) {
        return com::invokeApi([&] {
            auto session = com::getReadyExecutor(serial);
            Command cmd;
            if (prepare) prepare(cmd);
            com::runCommand(*session, cmd, kTimeout, 9000);
        });
    };
}

struct Step {
    const char* name;
    std::function<int(uint32_t)> run;  // the result as an export gives it
};

const std::vector<Step>& steps() {
    static const std::vector<Step> list = {
        {"current", command<com::Omvik::CmdGetCurrent>()},
        {"battery", command<com::Omvik::CmdGetBattery>()},
        {"rec_num", command<com::Omvik::CmdGetRecNum>()},
        {"device_code", command<com::Omvik::CmdGetDeviceCode>()},
        {"settings", command<com::Omvik::CmdGetSettingsCur>()},
        {"names", command<com::Omvik::CmdGetNames>()},
        {"log", command<com::Omvik::CmdGetLog>()},
        {"time", command<com::Omvik::CmdGetTime>()},
        {"history", command<com::Omvik::CmdGetAdjustmentHistory>()},
        {"stop", command<com::Kobalin::CmdStopRecording>()},
        {"download",
         [](uint32_t serial) {
             return com::invokeApi([&] {
                 auto session = com::getReadyExecutor(serial);
                 com::Omvik::CmdGetRecord cmd(com::Omvik::CmdGetRecord::Form::Counted, 0);
                 cmd.setRoomBytes(4 * 64);
                 com::runCommand(*session, cmd, kTimeout, 9000);
             });
         }},
    };
    return list;
}

qx::ble::InProcessBackend* g_backend = nullptr;
std::vector<std::shared_ptr<OlderLogger>> g_loggers;

void writeSeeds(const std::string& folder) {
    ::mkdir(folder.c_str(), 0755);
    int written = 0;
    for (size_t i = 0; i < steps().size(); ++i) {
        for (int opening : {0, 1}) {
            if (opening && i != 0) continue;
            OlderLogger& l = *g_loggers[0];
            FuzzInput none(nullptr, 0);
            l.start(opening ? Mode::Record : Mode::Sound, &none);
            if (const int r = QxVelkBleCom_Open(l.serial(), 0); r != 0) {
                std::fprintf(stderr, "the sound logger did not open (%d)\n", r);
                continue;
            }
            if (!opening) l.start(Mode::Record, &none);
            if (const int r = steps()[i].run(l.serial()); r != 0)
                std::fprintf(stderr, "%s: the sound logger's reply gave %d\n", steps()[i].name, r);
            Bytes seed = {uint8_t(opening), 0, uint8_t(i)};
            seed.insert(seed.end(), l.recorded.begin(), l.recorded.end());
            l.start(Mode::Sound, nullptr);
            QxVelkBleCom_Close(l.serial());
            const std::string path = folder + "/" + steps()[i].name + (opening ? "_with_opening" : "");
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fwrite(seed.data(), 1, seed.size(), f);
                std::fclose(f);
                ++written;
            }
        }
    }
    std::printf("%d seeds in %s\n", written, folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_backend = &qx::fuzz::startBle(g_time);
    for (int m : kModels) {
        g_loggers.push_back(std::make_shared<OlderLogger>(m));
        g_backend->addPeripheral(g_loggers.back());
    }
    g_time.setOnSleep([] {
        for (auto& l : g_loggers) l->sendDue(*g_backend);
    });
    QxVelkBleCom_Initialize();
    for (auto& l : g_loggers) {
        auto link = com::makeLinkForModel(int((l->serial() >> 17) & 0x7F), l->address(), l->serial(), u"Nimbe");
        if (!link) qx::fuzz::fail("no link for the older line");
        com::registerFoundDevice(link);
    }
    if (const char* folder = std::getenv("QX_FUZZ_WRITE_SEEDS")) {
        writeSeeds(folder);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const bool scriptedOpening = in.byte() & 1;
    OlderLogger& l = *g_loggers[in.byte() % g_loggers.size()];
    const Step& step = steps()[in.byte() % steps().size()];
    l.start(scriptedOpening ? Mode::Script : Mode::Sound, &in);
    if (QxVelkBleCom_Open(l.serial(), 0) == 0) {
        l.start(Mode::Script, &in);
        step.run(l.serial());
    }
    l.start(Mode::Sound, nullptr);
    QxVelkBleCom_Close(l.serial());
    return 0;
}
