/*
 * Maps recording settings to and from fixed 64-byte layouts, and picks the counts out of the
 * download headers. Both encode functions start from zeros, so bytes without a field go out as 0.
 * The vendor table can also be read back, and its sensor pair is meant to be set through
 * setCodePair, which keeps pair byte and marker consistent.
 */
#include "usbcom/src/recording_records.h"

#include "platform/bytes/bytes.h"

namespace qx::usbcom {

using qx::bytes::le16;
using qx::bytes::le32;
using qx::bytes::le64;
using qx::bytes::putLe16;
using qx::bytes::putLe32;
using qx::bytes::putLe64;

uint16_t vendorHeaderByteCount(const uint8_t* header) { return le16(header + 58); }
uint32_t serialHeaderReadings(const uint8_t* header) { return le32(header + 112); }

int PackCodePair(int first, int second) {
    int a = (first >= 1 && first <= 6) ? 2 * (first - 1) : 255;
    int b = (second >= 1 && second <= 6) ? 32 * (second - 1) : 240;
    // Codes (3, 2) give 4 + 32 = 36, or 0x24, whose nibbles decode back to 3 and 2. The result is
    // 255 only for a first code out of range with second code 1, as 255 + 0.
    return (a + b) & 0xFF;
}

uint8_t decodeSensorCode(uint8_t nibble) {
    nibble &= 0x0F;
    return nibble >= 12 ? 0 : uint8_t(nibble / 2 + 1);
}

void VendorRecordingTable::setCodePair(int first, int second) {
    int pair = PackCodePair(first, second);
    if (pair == kNoCodePair) {
        // Codes (1, 1) also pack to 0, so the marker alone tells that pair from no pair.
        codePair = 0;
        pairMarker = 0;
        return;
    }
    codePair = uint8_t(pair);
    pairMarker = kCodePairMarker;
}

std::array<uint8_t, VendorRecordingTable::kSize> VendorRecordingTable::encode() const {
    std::array<uint8_t, kSize> t{};
    putLe16(&t[0], interval);
    t[18] = 0xF0;
    putLe64(&t[19], startTime);
    t[32] = byteA;
    t[33] = byteB;
    for (size_t i = 0; i < 4; ++i) putLe16(&t[34 + 2 * i], calibration[i]);
    t[42] = recStart;
    t[43] = recordMode;
    putLe32(&t[44], value44);
    t[48] = byteC;
    t[50] = codePair;
    putLe16(&t[52], pairMarker);
    putLe32(&t[58], startSec);
    putLe16(&t[62], value62);
    return t;
}

VendorRecordingTable VendorRecordingTable::read(const uint8_t* p) {
    // Bytes without a field, such as 2 to 17 and 54 to 57, are not kept: encoding the result again
    // sends them as 0.
    VendorRecordingTable t;
    t.interval = le16(p);
    t.startTime = le64(p + 19);
    t.byteA = p[32];
    t.byteB = p[33];
    for (size_t i = 0; i < 4; ++i) t.calibration[i] = le16(p + 34 + 2 * i);
    t.recStart = p[42];
    t.recordMode = p[43];
    t.value44 = le32(p + 44);
    t.byteC = p[48];
    t.codePair = p[50];
    t.pairMarker = le16(p + 52);
    t.startSec = le32(p + 58);
    t.value62 = le16(p + 62);
    return t;
}

std::array<uint8_t, SerialRecordingHeader::kSize> SerialRecordingHeader::encode() const {
    std::array<uint8_t, kSize> h{};
    putLe16(&h[0], interval);
    h[3] = lcdDsp;
    putLe32(&h[18], startTime);
    putLe32(&h[22], startSec);
    h[32] = ch1Sensor;
    h[33] = ch2Sensor;
    h[40] = recStart;
    // Bit 7 alone is sent: 0x81 goes out as 0x80, and 0x01 as 0.
    h[41] = uint8_t(recordMode & 0x80);
    return h;
}

}  // namespace qx::usbcom
