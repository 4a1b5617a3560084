/*
 * Pins how a serial number becomes a model code and the code a name. serialOf builds the serials,
 * and the tests follow the lookup in stages: serial to code, the rows of the name table, the plain
 * name, the refinement by an advertisement payload, and the choice between the primary and the OEM
 * name. The two code sets are the reference for the table, so a new row has to be entered in one
 * of them and the totals raised with it.
 */
#include "blecom/common/model_names.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

// Puts the code in bits 17 to 23 and the variant flag in bit 16, between the top byte and the low
// half: serialOf(9) is 0x10121234.
uint32_t serialOf(int code7, bool bit16 = false, uint32_t top = 0x10000000u, uint32_t low = 0x1234) {
    return top | (uint32_t(code7) << 17) | (bit16 ? 0x10000u : 0) | low;
}

TEST(ModelCode, SevenBitCodeAndSubVariants) {
    struct Case { int code7; bool bit16; int expected; };
    // Bit 16 changes the code for 81, 97, 99 and 63, while for 29, 85 and 0 it must be ignored.
    // 127 is the largest value seven bits can hold.
    const Case cases[] = {
        {81, false, 81}, {81, true, 257}, {97, false, 97}, {97, true, 258},
        {99, false, 99}, {99, true, 259}, {63, false, 63}, {63, true, 276},
        {29, false, 29}, {29, true, 29}, {85, true, 85}, {0, true, 0}, {127, false, 127},
    };
    for (const Case& c : cases) {
        // Extreme values on both sides of the code bits show that neither the top byte nor the low
        // half leaks into the result.
        for (uint32_t top : {0x00000000u, 0x10000000u, 0xE0000000u, 0xFF000000u})
            for (uint32_t low : {0x0000u, 0xFFFFu})
                EXPECT_EQ(modelCodeFromSerial(serialOf(c.code7, c.bit16, top, low)), c.expected)
                    << c.code7 << " bit16=" << c.bit16 << " top=" << top << " low=" << low;
    }
}

// The rows of the map as the product data define them: every code and whether
// the OEM edition names it.
const std::set<int> kWithAlias = {1,  2,  4,  5,  7,  9,  10, 11, 12, 19,  20,  21,  26,  27,  29,  30,  41,
                                  43, 44, 56, 57, 58, 59, 64, 65, 66, 77,  78,  80,  85,  86,  92,  93,  94,
                                  97, 258, 260, 261, 262, 263, 264, 265, 266, 267, 268, 269, 270, 271, 272,
                                  273, 274, 275};
// Disjoint from the set above: 52 codes there and 26 here make the 78 rows expected below.
const std::set<int> kWithoutAlias = {3,  13, 14, 22, 23, 24, 28, 31, 32, 33,  34,  35, 42,
                                     47, 55, 62, 63, 79, 81, 87, 96, 98, 99, 257, 259, 276};

TEST(ModelNameTable, EveryRowAndAliasAsListed) {
    initModelNameTable();
    // The repeated call has to leave the table as it was, still at 78 rows.
    initModelNameTable();
    const auto& table = modelNameTable();
    EXPECT_EQ(table.size(), 78u);
    EXPECT_EQ(kWithAlias.size(), 52u);
    std::set<std::u16string> names;
    for (const auto& [code, entry] : table) {
        ASSERT_TRUE(kWithAlias.count(code) || kWithoutAlias.count(code)) << "unexpected row " << code;
        // Fatal on purpose, since the next line builds a string from the pointer and must not get
        // a null.
        ASSERT_NE(entry.name, nullptr);
        EXPECT_FALSE(std::u16string(entry.name).empty()) << code;
        // A null alias and an empty one both count as having no OEM name.
        const std::u16string alias = entry.alias ? entry.alias : u"";
        EXPECT_EQ(!alias.empty(), kWithAlias.count(code) == 1) << code;
        names.insert(entry.name);
        if (!alias.empty()) names.insert(alias);
    }
    for (int code : kWithAlias) EXPECT_NE(findModelNameEntry(code), nullptr) << code;
    for (int code : kWithoutAlias) EXPECT_NE(findModelNameEntry(code), nullptr) << code;
    // 78 names plus 52 aliases; a text used twice would shrink the set below 130.
    EXPECT_EQ(names.size(), 130u) << "names must be distinct";
}

TEST(ModelNameTable, FamiliesNameTheirChannelVariants) {
    EXPECT_EQ(getModelName(serialOf(9)), u"Sorel Velkan");
    EXPECT_EQ(getModelName(serialOf(31)), u"Omvik Velkor");
    EXPECT_EQ(getModelName(serialOf(86)), u"Liskar Velkis");
}

TEST(ModelName, UnknownCodeAndSubVariants) {
    EXPECT_EQ(getModelName(serialOf(100)), u"UNKOWN");
    EXPECT_EQ(getModelName(serialOf(81, true)), findModelNameEntry(257)->name);
    EXPECT_EQ(getModelName(serialOf(63, true)), findModelNameEntry(276)->name);
    // the alias is never the answer of the library lookup, even for OEM loggers
    EXPECT_EQ(getModelName(serialOf(29, false, 0xE0000000u)), u"Omvik Velkan");
}

// The serial goes in low byte first, which puts the input type at index 6. The final resize pads
// with zeros or cuts, so size 0 gives an empty payload whatever the type.
std::vector<uint8_t> remotePayload(uint32_t serial, uint8_t inputType, size_t size = 20) {
    std::vector<uint8_t> p = {0x5A, 0x0C};  // company identifier
    for (int i = 0; i < 4; ++i) p.push_back(uint8_t(serial >> (8 * i)));
    p.push_back(inputType);
    p.resize(size, 0);
    return p;
}

TEST(ModelName, RemoteUnitRefinedByInputType) {
    const uint32_t serial = serialOf(97, true);
    struct Case { uint8_t type; size_t size; int code; };
    // The refinement needs a known input type and a payload of exactly 20 bytes; 19, 21 or 0
    // bytes, or type 0x70, leave the code at 258. Types 0x50 and 0x51 share code 274.
    const Case cases[] = {
        {0x10, 20, 270}, {0x20, 20, 271}, {0x30, 20, 272}, {0x40, 20, 273}, {0x50, 20, 274},
        {0x51, 20, 274}, {0x60, 20, 275}, {0x70, 20, 258}, {0x00, 20, 258}, {0x51, 21, 258},
        {0x51, 19, 258}, {0x10, 0, 258},
    };
    for (const Case& c : cases) {
        const auto payload = remotePayload(serial, c.type, c.size);
        EXPECT_EQ(modelCodeFromAdvert(serial, payload), c.code) << int(c.type) << "/" << c.size;
        EXPECT_EQ(getModelName(serial, payload), findModelNameEntry(c.code)->name);
    }
    // only the 258 code is refined
    const uint32_t plain97 = serialOf(97);
    EXPECT_EQ(modelCodeFromAdvert(plain97, remotePayload(plain97, 0x10)), 97);
}

TEST(ModelName, EditionRule) {
    const uint32_t maker = serialOf(9, false, 0x10000000u);
    const uint32_t oem = serialOf(9, false, 0xE0000000u);
    const uint32_t oemVelkor = serialOf(13, false, 0xE0000000u);
    struct Case { uint32_t serial; bool oemEdition; bool primary; std::u16string expected; };
    // The OEM name is chosen when the serial or the edition is OEM, and the primary flag overrides
    // both. A row without an OEM name and an unknown code give an empty string here, not the
    // UNKOWN text of getModelName.
    const Case cases[] = {
        {maker, false, false, u"Sorel Velkan"},
        {oem, false, false, u"Miraq SW-1"},
        {oem, false, true, u"Sorel Velkan"},
        {maker, true, false, u"Miraq SW-1"},
        {maker, true, true, u"Sorel Velkan"},
        {oemVelkor, false, false, u""},  // no OEM name for this row
        {oemVelkor, false, true, u"Sorel Velkor"},
        {serialOf(100, false, 0xE0000000u), false, false, u""},
        {serialOf(100), false, true, u""},
        {serialOf(9, false, 0xD0000000u), false, false, u"Sorel Velkan"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(getModelNameForEdition(c.serial, {}, c.oemEdition, c.primary), c.expected)
            << std::hex << c.serial << " oem=" << c.oemEdition << " primary=" << c.primary;
    // Both ends of the range whose top hex digit is E, and the serial next to each end.
    EXPECT_TRUE(isOemSerial(0xEFFFFFFFu));
    EXPECT_TRUE(isOemSerial(0xE0000000u));
    EXPECT_FALSE(isOemSerial(0xDFFFFFFFu));
    EXPECT_FALSE(isOemSerial(0xF0000000u));
    // the remote refinement applies under the edition rule too
    const uint32_t remote = serialOf(97, true, 0xE0000000u);
    EXPECT_EQ(getModelNameForEdition(remote, remotePayload(remote, 0x60), false, false), u"Miraq KR-QH");
}

}  // namespace
