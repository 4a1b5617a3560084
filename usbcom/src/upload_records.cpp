/*
 * Converts the upload schedule and destination between the logger's little-endian bytes and plain
 * structs. The schedule types store into a buffer that already holds the logger's bytes, so a
 * change is read, edit and storeInto on the same buffer, while the destination types encode all
 * 128 bytes afresh. The readers take a bare pointer without a length, so the caller must supply a
 * full record.
 */
#include "usbcom/src/upload_records.h"

#include <algorithm>

#include "platform/bytes/bytes.h"
#include "usbcom/src/text_fields.h"

namespace qx::usbcom {

using bytes::le16;
using bytes::le32;
using bytes::putLe16;
using bytes::putLe32;

uint32_t uploadIntervalToStore(int enableRegularUpload, uint32_t interval) {
    // Only both zeros together give the default: off with 0 stores 3600, off with 600 keeps 600,
    // on with 0 stays 0.
    return enableRegularUpload == 0 && interval == 0 ? kDefaultUploadInterval : interval;
}

UploadInfoRecord UploadInfoRecord::read(const uint8_t* p) {
    UploadInfoRecord r;
    r.enableRegularUpload = p[0];
    r.enableScheduleUpload = p[1];
    r.interval = le32(p + 4);
    // Entry k starts at 8 + 4k, so the eighth takes bytes 36 to 39.
    for (size_t k = 0; k < r.eventTime.size(); ++k) r.eventTime[k] = le32(p + 8 + 4 * k);
    return r;
}

void UploadInfoRecord::storeInto(uint8_t* p) const {
    p[0] = enableRegularUpload;
    p[1] = enableScheduleUpload;
    putLe32(p + 4, interval);
    for (size_t k = 0; k < eventTime.size(); ++k) putLe32(p + 8 + 4 * k, eventTime[k]);
}

UploadInfo2Record UploadInfo2Record::read(const uint8_t* p) {
    UploadInfo2Record r;
    r.enableRegularUpload = p[0];
    r.interval = le32(p + 4);
    r.pauseStart1 = le16(p + 40);
    r.pauseEnd1 = le16(p + 42);
    r.pauseStart2 = le16(p + 44);
    r.pauseEnd2 = le16(p + 46);
    return r;
}

void UploadInfo2Record::storeInto(uint8_t* p) const {
    p[0] = enableRegularUpload;
    putLe32(p + 4, interval);
    putLe16(p + 40, pauseStart1);
    putLe16(p + 42, pauseEnd1);
    putLe16(p + 44, pauseStart2);
    putLe16(p + 46, pauseEnd2);
}

AutoSendAddressRecord AutoSendAddressRecord::make(std::string_view addressBytes, uint16_t port) {
    AutoSendAddressRecord r;
    // putField drops what exceeds the field without reporting it, hence the length check
    // beforehand.
    putField(r.address.data(), r.address.size(), addressBytes);
    r.port = port;
    return r;
}

AutoSendAddressRecord AutoSendAddressRecord::read(const uint8_t* p) {
    AutoSendAddressRecord r;
    // Copied whole, bytes after a zero included; UploadAddrRecord::read stops at the first zero
    // instead.
    std::copy_n(p, kAddressBytes, r.address.begin());
    r.port = le16(p + kAddressBytes);
    return r;
}

std::array<uint8_t, AutoSendAddressRecord::kSize> AutoSendAddressRecord::encode() const {
    std::array<uint8_t, kSize> b{};
    std::copy(address.begin(), address.end(), b.begin());
    putLe16(b.data() + kAddressBytes, port);
    return b;
}

UploadAddrRecord UploadAddrRecord::read(const uint8_t* p) {
    UploadAddrRecord r;
    r.addr = std::string(textIn(p, kAddrBytes));
    r.num = le16(p + 124);
    r.port = le16(p + 126);
    return r;
}

std::array<uint8_t, UploadAddrRecord::kSize> UploadAddrRecord::encode() const {
    std::array<uint8_t, kSize> b{};
    putField(b.data(), kAddrBytes, addr);
    putLe16(b.data() + 124, num);
    putLe16(b.data() + 126, port);
    return b;
}

}  // namespace qx::usbcom
