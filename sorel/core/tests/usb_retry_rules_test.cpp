// The retry rules of the USB wrappers against scripted exports, on the fake
// clock: which results are tried again, how long is waited, what is passed.
#include "sorel/core/usb_retry_rules.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/time/time.h"

using namespace sorel::usbretry;

namespace {

// An export that answers from a list (the last answer repeats) and counts calls.
struct Script {
    std::vector<int> answers;
    size_t calls = 0;
    int operator()() { return answers[std::min(calls++, answers.size() - 1)]; }
};

struct RuleCase {
    std::vector<int> answers;
    int result;
    size_t calls;
    int64_t waitedMs;
};

class Rules : public ::testing::Test {
protected:
    Rules() {
        qx::sync::installPumpHook([this] { ++pumps; });
    }
    ~Rules() override { qx::sync::installPumpHook({}); }
    int64_t waited() { return time.fake().steadyMillis() - start; }
    void restart() {
        start = time.fake().steadyMillis();
        pumps = 0;
    }
    // Runs each case through the rule on the fake clock; every millisecond of
    // waiting dispatches events.
    template <class Rule>
    void expectRule(Rule&& rule, std::initializer_list<RuleCase> cases) {
        for (const RuleCase& c : cases) {
            restart();
            Script s{c.answers};
            EXPECT_EQ(rule(s), c.result) << c.answers.front();
            EXPECT_EQ(s.calls, c.calls) << c.answers.front();
            EXPECT_EQ(waited(), c.waitedMs) << c.answers.front();
            EXPECT_EQ(pumps, int(c.waitedMs)) << c.answers.front();
        }
    }
    qx::time::ScopedFakeTime time;
    int64_t start = qx::time::clock().steadyMillis();
    int pumps = 0;
};


}  // namespace

TEST_F(Rules, CommonRuleRetriesOnlyBusy) {
    expectRule([](Script& s) { return retryBusy(s); },
               {
                   {{-17, -17}, -17, 2, 10000}, {{-17, 0}, 0, 2, 5000}, {{-17, -3}, -3, 2, 5000},
                   {{-3, 0}, -3, 1, 0},         {{0}, 0, 1, 0},          {{12}, 12, 1, 0},
               });
    // The download progress query waits 10 ms instead.
    restart();
    Script progress{{-17, -17}};
    EXPECT_EQ(retryBusy(progress, kTries, 10), -17);
    EXPECT_EQ(waited(), 20);
}

TEST_F(Rules, CountsComeBackAtOnceAndFailuresWaitByKind) {
    expectRule([](Script& s) { return retryCount(s); },
               {
                   {{2}, 2, 1, 0},        {{0}, 0, 1, 0},            {{-17, 1}, 1, 2, 5000},
                   {{-3, 1}, 1, 2, 2600}, {{-3, -17}, -17, 2, 7600}, {{-1, -1}, -1, 2, 5200},
               });
}

TEST_F(Rules, CalibrationStopsOnlyForSuccessOrRecording) {
    expectRule([](Script& s) { return retryUnlessRecording(s); },
               {
                   {{0}, 0, 1, 0},          {{-10}, -10, 1, 0},         {{-3, 0}, 0, 2, 2600},
                   {{-3, -3}, -3, 2, 5200}, {{-17, -10}, -10, 2, 5000}, {{-17, -17}, -17, 2, 10000},
                   {{4}, 4, 1, 0},  // a count the library calls success is not tried again
               });
}

TEST_F(Rules, ATimedRecordingStartLosesFiveSecondsPerWait) {
    struct Case {
        unsigned mode;
        uint32_t offset;
        std::vector<int> answers;
        std::vector<uint32_t> passed;
    } cases[] = {
        {1, 60, {-17, 0}, {60, 55}},
        {0, 60, {-17, 0}, {60, 60}},
        {2, 60, {-17, -17}, {60, 60}},
        {1, 60, {0}, {60}},
        {1, 3, {-17, 0}, {3, 0}},  // never below zero (an unsigned offset would wrap)
    };
    for (const Case& c : cases) {
        Script s{c.answers};
        std::vector<uint32_t> passed;
        retryRecordingStart(
            [&](uint32_t offset) {
                passed.push_back(offset);
                return s();
            },
            c.mode, c.offset);
        EXPECT_EQ(passed, c.passed) << c.mode << " " << c.offset;
    }
}

namespace {

constexpr uint32_t serialOf(int code) { return uint32_t(code) << 17 | 0x0101; }

// A logger's two 128-byte blocks and the reads made of them.
struct Blocks {
    uint8_t header[128] = {};
    uint8_t settings[128] = {};
    std::vector<int> headerAnswers{0};
    int settingsAnswer = 0;
    std::vector<std::pair<int, uint32_t>> reads;  // selector, time-out
    size_t headerCalls = 0;
    int operator()(uint8_t* block, uint8_t selector, uint32_t timeout) {
        reads.emplace_back(selector, timeout);
        if (selector == 1) {
            const int r = headerAnswers[std::min(headerCalls++, headerAnswers.size() - 1)];
            if (r == 0) std::copy(std::begin(header), std::end(header), block);
            return r;
        }
        if (settingsAnswer == 0) std::copy(std::begin(settings), std::end(settings), block);
        return settingsAnswer;
    }
};

struct Outputs {
    uint16_t interval = 0xAAAA, readings = 0xAAAA;
    int64_t start = -1;
    uint8_t ch1 = 0xAA, ch2 = 0xAA, recordMode = 0xAA, startMode = 0xAA, display = 0xAA, s1 = 0xAA, s2 = 0xAA,
            state = 0xAA;
    uint32_t value = 0xAAAAAAAA;
    RecordingTableOmvik table() {
        return {&interval, &start, &ch1, &ch2, &recordMode, &startMode, &value, &display, &s1, &s2, &readings, &state};
    }
};

}  // namespace

TEST_F(Rules, RecordingTableOfTheNewerGenerationIsUnpacked) {
    Blocks b;
    qx::bytes::putLe16(b.header + 0, 600);
    b.header[2] = 2;
    b.header[3] = 0xC5;  // display 5 in the low six bits
    qx::bytes::putLe32(b.header + 18, 0xF0000001u);
    qx::bytes::putLe32(b.header + 26, 0x01020304);
    b.header[30] = 13;
    b.header[31] = 208;
    b.header[32] = 7;
    b.header[33] = 8;
    b.header[40] = 1;
    b.header[41] = 0x80;
    qx::bytes::putLe32(b.header + 112, 0x00012345);
    Outputs o;
    ASSERT_EQ(readRecordingTableOmvik(b, serialOf(31), o.table(), 2), 0);
    EXPECT_EQ(o.interval, 600);
    EXPECT_EQ(o.state, 2);
    EXPECT_EQ(o.display, 5);
    EXPECT_EQ(o.start, int64_t(0xF0000001u));  // zero-extended
    EXPECT_EQ(o.value, 0x01020304u);
    EXPECT_EQ(o.ch1, 13);
    EXPECT_EQ(o.ch2, 208);
    EXPECT_EQ(o.s1, 7);  // a Velkor model reports its sensors
    EXPECT_EQ(o.s2, 8);
    EXPECT_EQ(o.startMode, 1);
    EXPECT_EQ(o.recordMode, 0x80);
    EXPECT_EQ(o.readings, 0x2345);  // the low 16 bits of the count
    EXPECT_EQ(b.reads, (std::vector<std::pair<int, uint32_t>>{{1, 2}, {0, 2}}));

    // Other models leave the sensor outputs alone.
    Outputs other;
    ASSERT_EQ(readRecordingTableOmvik(b, serialOf(29), other.table(), 2), 0);
    EXPECT_EQ(other.s1, 0xAA);
    EXPECT_EQ(other.s2, 0xAA);
}

TEST_F(Rules, ChannelTypesAreFixedUpFromTheSettings) {
    struct Case {
        int model;
        uint8_t headerCh1, headerCh2, settingsByte3, settingsByte31;
        uint8_t ch1, ch2;
    } cases[] = {
        {30, 0, 0, 0x80, 0, 14, 208},      // Velkis, Fahrenheit, no channel 2 type: humidity
        {30, 13, 0, 0x00, 209, 13, 209},   // Velkis: channel 2 from the settings
        {86, 77, 13, 0x80, 0, 77, 208},    // a type of its own stays
        {29, 0, 0, 0x00, 99, 13, 13},      // Velkan, Celsius
        {29, 13, 13, 0x80, 0, 14, 14},
        {31, 208, 0, 0x80, 0, 208, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        Blocks b;
        b.header[30] = c.headerCh1;
        b.header[31] = c.headerCh2;
        b.settings[3] = c.settingsByte3;
        b.settings[31] = c.settingsByte31;
        Outputs o;
        ASSERT_EQ(readRecordingTableOmvik(b, serialOf(c.model), o.table(), 2), 0);
        EXPECT_EQ(o.ch1, c.ch1);
        EXPECT_EQ(o.ch2, c.ch2);
    }
}

TEST_F(Rules, RecordingTableFailures) {
    // A busy header is asked again after 5 s; the caller's time-out goes with it.
    Blocks busyOnce;
    busyOnce.headerAnswers = {-17, 0};
    busyOnce.header[30] = 13;
    Outputs o;
    restart();
    EXPECT_EQ(readRecordingTableOmvik(busyOnce, serialOf(29), o.table(), 7), 0);
    EXPECT_EQ(waited(), 5000);
    EXPECT_EQ(busyOnce.reads, (std::vector<std::pair<int, uint32_t>>{{1, 7}, {1, 7}, {0, 2}}));

    // A header that cannot be read touches no output and reads no settings.
    for (std::vector<int> answers : {std::vector<int>{-17, -17}, std::vector<int>{-4}}) {
        Blocks failing;
        failing.headerAnswers = answers;
        Outputs untouched;
        EXPECT_EQ(readRecordingTableOmvik(failing, serialOf(30), untouched.table(), 2), answers.back());
        EXPECT_EQ(untouched.interval, 0xAAAA);
        EXPECT_EQ(untouched.ch1, 0xAA);
        EXPECT_EQ(untouched.start, -1);
        for (const auto& r : failing.reads) EXPECT_EQ(r.first, 1);
    }

    // Settings that cannot be read: the header's outputs stay as read, unfixed.
    Blocks noSettings;
    noSettings.settingsAnswer = -4;
    qx::bytes::putLe16(noSettings.header, 60);
    Outputs partial;
    EXPECT_EQ(readRecordingTableOmvik(noSettings, serialOf(30), partial.table(), 2), -4);
    EXPECT_EQ(partial.interval, 60);
    EXPECT_EQ(partial.ch1, 0);
    EXPECT_EQ(partial.ch2, 0);

    // Outputs the caller does not want may be left out.
    Blocks plain;
    EXPECT_EQ(readRecordingTableOmvik(plain, serialOf(31), RecordingTableOmvik{}, 2), 0);
}

TEST_F(Rules, AnEndingProgramWaitsNoLongerAndTriesNoMore) {
    // The request comes 100 ms into the busy wait: the wait ends there and the
    // export is not called again, whatever the rule.
    auto terminateAfter100 = [this] {
        qx::sync::installPumpHook([this] {
            if (++pumps == 100) qx::sync::requestTermination();
        });
    };
    for (int rule = 0; rule < 3; ++rule) {
        SCOPED_TRACE(rule);
        terminateAfter100();
        restart();
        Script s{{-17, 0}};
        int r = rule == 0 ? retryBusy(s) : rule == 1 ? retryCount(s) : retryRecordingStart([&](uint32_t) { return s(); }, 1, 60);
        EXPECT_EQ(r, -17);
        EXPECT_EQ(s.calls, 1u);
        EXPECT_LT(waited(), 200);
        qx::sync::clearTerminationRequest();
    }
}
