// Certificates, the access-point scan and the connection test against a
// simulated logger in this process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/include/cert_table_entry.h"
#include "usbcom/tests/support/sim_attach.h"

using namespace qx::usbcom;
using qx::bytes::hex;
using qx::certtable::CertTableEntry;
using qx::usbcom::simtest::SimLogger;
using qx::usbcom::simtest::SimRig;
using qx::usbcom::simtest::serialOf;

namespace {

// Runs the exported certificate, scan and connection-test functions against simulated loggers and
// checks both sides: the codes and buffers the caller gets, and the frames and state on the
// logger. A test adds loggers by serial number to a fresh rig, calls the exports in working order,
// such as certificate before table, and reads the frames back from the logger's log. The model in
// the serial decides what is allowed: 29 takes the root certificate, 85 the enterprise ones, and 9
// is refused with -40. Time is faked, so pauses can be measured without waiting.
constexpr uint32_t kLow = 0x0202;
const uint32_t kOmvik = serialOf(29, kLow);
const uint32_t kLiskar = serialOf(85, kLow) | 0x10000;  // bit 16 belongs to no model
const uint32_t kSorel = serialOf(9, kLow);

std::vector<uint8_t> certificate(size_t n) {
    std::vector<uint8_t> c(n);
    for (size_t i = 0; i < n; ++i) c[i] = uint8_t(i * 13 + 5);
    return c;
}

// One frame as the logger received it; data is what lies between the 5 header bytes and the 2-byte
// check value.
struct SentFrame {
    uint8_t command, sub;
    size_t size;  // whole frame before its check value
    std::vector<uint8_t> data;
};
// Picks the incoming frames with the given command, in log order. Header and check value take 7
// bytes; shorter frames are passed over, because their data range would end before it begins. The
// log is not emptied, so a later call returns the earlier frames again.
std::vector<SentFrame> framesOf(const SimLogger& l, uint8_t command) {
    std::vector<SentFrame> out;
    for (const auto& f : l.log->frames()) {
        if (f.direction != qx::sim::Direction::In || f.bytes.size() < 7 || f.bytes[1] != command) continue;
        out.push_back({f.bytes[1], f.bytes[2], f.bytes.size() - 2,
                       std::vector<uint8_t>(f.bytes.begin() + 5, f.bytes.end() - 2)});
    }
    return out;
}

class CertificateExports : public ::testing::Test {
protected:
    // Declared before the rig, so the fake clock is in place when the rig is built and is still
    // there when the rig goes.
    qx::time::ScopedFakeTime time_;
    SimRig rig_;
};

TEST_F(CertificateExports, RootCertificateChunksAtTheBoundaries) {
    // The data length is the chunk plus 6 bytes for number, index and total: 1024 gives 1030 and 1
    // gives 7.
    struct Case {
        size_t size;
        std::vector<std::pair<int, size_t>> frames;  // sub-command, data length
    } cases[] = {
        {1, {{2, 7}}},
        {1024, {{2, 1030}}},
        {1025, {{0, 1030}, {2, 7}}},
        {2048, {{0, 1030}, {2, 1030}}},
    };
    for (const auto& c : cases) {
        // A rig per case keeps the frames and the stored certificate of earlier sizes out of this
        // one's checks.
        SimRig rig;
        SimLogger& l = rig.add(kOmvik);
        auto cert = certificate(c.size);
        ASSERT_EQ(QxSorelCom_SetCertificate(kOmvik, cert.data(), int(cert.size()), 2), 0) << c.size;
        auto sent = framesOf(l, 0xCA);
        ASSERT_EQ(sent.size(), c.frames.size()) << c.size;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].sub, c.frames[i].first) << c.size << " frame " << i;
            EXPECT_EQ(sent[i].data.size(), c.frames[i].second) << c.size << " frame " << i;
            // 7 is the number under which the root certificate is stored. The index counts from 0,
            // and the total is the whole certificate's size in each frame, not the chunk's.
            EXPECT_EQ(qx::bytes::le16(sent[i].data.data()), 7);
            EXPECT_EQ(qx::bytes::le16(sent[i].data.data() + 2), i);
            EXPECT_EQ(qx::bytes::le16(sent[i].data.data() + 4), uint16_t(c.size));
        }
        auto stored = l.network->certificate(7);
        ASSERT_TRUE(stored) << c.size;
        EXPECT_EQ(stored->data, cert);
    }
}

TEST_F(CertificateExports, EnterpriseChunksCarryNumberAndEntry) {
    SimLogger& l = rig_.add(kLiskar);
    auto cert = certificate(2048);
    CertTableEntry e;
    e.SetInstalled(true);
    e.SetNotAfter(2000000000);
    e.SetSubject("CN=logger");
    e.SetIssuer("CN=company CA");
    ASSERT_EQ(QxSorelCom_SetCertificate_EP(kLiskar, 12, cert.data(), int(cert.size()), e.data(), 5), 0);
    auto sent = framesOf(l, 0xCF);
    ASSERT_EQ(sent.size(), 2u);
    // 5 header bytes, 2 for the number, 128 for the entry, 4 for index and total and 1024 of
    // certificate make 1163.
    EXPECT_EQ(sent[0].size, 1163u);
    EXPECT_EQ(sent[1].size, 1163u);
    EXPECT_EQ(sent[0].sub, 0);
    EXPECT_EQ(sent[1].sub, 2);
    EXPECT_EQ(hex(sent[1].data.data(), 2), "0C 00");
    EXPECT_EQ(0, std::memcmp(sent[1].data.data() + 2, e.data(), 128));
    EXPECT_EQ(hex(sent[1].data.data() + 130, 4), "01 00 00 08");

    uint8_t back[128];
    // Preset to 0xFF, so that bytes the read leaves unwritten would not pass for zeros.
    std::memset(back, 0xFF, sizeof back);
    ASSERT_EQ(QxSorelCom_GetCertTable_EP(kLiskar, 12, back, 2), 0);
    auto got = CertTableEntry::fromBytes(back);
    EXPECT_TRUE(got.IsInstalled());
    EXPECT_EQ(got.GetSubject(), "CN=logger");
    EXPECT_EQ(got.GetIssuer(), "CN=company CA");
    EXPECT_EQ(got.GetNotAfter(), 2000000000u);

    ASSERT_EQ(QxSorelCom_DeleteCertTable_ByNo(kLiskar, 12, 2), 0);
    // A deleted number can still be read: the call returns 0, and the entry itself says that
    // nothing is installed.
    ASSERT_EQ(QxSorelCom_GetCertTable_EP(kLiskar, 12, back, 2), 0);
    EXPECT_FALSE(CertTableEntry::fromBytes(back).IsInstalled());
}

TEST_F(CertificateExports, ArgumentAndModelChecksSendNothing) {
    SimLogger& omvik = rig_.add(kOmvik);
    SimLogger& liskar = rig_.add(kLiskar);
    rig_.add(kSorel);
    // One byte over the two full chunks that are accepted. The model cases use the same buffer
    // with a size of 10, which is valid, so their -40 comes from the model and not from the size.
    auto big = certificate(2049);
    uint8_t entry[128] = {};
    uint8_t installed = 9;
    int i = 0;
    uint32_t v = 0;
    uint8_t s = 0, d = 0;
    char list[64];
    // The calls run while the array is initialised, in the order written, and the loop below just
    // compares. The frame logs checked after it therefore cover the whole table of calls.
    struct Case {
        const char* what;
        int result, expected;
    } cases[] = {
        {"2049 bytes", QxSorelCom_SetCertificate(kOmvik, big.data(), 2049, 2), -20},
        {"size 0 installs nothing", QxSorelCom_SetCertificate(kOmvik, big.data(), 0, 2), -20},
        {"negative size", QxSorelCom_SetCertificate(kOmvik, big.data(), -1, 2), -20},
        {"null data", QxSorelCom_SetCertificate(kOmvik, nullptr, 10, 2), -20},
        {"root certificate on model 85", QxSorelCom_SetCertificate(kLiskar, big.data(), 10, 2), -40},
        {"root table on model 85", QxSorelCom_SetCertTable(kLiskar, entry, 2), -40},
        {"root table read on model 85", QxSorelCom_GetCertTable(kLiskar, entry, &installed, 2), -40},
        {"enterprise 2049 bytes", QxSorelCom_SetCertificate_EP(kLiskar, 13, big.data(), 2049, entry, 2), -20},
        {"enterprise size 0", QxSorelCom_SetCertificate_EP(kLiskar, 13, big.data(), 0, entry, 2), -20},
        {"enterprise null entry", QxSorelCom_SetCertificate_EP(kLiskar, 13, big.data(), 10, nullptr, 2), -20},
        {"delete number 14", QxSorelCom_DeleteCertTable_ByNo(kLiskar, 14, 2), -20},
        {"delete number 0", QxSorelCom_DeleteCertTable_ByNo(kLiskar, 0, 2), -20},
        {"test of set 4", QxSorelCom_StartApTest(kLiskar, 4, 2), -20},
        {"test of set 0", QxSorelCom_StartApTest(kLiskar, 0, 2), -20},
        {"time-out 181", QxSorelCom_StartApScan(kLiskar, 181), -20},
        {"serial 0", QxSorelCom_DeleteCertTable(0, 2), -40},
        {"null list", QxSorelCom_GetAPInfo(kLiskar, nullptr, 64, 2), -20},
        {"null result", QxSorelCom_GetApResult(kLiskar, &i, &v, nullptr, &d, 2), -20},
        {"vendor model: scan", QxSorelCom_StartApScan(kSorel, 2), -40},
        {"vendor model: stop", QxSorelCom_StopApScan(kSorel, 2), -40},
        {"vendor model: list", QxSorelCom_GetAPInfo(kSorel, list, 64, 2), -40},
        {"vendor model: certificate", QxSorelCom_SetCertificate(kSorel, big.data(), 10, 2), -40},
        {"vendor model: enterprise certificate", QxSorelCom_SetCertificate_EP(kSorel, 7, big.data(), 10, entry, 2), -40},
        {"vendor model: root table", QxSorelCom_SetCertTable(kSorel, entry, 2), -40},
        {"vendor model: root table read", QxSorelCom_GetCertTable(kSorel, entry, &installed, 2), -40},
        {"vendor model: table read", QxSorelCom_GetCertTable_EP(kSorel, 7, entry, 2), -40},
        {"vendor model: delete", QxSorelCom_DeleteCertTable(kSorel, 2), -40},
        {"vendor model: delete by number", QxSorelCom_DeleteCertTable_ByNo(kSorel, 7, 2), -40},
        {"vendor model: test", QxSorelCom_StartApTest(kSorel, 1, 2), -40},
        {"vendor model: result", QxSorelCom_GetApResult(kSorel, &i, &v, &s, &d, 2), -40},
    };
    for (const auto& c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
    // Still the value set at the start: the refused table reads did not touch their output.
    EXPECT_EQ(installed, 9);
    EXPECT_TRUE(omvik.log->frames().empty());
    EXPECT_TRUE(liskar.log->frames().empty());
    // A logger not in the table: -1 once the checks pass.
    EXPECT_EQ(QxSorelCom_StartApScan(serialOf(31, 0x999), 2), -1);
}

TEST_F(CertificateExports, RootCertificateTableOfTheFirstGeneration) {
    SimLogger& l = rig_.add(kOmvik);
    uint8_t entry[64];
    std::memset(entry, 0xAB, sizeof entry);
    uint8_t installed = 7;
    // Nothing installed: the logger has no information text, the entry stays.
    ASSERT_EQ(QxSorelCom_GetCertTable(kOmvik, entry, &installed, 2), 0);
    EXPECT_EQ(installed, 0);
    EXPECT_EQ(entry[0], 0xAB);

    auto cert = certificate(1500);
    ASSERT_EQ(QxSorelCom_SetCertificate(kOmvik, cert.data(), int(cert.size()), 2), 0);
    uint8_t table[64];
    for (int i = 0; i < 64; ++i) table[i] = uint8_t(i);
    ASSERT_EQ(QxSorelCom_SetCertTable(kOmvik, table, 2), 0);
    auto sent = framesOf(l, 0xCC);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data.size(), 66u);
    ASSERT_EQ(QxSorelCom_GetCertTable(kOmvik, entry, &installed, 2), 0);
    EXPECT_EQ(installed, 1);
    EXPECT_EQ(0, std::memcmp(entry, table, 64));
    // This counts both table reads made so far, the one before the installation included.
    EXPECT_EQ(framesOf(l, 0xCE).size(), 2u);

    ASSERT_EQ(QxSorelCom_DeleteCertTable(kOmvik, 2), 0);
    EXPECT_EQ(hex(framesOf(l, 0xCD)[0].data), "07 00");
    ASSERT_EQ(QxSorelCom_GetCertTable(kOmvik, entry, &installed, 2), 0);
    EXPECT_EQ(installed, 0);
}

TEST_F(CertificateExports, FailedChunkEndsTheUploadAfterAPause) {
    SimLogger& l = rig_.add(kOmvik);
    // The refusal is set for one frame with sub-command 0, the first of the two chunks that 2048
    // bytes need. A repeated attempt would get through, so the single logged frame below shows
    // that the chunk is not retried and that the second is never sent.
    l.scmd->faults().add("0xCA/0:nak*1");
    auto cert = certificate(2048);
    int64_t before = time_.fake().totalSleptMs();
    EXPECT_EQ(QxSorelCom_SetCertificate(kOmvik, cert.data(), int(cert.size()), 2), -32);
    EXPECT_EQ(framesOf(l, 0xCA).size(), 1u);
    // The sleep is measured on the fake clock as a difference, so pauses made before the upload do
    // not count.
    EXPECT_GE(time_.fake().totalSleptMs() - before, 300);
    // The error path has to close the port as well.
    EXPECT_FALSE(rig_.serial().isOpen(201));
}

TEST_F(CertificateExports, AccessPointListComesWholeWithoutItsMarker) {
    SimLogger& l = rig_.add(kLiskar);
    // Forty entries make the list longer than 1024 bytes, so one fetch is not enough and the
    // joining of blocks is tested too.
    std::vector<qx::sim::AccessPoint> aps;
    for (int i = 0; i < 40; ++i)
        aps.push_back({"ap-" + std::to_string(i), 1 + i % 13, -40 - i, "02:00:00:00:00:" + std::to_string(10 + i),
                       i % 3 ? "WPA2-PSK" : "WPA2-ENTERPRISE"});
    l.network->setAccessPoints(aps);
    ASSERT_EQ(QxSorelCom_StartApScan(kLiskar, 2), 0);
    // Read after the start, because the scan prepares the list. Cutting it at the marker gives the
    // text that the caller should receive.
    std::string prepared = l.network->preparedList();
    ASSERT_GT(prepared.size(), 1024u);  // more than one block
    std::string list = prepared.substr(0, prepared.find("No.Of AP Found:"));

    std::vector<char> buf(4096, 'z');
    ASSERT_EQ(QxSorelCom_GetAPInfo(kLiskar, buf.data(), int(buf.size()), 2), 0);
    EXPECT_EQ(std::string(buf.data()), list);
    EXPECT_EQ(framesOf(l, 0x7B).size(), 2u);
    EXPECT_EQ(hex(framesOf(l, 0x7B)[0].data), "00 00 00 00");
    // Each line: the SSID as second field, the security after the fifth comma.
    std::string first = list.substr(0, list.find("\r\n"));
    EXPECT_EQ(first, "1, ap-0, 1, -40, 02:00:00:00:00:10, WPA2-ENTERPRISE");
    EXPECT_EQ(QxSorelCom_StopApScan(kLiskar, 2), 0);
    EXPECT_FALSE(l.network->scanning());

    // A buffer too small for the list: -22, the list delivered so far terminated.
    ASSERT_EQ(QxSorelCom_StartApScan(kLiskar, 2), 0);
    // 1100 bytes hold the first block of 1024 and its terminator but not the rest of the list, so
    // 1024 characters remain after the failure.
    std::vector<char> small(1100, 'z');
    EXPECT_EQ(QxSorelCom_GetAPInfo(kLiskar, small.data(), int(small.size()), 2), -22);
    EXPECT_EQ(std::strlen(small.data()), 1024u);
}

TEST_F(CertificateExports, ConnectionTestMovesThroughItsStages) {
    SimLogger& l = rig_.add(kOmvik);
    // A fixed clock makes the result predictable: the finished test reports this time as its
    // value.
    l.network->setClock([] { return 1700000123u; });
    uint8_t on = 1;
    l.model->writeMemory(0x300, &on, 1);  // set 2 in use

    int index = 0;
    // Presets that differ from the expected results tell a written field from an untouched one.
    uint32_t value = 77;
    uint8_t status = 7, detail = 7;
    // No test yet: the logger's empty result.
    ASSERT_EQ(QxSorelCom_GetApResult(kOmvik, &index, &value, &status, &detail, 2), 0);
    EXPECT_EQ(value, 0u);

    // A successful start returns 4 and not 0, so a caller must not take each non-zero result for a
    // failure.
    ASSERT_EQ(QxSorelCom_StartApTest(kOmvik, 2, 2), 4);
    EXPECT_EQ(hex(framesOf(l, 0x79)[0].data), "02 00 00 00");
    EXPECT_EQ(l.network->stage(), qx::sim::TestStage::Associating);
    // A second start while it runs is refused in the reply data.
    EXPECT_EQ(QxSorelCom_StartApTest(kOmvik, 2, 2), -11);

    // Each poll answers -17 and moves the test on by one stage. The third poll brings it to Done
    // but still reports it as running; the result comes with the fourth.
    const qx::sim::TestStage stages[] = {qx::sim::TestStage::ObtainingAddress, qx::sim::TestStage::ReachingServer,
                                         qx::sim::TestStage::Done};
    index = 0;
    value = 77;
    for (auto expected : stages) {
        EXPECT_EQ(QxSorelCom_GetApResult(kOmvik, &index, &value, &status, &detail, 2), -17);
        EXPECT_EQ(l.network->stage(), expected);
        EXPECT_EQ(value, 77u);  // untouched while the test runs
    }
    ASSERT_EQ(QxSorelCom_GetApResult(kOmvik, &index, &value, &status, &detail, 2), 0);
    // The set comes back under the same number that was passed to the start.
    EXPECT_EQ(index, 2);
    EXPECT_EQ(value, 1700000123u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(detail, 1);  // reached the server

    // A set not in use fails at its access point.
    ASSERT_EQ(QxSorelCom_StartApTest(kOmvik, 3, 2), 4);
    // Polling moves the simulated test on, which is what ends the loop. One busy answer is enough
    // here, because the test fails at its first stage instead of passing through the three above.
    int busy = 0;
    while (QxSorelCom_GetApResult(kOmvik, &index, &value, &status, &detail, 2) == -17) ++busy;
    EXPECT_EQ(busy, 1);
    EXPECT_EQ(index, 3);
    // The failed connection is told by the detail, 50 here against 1 for the test that reached the
    // server.
    EXPECT_EQ(detail, 50);
}

TEST_F(CertificateExports, ShortConnectionTestResultIsAnErrorAndWritesNothing) {
    SimLogger& l = rig_.add(kOmvik);
    // A full reply has 8 bytes. With 1 the index is incomplete or alone, with 4 the value is cut
    // in half, and with 7 just the detail is missing; in each case the reply is refused as a whole
    // instead of filling some of the outputs.
    for (int k : {1, 4, 7}) {
        // Clearing first leaves a single fault in force, so each round tests its own length.
        l.scmd->faults().clear();
        ASSERT_TRUE(l.scmd->faults().add("0x7C:short=" + std::to_string(k)));
        int index = 9;
        uint32_t value = 77;
        uint8_t status = 7, detail = 7;
        EXPECT_EQ(QxSorelCom_GetApResult(kOmvik, &index, &value, &status, &detail, 2), -5) << k;
        EXPECT_EQ(index, 9) << k;
        EXPECT_EQ(value, 77u) << k;
        EXPECT_EQ(status, 7) << k;
        EXPECT_EQ(detail, 7) << k;
    }
}

}  // namespace
