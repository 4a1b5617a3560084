// The trace: record layout, the marker that switches it on, frame dumps, and
// frames whose contents stay out of it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/trace/trace.h"
#include "usbcom/src/serial.h"
#include "usbcom/src/session.h"
#include "usbcom/src/trace.h"
#include "usbcom/src/vendor.h"
#include "usbcom/tests/support/fakes.h"
#include "usbcom/tests/support/trace_record.h"

using namespace qx::usbcom;
using qx::usbcom::fakes::unitsAt;

namespace {

// The message field begins at byte 136 and holds up to 80 units; reading stops at the first NUL.
std::string messageOf(const std::vector<uint8_t>& rec) { return qx::text::utf16ToUtf8(unitsAt(rec, 136, 80)); }

// A folder standing in for the library's own, with or without the marker.
class LibraryDir {
public:
    explicit LibraryDir(bool marker) {
        char tmpl[] = "/tmp/qx-usbcom-lib-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        if (marker) std::ofstream(dir_ + "/" + kTraceMarkerName) << "";
    }
    ~LibraryDir() { std::filesystem::remove_all(dir_); }
    const std::string& path() const { return dir_; }

private:
    std::string dir_;
};

// Gives each test a marked folder, a listening receiver and a fixed clock. SetUp points the trace
// at that folder, and TearDown switches it off before the members, and with them the folder, are
// destroyed.
class Trace : public ::testing::Test {
protected:
    void SetUp() override { initTrace(dir.path(), true); }
    void TearDown() override { initTrace("", false); }
    // Every record waiting at the receiver.
    std::vector<std::vector<uint8_t>> drain() {
        // Receiving with a zero wait ends at the first empty result. Records are consumed, so each
        // later drain() or messages() sees just what was sent since the previous one.
        std::vector<std::vector<uint8_t>> out;
        while (auto r = receiver.receive(0)) out.push_back(*r);
        return out;
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (auto& r : drain()) out.push_back(messageOf(r));
        return out;
    }

    // In milliseconds, while a record stores whole seconds: RecordLayout expects 1734567890, the
    // last three digits dropped.
    qx::time::ScopedFakeTime time{1734567890123LL};
    LibraryDir dir{true};
    qx::trace::Receiver receiver{kTraceSinkName};
};

}  // namespace

TEST_F(Trace, RecordLayout) {
    const std::string longText(100, 'x');
    EXPECT_EQ(ComTrace(longText.data(), longText.size()), 1);
    auto recs = drain();
    ASSERT_EQ(recs.size(), 1u);
    const auto& r = recs[0];
    ASSERT_EQ(r.size(), 296u);
    EXPECT_EQ(qx::bytes::le64(r.data()), 1734567890u);
    EXPECT_EQ(unitsAt(r, 8, 64), u"QxSorelCom");
    EXPECT_EQ(messageOf(r), std::string(76, 'x'));  // cut to 76 characters and terminated
    // The 76 characters end at byte 136 + 152 = 288, so the last four units, bytes 288 to 295,
    // must be zero.
    for (size_t i = 136 + 2 * 76; i < 296; ++i) ASSERT_EQ(r[i], 0) << i;
    // The ten letters of the name take 20 bytes from offset 8; the rest of its field, bytes 28 to
    // 135, must be zero as well.
    for (size_t i = 8 + 20; i < 136; ++i) ASSERT_EQ(r[i], 0) << i;

    // A message counts characters, not bytes: Japanese in the ANSI code page.
    std::string ansi = qx::text::utf8ToAnsi("QxSorelCom:応答ステータスエラー(記録中)");
    ComTrace(ansi.data(), ansi.size());
    EXPECT_EQ(messages(), std::vector<std::string>{"QxSorelCom:応答ステータスエラー(記録中)"});

    // An empty message counts as success, yet no record goes out.
    EXPECT_EQ(ComTrace("abc", 0), 1);  // nothing to write
    EXPECT_TRUE(drain().empty());
}

TEST_F(Trace, WithoutJapaneseBytesMapOneToOne) {
    initTrace(dir.path(), false);
    // In a Japanese code page these two bytes form one character. With the flag false they become
    // two units, 0x0083 at offset 136 and 0x0066 at 138.
    auto rec = buildTraceRecord("\x83\x66", 2);
    EXPECT_EQ(qx::bytes::le16(rec.data() + 136), 0x83);
    EXPECT_EQ(qx::bytes::le16(rec.data() + 138), 0x66);
}

TEST_F(Trace, MarkerDecidesAndMissingReceiverFailsQuietly) {
    LibraryDir bare(false);
    initTrace(bare.path(), true);
    EXPECT_FALSE(traceEnabled());
    // With tracing off the result is 1, the same as for a record sent, so callers can't tell the
    // two apart. The fixture's receiver is still listening, which gives the empty drain below its
    // meaning.
    EXPECT_EQ(ComTrace("hello", 5), 1);
    ComTraceFrame(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_TRUE(drain().empty());  // nothing was sent at all

    initTrace(dir.path(), true);
    EXPECT_TRUE(traceEnabled());
    EXPECT_EQ(ComTrace("hello", 5), 1);
    EXPECT_EQ(messages(), std::vector<std::string>{"hello"});
}

// Uses no fixture, because the fixture's receiver would take the record. The marker is present
// here, so the 0 comes from the missing receiver and not from tracing being off.
TEST(TraceSink, NoReceiverGivesZero) {
    char tmpl[] = "/tmp/qx-usbcom-lib-XXXXXX";
    std::string d = ::mkdtemp(tmpl);
    std::ofstream(d + "/" + kTraceMarkerName) << "";
    initTrace(d, true);
    EXPECT_EQ(ComTrace("hello", 5), 0);
    // Without a fixture the trace state has to be reset by hand, or it would carry over into the
    // next test.
    initTrace("", false);
    std::filesystem::remove_all(d);
}

TEST_F(Trace, FrameDump) {
    std::vector<uint8_t> frame(20);
    // The value wraps at 256: index 15 gives ff and index 16 gives 00, so the short second line
    // reads 00 to 03.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(0xF0 + i);
    ComTraceFrame(frame.data(), frame.size());
    auto m = messages();
    // Twenty bytes make a start line, a row of 16, a row of 4 and a closing rule of 42 dashes.
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0], "=========== Communication Start ==========");
    EXPECT_EQ(m[1], "f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff ");
    EXPECT_EQ(m[2], "00 01 02 03 ");
    EXPECT_EQ(m[3], std::string(42, '-'));

    // A multiple of 16 leaves an empty last line, which is not written.
    ComTraceFrame(frame.data(), 16);
    EXPECT_EQ(messages().size(), 3u);
}

TEST_F(Trace, ResponseCheckTexts) {
    UsbPacket p;
    // The packet keeps command 0x56 and sequence 8 throughout; the cases vary what the caller
    // expects, the received length and the status byte.
    p.setCommand(0x56).setSequence(8);
    p.bytes[2] = 0x44;
    struct Case {
        uint16_t seq;
        int length;
        uint8_t cmd, status;
        const char* text;
    } cases[] = {
        {7, 64, 0x55, 0x06, "QxSorelCom:データ管理番号エラー(send=7 rcv=8)"},
        {8, 63, 0x55, 0x06, "QxSorelCom:受信データサイズエラー(size=63)"},
        {8, 64, 0x55, 0x06, "QxSorelCom:コマンド種別エラー(cmd=0x56(0x55))"},
        {8, 64, 0x56, 0x09, "QxSorelCom:応答ステータスエラー(記録中)"},
        {8, 64, 0x56, 0x0F, "QxSorelCom:応答ステータスエラー(コマンド受付不可)"},
        {8, 64, 0x56, 0x13, "QxSorelCom:応答ステータスエラー(通信処理中)"},
        {8, 64, 0x56, 0x15, "QxSorelCom:応答ステータス不明(15)"},
        {8, 64, 0x56, 0xAB, "QxSorelCom:応答ステータス不明(ab)"},
    };
    // The first two rows also carry the wrong command 0x55, yet they must report the sequence and
    // the size, which fixes those checks ahead of the command check. Each failure traces exactly
    // one message. Unknown statuses print in lower-case hex, so 0x15 appears as 15, not 21.
    for (const auto& c : cases) {
        p.bytes[2] = c.status;
        EXPECT_NE(CheckUsbResponse(c.cmd, c.seq, c.length, p), 0);
        EXPECT_EQ(messages(), std::vector<std::string>{c.text});
    }
    p.bytes[2] = 0x06;
    EXPECT_EQ(CheckUsbResponse(0x56, 8, 64, p), 0);
    EXPECT_TRUE(drain().empty());  // success traces nothing
}

TEST_F(Trace, SecretFramesShowOnlyCommandSubAndLength) {
    using Chunks = std::vector<std::vector<uint8_t>>;
    fakes::FakeSerial fake;
    // The session table is shared by the whole process, so it is emptied before this test
    // registers its logger and again at the end, while the fake still exists.
    sessions().clear();
    const uint32_t serial = (30u << 17) | 1;
    sessions().registerSerial(serial, 0, 1);
    std::vector<uint8_t> block(256, 0);
    // These bytes lie within the first 128, so the marker value passes through both the block read
    // and the write below.
    for (size_t i = 64; i < 128; ++i) block[i] = 0xC5;  // a password in the Wi-Fi set's credentials
    fake.port(1).respond = [&](const std::vector<uint8_t>& f) -> Chunks {
        // The reply echoes the command from f[1]. Command 0x6D gets the 256-byte block, and other
        // commands get an acknowledgement without data.
        return {fakes::scmdReply(f[1], 0x06, f[1] == 0x6D ? block : std::vector<uint8_t>{})};
    };
    // The sink holds only a few records: collect them as the exchanges go.
    std::string all;
    auto collect = [&] {
        for (auto& s : messages()) all += s + "\n";
    };
    // Emptying the sink at each read keeps it from filling up during the exchange, which would
    // lose lines the checks below look for.
    fake.port(1).onRead = collect;
    {
        SerialSettingsWrite w(serial, 2);
        SettingsBlock b = w.readBlock(2);
        w.write(0x0200, std::span<const uint8_t>(b.data(), 128));
    }
    // Picks up what was traced after the last read, including anything sent while w was being
    // destroyed.
    collect();
    // Dumps use lower-case hex, so a leaked password byte would show up as c5.
    EXPECT_EQ(all.find("c5"), std::string::npos) << all;
    EXPECT_NE(all.find("cmd=6d sub=02 len=0 (data not shown)"), std::string::npos) << all;
    EXPECT_NE(all.find("cmd=6d sub=06 len=256 (data not shown)"), std::string::npos) << all;
    // The length counts the 128 bytes passed to write plus two more.
    EXPECT_NE(all.find("cmd=6c sub=1b len=130 (data not shown)"), std::string::npos) << all;
    // The permission frames carry nothing secret and are dumped as usual.
    EXPECT_NE(all.find("01 50 1b 00 00 6c f8 "), std::string::npos) << all;
    sessions().clear();
}
