/*
 * Converts names, time-zone settings and the time-server entry between callers' values and fixed
 * byte layouts, and range-checks clock fields. Outgoing names are first cut to their field width
 * in the right encoding, then placed in a zeroed array, so unused bytes are zero. The readers take
 * bare pointers without a length, so the caller must supply the full packet or record. Nothing
 * here keeps state or talks to a logger.
 */
#include "usbcom/src/identity_records.h"

#include <algorithm>

#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "usbcom/src/text_fields.h"

namespace qx::usbcom {
namespace {

const char* orEmpty(const char* s) { return s ? s : ""; }

// One name for its field: UTF-8 cut at a character boundary, or the ANSI bytes
// cut likewise.
std::string nameBytes(const char* ansi, size_t width, bool utf8) {
    return utf8 ? loggerUtf8Cut(orEmpty(ansi), width) : qx::text::cutAnsi(orEmpty(ansi), width);
}

}  // namespace

std::array<uint8_t, 64> vendorNamePacket(const NameTexts& t, bool utf8Names) {
    std::array<uint8_t, 64> p{};
    const char* texts[4] = {t.devName, t.groupName, t.chanName1, t.chanName2};
    for (size_t i = 0; i < 4; ++i) putField(&p[kNameField * i], kNameField, nameBytes(texts[i], kNameField, utf8Names));
    return p;
}

void readVendorNamePacket(const uint8_t* packet, bool utf8Names, const NameBuffers& out) {
    char* dst[4] = {out.devName, out.groupName, out.chanName1, out.chanName2};
    for (size_t i = 0; i < 4; ++i) {
        const uint8_t* field = packet + kNameField * i;
        // In the ANSI case below all 16 bytes are copied as they stand, so a name that fills its
        // field arrives without a terminator.
        if (utf8Names) putAnsiFromUtf8(dst[i], kNameField, field, kNameField);
        else std::copy_n(field, kNameField, reinterpret_cast<uint8_t*>(dst[i]));
    }
}

std::array<uint8_t, kSerialNamesSize> serialNameData(const NameTexts& t) {
    std::array<uint8_t, kSerialNamesSize> d{};
    putField(&d[0], kSerialDevNameField, nameBytes(t.devName, kSerialDevNameField, true));
    const char* rest[3] = {t.groupName, t.chanName1, t.chanName2};
    for (size_t i = 0; i < 3; ++i) {
        // The first field is wider, so the others start at 26, 42 and 58, and the last ends at 74,
        // kSerialNamesSize.
        size_t at = kSerialDevNameField + kNameField * i;
        putField(&d[at], kNameField, nameBytes(rest[i], kNameField, true));
    }
    return d;
}

void readSerialNameData(const uint8_t* data, const NameBuffers& out) {
    putAnsiFromUtf8(out.devName, kSerialDevNameField, data, kSerialDevNameField);
    char* rest[3] = {out.groupName, out.chanName1, out.chanName2};
    for (size_t i = 0; i < 3; ++i)
        putAnsiFromUtf8(rest[i], kNameField, data + kSerialDevNameField + kNameField * i, kNameField);
}

std::array<uint8_t, kTimeZoneSize> timeZoneRecord(int timeDiff, int dayLight, int dayLightVal) {
    std::array<uint8_t, kTimeZoneSize> r{};
    patchTimeZone(r.data(), timeDiff, dayLight, dayLightVal);
    return r;
}

// Byte 3 is left alone: it stays 0 in a fresh record and keeps its value when a block already read
// is patched.
void patchTimeZone(uint8_t* at, int timeDiff, int dayLight, int dayLightVal) {
    qx::bytes::putLe16(at, uint16_t(timeDiff));
    at[2] = uint8_t(dayLight);
    qx::bytes::putLe16(at + 4, uint16_t(dayLightVal));
}

TimeZone readTimeZone(const uint8_t* at, bool signedDayLightVal) {
    uint16_t val = qx::bytes::le16(at + 4);
    // The bytes C4 FF give -60 when read as signed and 65476 when not; timeDiff is signed in both
    // cases.
    return {int(int16_t(qx::bytes::le16(at))), int(at[2]), signedDayLightVal ? int(int16_t(val)) : int(val)};
}

std::array<uint8_t, kSntpRecordSize> sntpRecord(int enable, const std::string& utf8) {
    std::array<uint8_t, kSntpRecordSize> r{};
    qx::bytes::putLe16(r.data(), uint16_t(enable));
    putField(&r[2], kSntpAddressBytes, textIn(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()));
    return r;
}

bool clockFieldsValid(int month, int day, int hour, int min, int sec) {
    // Only the low byte is judged: -1 becomes 255 and fails, while 257 counts as 1. Day 31 passes
    // for any month.
    auto u = [](int v) { return unsigned(uint8_t(v)); };
    return u(month) >= 1 && u(month) <= 12 && u(day) >= 1 && u(day) <= 31 && u(hour) <= 23 && u(min) <= 59 &&
           u(sec) <= 59;
}

}  // namespace qx::usbcom
