// The checks and conversions of the network and upload pages that need no
// logger: the upload check codes with their messages, the Wi-Fi slot check,
// the pause-window conversions under two time zones, the password field, and
// the connection test's stages, pictures and texts.
#include <QDateTime>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/certutil/cert_util.h"
#include "sorel/core/resources.h"
#include "sorel/network/pages/connection_test.h"
#include "sorel/network/pages/network_page.h"
#include "sorel/network/pages/tests/page_rig.h"
#include "sorel/network/pages/upload_page.h"

using namespace sorel::network;
using namespace sorel::network::testing;

namespace {

// Bits 17 to 23 of a serial hold the model number and the bits below tell loggers of one model
// apart: (9u << 17) | 0x0101 is 1179905, and shifting that right by 17 gives 9 again. The tests
// pick a device family through these serials.
constexpr uint32_t kSorel = (9u << 17) | 0x0101;
constexpr uint32_t kPimra = (11u << 17) | 0x0102;
constexpr uint32_t kGalvo = (26u << 17) | 0x0103;
constexpr uint32_t kOmvik = (30u << 17) | 0x0104;
constexpr uint32_t kLiskar = (86u << 17) | 0x0105;

using ScopedTz = qx::time::ScopedTimeZone;

// The defaults describe a plain schedule (upload on, 300 seconds, no pause), so a row spells out
// just the fields its check looks at. The start and end of the pause stay as UploadSettings sets
// them.
UploadSettings Upload(std::string host, int port, int https, int cloud, int intervalOn = 1, uint32_t seconds = 300,
                      int pauseOn = 0) {
    UploadSettings u;
    u.destination = {std::move(host), port, uint8_t(https), uint8_t(cloud)};
    u.interval = {uint8_t(intervalOn), seconds};
    u.pauseTime.enabled = uint8_t(pauseOn);
    return u;
}

// firstProxySlot counts from 1, and 0 means no proxy: slot index 0 is passed as 1. With HTTPS on a
// Liskar logger the expected code is this number plus 2, so 1, 2 and 3 give 3, 4 and 5.
DeviceModelKey Key(uint32_t serial, int firstProxySlot = 0) {
    DeviceModelKey k = PageUpload::MakeDeviceModelKey(serial);
    k.firstProxySlot = firstProxySlot;
    return k;
}

// Takes the seven model bits out of the serial, so the host is the endpoint of the same model the
// row's serial stands for.
std::string Cloud(uint32_t serial, bool japan = true) { return MakeCloudEndpoint((serial >> 17) & 0x7F, japan); }

}  // namespace

// A row is used twice: Validate must return its code, then ShowValidationError gets the expected
// code and must open the matching box or none. A new code therefore needs its rule and its message
// tested in the same row.
TEST(UploadCheck, CodesAndTheirMessagesAsOneTable) {
    struct Row {
        const char* what;
        uint32_t page;
        UploadSettings record;
        DeviceModelKey key;
        int code;
        int textId;          // 0: the key text itself, -1: no message
        const char* keyText;
    };
    // The two sides of the length limit: 120 bytes pass, 121 give code 7.
    const std::string host121(121, 'a'), host120(120, 'a');
    // The host is kept in the ANSI code page, so the full-width letter is converted before it goes
    // into the record. The ASCII rest of the name shows that a single such character is enough for
    // code 8.
    const std::string wide = qx::text::utf8ToAnsi("ａ.example");
    // A refused row mostly has a passing neighbour that differs in one value. With the pause on,
    // an interval of 14400 seconds gives 13 and 10800 passes; with the upload off even 86400
    // passes. Liskar's cloud without HTTPS gives 14, but passes once a proxy is set, since HTTPS
    // and a proxy together are refused there with 3 to 5.
    const Row rows[] = {
        {"Liskar logger under Omvik panels", kOmvik, Upload(Cloud(kOmvik), 443, 1, 1), Key(kLiskar), 1, 0,
         "E_DIFF_SUPPORTED_PAUSETIME"},
        {"HTTPS on a Sorel logger", kSorel, Upload("a.example", 443, 1, 0), Key(kSorel), 2, 0, "E_UNSUPPORTED_HTTPS"},
        {"HTTPS with a proxy in slot index 0", kLiskar, Upload(Cloud(kLiskar), 443, 1, 1), Key(kLiskar, 1), 3, 2815, ""},
        {"HTTPS with a proxy in slot index 1", kLiskar, Upload(Cloud(kLiskar), 443, 1, 1), Key(kLiskar, 2), 4, 2815, ""},
        {"HTTPS with a proxy in slot index 2", kLiskar, Upload(Cloud(kLiskar), 443, 1, 1), Key(kLiskar, 3), 5, 2815, ""},
        {"empty custom host", kOmvik, Upload("", 80, 0, 0), Key(kOmvik), 6, 2322, ""},
        {"custom host of 121 bytes", kOmvik, Upload(host121, 80, 0, 0), Key(kOmvik), 7, 2351, ""},
        {"full-width character", kOmvik, Upload(wide, 80, 0, 0), Key(kOmvik), 8, 2323, ""},
        {"port 0", kOmvik, Upload("a.example", 0, 0, 0), Key(kOmvik), 9, -1, ""},
        {"port 65536", kGalvo, Upload("a.example", 65536, 0, 0), Key(kGalvo), 9, -1, ""},
        {"pause with a 4-hour interval", kLiskar, Upload(Cloud(kLiskar), 443, 1, 1, 1, 14400, 1), Key(kLiskar), 13, 2354, ""},
        {"Omvik cloud without HTTPS", kOmvik, Upload(Cloud(kOmvik), 80, 0, 1), Key(kOmvik), 14, 2816, ""},
        {"Liskar cloud without HTTPS, no proxy", kLiskar, Upload(Cloud(kLiskar), 80, 0, 1), Key(kLiskar), 14, 2816, ""},
        // passing rows
        {"custom host of 120 bytes", kOmvik, Upload(host120, 80, 0, 0), Key(kOmvik), 0, -1, ""},
        {"Liskar cloud without HTTPS, proxy in slot index 1", kLiskar, Upload(Cloud(kLiskar), 80, 0, 1), Key(kLiskar, 2), 0,
         -1, ""},
        {"port 443 custom on a Galvo logger", kGalvo, Upload("a.example", 443, 1, 0), Key(kGalvo), 0, -1, ""},
        {"pause with a 3-hour interval", kLiskar, Upload(Cloud(kLiskar), 443, 1, 1, 1, 10800, 1), Key(kLiskar), 0, -1, ""},
        {"pause with the upload off", kLiskar, Upload(Cloud(kLiskar), 443, 1, 1, 0, 86400, 1), Key(kLiskar), 0, -1, ""},
        {"cloud endpoint as a custom host", kSorel, Upload(Cloud(kSorel), 80, 0, 1), Key(kSorel), 0, -1, ""},
        {"Omvik proxy and HTTPS (no proxy scan for Omvik)", kOmvik, Upload(Cloud(kOmvik), 443, 1, 1), Key(kOmvik), 0, -1,
         ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(PageUpload::Validate(r.page, r.record, r.key), r.code);
        // A new host for each row starts with no recorded boxes, so the counts below belong to
        // this row alone.
        qx::ui::ScriptedHost host;
        qx::ui::ScopedHost scoped(host);
        // The answer has to be queued before the call that opens the box. Rows that expect no
        // message queue none.
        if (r.textId != -1) host.answerMessageBox(qx::ui::IDOK);
        PageUpload page;
        page.ShowValidationError(r.code);
        // Codes 0 and 9 end here: for a bad port the caller gets the code, but this method opens
        // no box.
        if (r.textId == -1) {
            EXPECT_TRUE(host.messageBoxes().empty());
            continue;
        }
        // An assert, not an expect: the next line reads element 0, which must exist.
        ASSERT_EQ(host.messageBoxes().size(), 1u);
        const auto& box = host.messageBoxes()[0].request;
        EXPECT_EQ(box.flags, qx::ui::MB_OK);
        // With id 0 the box shows the key string itself. Other ids are compared through the string
        // resources, so a change of wording there needs no change in the table.
        if (r.textId == 0) EXPECT_EQ(box.text.toStdString(), r.keyText);
        else EXPECT_EQ(box.text, LoadResString(r.textId));
    }
    // The three texts of the table the check never produces.
    for (auto [code, text] : {std::pair{10, "E_POWSAVE_DURATION_SHORT"}, std::pair{11, "E_POWSAVE_DURATION_LONG"},
                              std::pair{12, "E_POWSAVE_OVERLAP"}}) {
        // Validate gives no row for these codes, so the message method is called with the bare
        // number, on a new host and page each time.
        qx::ui::ScriptedHost host;
        qx::ui::ScopedHost scoped(host);
        host.answerMessageBox(qx::ui::IDOK);
        PageUpload page;
        page.ShowValidationError(code);
        EXPECT_EQ(host.messageBoxes().at(0).request.text.toStdString(), text);
    }
}

TEST(WlanCheck, CodesOneToNine) {
    struct Row {
        const char* what;
        std::string ssid;
        int security, eap;
        std::string user, password;
        int useProxy;
        std::string proxy;
        int code;
    };
    // Lengths just past or at a limit: 32 bytes for names, 63 characters for a free WPA
    // passphrase, 64 for a WPA key in hex.
    const std::string s33(33, 'n'), hex64(64, 'a'), pw64(64, 'z'), pw63(63, 'z'), u33(33, 'u');
    // The rows also fix the order of the checks. A name of 33 bytes with a bad character gives 2,
    // so length comes before content. An empty name with WPA and no password gives 0, while "ap"
    // with no password gives 7, so an empty name ends the check before the password is looked at.
    // WEP takes 5 characters of any kind, or 10 or 26 hex digits; WPA takes 64 characters only as
    // hex.
    const Row rows[] = {
        {"33 bytes with a bad character", s33.substr(0, 32) + "\"", 0, 0, "", "", 0, "", 2},
        {"a double quote", "my\"ap", 0, 0, "", "", 0, "", 1},
        {"a backslash (outside the set)", "my\\ap", 0, 0, "", "", 0, "", 1},
        {"a double-byte character", qx::text::utf8ToAnsi("カフェ"), 0, 0, "", "", 0, "", 1},
        // A bad character followed, later, by CR or LF.
        {"a double quote, a line feed after", "my\"ap\n", 0, 0, "", "", 0, "", 1},
        {"a double-byte character, a CR after", qx::text::utf8ToAnsi("カフェ") + "x\r", 0, 0, "", "", 0, "", 1},
        {"a line feed alone", "ap\n", 0, 0, "", "", 0, "", 1},
        {"allowed punctuation, first half", "aZ9 !#$%&'()*+,-./:;<=", 0, 0, "", "", 0, "", 0},
        {"allowed punctuation, second half", ">?@[]^_`{|}~", 0, 0, "", "", 0, "", 0},
        {"empty name and password", "", 2, 0, "", "", 0, "", 0},
        {"WPA without password", "ap", 2, 0, "", "", 0, "", 7},
        {"WEP 10 with a non-hex digit", "ap", 1, 0, "", "12345abcdg", 0, "", 5},
        {"WEP 10 hex", "ap", 1, 0, "", "12345abcdE", 0, "", 0},
        {"WEP 26 hex", "ap", 1, 0, "", "0123456789abcdef0123456789", 0, "", 0},
        {"WEP 5 any", "ap", 1, 0, "", "k\"y!z", 0, "", 0},
        {"WEP of 7", "ap", 1, 0, "", "1234567", 0, "", 6},
        {"WPA of 7", "ap", 2, 0, "", "1234567", 0, "", 6},
        {"WPA of 65", "ap", 2, 0, "", pw64 + "z", 0, "", 6},
        {"WPA of 64 not hex", "ap", 2, 0, "", pw64, 0, "", 5},
        {"WPA of 64 hex", "ap", 2, 0, "", hex64, 0, "", 0},
        {"WPA of 63 any", "ap", 2, 0, "", pw63, 0, "", 0},
        {"PEAP password of 33", "ap", 3, 0, "user", std::string(33, 'p'), 0, "", 6},
        {"TLS without password, no user", "ap", 3, 1, "", "", 0, "", 4},
        {"TLS without password, user of 33", "ap", 3, 1, u33, "", 0, "", 3},
        {"TLS with a user", "ap", 3, 1, "user", "", 0, "", 0},
        {"security none needs nothing", "ap", 0, 0, "", "", 0, "", 0},
        {"proxy without address", "ap", 0, 0, "", "", 1, "", 8},
        {"proxy address of 127", "ap", 0, 0, "", "", 1, std::string(127, 'p'), 8},
        {"proxy address of 126", "ap", 0, 0, "", "", 1, std::string(126, 'p'), 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Settings are built anew for each row, so a field the row does not name keeps its default
        // and nothing carries over from the row before.
        NetworkSettings n;
        n.wlan.ssid = r.ssid;
        n.wlan.security = r.security;
        n.wlan.eapMethod = r.eap;
        n.wlan.userName = r.user;
        n.wlan.password = r.password;
        n.proxy.useProxy = uint8_t(r.useProxy);
        n.proxy.address = r.proxy;
        // Without a send context the check has no HTTPS flag or model to look at, so these rows
        // cover codes 0 to 8.
        EXPECT_EQ(PageNetwork::ValidateWlan(n, nullptr), r.code);
    }
    // Code 9 needs the send's context: a proxy with HTTPS on, except for the Omvik models.
    NetworkSettings n;
    // The name and the proxy address are valid, so no lower code can hide code 9. The three calls
    // below then change one condition at a time.
    n.wlan.ssid = "ap";
    n.proxy.useProxy = 1;
    n.proxy.address = "proxy";
    NetworkSendContext c;
    c.upload.destination.https = 1;
    c.isOmvik = 0;
    EXPECT_EQ(PageNetwork::ValidateWlan(n, &c), 9);
    // Same record, same HTTPS flag: the Omvik flag alone turns 9 into 0.
    c.isOmvik = 1;
    EXPECT_EQ(PageNetwork::ValidateWlan(n, &c), 0);
    c.isOmvik = 0;
    // The other way out of code 9: not an Omvik model, but HTTPS is off.
    c.upload.destination.https = 0;
    EXPECT_EQ(PageNetwork::ValidateWlan(n, &c), 0);
}

// Every listed duration, shown and read back, gives the same start and end,
// whatever the PC's zone and whatever the logger's offset and summer time.
TEST(PauseWindow, EveryDurationRoundTripsUnderTwoZones) {
    // The fields are the offset in minutes, the summer time flag and the summer time shift. The
    // third entry has a shift of 60 with the flag off, which must not be applied; 330 is an offset
    // with a half hour, and the last entry shifts by 30 minutes instead of 60.
    const DeviceTimeInfo infos[] = {{9 * 60, 0, 0}, {-5 * 60, 1, 60}, {-5 * 60, 0, 60}, {330, 0, 0}, {0, 1, 30}};
    for (const char* zone : {"Asia/Tokyo", "America/New_York"}) {
        // Declared before the panel, so the panel starts, converts and is destroyed while this
        // zone is in force.
        ScopedTz tz(zone);
        FakePanels panels;
        // One panel serves all combinations of a zone, so a value left over from the previous
        // combination would show up as a failed round trip.
        Started<DlgCtrlPauseTimeSettings> p;
        for (const DeviceTimeInfo& t : infos)
            for (int hours = 6; hours <= 16; ++hours)
                for (int start : {0, 59, 60, 367, 719, 1080, 1320, 1439}) {
                    // The loops run through many combinations; without this text a failure would
                    // not tell which one it was.
                    SCOPED_TRACE(std::string(zone) + " diff " + std::to_string(t.timeDiffMinutes) + " dst " +
                                 std::to_string(t.daylightSaving) + " start " + std::to_string(start) + " hours " +
                                 std::to_string(hours));
                    PauseTimeSettings in;
                    in.enabled = 1;
                    in.startMinute = uint16_t(start);
                    // The end is the last minute of the window, not the first one after it. A
                    // start of 1439 with 6 hours ends at 358, which is 1439 + 360 - 1 less the
                    // 1440 minutes of a day.
                    in.endMinute = PauseEndMinute(uint16_t(start), hours);
                    p.procedure.SetSettings(in, t);
                    // The list begins at 6 hours, so item 0 is 6 hours and item 10 is 16 hours.
                    EXPECT_EQ(p.dialog.comboIndex(pause::kDuration), hours - 6);
                    // Reading back needs the same time information as setting, because the picker
                    // holds a converted time. A start of 367 is 6:07 and must come back with its 7
                    // minutes.
                    const PauseTimeSettings out = p.procedure.GetSettings(t);
                    EXPECT_EQ(out.startMinute, in.startMinute);
                    EXPECT_EQ(out.endMinute, in.endMinute);
                    EXPECT_EQ(out.enabled, 1);
                }
    }
}

// On standard time the picker shows the hour the PC-local picker of the old
// formula showed; the PC's summer time does not move it.
TEST(PauseWindow, PickerHourIsTheStandardTimeFormula) {
    for (const char* zone : {"Asia/Tokyo", "America/New_York"}) {
        ScopedTz tz(zone);
        const QTimeZone pc = QTimeZone::systemTimeZone();
        // A date in January, when New York is on standard time; Tokyo has no summer time at all.
        const QDateTime january(QDate(2024, 1, 2), QTime(0, 0), Qt::UTC);
        // Qt gives the offset in seconds east of UTC, the formula wants minutes west of it:
        // Tokyo's 32400 becomes -540, New York's -18000 becomes 300.
        const int pcBias = -pc.standardTimeOffset(january) / 60;
        for (const DeviceTimeInfo& t : {DeviceTimeInfo{540, 0, 0}, DeviceTimeInfo{-300, 1, 60}})
            for (int start = 0; start < 1440; start += 37) {
                // 1704153600 is midnight UTC of 2 January 2024. The PC bias added here is taken
                // off again by toLocalTime, so the zone drops out. Start 0 with an offset of -300
                // and a shift of 60 gives -240 minutes, which is 20:00 of the day before under
                // both zones.
                const int64_t instant = 1704153600LL + 60LL * (start + t.timeDiffMinutes + pcBias) +
                                        (t.daylightSaving ? 60LL * t.dstBiasMinutes : 0);
                const QDateTime local = QDateTime::fromSecsSinceEpoch(instant).toLocalTime();
                // The bias above is the one of standard time, so the comparison holds only while
                // the instant lies outside summer time.
                ASSERT_FALSE(pc.isDaylightTime(local)) << zone;
                // Only the hours are compared. The step of 37 gives 39 starts, each on a different
                // minute of the hour, so rounding to the wrong hour would be noticed.
                EXPECT_EQ(PickerMinuteOfPause(uint16_t(start), t) / 60, local.time().hour()) << zone << " " << start;
            }
    }
}

TEST(PauseWindow, EndMinutesAndLabelsOfTheExamples) {
    // 18:00 plus 6 hours is midnight, and the minute before it is 1439, still on the same day.
    EXPECT_EQ(PauseEndMinute(1080, 6), 1439);
    // 22:00 plus 8 hours is 6:00 of the next day: 1320 + 480 - 1 is 1799, less 1440 leaves 359.
    EXPECT_EQ(PauseEndMinute(1320, 8), 359);
    // The text names the hour at which the window is over, not its last minute. 22 + 8 passes 24,
    // so hour 6 goes into the next-day text 2690; 2 + 6 stays within the day and uses 2691.
    EXPECT_EQ(PauseEndText(22, 8), FormatResNumber(2690, 6));
    EXPECT_EQ(PauseEndText(2, 6), FormatResNumber(2691, 8));
    // Pins the wording itself, as the two lines above compare one resource lookup with another.
    EXPECT_EQ(FormatResNumber(2690, 6), QStringLiteral("(翌日 6:00 まで)"));
    // 1320 to 359 is 8 hours; 1320 to 1319 is a whole day, which the list lacks.
    EXPECT_EQ(PauseDurationItem(PauseDurationMinutes(1320, 359)), 2);
    // The end lies one minute before the start, so start and end touch. This counts as a full 1440
    // minutes and not as 0.
    EXPECT_EQ(PauseDurationMinutes(1320, 1319), 1440);
    EXPECT_EQ(PauseDurationItem(PauseDurationMinutes(1320, 1319)), -1);
    FakePanels panels;
    Started<DlgCtrlPauseTimeSettings> p;
    PauseTimeSettings day;
    day.enabled = 1;
    day.startMinute = 1320;
    day.endMinute = 1319;
    // A duration missing from the list leaves the drop-down without a selection. The panel must
    // still give a usable end when it is read in that state.
    p.procedure.SetSettings(day, {});
    EXPECT_EQ(p.dialog.comboIndex(pause::kDuration), -1);
    EXPECT_EQ(p.procedure.GetSettings({}).endMinute, PauseEndMinute(1320, 6));  // read back as 6 hours
    // The picker at hour 22 with 8 hours, through the panel.
    p.procedure.OnPickerChanged(22 * 60);
    // Item 2 is 8 hours. Together with the picker at 22:00 the end text has to follow the new
    // choice at once.
    p.dialog.pick(pause::kDuration, 2);
    EXPECT_EQ(p.dialog.text(pause::kEndText), FormatResNumber(2690, 6));
    p.dialog.setChecked(pause::kEnable, false);
    // The state of the box is set first and the click then makes the panel react, so it reads the
    // box as off and disables what belongs to the pause.
    p.dialog.click(pause::kEnable);
    EXPECT_FALSE(p.dialog.isEnabled(pause::kDuration));
    EXPECT_FALSE(p.dialog.isEnabled(pause::kPicker));
}

TEST(DestinationPanel, SchemesPortsAndCloudChoices) {
    FakePanels panels;
    {
        Started<DlgCtrlDestinationSettings> d;
        // Each block starts a panel of its own, as the device decides which controls show and
        // whether a cloud choice changes the HTTPS box.
        d.procedure.SetDevice(kSorel);
        d.procedure.UpdateControls();
        d.dialog.chooseRadio(dest::kJapan, 2, dest::kCustom);
        EXPECT_FALSE(d.dialog.isShown(dest::kHttps));
        d.dialog.type(dest::kHost, "https://a.example/up/http://x");
        d.dialog.type(dest::kPort, "443");
        DestinationSettings s = d.procedure.GetSettings();
        // Both scheme prefixes are taken out wherever they stand in the text, not just at its
        // start; the rest of the path is kept.
        EXPECT_EQ(s.host, "a.example/up/x");
        EXPECT_EQ(s.https, 1);  // the box is hidden: HTTPS follows the port
        EXPECT_EQ(s.isCloud, 0);
        d.dialog.type(dest::kPort, "8443");
        EXPECT_EQ(d.procedure.GetSettings().https, 0);
        // The number is pulled into 1 to 65535 when the edit loses the focus, so 70000 becomes
        // 65535 and an empty edit becomes 1.
        d.dialog.type(dest::kPort, "70000");
        d.procedure.OnPortKillFocus();
        EXPECT_EQ(d.dialog.text(dest::kPort), "65535");
        d.dialog.type(dest::kPort, "");
        d.procedure.OnPortKillFocus();
        EXPECT_EQ(d.dialog.text(dest::kPort), "1");
    }
    {
        Started<DlgCtrlDestinationSettings> d;
        d.procedure.SetDevice(kOmvik);
        // Turned off first, so that the check below proves the cloud choice itself turned it on.
        d.dialog.setChecked(dest::kHttps, false);
        d.dialog.chooseRadio(dest::kJapan, 1, dest::kOverseas);
        EXPECT_TRUE(d.dialog.checked(dest::kHttps));  // a cloud choice on Omvik turns HTTPS on
        DestinationSettings s = d.procedure.GetSettings();
        // For a cloud choice the host field carries the path too, and the port follows from HTTPS,
        // without anything having been typed.
        EXPECT_EQ(s.host, corvane::CertUtil::OverseasCloudHost() + "/velk/device/");
        EXPECT_EQ(s.port, 443);
        EXPECT_EQ(s.isCloud, 1);
        EXPECT_TRUE(IsOverseasCloudDestination(s));
    }
    {
        Started<DlgCtrlDestinationSettings> d;
        d.procedure.SetDevice(kLiskar);
        d.dialog.setChecked(dest::kHttps, false);
        d.dialog.chooseRadio(dest::kJapan, 0, dest::kJapan);
        EXPECT_FALSE(d.dialog.checked(dest::kHttps));  // Liskar keeps the box as it was
        // With HTTPS left off, the same kind of cloud choice gives port 80 here and not 443.
        EXPECT_EQ(d.procedure.GetSettings().port, 80);
        d.dialog.chooseRadio(dest::kJapan, 2, dest::kCustom);
        // With a custom host and HTTPS on, the port cannot be chosen: the edit gives way to a
        // fixed text of 443.
        d.dialog.toggle(dest::kHttps);
        EXPECT_FALSE(d.dialog.isShown(dest::kPort));
        EXPECT_TRUE(d.dialog.isShown(dest::kFixedPort));
        EXPECT_EQ(d.dialog.text(dest::kFixedPort), "443");
    }
    // The text goes to a label, where a single ampersand would mark a shortcut letter; doubled, it
    // shows as one.
    DestinationSettings amp{"a&b.example", 80, 0, 0};
    EXPECT_EQ(DestinationText(amp), QStringLiteral("a&&b.example"));
    // The cloud flag decides the text, not the host name: with the flag the resource text appears,
    // and once it is cleared the same host is shown as typed.
    DestinationSettings jp{MakeCloudEndpoint(10, true), 80, 0, 1};
    EXPECT_EQ(DestinationText(jp), LoadResString(32827));
    jp.isCloud = 0;
    EXPECT_EQ(DestinationText(jp), QString::fromStdString(jp.host));
}

TEST(PasswordField, WepKeyStaysUntilEditedAndFocusRule) {
    EdWlanPwd p;
    const QString key = "0123456789abcdef0123456789";
    // A WEP key in hex is shown as one asterisk for each key byte: 26 digits are 13 bytes, 10
    // digits are 5. The digits stay in the object, and GetText returns them while the field is
    // unedited.
    EXPECT_EQ(p.SetText(1, key), QString(13, u'*'));
    EXPECT_EQ(p.GetText(QString(13, u'*')), key);
    EXPECT_EQ(p.SetText(1, "0123456789"), QString(5, u'*'));
    // With security 2 the text passes through unchanged, with no masking by this class.
    EXPECT_EQ(p.SetText(2, "passphrase"), "passphrase");
    EXPECT_EQ(p.SetText(1, key), QString(13, u'*'));
    // After an edit the asterisks no longer stand for the kept key, so GetText returns what the
    // field holds. Setting a key again clears the edited mark.
    p.OnChanged();
    EXPECT_EQ(p.GetText("x"), "x");
    EXPECT_EQ(p.SetText(1, key), QString(13, u'*'));
    EXPECT_FALSE(p.Edited());
    // With a key of 26 digits set, a selection from 0 to 26 asks for nothing more. A selection of
    // 0 to 13, the number of asterisks shown, and a bare caret at 3 both do.
    EXPECT_FALSE(p.SelectAllOnFocus(0, 26));
    EXPECT_TRUE(p.SelectAllOnFocus(0, 13));
    EXPECT_TRUE(p.SelectAllOnFocus(3, 3));
}

TEST(WlanPanel, RowsFollowSecurityAndMethod) {
    FakePanels panels;
    Started<DlgCtrlWlanSettings> w;
    std::vector<std::pair<int, int>> rows;
    // The panel reports the label and control pairs to be stacked below the fixed rows, in order
    // from the top. The listener keeps the latest list for the checks.
    w.procedure.SetRowListener([&](const std::vector<std::pair<int, int>>& r) { rows = r; });
    w.procedure.SetModel(86);
    w.procedure.SelectSecurity(3);
    w.procedure.UpdateLayout();
    w.dialog.pick(wlan::kEap, 1);  // EAP-TLS: no password row
    EXPECT_EQ(rows, (std::vector<std::pair<int, int>>{{wlan::kEapLabel, wlan::kEap}, {wlan::kUserLabel, wlan::kUser}}));
    w.dialog.pick(wlan::kEap, 0);
    // With method item 0 the password row is back, and it has to be the last one.
    EXPECT_EQ(rows.back(), (std::pair<int, int>{wlan::kPasswordLabel, wlan::kPassword}));
    w.procedure.SetModel(9);
    w.dialog.pick(wlan::kSecurity, 0);  // none
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(w.dialog.isShown(wlan::kPassword));
    // From a plain edit to the drop-down keeps what was typed.
    w.dialog.type(wlan::kSsidEdit, "typed-ap");
    // Setting the flag alone is not the whole step: UpdateLayout follows it, and the typed name
    // must then be found both in the drop-down and in the settings read back.
    w.procedure.SetUseScanCombo(true);
    w.procedure.UpdateLayout();
    EXPECT_EQ(w.dialog.text(wlan::kSsidCombo), "typed-ap");
    EXPECT_EQ(w.procedure.GetSettings().ssid, "typed-ap");
}

TEST(WlanPanel, SearchWithoutLoggerOrForOtherModels) {
    FakePanels panels;
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    Started<DlgCtrlWlanSettings> w;
    {
        ListedLoggers none({});
        host.answerMessageBox(qx::ui::IDOK);
        w.procedure.OnSsidDropDown();
        ASSERT_EQ(host.messageBoxes().size(), 1u);
        EXPECT_EQ(host.messageBoxes()[0].request.textId, 2126);
    }
    int searches = 0;
    // Stands in for the access-point search: it gets the list index of the logger, 0 because the
    // rig selects the first one, and returns a name with its security kind.
    SetSearchApEntry([&](int index) -> std::optional<AccessPointChoice> {
        ++searches;
        EXPECT_EQ(index, 0);
        return AccessPointChoice{"corp-8021x", 3};
    });
    {
        ListedLoggers sorel({kSorel});
        w.procedure.OnSsidDropDown();
        // A Sorel logger does not search for access points, so the entry must not have been
        // called.
        EXPECT_EQ(searches, 0);
    }
    {
        ListedLoggers liskar({kLiskar});
        w.procedure.SetModel(86);
        w.procedure.SetUseScanCombo(true);
        w.procedure.UpdateLayout();
        w.procedure.OnSsidDropDown();
        EXPECT_EQ(searches, 1);
        // The choice fills both the name and the security. Security 3 needs a user name, so that
        // row must appear without a further call.
        EXPECT_EQ(w.dialog.text(wlan::kSsidCombo), "corp-8021x");
        EXPECT_EQ(w.procedure.SelectedSecurity(), 3);
        EXPECT_TRUE(w.dialog.isShown(wlan::kUser));
    }
    // The entry refers to a local counter of this test, so it has to be removed before the test
    // returns.
    SetSearchApEntry({});
}

TEST(ProxyPanel, PortClampAndEnabling) {
    FakePanels panels;
    Started<DlgCtrlProxySettings> p;
    EXPECT_FALSE(p.dialog.isEnabled(proxy::kAddress));
    p.dialog.toggle(proxy::kUse);
    EXPECT_TRUE(p.dialog.isEnabled(proxy::kAddress));
    for (auto [typed, shown] : {std::pair{"70000", "65535"}, std::pair{"0", "1"}, std::pair{"", "1"},
                                std::pair{"8080", "8080"}}) {
        // Typing alone leaves the number as it is; the correction comes with the loss of focus.
        p.dialog.type(proxy::kPort, typed);
        p.procedure.OnPortKillFocus();
        EXPECT_EQ(p.dialog.text(proxy::kPort).toStdString(), shown);
    }
    // No focus loss here, so the number is not clamped before it is read: 65537 less 65536 leaves
    // 1.
    p.dialog.type(proxy::kPort, "65537");
    EXPECT_EQ(p.procedure.GetSettings().port, 1);  // kept as 16 bits
}

TEST(ConnectionResult, StagesPicturesAndTextsOfEveryListedCode) {
    const QString l2730 = LoadResString(2730);
    struct Row {
        int code, stage;
        std::array<int, 5> pictures;
        QString text;
    };
    // Builds the expected text: the main line, then the detail in brackets on a second line. A
    // code of 0 or more is added as two hex digits, so 40 gives [0x28]; -1 leaves it out.
    auto detail = [](int main, int d, int code) {
        QString t = LoadResString(main) + "\n(" + LoadResString(d);
        if (code >= 0) t += QString::asprintf("[0x%02x]", code);
        return t + ")";
    };
    const std::array<int, 5> neutral{349, 346, 335, 346, 341}, good{350, 348, 338, 348, 343},
        atLogger{351, 346, 335, 346, 341}, toAp{350, 347, 335, 346, 341}, beyondAp{350, 348, 338, 347, 341};
    // The stage does not follow from the range of the code: 50 and 51 stop at stage 2 although
    // their main texts are those of stages 3 and 4. Stage 5 shares the pictures of stage 2. Codes
    // without a meaning, such as 3, count as no result.
    const Row rows[] = {
        {0, 0, neutral, ""},
        {1, 1, good, LoadResString(2731)},
        {2, 2, atLogger, detail(2726, 2710, 2)},
        {3, 0, neutral, ""},
        {4, 4, beyondAp, detail(2730, 2711, -1)},
        {7, 2, atLogger, LoadResString(2727)},
        {10, 3, toAp, detail(2729, 2714, -1)},
        {20, 2, atLogger, detail(2728, 2715, -1)},
        {30, 3, toAp, LoadResString(2729)},
        {31, 3, toAp, detail(2729, 2717, -1)},
        {33, 4, beyondAp, detail(2730, 2719, 0x21)},
        {40, 2, atLogger, detail(2726, 2737, 40)},
        {50, 2, atLogger, detail(2729, 2740, -1)},
        {51, 2, atLogger, detail(2730, 2741, -1)},
        {53, 3, toAp, LoadResString(2735)},
        {255, 5, atLogger, detail(2726, 2725, 255)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        ApTestResult a;
        // A reply time other than 0 marks the result as present; without it the code is ignored,
        // as the last check of this test shows.
        a.replyValue = 1750000000;
        a.replyIndex = 1;
        a.replyDetail = uint8_t(r.code);
        EXPECT_EQ(ResultStage(a), r.stage);
        EXPECT_EQ(StagePictures(r.stage), r.pictures);
        EXPECT_EQ(ResultText(a), r.text);
        EXPECT_EQ(ResultColor(r.stage), r.stage == 1 ? (Rgb{34, 139, 34}) : (Rgb{220, 20, 60}));
    }
    // Checks the helper against a text put together by hand, so a mistake in it cannot pass in all
    // rows unnoticed.
    EXPECT_EQ(detail(2730, 2719, 0x21), l2730 + "\n(" + LoadResString(2719) + "[0x21])");
    ApTestResult none;
    none.replyDetail = 1;
    EXPECT_EQ(ResultStage(none), 0);  // no result time, no result
}

TEST(ConnectionTestDebug, CodesReducedToEightBits) {
    std::vector<std::pair<int, int>> got;
    DlgConnectionTestDebug d;
    d.SetCallback([&](uint8_t c, uint8_t k) { got.push_back({c, k}); });
    qx::ui::FakeDialog dialog(d);
    d.start(dialog);
    EXPECT_EQ(dialog.text(aptestdebug::kCode), "0");
    dialog.type(aptestdebug::kCode, "300");
    dialog.type(aptestdebug::kCategory, "");
    // Two edits, two calls: filling the fields at the start must not call back. Each call carries
    // the category first and the code second; 300 less 256 is 44, and an empty field counts as 0.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (std::pair<int, int>{0, 44}));
    EXPECT_EQ(got[1], (std::pair<int, int>{0, 44}));
}

TEST(UploadPage, HostCutForTheDeviceListAtACharacterBoundary) {
    const std::string kanji = qx::text::utf8ToAnsi("温");  // two bytes
    // The cuts below rely on a character of exactly two bytes in the ANSI code page.
    ASSERT_EQ(kanji.size(), 2u);
    EXPECT_EQ(DeviceEntryHost(std::string(127, 'a')), std::string(127, 'a'));
    EXPECT_EQ(DeviceEntryHost(std::string(128, 'a')), std::string(127, 'a'));
    // A double-byte character over bytes 126 and 127 is left out whole.
    EXPECT_EQ(DeviceEntryHost(std::string(126, 'a') + kanji + "b"), std::string(126, 'a'));
    // 125 bytes and the two of the character make 127, which just fits, so only the "b" is
    // dropped.
    EXPECT_EQ(DeviceEntryHost(std::string(125, 'a') + kanji + "b"), std::string(125, 'a') + kanji);
}

TEST(UploadPage, TimeButtonOpensTheDialogOfTheFamily) {
    // These model numbers, 29 and 27, differ from those of the other tests, 30 and 26: the choice
    // of the dialog has to go by family, not by a single model.
    constexpr uint32_t kOmvikListed = (29u << 17) | 0x0777;
    constexpr uint32_t kGalvoListed = (27u << 17) | 0x0778;
    std::vector<std::string> opened;
    SetTimeSettingsEntry([&](int mode, int index, int option) {
        opened.push_back("clock " + std::to_string(mode) + " " + std::to_string(index) + " " + std::to_string(option));
    });
    SetTimeSettingsGalvoEntry([&](int index) { opened.push_back("galvo " + std::to_string(index)); });
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    FakePanels panels;
    for (uint32_t serial : {kOmvikListed, kGalvoListed}) {
        ListedLoggers list({serial});
        Started<PageUpload> page(serial);
        page.procedure.OnTimeSettings();
        // The page must not still hold the communication lock once the dialog call has returned.
        EXPECT_FALSE(IsCommLockHeld());
    }
    // The Omvik model opens the clock dialog with mode 1 and option 1, the Galvo model its own
    // dialog. Both get index 0, as each logger is alone in its list.
    EXPECT_EQ(opened, (std::vector<std::string>{"clock 1 0 1", "galvo 0"}));
    // Both entries write into a local vector, so they are removed before it goes.
    SetTimeSettingsEntry({});
    SetTimeSettingsGalvoEntry({});
}

// The frame of a command: busy while it runs, everything back on every way out.
TEST(PageFrame, BusyStateAndLockEndOnEveryPath) {
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    FakePanels panels;
    ListedLoggers list({kOmvik});
    FakePageWindows windows;
    Started<PageNetwork> page(kOmvik);
    page.procedure.SetPageWindows(&windows);
    // The lock is taken by someone else: 2066, and nothing stays busy.
    ASSERT_TRUE(AcquireCommLock(0));
    host.answerMessageBox(qx::ui::IDOK);
    page.dialog.click(net::kSend);
    // Released by the test, which took it; the refused command must not have done so, and the next
    // one needs it free.
    ReleaseCommLock();
    EXPECT_EQ(host.messageBoxes().back().request.textId, 2066);
    // The order matters: wait cursor and frame are set before the lock is tried and undone
    // afterwards. No "guard" appears, so a command refused this early leaves the main view's
    // controls alone.
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"wait", "frame off", "arrow", "frame on"}));
    EXPECT_TRUE(page.dialog.isEnabled(net::kSend));
    // No single target: its own message, and the same way back.
    windows.calls.clear();
    // An empty list leaves the command without a target, although the lock itself is free this
    // time.
    list.main.view.items = 0;
    host.answerMessageBox(qx::ui::IDOK);
    page.dialog.click(net::kReceive);
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"wait", "frame off", "arrow", "frame on"}));
    // Whatever the command took before it found no target has to be given back.
    EXPECT_FALSE(IsCommLockHeld());
    EXPECT_TRUE(page.dialog.isEnabled(net::kReceive));
    EXPECT_TRUE(page.dialog.isEnabled(net::kTest));
}
