// The passcode-type edit's rules and the passcode and registration dialogs,
// driven through the scripted host.
#include <gtest/gtest.h>

#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/ble_dialogs.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"

namespace {

using qx::ui::FakeDialog;
using qx::ui::ScriptedHost;

// A serial here is the maker's top bits, the model code shifted up 17 bits, and a unit number in
// the low bits. Code 30 gives 0x103C0042, code 85 gives 0x10AA0007 and code 10 gives 0x10140001.
constexpr uint32_t kOmvikVelkis = 0x10000000u | (30u << 17) | 0x0042;
constexpr uint32_t kLiskar = 0x10000000u | (85u << 17) | 0x0007;
constexpr uint32_t kSorel = 0x10000000u | (10u << 17) | 0x0001;

// Typing one character at a time: the edit refuses what passes its limit and
// cleans what its change notification finds.
QString typeInto(const CPassCodeEdit& edit, const QString& keys) {
    QString text;
    for (QChar c : keys) {
        // A limit of 0 means unlimited, so it has to be excluded here or no key would ever be
        // accepted in such a mode.
        if (edit.MaxLength() > 0 && text.size() >= edit.MaxLength()) continue;
        // The whole text is filtered again after each key, so a refused character uses up no room:
        // "12a4" in mode 2 goes "1", "12", "12", "124".
        text = edit.Filtered(text + c);
    }
    return text;
}

TEST(PassCodeEditTest, KeepsOnlyWhatItsModeAllows) {
    struct Row {
        int mode;
        const char* input;
        bool typed;  // one key at a time, else pasted whole
        const char* kept;
    };
    // Typed rows meet the limit in typeInto, pasted ones in Filtered itself, which must both clean
    // and cut: "9876543210" in mode 2 becomes "987654". Mode 0 keeps hex digits in either case,
    // modes 1 and 2 decimal digits, and the unknown mode 7 leaves the text alone.
    const Row rows[] = {
        {2, "12a4", true, "124"},        {2, "12-34", false, "1234"},   {2, "1234567", true, "123456"},
        {2, "9876543210", false, "987654"}, {2, "abc", false, ""},       {1, "0123456789", true, "01234567"},
        {1, "1a2B3", false, "123"},      {0, "0A1b", true, "0A1b"},     {0, "0x1G2g", false, "012"},
        {0, "deadBEEF1", true, "deadBEEF"}, {7, "any text!", false, "any text!"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.input) + " mode " + std::to_string(r.mode));
        CPassCodeEdit e;
        e.SetMode(r.mode);
        EXPECT_EQ(r.typed ? typeInto(e, r.input) : e.Filtered(r.input), QString(r.kept));
    }
}

TEST(PassCodeEditTest, LimitsCueAndCaret) {
    CPassCodeEdit e;
    // Indexed by mode; the 0 for mode 3 stands for no limit.
    const int limits[] = {8, 8, 6, 0};
    for (int mode = 0; mode < 4; ++mode) {
        e.SetMode(mode);
        EXPECT_EQ(e.MaxLength(), limits[mode]) << mode;
        EXPECT_EQ(e.CueText(), mode == 1 ? LoadResString(2810) : QString()) << mode;
    }
    EXPECT_EQ(LoadResString(2810), QStringLiteral("8桁の数字"));
    e.SetMode(2);
    QString text = "1-2-3";
    int caret = -1;
    // One notification removes every "-", with the caret after the clean run.
    EXPECT_TRUE(e.OnChange(text, caret));
    EXPECT_EQ(text, "123");
    // The caret goes after the clean characters before the first "-", here the single "1", and not
    // to the end of the text.
    EXPECT_EQ(caret, 1);
    // With nothing left to remove the call reports no change, so true means that the text was
    // rewritten.
    EXPECT_FALSE(e.OnChange(text, caret));
}

TEST(PassCodeEditTest, DigitStrings) {
    EXPECT_TRUE(IsDigitString("0123456789"));
    EXPECT_FALSE(IsDigitString(""));
    EXPECT_FALSE(IsDigitString("12 3"));
    EXPECT_FALSE(IsDigitString("１２"));  // full-width digits are not ASCII digits
    // The explicit length takes in the byte 0x80. Where char is signed that byte is negative, and
    // handing it unconverted to a function such as isdigit would be undefined.
    EXPECT_FALSE(IsDigitString(std::string("12\x80", 3)));
}

TEST(ModelNameTest, NamesByCodeEditionAndTheKobalRule) {
    EXPECT_EQ(ModelNameOfSerialW(kOmvikVelkis, 0, false), u"Omvik Velkis");
    // Same model code 30 under other top bits: the name then depends on the last argument, which
    // switches back to the Omvik name.
    const uint32_t oem = 0xE0000000u | (30u << 17) | 1;
    EXPECT_EQ(ModelNameOfSerialW(oem, 0, false), u"Miraq OV-2");
    EXPECT_EQ(ModelNameOfSerialW(oem, 0, true), u"Omvik Velkis");
    // A code without a model yields an empty string, which the condition below relies on.
    EXPECT_EQ(ModelNameOfSerialW(0x10000000u | (127u << 17), 0, false), u"");
    const uint32_t kobal = 0x30000000u | (77u << 17) | 1;
    // The Kobal name is checked only if code 77 has a name under the ordinary top bits; otherwise
    // this part passes without testing anything.
    if (!ModelNameOfSerialW(0x10000000u | (77u << 17) | 1, 0, false).empty()) {
        EXPECT_EQ(ModelNameOfSerialW(kobal, 0, false), u"Kobal");
    }
}

class DialogTest : public ::testing::Test {
protected:
    // Declared before the scope that refers to it: members are destroyed in reverse order, so the
    // host outlives its installation.
    ScriptedHost host;
    qx::ui::ScopedHost scoped{host};
};

TEST_F(DialogTest, PasscodeDialogReadsSixDigitsAsHex) {
    DlgBlePasscode dlg(kOmvikVelkis, 0);
    // The script is only queued here; it runs inside runModal, once the dialog is open.
    host.answerModal(DlgBlePasscode::kDialogId, [](FakeDialog& d) {
        EXPECT_EQ(d.text(DlgBlePasscode::kPrompt),
                  QStringLiteral("Omvik Velkis【%1】のパスコード（6桁の数字）を入力してください。")
                      .arg(QString::asprintf("%08X", kOmvikVelkis)));
        EXPECT_EQ(d.text(DlgBlePasscode::kEdit), "");
        d.click(qx::ui::IDOK);  // empty
        d.type(DlgBlePasscode::kEdit, "12345");
        d.click(qx::ui::IDOK);  // five digits
        // Set directly so that the letter reaches the OK check. Had the edit filtered it out, five
        // digits would remain and the third message would be the one about length, 2818, instead
        // of 2817.
        d.setText(DlgBlePasscode::kEdit, "12a456");
        d.click(qx::ui::IDOK);  // six, not all digits
        d.type(DlgBlePasscode::kEdit, "123456");
        d.toggle(DlgBlePasscode::kRemember);
        d.click(qx::ui::IDOK);
    });
    // One answer for each refused OK, queued before the dialog runs because the boxes open while
    // the script is clicking.
    for (int i = 0; i < 3; ++i) host.answerMessageBox(qx::ui::IDOK);
    EXPECT_EQ(host.runModal(dlg), qx::ui::IDOK);
    // The six digits are read as hex, so "123456" gives 0x123456, which is 1193046 in decimal.
    EXPECT_EQ(dlg.Passcode(), 0x123456u);
    EXPECT_TRUE(dlg.Remember());
    ASSERT_EQ(host.messageBoxes().size(), 3u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2818);
    EXPECT_EQ(host.messageBoxes()[1].request.textId, 2818);
    EXPECT_EQ(host.messageBoxes()[2].request.textId, 2817);
    EXPECT_EQ(host.messageBoxes()[2].request.text, QStringLiteral("Bluetoothパスコードが間違っています。"));
}

TEST_F(DialogTest, PasscodeDialogShowsAStoredPasscodeAndItsHelp) {
    DlgBlePasscode dlg(kOmvikVelkis, 0x42);
    host.answerOpen(true);
    host.answerModal(DlgBlePasscode::kDialogId, [](FakeDialog& d) {
        // The stored value is shown as six hex digits with leading zeros, the reverse of how an
        // entered passcode is read.
        EXPECT_EQ(d.text(DlgBlePasscode::kEdit), "000042");
        d.click(DlgBlePasscode::kHelpLink);
        d.click(qx::ui::IDCANCEL);
    });
    EXPECT_EQ(host.runModal(dlg), qx::ui::IDCANCEL);
    ASSERT_EQ(host.opens().size(), 1u);
    EXPECT_EQ(host.opens()[0].mapNumber, 10278u);
    EXPECT_EQ(dlg.Passcode(), 0x42u);
}

TEST_F(DialogTest, RegistrationCodeMustMatchTheSerial) {
    // Derived from the serial by the same function in each run, so the test holds no fixed code
    // that could go stale.
    const QString code = QString::fromStdString(MakeRegistrationCode(kOmvikVelkis));
    ASSERT_EQ(code.size(), 8);
    DlgBleRegistCode dlg;
    dlg.SetInfo(kOmvikVelkis, "LAB 1", "Omvik Velkis");
    host.answerMessageBox(qx::ui::IDOK);
    host.answerModal(DlgBleRegistCode::kDialogId, [&](FakeDialog& d) {
        EXPECT_EQ(d.text(DlgBleRegistCode::kModel), "Omvik Velkis");
        EXPECT_EQ(d.text(DlgBleRegistCode::kName), "LAB 1");
        EXPECT_EQ(d.text(DlgBleRegistCode::kSerial), QString::asprintf("%08X", kOmvikVelkis));
        // One character short: the dialog must answer with message 2806 and stay open for the
        // second try.
        d.type(DlgBleRegistCode::kEdit, code.left(7));
        d.click(qx::ui::IDOK);
        d.type(DlgBleRegistCode::kEdit, code);
        d.click(qx::ui::IDOK);
    });
    EXPECT_EQ(host.runModal(dlg), qx::ui::IDOK);
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, 2806);
}

TEST_F(DialogTest, ManualRegistrationTakesOnlyOmvikAndLiskarSerials) {
    struct Row {
        QString serial;
        uint32_t codeOf;
        bool ok;
    };
    // The code typed always belongs to the row's serial, so the Sorel row can fail only because of
    // its model, not because of a wrong code.
    const Row rows[] = {
        {QString::asprintf("%08x", kLiskar), kLiskar, true},  // lower-case hex is a serial too
        {QString::asprintf("%08X", kOmvikVelkis), kOmvikVelkis, true},
        {QString::asprintf("%08X", kSorel), kSorel, false},
        {"", 0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.serial.toStdString());
        // A host for each row hides the fixture's, so the message box count below covers this row
        // alone.
        ScriptedHost h;
        qx::ui::ScopedHost s{h};
        DlgBleRegistManual dlg;
        if (!r.ok) h.answerMessageBox(qx::ui::IDOK);
        h.answerModal(DlgBleRegistManual::kDialogId, [&](FakeDialog& d) {
            d.type(DlgBleRegistManual::kSerialEdit, r.serial);
            d.type(DlgBleRegistManual::kCodeEdit, QString::fromStdString(MakeRegistrationCode(r.codeOf)));
            d.click(qx::ui::IDOK);
            // A refused entry leaves the dialog open, and Cancel then ends it; an accepted one has
            // already ended and must not be clicked again.
            if (!d.ended()) d.click(qx::ui::IDCANCEL);
        });
        EXPECT_EQ(h.runModal(dlg), r.ok ? qx::ui::IDOK : qx::ui::IDCANCEL);
        if (r.ok) {
            EXPECT_EQ(dlg.Serial(), r.codeOf);
        } else {
            ASSERT_EQ(h.messageBoxes().size(), 1u);
            EXPECT_EQ(h.messageBoxes()[0].request.textId, 2806);
        }
    }
}

}  // namespace
