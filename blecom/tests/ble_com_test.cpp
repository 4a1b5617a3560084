// The library against simulated loggers hosted by the in-process back end.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "blecom/QxVelkBleCom.h"
#include "blecom/src/executor.h"
#include "blecom/src/invoke.h"
#include "blecom/src/registry.h"
#include "platform/bytes/bytes.h"
#include "platform/time/time.h"
#include "sim/ble/ble_logger.h"

using namespace corvane::com;
using qx::sim::BleFault;
using qx::sim::BleLogger;

namespace {

// Packs a device code and a unit number into one serial: the code sits above bit 17, so `low` has
// to stay below 0x20000 or it would spill into the code. serialOf(29, 0x0101) gives 0x103A0101.
constexpr uint32_t serialOf(uint32_t code, uint32_t low) { return 0x10000000u | (code << 17) | low; }
constexpr uint32_t kOmvik = serialOf(29, 0x0101);   // passcode 0x123456
constexpr uint32_t kLiskar = serialOf(86, 0x0202);  // no passcode
constexpr uint32_t kGalvo = serialOf(26, 0x0303);   // has a link, but is not searched for
constexpr uint32_t kPasscode = 0x123456;

// The logger's device-code query: 20 data bytes, firmware texts from offset 8.
class CmdDeviceCode : public Scmd {
public:
    CmdDeviceCode() : Scmd(0x35, 0x00) { m_busyStatus = SCMD_BUSY; }
    // The base call comes first because it leaves the reply's data in m_rxData. The size is
    // checked before the iterators are formed, as begin() + 12 on a shorter vector would be
    // undefined.
    void parseFrame(int mode, const Bytes& received) override {
        Scmd::parseFrame(mode, received);
        if (m_rxData.size() < 20) throw ComLibException(40250);
        firmware.assign(m_rxData.begin() + 8, m_rxData.begin() + 12);
    }
    std::string firmware;
};

// A two-frame read (sub-command 0, then 1), as the operation log is read.
class CmdTwoBlocks : public Scmd {
public:
    CmdTwoBlocks() : Scmd(0x6B, 0x00) { m_busyStatus = SCMD_BUSY; }
    // The sub-command follows m_second, so one object asks for block 0 and then block 1 without
    // being rebuilt.
    uint8_t getSub() override { return m_second ? 0x01 : 0x00; }
    // Asking changes state. Called with FRAME_FIRST it selects the second block and returns true;
    // called with another mode it goes back to the first block and returns false, which ends the
    // command after two frames.
    bool hasNextFrame(int mode) override {
        m_second = mode == FRAME_FIRST;
        return m_second;
    }
    // Appends rather than assigns, so after the second frame `data` holds both blocks in the order
    // they were read.
    void parseFrame(int mode, const Bytes& received) override {
        Scmd::parseFrame(mode, received);
        data.insert(data.end(), m_rxData.begin(), m_rxData.end());
    }
    // Clears the collected data as well as the block selector; without that, a second run of the
    // same object would append to the blocks of the first.
    void reset() override {
        Scmd::reset();
        m_second = false;
        data.clear();
    }
    Bytes data;

private:
    bool m_second = false;
};

// The command export pattern, for a command object of the test.
int runOn(uint32_t serial, Scmd& cmd, uint32_t seconds = 10) {
    return invokeApi([&] {
        checkModel(serial, {29, 30, 31, 85, 86, 87});
        stuff::verifyArgTimeout(seconds);
        auto session = getReadyExecutor(serial);
        runCommand(*session, cmd, seconds, 3350);
    });
}

// One call of the search callback, with the texts and the payload copied so that a test can look
// at them after the search has returned.
struct Report {
    uint32_t serial;
    std::u16string model, local;
    int rssi;
    Bytes payload;
    // The thread the callback ran on, compared with the test's own thread.
    std::thread::id thread;
};

// Guards g_reports, because the library calls collect from a thread other than the test's.
std::mutex g_reportMutex;
std::vector<Report> g_reports;
// Number of reports after which collect asks for the search to end; 0 lets the search run its full
// time.
std::atomic<int> g_stopAfter{0};

// The report is stored before the count is compared, so with g_stopAfter at 1 the very first
// report already returns 1 and ends the search.
int collect(uint32_t serial, const char16_t* model, const char16_t* local, int rssi, const uint8_t* payload,
            int length) {
    std::lock_guard lock(g_reportMutex);
    g_reports.push_back({serial, model, local, rssi, Bytes(payload, payload + length), std::this_thread::get_id()});
    return g_stopAfter.load() != 0 && int(g_reports.size()) >= g_stopAfter.load() ? 1 : 0;
}

class BleCom : public ::testing::Test {
protected:
    // Declared first and so destroyed last: the fake clock outlives the back end and the loggers.
    qx::time::ScopedFakeTime time;
    qx::ble::InProcessBackend backend;
    std::map<uint32_t, std::shared_ptr<BleLogger>> loggers;

    // The back end is installed before anything calls the library. The report list and the stop
    // count are globals that outlive a single test, so they are cleared here.
    void SetUp() override {
        qx::ble::setBackend(&backend);
        add(kOmvik, 0xC0FFEE000001ull, kPasscode, "Omvik-1", -47);
        add(kLiskar, 0xC0FFEE000002ull, 0, "", -70);
        add(kGalvo, 0xC0FFEE000003ull, 0, "Galvo", -50);
        std::lock_guard lock(g_reportMutex);
        g_reports.clear();
        g_stopAfter = 0;
    }
    void TearDown() override {
        // Finalize has to come before the back end is taken away: it closes links that still run
        // over it, and the back end itself is destroyed right after TearDown.
        QxVelkBleCom_Finalize();
        qx::ble::setBackend(nullptr);
    }

    // Builds a simulated logger and shares it between the back end, which advertises it, and the
    // map, through which a test steers it. A passcode of 0 makes a logger that asks for none.
    void add(uint32_t serial, uint64_t address, uint32_t passcode, const char* name, int16_t rssi) {
        qx::sim::LoggerConfig config;
        config.serial = serial;
        config.deviceCode = 0x0A0B;
        auto model = std::make_shared<qx::sim::LoggerModel>(config);
        auto logger = std::make_shared<BleLogger>(std::make_shared<qx::sim::ScmdDevice>(model),
                                                  qx::sim::BleLoggerConfig{
                                                      .address = address, .passcode = passcode, .localName = name, .rssi = rssi});
        backend.addPeripheral(logger);
        loggers[serial] = logger;
    }

    BleLogger& logger(uint32_t serial) { return *loggers.at(serial); }

    // Leaves kOmvik connected and authenticated, with one passcode request (0x76) already in its
    // request list. The search must come first, since Open refuses a serial that has not been
    // found.
    void searchAndOpen() {
        ASSERT_EQ(QxVelkBleCom_Search(collect, 1, nullptr), 0);
        ASSERT_EQ(QxVelkBleCom_Open(kOmvik, kPasscode), 0);
    }

    std::vector<uint8_t> commandsSent(uint32_t serial) {
        std::vector<uint8_t> cmds;
        // Byte 1 of a request frame is its command; byte 0 is the leading 0x01. The list reaches
        // back to the logger's creation, so it includes the 0x76 sent by Open.
        for (auto& f : logger(serial).requests()) cmds.push_back(f[1]);
        return cmds;
    }

    std::map<uint32_t, Report> lastReports() {
        std::lock_guard lock(g_reportMutex);
        std::map<uint32_t, Report> last;
        // Reports are kept in arrival order, so a later one replaces an earlier one of the same
        // serial. What remains is the most complete view, with the name that came in the scan
        // response.
        for (auto& r : g_reports) last[r.serial] = r;
        return last;
    }
};

TEST_F(BleCom, SearchReportsTheSearchedLoggers) {
    EXPECT_EQ(QxVelkBleCom_Initialize(), 0);
    EXPECT_EQ(QxVelkBleCom_IsBluetoothEnable(), 1);
    EXPECT_EQ(QxVelkBleCom_Search(collect, 5, nullptr), 0);
    auto last = lastReports();
    ASSERT_EQ(last.size(), 2u) << "the Galvo logger is not searched for";
    const Report& omvik = last.at(kOmvik);
    EXPECT_EQ(omvik.model, u"Omvik Velkan");
    EXPECT_EQ(omvik.local, u"Omvik-1");  // from the scan response
    EXPECT_EQ(omvik.rssi, -47);
    // The payload begins with the two-byte company ID, then the serial in little-endian order:
    // 0x103A0101 travels as 01 01 3A 10 in bytes 2 to 5.
    ASSERT_EQ(omvik.payload.size(), 20u);
    EXPECT_EQ(qx::bytes::le16(&omvik.payload[0]), uint16_t(QX_BLE_COMPANY_ID));
    EXPECT_EQ(qx::bytes::le32(&omvik.payload[2]), kOmvik);
    EXPECT_EQ(omvik.payload[8] & 0x10, 0x10);  // passcode required
    // The callback does not run on the thread that called Search, so a callback has to lock
    // whatever it shares with the caller.
    EXPECT_NE(omvik.thread, std::this_thread::get_id());
    const Report& liskar = last.at(kLiskar);
    EXPECT_EQ(liskar.model, u"Liskar Velkis");
    EXPECT_EQ(liskar.local, u"");
    EXPECT_EQ(liskar.rssi, -70);
    EXPECT_EQ(liskar.payload[8] & 0x10, 0);
    // The registry holds what was reported and nothing for the logger that was passed over.
    EXPECT_TRUE(findFoundDevice(kOmvik));
    EXPECT_FALSE(findFoundDevice(kGalvo));
}

TEST_F(BleCom, SearchEndsAndFails) {
    // A missing callback is an argument error, while a cancel flag that is already set ends the
    // search with -203. A zero or negative duration is accepted and returns success.
    EXPECT_EQ(QxVelkBleCom_Search(nullptr, 5, nullptr), -204);
    int cancel = 1;
    EXPECT_EQ(QxVelkBleCom_Search(collect, 5, &cancel), -203);
    cancel = 0;
    EXPECT_EQ(QxVelkBleCom_Search(collect, 0, &cancel), 0);
    EXPECT_EQ(QxVelkBleCom_Search(collect, -3, nullptr), 0);

    {
        std::lock_guard lock(g_reportMutex);
        // The searches above may have left reports, which would upset the exact count below.
        g_reports.clear();
    }
    g_stopAfter = 1;
    const int64_t before = time.fake().wallMillis();
    EXPECT_EQ(QxVelkBleCom_Search(collect, 60, nullptr), 0);
    EXPECT_LT(time.fake().wallMillis() - before, 60000);  // ended by the callback
    {
        std::lock_guard lock(g_reportMutex);
        // Exactly one report: once the callback has returned nonzero, it is not called again,
        // although a second logger is in range.
        EXPECT_EQ(g_reports.size(), 1u);
    }

    backend.setRadioPresent(false);
    EXPECT_EQ(QxVelkBleCom_IsBluetoothEnable(), 0);
    EXPECT_EQ(QxVelkBleCom_Search(collect, 5, nullptr), -200);
    cancel = 1;
    // With the radio still absent, a set cancel flag wins: the result is -203, not the -200 of the
    // call before.
    EXPECT_EQ(QxVelkBleCom_Search(collect, 5, &cancel), -203);
}

// The second search must update the existing entry and link in place rather than replace them, so
// that pointers taken after the first search stay current.
TEST_F(BleCom, SecondSearchRefreshesTheSameEntry) {
    ASSERT_EQ(QxVelkBleCom_Search(collect, 2, nullptr), 0);
    auto first = findFoundDevice(kOmvik);
    ASSERT_TRUE(first);
    const auto link = first->device();
    // The time is copied out now because the link object is the same one the second search
    // updates.
    const uint64_t seen = link->advert().time;
    ASSERT_EQ(QxVelkBleCom_Search(collect, 2, nullptr), 0);
    auto second = findFoundDevice(kOmvik);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->device(), link);
    EXPECT_GT(link->advert().time, seen);
    EXPECT_EQ(second->getLocalName(), u"Omvik-1");
}

TEST_F(BleCom, OpenChecksThePasscode) {
    EXPECT_EQ(QxVelkBleCom_Open(kOmvik, kPasscode), -201);  // no search yet
    EXPECT_EQ(QxVelkBleCom_Close(kOmvik), -201);
    // For a logger that was never found, IsOpen answers 0, whereas Open and Close report -201.
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 0);
    ASSERT_EQ(QxVelkBleCom_Search(collect, 1, nullptr), 0);
    EXPECT_EQ(QxVelkBleCom_Close(kOmvik), 0);  // found, never opened

    EXPECT_EQ(QxVelkBleCom_Open(kOmvik, 0x654321), -212);
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 0);
    // A refused passcode also takes the link down; the logger is not left connected without
    // authentication.
    EXPECT_FALSE(backend.isConnected(logger(kOmvik).address()));

    EXPECT_EQ(QxVelkBleCom_Open(kOmvik, kPasscode), 0);
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 1);
    const auto sent = logger(kOmvik).requests().back();
    // The frame is 01, command 76, sub-command 00, the length 4 as 04 00, then the passcode
    // 0x123456 as 56 34 12 00. The bytes after the data are not compared here.
    EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 9), qx::bytes::fromHex("01 76 00 04 00 56 34 12 00"));

    // Open of a connected logger: the same passcode needs no exchange, another
    // one is put to the logger.
    const size_t exchanges = logger(kOmvik).requests().size();
    EXPECT_EQ(QxVelkBleCom_Open(kOmvik, kPasscode), 0);
    EXPECT_EQ(logger(kOmvik).requests().size(), exchanges);
    // The refusal closes a link that had been open and authenticated with the right passcode.
    EXPECT_EQ(QxVelkBleCom_Open(kOmvik, 0x111111), -212);
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 0);

    EXPECT_EQ(QxVelkBleCom_Open(kLiskar, 0), 0);
    EXPECT_EQ(QxVelkBleCom_Close(kLiskar), 0);
    EXPECT_EQ(QxVelkBleCom_IsOpen(kLiskar), 0);

    EXPECT_EQ(QxVelkBleCom_Finalize(), 0);
    // Finalize drops the search results too, so the logger has to be searched for again before it
    // can be opened.
    EXPECT_EQ(QxVelkBleCom_Open(kOmvik, kPasscode), -201);
    EXPECT_EQ(QxVelkBleCom_Cancel(kOmvik), -201);
}

TEST_F(BleCom, OpenSendsTheBreakThenTheLinkCarriesOneHandler) {
    searchAndOpen();
    // Connect, break (a lone 0x00, discarded by the logger), pause, passcode.
    EXPECT_EQ(commandsSent(kOmvik), Bytes{0x76});
    EXPECT_NE(logger(kOmvik).device().log().text().find("00 (discarded)"), std::string::npos);
    EXPECT_GE(time.fake().totalSleptMs(), 110);
    EXPECT_EQ(backend.notifyHandlerCount(logger(kOmvik).address()), 1u);
}

TEST_F(BleCom, CommandRoundTrip) {
    searchAndOpen();
    CmdDeviceCode cmd;
    EXPECT_EQ(runOn(kOmvik, cmd), 0);
    EXPECT_EQ(cmd.firmware, "1.05");
    // Bytes 4 to 7 of the reply's data carry the logger's serial, just ahead of the firmware text.
    EXPECT_EQ(qx::bytes::le32(&cmd.rxData()[4]), kOmvik);
    // Replies cut into small notifications at chosen points come together whole.
    logger(kOmvik).setNotifySplit({3, 1, 2});
    CmdDeviceCode cut;
    EXPECT_EQ(runOn(kOmvik, cut), 0);
    EXPECT_EQ(cut.rxData(), cmd.rxData());
    // The reply cut once at every offset reads as the whole one.
    for (size_t at = 1; at < 27; ++at) {
        logger(kOmvik).setNotifySplit({at});
        CmdDeviceCode split;
        EXPECT_EQ(runOn(kOmvik, split), 0) << at;
        EXPECT_EQ(split.rxFrame(), cmd.rxFrame()) << at;
    }
    // A model the export does not take, and an oversized time-out.
    EXPECT_EQ(runOn(kGalvo, cmd), -205);
    EXPECT_EQ(runOn(kOmvik, cmd, 181), -204);
    // Code 29 passes the model check, so this gets as far as the lookup and fails there because no
    // logger with that serial was found.
    EXPECT_EQ(runOn(serialOf(29, 0x0999), cmd), -201);
}

TEST_F(BleCom, LinkLossReconnectsAndReauthenticates) {
    searchAndOpen();
    logger(kOmvik).dropLink();
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 0);
    CmdDeviceCode cmd;
    EXPECT_EQ(runOn(kOmvik, cmd), 0);
    // The first connection came from Open, the second from the command itself, which restores a
    // lost link before sending.
    EXPECT_EQ(logger(kOmvik).connections(), 2);
    EXPECT_EQ(commandsSent(kOmvik), (Bytes{0x76, 0x76, 0x35}));
    const auto reauth = logger(kOmvik).requests()[1];
    // The passcode follows the five header bytes. The caller did not give it again: the library
    // kept it from Open and sends it ahead of the command.
    EXPECT_EQ(qx::bytes::le32(&reauth[5]), kPasscode);
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 1);
    EXPECT_EQ(backend.notifyHandlerCount(logger(kOmvik).address()), 1u);

    // A link that drops in the middle of the command: the next one reconnects.
    logger(kOmvik).addFault({BleFault::LinkLoss, 0x35, 0, 1});
    // A loss during the exchange is reported and not retried within the same call; the reconnect
    // is left to the next command, which makes the third connection.
    EXPECT_EQ(runOn(kOmvik, cmd), -224);
    EXPECT_EQ(runOn(kOmvik, cmd), 0);
    EXPECT_EQ(logger(kOmvik).connections(), 3);
}

TEST_F(BleCom, ReauthenticationRefusedOrBusy) {
    searchAndOpen();
    logger(kOmvik).setPasscode(0x999999);  // changed behind the library's back
    logger(kOmvik).dropLink();
    CmdDeviceCode cmd;
    EXPECT_EQ(runOn(kOmvik, cmd), -212);
    EXPECT_EQ(commandsSent(kOmvik), (Bytes{0x76, 0x76}));  // the command itself was not sent

    logger(kOmvik).setPasscode(kPasscode);
    logger(kOmvik).dropLink();
    // A busy answer to the passcode request becomes the result of the command that needed it. The
    // fault applies once, so the next attempt authenticates and runs.
    logger(kOmvik).device().faults().add("0x76:busy*1");
    EXPECT_EQ(runOn(kOmvik, cmd), -213);
    EXPECT_EQ(runOn(kOmvik, cmd), 0);
}

TEST_F(BleCom, StatusAndFaultResults) {
    searchAndOpen();
    struct Case { const char* fault; int result; };
    // Each fault is limited to one use by its *1, so it hits the first command and the one after
    // it must succeed. A reply to some other command counts as no answer: it ends in -224 after
    // the full 3 s, just as silence does.
    const Case cases[] = {
        {"0x35:recording*1", -216}, {"0x35:refused*1", -214}, {"0x35:nak*1", -215},
        {"0x35:busy*1", -213},      {"0x35:short=3*1", -211}, {"0x35:wrong-cmd*1", -224},
        {"0x35:silence*1", -224},
    };
    for (const Case& c : cases) {
        logger(kOmvik).device().faults().add(c.fault);
        CmdDeviceCode cmd;
        const int64_t before = time.fake().steadyNanos();
        EXPECT_EQ(runOn(kOmvik, cmd), c.result) << c.fault;
        if (c.result == -224) {  // the response time-out, on the fake clock
            EXPECT_GE(time.fake().steadyNanos() - before, 3000LL * 1000000) << c.fault;
        }
        CmdDeviceCode again;
        EXPECT_EQ(runOn(kOmvik, again), 0) << "after " << c.fault;
    }
    // With one notification missing the frame stays incomplete, and the wait for the rest ends as
    // a response time-out.
    logger(kOmvik).addFault({BleFault::DropPiece, 0x35, 1, 1});
    CmdDeviceCode lost;
    EXPECT_EQ(runOn(kOmvik, lost), -224);
}

TEST_F(BleCom, MultiFrameCommandCancelAndDeadline) {
    searchAndOpen();
    auto& dev = logger(kOmvik).device();
    dev.setHandler(0x6B, [](const qx::sim::ScmdRequest& rq) {
        // The fill byte carries the sub-command, so 0xA0 at the front and 0xA1 at position 59
        // prove that both 30-byte blocks came, in order.
        return qx::sim::ScmdReply::ack(Bytes(30, uint8_t(0xA0 + rq.sub)));
    });
    CmdTwoBlocks whole;
    EXPECT_EQ(runOn(kOmvik, whole), 0);
    ASSERT_EQ(whole.data.size(), 60u);
    EXPECT_EQ(whole.data[0], 0xA0);
    EXPECT_EQ(whole.data[59], 0xA1);

    // Cancel from another thread while the first block is answered.
    logger(kOmvik).setRequestHook([](uint8_t cmd, uint8_t sub) {
        if (cmd == 0x6B && sub == 0) QxVelkBleCom_Cancel(kOmvik);
    });
    const size_t before = logger(kOmvik).requests().size();
    CmdTwoBlocks cancelled;
    EXPECT_EQ(runOn(kOmvik, cancelled), -203);
    EXPECT_EQ(logger(kOmvik).requests().size(), before + 1);  // no second frame

    // A cancel before a single-frame command is cleared by its start.
    logger(kOmvik).setRequestHook({});
    QxVelkBleCom_Cancel(kOmvik);
    CmdDeviceCode cmd;
    EXPECT_EQ(runOn(kOmvik, cmd), 0);

    // The overall time-out is looked at between frames.
    logger(kOmvik).setRequestHook([this](uint8_t cmd, uint8_t sub) {
        // The 2500 ms jump passes the 2 s limit of the next command but stays below the 3 s
        // response time-out, so the expected result is -225 and not -224.
        if (cmd == 0x6B && sub == 0) time.fake().advanceMs(2500);
    });
    CmdTwoBlocks late;
    EXPECT_EQ(runOn(kOmvik, late, 2), -225);
    CmdTwoBlocks noDeadline;
    // The hook is still in place and the clock still jumps, but zero seconds means there is no
    // deadline to miss.
    EXPECT_EQ(runOn(kOmvik, noDeadline, 0), 0);
}

// The fake clock's sleeper, and a logger that says something unasked every
// 100 ms of virtual time while armed: each piece has reached the central's
// handlers before the sleep that let it come returns, so the chatter lands at
// known moments. After a minute of it the logger falls quiet, so a central that
// let itself be held would end by the response time-out, not hang.
class ChatterSleeper : public qx::time::Sleeper {
public:
    static constexpr int64_t kEveryMs = 100;
    static constexpr int64_t kQuietAfterMs = 60000;

    // Takes over as the global sleeper until the destructor hands the role back to the fake clock,
    // so the object must live inside the lifetime of the fixture's `time`.
    ChatterSleeper(qx::time::FakeClock& fake, qx::ble::InProcessBackend& backend) : fake_(fake), backend_(backend) {
        qx::time::setSleeper(this);
    }
    ~ChatterSleeper() override { qx::time::setSleeper(&fake_); }

    // The opening pieces go out one per interval, then the filler byte repeats. As next_ starts at
    // the current time, the first sleep of the central thread already sends a piece.
    void arm(BleLogger* l, std::vector<Bytes> opening, uint8_t filler) {
        logger_ = l;
        pieces_ = std::move(opening);
        filler_ = filler;
        next_ = start_ = fake_.steadyNanos() / 1000000;
        sent_ = 0;
    }
    void disarm() { logger_ = nullptr; }
    int sent() const { return sent_; }

    void sleepMs(int64_t ms) override {
        fake_.sleepMs(ms);
        // Sleeps on other threads move the clock but send nothing, so the chatter follows the pace
        // of the thread that built this object.
        if (!logger_ || std::this_thread::get_id() != central_) return;
        const int64_t now = fake_.steadyNanos() / 1000000;
        if (now < next_ || now - start_ > kQuietAfterMs) return;
        // Counted from now and not from the previous due time, so one long sleep brings a single
        // piece and no burst: a sleep of 350 ms sends one, not three.
        next_ = now + kEveryMs;
        Bytes piece{filler_};
        if (size_t(sent_) < pieces_.size()) piece = pieces_[size_t(sent_)];
        // A piece that could not be sent is not counted, so an opening piece is offered again at
        // the next interval instead of being skipped.
        if (logger_->sendUnasked(piece)) ++sent_;
        backend_.settle();
    }

private:
    qx::time::FakeClock& fake_;
    qx::ble::InProcessBackend& backend_;
    std::thread::id central_ = std::this_thread::get_id();
    BleLogger* logger_ = nullptr;
    std::vector<Bytes> pieces_;
    uint8_t filler_ = 0;
    int64_t next_ = 0, start_ = 0;
    int sent_ = 0;
};

// A logger that keeps notifying without ever completing its response: each
// piece gives it another response time-out (3 s), but the export's own time-out
// ends the exchange on time, whether the chatter is a frame that never ends or
// noise that never starts one.
TEST_F(BleCom, ChatterDoesNotOutlastTheExportsTimeOut) {
    searchAndOpen();
    ChatterSleeper chatter(time.fake(), backend);
    struct Case {
        const char* name;
        std::vector<Bytes> opening;
        uint8_t filler;
        uint32_t seconds;
    } cases[] = {
        {"a frame announcing 65535 bytes, one at a time", {{0x01, 0x35, 0x06, 0xFF, 0xFF}}, 0xAA, 5},
        {"noise", {}, 0xEE, 5},
        {"a deadline within the response time-out", {{0x01, 0x35, 0x06, 0xFF, 0xFF}}, 0xAA, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The device keeps its real reply back, so the chatter is all that the command receives.
        ASSERT_TRUE(logger(kOmvik).device().faults().add("0x35:silence*1"));
        chatter.arm(&logger(kOmvik), c.opening, c.filler);
        CmdDeviceCode cmd;
        const int64_t before = time.fake().steadyNanos() / 1000000;
        EXPECT_EQ(runOn(kOmvik, cmd, c.seconds), -225);
        const int64_t took = time.fake().steadyNanos() / 1000000 - before;
        chatter.disarm();
        EXPECT_GE(took, int64_t(c.seconds) * 1000);
        // At most 50 ms late: the 5 s cases must end between 5000 and 5050 ms. A deadline looked
        // at only when the response time-out expires would miss the 1 s case by about 2 s.
        EXPECT_LE(took, int64_t(c.seconds) * 1000 + 50) << "the deadline held within the frame";
        // Guards against passing without any chatter: 5 s at one piece per 100 ms must give at
        // least 49 pieces, and 1 s at least 9.
        EXPECT_GE(chatter.sent(), int(c.seconds) * 1000 / ChatterSleeper::kEveryMs - 1) << "the logger chattered";
        CmdDeviceCode again;
        // The unfinished frame must not swallow the next reply as its missing data.
        EXPECT_EQ(runOn(kOmvik, again), 0) << "the next command is answered";
    }
    // Without a time-out of its own the response time-out still ends it.
    ASSERT_TRUE(logger(kOmvik).device().faults().add("0x35:silence*1"));
    chatter.arm(&logger(kOmvik), {{0x01, 0x35, 0x06, 0xFF, 0xFF}}, 0xAA);
    CmdDeviceCode unbounded;
    // Zero seconds leaves just the response time-out, which every piece renews. It expires once
    // the logger has fallen quiet after its minute.
    EXPECT_EQ(runOn(kOmvik, unbounded, 0), -224);
    chatter.disarm();
}

TEST_F(BleCom, SlowSearchCallbackDoesNotStallACommand) {
    searchAndOpen();
    // Static so that the lambda can use them without capturing: a lambda with captures would not
    // convert to the plain function pointer that Search takes.
    static std::mutex m;
    static std::condition_variable cv;
    static bool released;
    released = false;
    auto slow = [](uint32_t, const char16_t*, const char16_t*, int, const uint8_t*, int) -> int {
        std::unique_lock lock(m);
        // This waits in real time, not on the fake clock. The 10 s bound lets a stalled command
        // show up as a slow run instead of a deadlock.
        cv.wait_for(lock, std::chrono::seconds(10), [] { return released; });
        return 0;
    };
    std::thread searcher([&] { EXPECT_EQ(QxVelkBleCom_Search(slow, 1, nullptr), 0); });
    CmdDeviceCode cmd;
    EXPECT_EQ(runOn(kOmvik, cmd), 0);
    {
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    searcher.join();
}

TEST_F(BleCom, CloseRacingARunningCommandIsClean) {
    searchAndOpen();
    logger(kOmvik).device().setHandler(0x6B, [](const qx::sim::ScmdRequest&) {
        return qx::sim::ScmdReply::ack(Bytes(40, 0x11));
    });
    std::atomic<bool> done{false};
    std::atomic<int> okRuns{0};
    std::thread worker([&] {
        for (int i = 0; i < 40; ++i) {
            CmdTwoBlocks cmd;
            const int r = runOn(kOmvik, cmd);
            // Close can land at any point of a command, so several failures are acceptable besides
            // success; a code outside this list is not.
            EXPECT_TRUE(r == 0 || r == -203 || r == -202 || r == -210 || r == -211 || r == -224) << r;
            if (r == 0) {
                ++okRuns;
                // A run that reports success must hold both 40-byte blocks, so an interrupted read
                // cannot pass as a complete one.
                EXPECT_EQ(cmd.data.size(), 80u);
            }
        }
        done = true;
    });
    std::thread closer([&] {
        while (!done) {
            // Close succeeds whether the link is up, already closed or in use by the worker.
            EXPECT_EQ(QxVelkBleCom_Close(kOmvik), 0);
            QxVelkBleCom_IsOpen(kOmvik);
            std::this_thread::yield();
        }
    });
    worker.join();
    closer.join();
    // After the race the logger must still open normally, which shows that no half-closed state
    // was left behind.
    EXPECT_EQ(QxVelkBleCom_Open(kOmvik, kPasscode), 0);
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 1);
}

TEST_F(BleCom, FinalizeWhileALoggerIsOpen) {
    searchAndOpen();
    EXPECT_TRUE(backend.isConnected(logger(kOmvik).address()));
    EXPECT_EQ(QxVelkBleCom_Finalize(), 0);
    EXPECT_FALSE(backend.isConnected(logger(kOmvik).address()));
    EXPECT_EQ(QxVelkBleCom_IsOpen(kOmvik), 0);
}


// A peer whose advertisement sections and service are chosen by the test.
class BarePeer : public qx::ble::Peripheral {
public:
    BarePeer(uint64_t a, std::vector<qx::ble::ManufacturerSection> sections) : address_(a), sections_(sections) {}
    uint64_t address() const override { return address_; }
    std::vector<qx::ble::Advertisement> advertise() override {
        qx::ble::Advertisement ad;
        ad.rssi = -40;
        ad.manufacturer = sections_;
        return {ad};
    }
    // Accepts the connection so that Open gets past connecting and fails on the missing
    // characteristic instead.
    bool acceptsConnection() override { return true; }
    std::vector<qx::ble::GattServiceDef> gattServices() override {
        // One service with an empty list of characteristics.
        return {{*qx::ble::Uuid::parse("6E400001-B5A3-F393-E0A9-E50E24DCCA42"), {}}};
    }
    void onConnect(qx::ble::PeripheralLink&) override {}
    void onDisconnect() override {}
    void onSubscribe(const qx::ble::Uuid&) override {}
    void onWrite(const qx::ble::Uuid&, const Bytes&, qx::ble::WriteMode, qx::ble::PeripheralLink&) override {}

private:
    uint64_t address_;
    std::vector<qx::ble::ManufacturerSection> sections_;
};

Bytes serialBytes(uint32_t serial) {
    Bytes b;
    qx::bytes::appendLe32(b, serial);
    return b;
}

TEST_F(BleCom, OnlyTheMakersFirstSectionCountsAndAStreamIsNeeded) {
    // XOR with a nonzero constant guarantees an ID that differs from the maker's, whatever that ID
    // is.
    constexpr uint16_t kCompany = uint16_t(QX_BLE_COMPANY_ID), kOtherCompany = uint16_t(kCompany ^ 0x1234);
    const uint32_t hidden = serialOf(30, 0x0404), bare = serialOf(31, 0x0505), shortData = serialOf(29, 0x0606);
    // The right section is present but comes second, so the serial in it must not be reported.
    backend.addPeripheral(std::make_shared<BarePeer>(
        0xC0FFEE0000B1ull,
        std::vector<qx::ble::ManufacturerSection>{{kOtherCompany, serialBytes(hidden)}, {kCompany, serialBytes(hidden)}}));
    backend.addPeripheral(std::make_shared<BarePeer>(
        0xC0FFEE0000B2ull, std::vector<qx::ble::ManufacturerSection>{{kCompany, serialBytes(bare)}}));
    // Three data bytes are too few for a four-byte serial.
    backend.addPeripheral(std::make_shared<BarePeer>(
        0xC0FFEE0000B3ull, std::vector<qx::ble::ManufacturerSection>{{kCompany, Bytes{1, 2, 3}}}));
    ASSERT_EQ(QxVelkBleCom_Search(collect, 1, nullptr), 0);
    auto last = lastReports();
    EXPECT_EQ(last.count(hidden), 0u);
    EXPECT_EQ(last.count(shortData), 0u);
    ASSERT_EQ(last.count(bare), 1u);
    // Two bytes of company ID and four of serial: a payload without the further fields is still
    // reported.
    EXPECT_EQ(last.at(bare).payload.size(), 6u);
    EXPECT_EQ(last.at(bare).model, u"Omvik Velkor");
    // Its service offers no stream characteristic: the link is never usable.
    EXPECT_EQ(QxVelkBleCom_Open(bare, 0), -210);
    EXPECT_EQ(QxVelkBleCom_IsOpen(bare), 0);
}


// A request with 38 data bytes: a frame of 45.
class CmdLongRequest : public Scmd {
public:
    CmdLongRequest() : Scmd(0x6C, 0x1B) {}
    Bytes DoCreateData(int) override { return Bytes(38, 0x5A); }
};

TEST_F(BleCom, RequestsTravelInPiecesOfTwenty) {
    searchAndOpen();
    logger(kOmvik).device().setHandler(0x6C, [](const qx::sim::ScmdRequest& rq) {
        // The handler compares the data after reassembly, so pieces that were lost or out of order
        // turn into a status that makes the command fail.
        return rq.data == Bytes(38, 0x5A) ? qx::sim::ScmdReply::ack() : qx::sim::ScmdReply::withStatus(0x15);
    });
    // Open has already written its break and passcode, so the sizes before this point are left out
    // of the comparison.
    const size_t before = logger(kOmvik).writeSizes().size();
    CmdLongRequest cmd;
    EXPECT_EQ(runOn(kOmvik, cmd), 0);
    const auto sizes = logger(kOmvik).writeSizes();
    EXPECT_EQ(std::vector<size_t>(sizes.begin() + long(before), sizes.end()), (std::vector<size_t>{20, 20, 5}));
}

TEST_F(BleCom, ReopeningAHeldCharacteristicKeepsOneHandler) {
    searchAndOpen();
    auto executor = getExecutor(kOmvik);
    {
        // These calls go to the executor directly, past the exported functions, so the test holds
        // the operation lock itself while connecting.
        std::lock_guard lock(executor->operationMutex());
        EXPECT_TRUE(executor->connect(findFoundDevice(kOmvik)->device(), 0).ok());
        EXPECT_TRUE(executor->connect(findFoundDevice(kOmvik)->device(), 2).ok());
    }
    EXPECT_EQ(backend.notifyHandlerCount(logger(kOmvik).address()), 1u);
    CmdDeviceCode cmd;
    EXPECT_EQ(runOn(kOmvik, cmd), 0);
    // 20 data bytes and 7 around them. With a second handler registered, the pieces would arrive
    // twice and the frame would not come out at this size.
    EXPECT_EQ(cmd.rxFrame().size(), 27u);  // each notification taken once
}

}  // namespace
