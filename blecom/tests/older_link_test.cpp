// The older link (envelope and 16-byte packets) against a scripted peer.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "blecom/src/ble_device.h"
#include "blecom/src/crc.h"
#include "blecom/src/executor.h"
#include "blecom/src/scmd.h"
#include "platform/ble/in_process.h"
#include "platform/bytes/bytes.h"
#include "platform/time/time.h"

using namespace corvane::com;
using qx::bytes::fromHex;

namespace {

struct Notification {
    qx::ble::Uuid uuid;
    Bytes value;
};

// Takes the request packets, rebuilds the message and answers with what the
// script makes of it; by default the response a logger sends.
class OlderPeer : public qx::ble::Peripheral {
public:
    using Script = std::function<std::vector<Notification>(const Bytes& message)>;

    uint64_t address() const override { return 0xC0FFEE0000A1ull; }
    std::vector<qx::ble::Advertisement> advertise() override { return {}; }
    bool acceptsConnection() override { return true; }
    std::vector<qx::ble::GattServiceDef> gattServices() override {
        const GattIds& g = gattIds();
        // responseData stands at position 4 and spare stands last; the two removals below count on
        // this order, so a new characteristic must not shift them.
        std::vector<qx::ble::Uuid> chars = {g.header, g.data, g.status, g.responseHeader, g.responseData, g.spare};
        if (withoutResponseData) chars.erase(chars.begin() + 4);
        if (withoutSpare) chars.pop_back();
        return {{g.service, chars}};
    }
    void onConnect(qx::ble::PeripheralLink&) override {}
    void onDisconnect() override {}
    void onSubscribe(const qx::ble::Uuid&) override {}
    // A write to header starts a message and gives its length in bytes 2 and 3, low byte first.
    // Writes to data then add what follows their 4-byte head until that length is reached, and the
    // script answers the whole message. Writes to other characteristics are dropped.
    void onWrite(const qx::ble::Uuid& c, const Bytes& v, qx::ble::WriteMode, qx::ble::PeripheralLink& link) override {
        std::vector<Notification> out;
        {
            std::lock_guard lock(m);
            if (c == gattIds().header) {
                expected = qx::bytes::le16(&v[2]);
                collected.clear();
                return;
            }
            if (c != gattIds().data) return;
            collected.insert(collected.end(), v.begin() + 4, v.end());
            if (collected.size() < expected) return;
            // The last packet may bring filler, so the message is cut to the announced length: two
            // packets of 16 bytes for a 20-byte message collect 32, and 12 are left off.
            message.assign(collected.begin(), collected.begin() + long(expected));
            out = (script ? script : defaultScript)(message);
        }
        // Sent after the lock is released: m is not recursive, so a notification that led straight
        // to another write would otherwise block in onWrite.
        for (auto& n : out) link.notify(n.uuid, n.value);
    }

    // The response message for an inner reply frame, with the envelope status.
    static Bytes responseMessage(const Bytes& inner, uint8_t status = 0x06) {
        // Three head bytes, the 2-byte length L of the inner frame, its L bytes, two filler bytes
        // and a 2-byte sum over all before it make L + 9 bytes.
        Bytes m = {0x01, 0x9F, status};
        qx::bytes::appendLe16(m, uint16_t(inner.size()));
        m.insert(m.end(), inner.begin(), inner.end());
        m.push_back(0xEE);  // two bytes the link does not look at
        m.push_back(0xEE);
        qx::bytes::appendLe16(m, calcSum16(m.data(), m.size()));
        return m;
    }
    // Element 0 is the status, element 1 the header with the message length, and data packets
    // start at element 2; the edits in the tests rely on these positions. A data packet has its
    // number in bytes 0 and 1 and message bytes from byte 4. A 40-byte message gives packets 0, 1
    // and 2, the last with 8 message bytes and 0x77 in the rest; an empty one gives no data
    // packet.
    static std::vector<Notification> packets(const Bytes& message) {
        const GattIds& g = gattIds();
        std::vector<Notification> out{{g.status, {0x01, 0x00}}};
        Bytes head(20, 0);
        head[0] = head[1] = 0x01;
        qx::bytes::putLe16(&head[2], uint16_t(message.size()));
        out.push_back({g.responseHeader, head});
        for (size_t i = 0; i * 16 < message.size(); ++i) {
            Bytes p(20, 0x77);
            qx::bytes::putLe16(&p[0], uint16_t(i));
            for (size_t k = 0; k < 16 && i * 16 + k < message.size(); ++k) p[4 + k] = message[i * 16 + k];
            out.push_back({g.responseData, p});
        }
        return out;
    }
    static const Bytes& reply() {
        static const Bytes r = makeScmdFrame(0x01, 0x33, 0x06, Bytes(15, 0x42), SCMD_CHECK_CRC16);
        return r;
    }
    static std::vector<Notification> defaultScript(const Bytes&) { return packets(responseMessage(reply())); }

    // onWrite holds it while it collects and while the script runs, so a script must not take it
    // itself.
    std::mutex m;
    size_t expected = 0;
    Bytes collected, message;
    Script script;
    bool withoutResponseData = false;
    bool withoutSpare = false;
};

// Joins a link and an executor to the scripted peer through the in-process backend, with the clock
// faked so that waits are measured in its seconds.
class OlderLinkPeer : public ::testing::Test {
protected:
    qx::time::ScopedFakeTime time;
    qx::ble::InProcessBackend backend;
    std::shared_ptr<OlderPeer> peer = std::make_shared<OlderPeer>();
    std::shared_ptr<BleDeviceCorvane> link;
    ExecutorBleDevice1 executor;

    void SetUp() override {
        qx::ble::setBackend(&backend);
        backend.addPeripheral(peer);
        link = makeLinkForModel(22, peer->address(), 0x002C0001, u"Nimbe N1");
        ASSERT_TRUE(dynamic_cast<BleDevice1*>(link.get()));
    }
    void TearDown() override {
        // Disconnecting comes while the backend is still set; the pointer is then cleared because
        // the backend dies with the fixture.
        executor.disconnect();
        qx::ble::setBackend(nullptr);
    }
    // Goes past the executor, so that the link's own result codes can be checked.
    int transfer(Bytes& out) { return link->doTransfer(Scmd(0x33, 0).createFrame(FRAME_FIRST), out, 3000, 0); }
};

TEST_F(OlderLinkPeer, RoundTripCarriesThePasscodeInTheEnvelope) {
    ASSERT_TRUE(executor.connect(link, 0).ok());
    link->setPasscode(0x00123456);
    Bytes out;
    EXPECT_EQ(transfer(out), TRANSFER_DONE);
    EXPECT_EQ(out, OlderPeer::reply());
    const Bytes request = Scmd(0x33, 0).createFrame(FRAME_FIRST);
    std::lock_guard lock(peer->m);
    EXPECT_EQ(peer->message, BleDevice1::makeMessage(request, 0x00123456));
}

TEST_F(OlderLinkPeer, MalformedResponses) {
    ASSERT_TRUE(executor.connect(link, 0).ok());
    using Edit = std::function<std::vector<Notification>(const Bytes&)>;
    const auto good = OlderPeer::packets(OlderPeer::responseMessage(OlderPeer::reply()));
    struct Case {
        const char* what;
        Edit script;
        int result;
    };
    const Case cases[] = {
        {"packets 0, 2",
         [&](const Bytes&) {
             auto n = good;
             // Element 3 is packet 1, and it exists: 15 data bytes and the 9 around the frame are
             // more than one packet's 16.
             qx::bytes::putLe16(&n[3].value[0], 2);
             return n;
         },
         TRANSFER_FAILED},
        {"wrong sum",
         [&](const Bytes&) {
             auto n = good;
             n.back().value[5] ^= 0xFF;
             return n;
         },
         TRANSFER_FAILED},
        {"refused, sum right",
         [](const Bytes&) { return OlderPeer::packets(OlderPeer::responseMessage(OlderPeer::reply(), 0x0F)); },
         TRANSFER_REFUSED},
        {"length other than L + 9",
         [](const Bytes&) {
             // The message grows to L + 10 bytes while its length field still says L.
             Bytes m = OlderPeer::responseMessage(OlderPeer::reply());
             m.insert(m.end() - 2, 0x00);  // one byte more, sum kept right
             qx::bytes::putLe16(&m[m.size() - 2], calcSum16(m.data(), m.size() - 2));
             return OlderPeer::packets(m);
         },
         TRANSFER_FAILED},
        {"status 01 05",
         [&](const Bytes&) {
             auto n = good;
             // Good packets still follow, so the failure must come from the status alone.
             n[0].value = {0x01, 0x05};
             return n;
         },
         TRANSFER_FAILED},
        {"shorter than its fixed part",
         [](const Bytes&) { return OlderPeer::packets(fromHex("01 9F 06 00 00 00 E8 00")); },
         TRANSFER_FAILED},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(peer->m);
            peer->script = c.script;
        }
        // A marker, to show that a failure neither clears nor fills the output.
        Bytes out = {0xAB};
        EXPECT_EQ(transfer(out), c.result) << c.what;
        EXPECT_EQ(out, Bytes{0xAB}) << c.what << ": a failed exchange leaves the output alone";
    }
}

TEST_F(OlderLinkPeer, AnEmptyResponseEndsAtTheWaitLimit) {
    ASSERT_TRUE(executor.connect(link, 0).ok());
    // A good status and a header with length 0, then no data packet.
    peer->script = [](const Bytes&) { return OlderPeer::packets({}); };
    const int64_t start = time.fake().wallSeconds();
    Bytes out;
    EXPECT_EQ(transfer(out), TRANSFER_FAILED);
    EXPECT_GE(time.fake().wallSeconds() - start, 60);
    EXPECT_LE(time.fake().wallSeconds() - start, 62);
}

TEST_F(OlderLinkPeer, ExecutorMapsRefusalAndFailure) {
    ASSERT_TRUE(executor.connect(link, 0).ok());
    peer->script = [](const Bytes&) { return OlderPeer::packets(OlderPeer::responseMessage(OlderPeer::reply(), 0x0F)); };
    Scmd cmd(0x33, 0);
    ExecResult r = executor.execute(cmd, 0);
    EXPECT_EQ(r.type, AuthError);
    EXPECT_EQ(r.codes, std::vector<int>{5110});
    EXPECT_EQ(r.toReturnCode(), -212);
    peer->script = [](const Bytes&) { return std::vector<Notification>{{gattIds().status, {0x01, 0x02}}}; };
    r = executor.execute(cmd, 0);
    EXPECT_EQ(r.codes, std::vector<int>{5111});
    EXPECT_EQ(r.toReturnCode(), -211);
    // Back to the default answer on the same connection: the earlier errors must not spoil the
    // next exchange.
    peer->script = nullptr;
    EXPECT_TRUE(executor.execute(cmd, 0).ok());
    EXPECT_EQ(cmd.rxData(), Bytes(15, 0x42));
}

TEST_F(OlderLinkPeer, OpensOnlyWithTheCharacteristicsItNeeds) {
    peer->withoutSpare = true;
    EXPECT_TRUE(executor.connect(link, 0).ok());
    executor.disconnect();
    peer->withoutResponseData = true;
    // spare is still missing too, but the first connect did without it, so the failure is down to
    // responseData.
    const ExecResult r = executor.connect(link, 0);
    EXPECT_EQ(r.type, ConnectionError);
    EXPECT_EQ(r.codes, std::vector<int>{5101});
    EXPECT_FALSE(link->isReady());
}

}  // namespace
