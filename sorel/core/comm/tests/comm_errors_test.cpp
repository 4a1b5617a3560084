// The exceptions, the helpers that raise them, the Bluetooth result texts and
// the one message that shows them, through the scripted host.
#include "sorel/core/comm/comm_errors.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "platform/text/text.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/resources.h"

using qx::ui::ScriptedHost;

namespace {

std::string text(int id) { return LoadResString(id).toStdString(); }  // UTF-8
// Exception texts are in the ANSI code page while expectations are written in UTF-8; these two
// helpers convert between them.
std::string utf8(const std::string& ansi) { return qx::text::ansiToUtf8(ansi); }
std::string ansi(const std::string& utf8) { return qx::text::utf8ToAnsi(utf8); }

enum class Kind { Plain, Busy, Ble };

// Runs f and reports which exception type came out. The derived types are caught first, since the
// base handler would take them too. The returned value is cut down to a plain CommException, so
// the Kind is what preserves the type. If nothing is thrown the result is also Plain, recognisable
// only by its -1 codes.
template <class F>
std::pair<Kind, CommException> caught(F&& f) {
    try {
        f();
    } catch (const BleException& e) {
        return {Kind::Ble, e};
    } catch (const CommBusyException& e) {
        return {Kind::Busy, e};
    } catch (const CommException& e) {
        return {Kind::Plain, e};
    }
    return {Kind::Plain, CommException(-1, -1, "nothing thrown")};
}

}  // namespace

TEST(CommErrors, ExceptionsAreCopyableValuesOutsideTheStandardFamily) {
    // A handler for std::exception does not see these; callers have to catch CommException or one
    // of its derived types.
    static_assert(!std::is_base_of_v<std::exception, CommException>);
    static_assert(std::is_base_of_v<CommException, CommBusyException>);
    static_assert(std::is_base_of_v<CommException, BleException>);
    CommException a(1200, -3, "t");
    CommException b = a;
    EXPECT_EQ(b.contextCode, 1200);
    EXPECT_EQ(b.resultCode, -3);
    EXPECT_EQ(b.text, "t");
}

TEST(CommErrors, UsbAndBleResultsBecomeTheirExceptions) {
    // The roads differ in two ways. USB takes zero and positive results as success, Bluetooth only
    // zero, so 34 passes on one and 5 throws on the other. Busy is -17 over USB and -213 over
    // Bluetooth; each is an ordinary failure on the opposite road.
    struct Case {
        bool ble;
        int result;
        bool throws;
        Kind kind;
    } cases[] = {
        {false, 0, false, Kind::Plain},  {false, 34, false, Kind::Plain},  // a reply's data length is success
        {false, -17, true, Kind::Busy},  {false, -3, true, Kind::Plain},   {false, -213, true, Kind::Plain},
        {true, 0, false, Kind::Plain},   {true, -213, true, Kind::Busy},   {true, -17, true, Kind::Ble},
        {true, -211, true, Kind::Ble},   {true, 5, true, Kind::Ble},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // Cleared only when the helper returns normally. The Kind cannot show this, because
        // caught() answers Plain without an exception too.
        bool threw = true;
        auto [kind, e] = caught([&] {
            if (c.ble) ThrowIfBleError(c.result, 1050, "x");
            else ThrowIfUsbError(c.result, 1205, "x");
            threw = false;
        });
        EXPECT_EQ(threw, c.throws);
        if (!c.throws) continue;
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(e.contextCode, c.ble ? 1050 : 1205);
        EXPECT_EQ(e.resultCode, c.result);
        EXPECT_EQ(e.text, "x");
    }
    auto [k1, e1] = caught([] { ThrowCommException(1503, 0); });
    EXPECT_EQ(k1, Kind::Plain);
    EXPECT_EQ(e1.contextCode, 1503);
    EXPECT_TRUE(e1.text.empty());
    // This helper throws when its condition is false and passes when it is true, so the condition
    // states what must hold.
    auto [k2, e2] = caught([] { ThrowCommExceptionIf(false, 1400, 7, "why"); });
    EXPECT_EQ(e2.contextCode, 1400);
    EXPECT_EQ(e2.resultCode, 7);
    EXPECT_EQ(e2.text, "why");
    EXPECT_NO_THROW(ThrowCommExceptionIf(true, 1400, 7, "why"));
}

TEST(CommErrors, BleErrorTextTable) {
    // A known result gives its label, in some cases after a line of resource text. Others are
    // printed as 32-bit hex: -219 becomes 0xFFFFFF25. The context code follows in brackets either
    // way.
    struct Case {
        int result, context;
        std::string expected;
    } cases[] = {
        {0, 1500, "SUCCESS(1500)"},
        {-219, 1513, "BLUETOOTH_ERROR(0xFFFFFF25)(1513)"},
        {-206, 1051, "BLUETOOTH_ERROR(0xFFFFFF32)(1051)"},
        {7, 1, "BLUETOOTH_ERROR(0x00000007)(1)"},
        {-213, 1050, text(2821) + "\nBUSY(1050)"},
        {-211, 1150, text(2820) + "\nCOMMUNICATION_ERR(1150)"},
        {-210, 1450, text(2805) + "\nCONNECTION_ERR(1450)"},
        {-200, 1509, text(2803) + "\nDISABLED(1509)"},
        {-203, 1052, "CANCEL(1052)"},
        {-226, 1060, "RECSTART_TIME_PASSED(1060)"},
        {-212, -5, "AUTH_ERR(-5)"},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8(BleErrorText(c.result, c.context)), c.expected);
    // A missing resource would be empty on both sides of the comparison and still match, so its
    // presence is checked separately.
    EXPECT_FALSE(text(2821).empty());
    // The argument orders differ: the exception takes the context first, BleErrorText the result
    // first.
    EXPECT_EQ(utf8(BleException(1513, -219).ErrorText()), "BLUETOOTH_ERROR(0xFFFFFF25)(1513)");
}

TEST(CommErrors, ShowCommErrorTable) {
    // The first line is the exception's own text, or string 2070 if it has none. A busy exception
    // adds string 2072, a Bluetooth failure its result text. Cancelled and successful Bluetooth
    // results stay silent unless showAlways is set.
    struct Case {
        const char* what;
        // Held by pointer so the table keeps the derived type; stored by value, the busy and
        // Bluetooth rows would become plain exceptions.
        std::shared_ptr<CommException> e;
        bool showAlways;
        std::string shown;  // empty: no message
    } cases[] = {
        {"plain, no text", std::make_shared<CommException>(1503, 0), false, text(2070) + "\n"},
        {"plain with text", std::make_shared<CommException>(1201, -3, ansi(text(2167))), false, text(2167) + "\n"},
        {"USB busy", std::make_shared<CommBusyException>(1205, -17), false, text(2070) + "\n" + text(2072)},
        {"busy with text", std::make_shared<CommBusyException>(1201, -17, ansi(text(2167))), false,
         text(2167) + "\n" + text(2072)},
        {"Bluetooth busy", std::make_shared<CommBusyException>(1050, -213), false, text(2070) + "\n" + text(2072)},
        {"Bluetooth failure", std::make_shared<BleException>(1050, -211), false,
         text(2070) + "\n" + text(2820) + "\nCOMMUNICATION_ERR(1050)"},
        {"cancelled", std::make_shared<BleException>(1050, -203), false, ""},
        {"success", std::make_shared<BleException>(1050, 0), false, ""},
        {"cancelled, shown always", std::make_shared<BleException>(1050, -203), true, text(2070) + "\nCANCEL(1050)"},
        {"success, shown always", std::make_shared<BleException>(1500, 0), true, text(2070) + "\nSUCCESS(1500)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host for each row, so the message count below concerns this row alone.
        ScriptedHost host;
        qx::ui::ScopedHost scope(host);
        // An answer is queued only where a message is expected; a message in a silent row would
        // find none.
        if (!c.shown.empty()) host.answerMessageBox(qx::ui::IDOK);
        ShowCommError(*c.e, c.showAlways);
        EXPECT_TRUE(host.problems().empty());
        if (c.shown.empty()) {
            EXPECT_TRUE(host.messageBoxes().empty());
            continue;
        }
        ASSERT_EQ(host.messageBoxes().size(), 1u);
        const auto& r = host.messageBoxes()[0].request;
        EXPECT_EQ(r.text.toStdString(), c.shown);
        // Compared whole: even failures appear with the information icon and a single OK button.
        EXPECT_EQ(r.flags, qx::ui::MB_OK | qx::ui::MB_ICONINFORMATION);
    }
}
