// The report pages' channel types (resources/report/OmvikReport/chtype.js) give
// every type code the integer, the no-data test and the texts Sorel's channel
// types give: the script runs in a JavaScript engine beside sorel/core's classes.
#include <QCoreApplication>
#include <QFile>
#include <QJSEngine>
#include <QJSValue>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sorel/core/chtype.h"

namespace {

using corvane::detail::QxChTypeFromCode;

class ChTypeScript : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QFile f(QStringLiteral(QX_CHTYPE_JS));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << QX_CHTYPE_JS;
        engine_ = new QJSEngine;
        const QJSValue r = engine_->evaluate(QString::fromUtf8(f.readAll()), QStringLiteral("chtype.js"));
        ASSERT_FALSE(r.isError()) << r.toString().toStdString();
        fromCode_ = engine_->globalObject().property("reportChTypes").property("fromCode");
        ASSERT_TRUE(fromCode_.isCallable());
    }
    static void TearDownTestSuite() {
        fromCode_ = QJSValue();
        delete engine_;
        engine_ = nullptr;
    }
    static QJSValue type(int code, bool celsius = true) {
        return fromCode_.call({QJSValue(code), QJSValue(celsius)});
    }
    static std::string text(const QJSValue& t, double raw, bool withUnit) {
        QJSValue f = t.property("text");
        const QJSValue r = f.callWithInstance(t, {QJSValue(raw), QJSValue(withUnit)});
        EXPECT_FALSE(r.isError()) << r.toString().toStdString();
        return r.toString().toStdString();
    }
    static std::string cpp(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }

    static QJSEngine* engine_;
    static QJSValue fromCode_;
};
QJSEngine* ChTypeScript::engine_ = nullptr;
QJSValue ChTypeScript::fromCode_;

// Raw values at the edges of every type's encoding, and a sweep between.
std::vector<uint32_t> Raws() {
    std::set<uint32_t> r = {0,      1,      9,      10,     99,     100,    999,    1000,   1001,   1234,
                            4095,   0x1000, 0x1001, 0x1FFF, 0x2ABC, 0x3FFF, 0x4000, 0x4001, 0x7000, 0x7FFF,
                            0x8000, 0x8001, 0x8800, 0x8FFF, 0x9000, 0xC123, 0xEEEE, 0xEFFF, 0xF000, 0xF002,
                            0xF00F, 0xF010, 0xF93E, 31000,  61152,  61165,  0xFFFF,
                            // the edges of the reading ranges: -1300..19000, 1000..2000, 0..3000
                            0xFAEB, 0xFAEC, 0xFAED, 18999, 19000, 19001, 20095, 1999, 2000, 2001, 2999, 3000, 3001};
    for (uint32_t v = 0; v <= 0xFFFF; v += 97) r.insert(v);
    return {r.begin(), r.end()};
}

const int kCodes[] = {0,   13,  14,  65,  66,  67,  73,  77,  78,  85,  129, 146,  154,  208, 209,
                      269, 329, 341, 352, 384, 464, 465, 999, 1001, 1002, 1003};

TEST_F(ChTypeScript, EverySixteenBitTypeShowsWhatSorelShows) {
    const auto raws = Raws();
    for (int code : kCodes) {
        const auto* c = QxChTypeFromCode(code);
        const QJSValue t = type(code);
        ASSERT_TRUE(t.isObject()) << code;
        int mismatches = 0;
        for (uint32_t raw : raws) {
            const auto r16 = uint16_t(raw);
            const bool noData = c->isNoData16(r16);
            EXPECT_EQ(t.property("noData").call({QJSValue(double(raw))}).toBool(), noData) << code << " " << raw;
            if (!noData)
                EXPECT_EQ(t.property("toInt").call({QJSValue(double(raw))}).toInt(), c->toInt16(r16))
                    << code << " " << raw;
            for (bool unit : {false, true}) {
                std::u16string want;
                c->toText16(r16, unit, want);
                const std::string got = text(t, raw, unit);
                if (got != cpp(want) && ++mismatches <= 5)
                    ADD_FAILURE() << "type " << code << " raw 0x" << std::hex << raw << (unit ? " with" : " without")
                                  << " unit: " << got << ", Sorel: " << cpp(want);
            }
        }
        EXPECT_EQ(mismatches, 0) << "type " << code;
    }
}

// A recorded reading counts (statistics, chart, its text) exactly when the main
// program's CSV counts it: temperature channels (Celsius or Fahrenheit, the
// samples are Celsius) by the temperature range, humidity by its kind's range;
// other types have no range and count unless they mark no data.
TEST_F(ChTypeScript, RecordedReadingsAreValidWhereTheMainProgramsAre) {
    using namespace corvane::detail;
    const auto raws = Raws();
    for (int code : kCodes) {
        const auto* c = QxChTypeFromCode(code);
        int rule = 0;
        if (typeid(*c) == typeid(QxChTypeCELSIUS) || typeid(*c) == typeid(QxChTypeFAHRENHEIT)) rule = 13;
        else if (typeid(*c) == typeid(QxChTypeHUMIDITY)) rule = 208;
        else if (typeid(*c) == typeid(QxChTypeHUMIDITY_H)) rule = 209;
        const QJSValue t = type(code);
        int mismatches = 0;
        for (uint32_t raw : raws) {
            const auto r16 = uint16_t(raw);
            const bool want = rule ? IsValidRawValue(r16, rule) : !c->isNoData16(r16);
            const bool got = t.property("valid").call({QJSValue(double(raw))}).toBool();
            std::u16string text = u"----";
            if (want) c->toText16(r16, true, text);
            const std::string shown = t.property("readingText").callWithInstance(t, {QJSValue(double(raw)), QJSValue(true)})
                                          .toString()
                                          .toStdString();
            if ((got != want || shown != cpp(text)) && ++mismatches <= 5)
                ADD_FAILURE() << "type " << code << " raw 0x" << std::hex << raw << ": valid " << got << ", Sorel " << want
                              << "; text " << shown << ", Sorel " << cpp(text);
        }
        EXPECT_EQ(mismatches, 0) << "type " << code;
    }
    // Fahrenheit shown for a Celsius channel keeps the Celsius range of the samples.
    const QJSValue f = type(13, false);
    for (uint16_t raw : {uint16_t(0xFAEB), uint16_t(0xFAEC), uint16_t(19000), uint16_t(19001)})
        EXPECT_EQ(f.property("valid").call({QJSValue(double(raw))}).toBool(), IsValidRawValue(raw, 13)) << raw;
}

// The cumulative pulse counts are 32-bit samples. Their display text raises in
// Sorel's classes; the page shows the 32-bit fixed text with the unit.
TEST_F(ChTypeScript, CumulativePulsesAreThirtyTwoBit) {
    for (int code : {333, 334, 589, 590}) {
        const auto* c = QxChTypeFromCode(code);
        const QJSValue t = type(code);
        for (uint32_t raw : {0u, 1u, 65535u, 65536u, 123456789u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
            EXPECT_FALSE(t.property("noData").call({QJSValue(double(raw))}).toBool());
            EXPECT_EQ(t.property("toInt").call({QJSValue(double(raw))}).toInt(), c->toInt32(raw)) << raw;
            std::u16string fixed;
            c->toFixedTextW32(raw, fixed);
            EXPECT_EQ(text(t, raw, false), cpp(fixed)) << code << " " << raw;
            EXPECT_EQ(text(t, raw, true), cpp(fixed + u" " + c->unit())) << code << " " << raw;
        }
    }
}

// A Celsius channel of a job asking for Fahrenheit shows as type 14 does.
TEST_F(ChTypeScript, CelsiusFalseShowsFahrenheit) {
    const auto* f = QxChTypeFromCode(14);
    for (int code : {13, 269}) {
        const QJSValue t = type(code, false);
        for (uint32_t raw : {0u, 1000u, 1250u, 1001u, 999u, 0xEEEEu, 0x8000u}) {
            std::u16string want;
            f->toText16(uint16_t(raw), true, want);
            EXPECT_EQ(text(t, raw, true), cpp(want)) << code << " " << raw;
        }
    }
    // Other types keep their own texts.
    std::u16string want;
    QxChTypeFromCode(208)->toText16(1555, true, want);
    EXPECT_EQ(text(type(208, false), 1555, true), cpp(want));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
