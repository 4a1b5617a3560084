// The model test that picks the transport, and the checks that open the exports.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/text.h"
#include "usbcom/src/checks.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/model.h"

using namespace qx::usbcom;

namespace {
// Gives the code an export would return for a check: a check that fails leaves the lambda through
// runExport, which turns the failure into its USBCOM_ERR code, and one that passes reaches the
// return of 0. The tests below build serial numbers and texts, run one check at a time through
// this and compare codes.
template <class F>
int codeOf(F&& f) {
    return runExport([&] {
        f();
        return 0;
    });
}
}  // namespace

TEST(ModelTest, SerialModelsAndBit16) {
    struct Case {
        int model;
        int serial;
    } cases[] = {
        {29, 1}, {30, 1}, {31, 1}, {85, 1}, {86, 1}, {87, 1},
        {9, 0}, {10, 0}, {13, 0}, {11, 0}, {14, 0}, {26, 0}, {28, 0},
        // Unlisted codes take the vendor-USB path too.
        {0, 0}, {32, 0}, {84, 0}, {88, 0}, {127, 0},
    };
    for (const auto& c : cases) {
        // The model code starts at bit 17, so model 30 gives 0x3C0000. The filler 0x1234 leaves
        // bit 16 clear, which lets a later line set it.
        uint32_t s = (uint32_t(c.model) << 17) | 0x1234;
        EXPECT_EQ(modelCode(s), c.model);
        EXPECT_EQ(IsSerialModel(s), c.serial) << c.model;
        EXPECT_EQ(IsSerialModel(s | 0x10000), c.serial) << c.model << " with bit 16";
        // 127 is the largest seven-bit model and ends at bit 23, so the top byte must not reach
        // the decision.
        EXPECT_EQ(IsSerialModel(s | 0xFF000000u), c.serial) << c.model << " with the top byte";
    }
    EXPECT_TRUE(hasUtf8Names(27u << 17));
    EXPECT_FALSE(hasUtf8Names(13u << 17));
}

TEST(ArgumentChecks, OrderAndLimits) {
    const uint32_t vendor = 13u << 17, serial = 30u << 17;
    EXPECT_EQ(codeOf([&] { requireSerialModel(vendor); }), USBCOM_ERR_MODEL);
    EXPECT_EQ(codeOf([&] { requireVendorModel(serial); }), USBCOM_ERR_MODEL);
    EXPECT_EQ(codeOf([&] { checkSerialAndTimeout(serial, 180); }), 0);
    EXPECT_EQ(codeOf([&] { checkSerialAndTimeout(serial, 181); }), USBCOM_ERR_ARGUMENT);
    // A serial number of 0 fails even with a good timeout.
    EXPECT_EQ(codeOf([&] { checkSerialAndTimeout(0, 2); }), USBCOM_ERR_ARGUMENT);
    // One null among good pointers is enough to fail.
    EXPECT_EQ(codeOf([&] { requirePointers(&vendor, static_cast<const int*>(nullptr)); }), USBCOM_ERR_ARGUMENT);
}

TEST(ArgumentChecks, TextsBoundForTheLogger) {
    const std::string kana11 = qx::text::utf8ToAnsi("あいうえおかきくけこさ");  // 22 ANSI bytes, 33 UTF-8
    struct Case {
        const char* what;
        std::string ansi;
        size_t limit;
        int expected;
    } cases[] = {
        {"empty", "", 32, 0},
        {"at the limit", std::string(32, 'a'), 32, 0},
        {"one over", std::string(33, 'a'), 32, USBCOM_ERR_TOO_LONG},
        {"counted in UTF-8", kana11, 32, USBCOM_ERR_TOO_LONG},
        {"fits in UTF-8", kana11, 33, 0},
        {"a lead byte alone does not convert", "\x81", 32, USBCOM_ERR_CONVERT},
    };
    for (const auto& c : cases) {
        std::string out = "unchanged";
        EXPECT_EQ(codeOf([&] { out = loggerUtf8(c.ansi.c_str(), c.limit); }), c.expected) << c.what;
        // The text is compared for accepted input alone; after a failure the code is what counts.
        if (c.expected == 0) {
            EXPECT_EQ(out, qx::text::ansiToUtf8(c.ansi)) << c.what;
        }
    }
    // Null is an argument error, while the empty text in the table passes.
    EXPECT_EQ(codeOf([] { loggerUtf8(nullptr, 32); }), USBCOM_ERR_ARGUMENT);
}
