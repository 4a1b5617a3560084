#include "sim/scmd/network_handlers.h"

#include "platform/bytes/bytes.h"

namespace qx::sim {
namespace {

constexpr size_t kEntry = 128;
constexpr size_t kRootEntry = 64;

bool isFirstGeneration(const LoggerModel& m) { return m.modelCode() >= 29 && m.modelCode() <= 31; }

// The certificate number that opens the request data (u16 LE); nullopt when short.
std::optional<uint16_t> numberOf(const ScmdRequest& rq) {
    if (rq.data.size() < 2) return std::nullopt;
    return qx::bytes::le16(rq.data.data());
}

bool isSlot(uint16_t n) { return n == 7 || n == 11 || n == 12 || n == 13; }

}  // namespace

void installNetworkHandlers(ScmdDevice& device, std::shared_ptr<NetworkState> state) {
    auto model = device.modelPtr();
    const auto nak = [] { return ScmdReply::withStatus(scmd::kNak); };

    device.setHandler(0x78, [state](const ScmdRequest&) {
        state->startScan();
        return ScmdReply::ack();
    });
    device.setHandler(0x7A, [state](const ScmdRequest&) {
        state->stopScan();
        return ScmdReply::ack();
    });
    device.setHandler(0x7B, [state](const ScmdRequest&) { return ScmdReply::ack(state->nextApBlock()); });

    // Connection test of set data[0]: reply [set, 0, 0x00 or 0x0F refused, 0].
    device.setHandler(0x79, [state, model, nak](const ScmdRequest& rq) {
        if (rq.data.empty() || rq.data[0] < 1 || rq.data[0] > 3) return nak();
        int set = rq.data[0];
        uint8_t enabled = model->readMemory(0x100u * uint32_t(set + 1), 1)[0];
        bool started = state->startTest(set, enabled);
        return ScmdReply::ack({uint8_t(set), 0, uint8_t(started ? 0x00 : 0x0F), 0});
    });
    // Result: busy while the test runs, else [u16 set - 1][u32 time][category][code].
    device.setHandler(0x7C, [state](const ScmdRequest&) {
        auto r = state->queryResult();
        if (!r) return ScmdReply::withStatus(scmd::kBusy);
        std::vector<uint8_t> d(8, 0);
        qx::bytes::putLe16(d.data(), r->connectionIndex);
        qx::bytes::putLe32(d.data() + 2, r->resultTime);
        d[6] = r->category;
        d[7] = r->code;
        return ScmdReply::ack(std::move(d));
    });

    // Chunks of the HTTPS root certificate: [u16 7][u16 index][u16 total][chunk].
    device.setHandler(0xCA, [state, model, nak](const ScmdRequest& rq) {
        if (!isFirstGeneration(*model) || rq.data.size() < 7 || numberOf(rq) != NetworkState::kHttpsRoot) return nak();
        const uint8_t* d = rq.data.data();
        std::vector<uint8_t> chunk(rq.data.begin() + 6, rq.data.end());
        if (!state->takeChunk(rq.sub, 7, qx::bytes::le16(d + 2), qx::bytes::le16(d + 4), chunk, nullptr)) return nak();
        return ScmdReply::ack();
    });
    // Chunks of any slot with its table entry: [u16 number][128 entry][u16 index][u16 total][chunk].
    device.setHandler(0xCF, [state, nak](const ScmdRequest& rq) {
        auto n = numberOf(rq);
        if (!n || !isSlot(*n) || rq.data.size() < 2 + kEntry + 4 + 1) return nak();
        const uint8_t* d = rq.data.data();
        std::array<uint8_t, kEntry> entry;
        std::copy_n(d + 2, kEntry, entry.begin());
        std::vector<uint8_t> chunk(rq.data.begin() + long(2 + kEntry + 4), rq.data.end());
        if (!state->takeChunk(rq.sub, *n, qx::bytes::le16(d + 2 + kEntry), qx::bytes::le16(d + 4 + kEntry), chunk,
                              &entry))
            return nak();
        return ScmdReply::ack();
    });
    // The root certificate's 64-byte table entry of the first generation.
    device.setHandler(0xCC, [state, model, nak](const ScmdRequest& rq) {
        if (!isFirstGeneration(*model) || numberOf(rq) != NetworkState::kHttpsRoot ||
            rq.data.size() != 2 + kRootEntry)
            return nak();
        std::array<uint8_t, kRootEntry> e;
        std::copy_n(rq.data.begin() + 2, kRootEntry, e.begin());
        state->setRootEntry(e);
        return ScmdReply::ack();
    });
    // Table entry of a slot: 64 bytes (first generation) or 128 (second revision).
    device.setHandler(0xCB, [state, model, nak](const ScmdRequest& rq) {
        auto n = numberOf(rq);
        if (!n) return nak();
        auto c = state->certificate(*n);
        if (isFirstGeneration(*model)) {
            std::array<uint8_t, kRootEntry> e{};
            if (c) e = c->rootEntry;
            return ScmdReply::ack({e.begin(), e.end()});
        }
        std::array<uint8_t, kEntry> e{};
        if (c) e = c->entry;
        return ScmdReply::ack({e.begin(), e.end()});
    });
    // The information text of the root certificate, NUL-terminated; empty when none.
    device.setHandler(0xCE, [state, nak](const ScmdRequest& rq) {
        if (numberOf(rq) != NetworkState::kHttpsRoot) return nak();
        std::string info = state->rootCertificateInfo();
        std::vector<uint8_t> d(info.begin(), info.end());
        if (!d.empty()) d.push_back(0);
        return ScmdReply::ack(std::move(d));
    });
    device.setHandler(0xCD, [state, nak](const ScmdRequest& rq) {
        auto n = numberOf(rq);
        if (!n || *n < 1 || *n > 13) return nak();
        state->deleteCertificate(*n);
        return ScmdReply::ack();
    });
}

}  // namespace qx::sim
