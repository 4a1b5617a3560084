// Exports of the upload schedule and destination.
#include <algorithm>
#include <cstring>

#include "usbcom/QxSorelComNetwork.h"
#include "usbcom/src/checks.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/model.h"
#include "usbcom/src/serial.h"
#include "usbcom/src/text_fields.h"
#include "usbcom/src/upload_records.h"
#include "usbcom/src/vendor.h"

using namespace qx::usbcom;

namespace {

// These models keep a different record at kUploadScheduleAddress, with two pause windows in place
// of the eight event times. The plain pair of exports refuses them and the _Liskar pair refuses
// the others, so that neither layout is written or decoded as the other.
bool isLiskar(uint32_t serial) { return isModel(serial, {85, 86, 87}); }

// The enable arguments are cut to their low byte and not reduced to 0 or 1, so 2 stays 2. Event
// times pass through unsigned without a range check: -1 becomes 0xFFFFFFFF.
UploadInfoRecord scheduleFromArguments(int enableRegular, int enableSchedule, uint32_t interval,
                                       const int (&events)[8]) {
    UploadInfoRecord r;
    r.enableRegularUpload = uint8_t(enableRegular);
    r.enableScheduleUpload = uint8_t(enableSchedule);
    // The interval to store is worked out from the regular-upload flag as well as the argument, so
    // both must be passed on even when regular upload is off.
    r.interval = uploadIntervalToStore(enableRegular, interval);
    for (size_t k = 0; k < 8; ++k) r.eventTime[k] = uint32_t(events[k]);
    return r;
}

// Writes through all eleven pointers without testing them, so the caller must have run
// requirePointers first. It is called once the record is decoded, so a failed read leaves the
// caller's variables as they were.
void putSchedule(const UploadInfoRecord& r, int* enableRegular, int* enableSchedule, int* interval,
                 int* const (&events)[8]) {
    *enableRegular = r.enableRegularUpload;
    *enableSchedule = r.enableScheduleUpload;
    *interval = int(r.interval);
    for (size_t k = 0; k < 8; ++k) *events[k] = int(r.eventTime[k]);
}

}  // namespace

extern "C" QXSORELCOM_API int QxSorelCom_SetAutoTransmitTime(uint32_t serial, int enableRegularUpload,
                                                             int enableScheduleUpload, uint32_t interval, int e1,
                                                             int e2, int e3, int e4, int e5, int e6, int e7, int e8,
                                                             uint32_t timeoutSeconds) {
    return runExport([&] {
        // The order of these checks decides which error a caller sees when several arguments are
        // bad: here the interval comes first, then serial and timeout, then the model. All of them
        // precede the first access to the logger.
        requireArgument(interval <= kMaxUploadInterval);
        checkSerialAndTimeout(serial, timeoutSeconds);
        if (isLiskar(serial)) fail(USBCOM_ERR_MODEL);
        const int events[8] = {e1, e2, e3, e4, e5, e6, e7, e8};
        UploadInfoRecord r = scheduleFromArguments(enableRegularUpload, enableScheduleUpload, interval, events);
        // Both transports follow the same plan of reading, laying the record over the bytes and
        // writing back. They differ in how much is written: the record alone over USB-serial, the
        // full 64-byte block over vendor USB.
        if (IsSerialModel(serial)) {
            SerialSettingsWrite w(serial, timeoutSeconds);
            SettingsBlock b = w.readBlock(kUploadScheduleBlock);
            // The settings address serves directly as an index into b, which holds only for a
            // block that starts at address 0. The destination block in the Omvik getter needs
            // 0x100 subtracted.
            uint8_t* rec = b.data() + kUploadScheduleAddress;
            r.storeInto(rec);
            // The span points into b, so b has to stay alive until write returns.
            return w.write(kUploadScheduleAddress, {rec, UploadInfoRecord::kSize});
        }
        VendorLink link = VendorLink::open(serial);
        // The write below sends all 64 bytes, so the present contents are fetched first; whatever
        // storeInto leaves alone then goes back with the logger's own values. The record starts at
        // byte 0 of this block.
        Block64 w = link.readSettingsBlock(kUploadScheduleAddress, timeoutSeconds);
        r.storeInto(w.data());
        link.writeSettingsBlock(kUploadScheduleAddress, w, timeoutSeconds);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetAutoTransmitTime(uint32_t serial, int* enableRegularUpload,
                                                             int* enableScheduleUpload, int* interval, int* e1,
                                                             int* e2, int* e3, int* e4, int* e5, int* e6, int* e7,
                                                             int* e8, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        if (isLiskar(serial)) fail(USBCOM_ERR_MODEL);
        // Every output is required, even those the caller has no use for, since putSchedule fills
        // them all.
        requirePointers(enableRegularUpload, enableScheduleUpload, interval, e1, e2, e3, e4, e5, e6, e7, e8);
        int* const events[8] = {e1, e2, e3, e4, e5, e6, e7, e8};
        UploadInfoRecord r;
        if (IsSerialModel(serial)) {
            SerialPort port = openSessionPort(serial);
            SettingsBlock b = readSettingsBlock(port, kUploadScheduleBlock, timeoutSeconds);
            // Decoding needs only b, so the port is given up before it starts.
            port.close();
            r = UploadInfoRecord::read(b.data() + kUploadScheduleAddress);
        } else {
            VendorLink link = VendorLink::open(serial);
            // The block is a temporary that lasts to the end of this statement, long enough for
            // read to decode it; a pointer into it kept any longer would dangle.
            r = UploadInfoRecord::read(link.readSettingsBlock(kUploadScheduleAddress, timeoutSeconds).data());
        }
        putSchedule(r, enableRegularUpload, enableScheduleUpload, interval, events);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetAutoTransmitTime_Liskar(uint32_t serial, int enableRegularUpload,
                                                                    uint32_t interval, uint16_t pauseStart1,
                                                                    uint16_t pauseEnd1, uint16_t pauseStart2,
                                                                    uint16_t pauseEnd2, uint32_t timeoutSeconds) {
    return runExport([&] {
        // The model is tested before the interval here, so a logger of another model gets
        // USBCOM_ERR_MODEL whatever the other arguments are.
        if (!isLiskar(serial)) fail(USBCOM_ERR_MODEL);
        requireArgument(interval <= kMaxUploadInterval);
        checkSerialAndTimeout(serial, timeoutSeconds);
        UploadInfo2Record r;
        r.enableRegularUpload = uint8_t(enableRegularUpload);
        r.interval = uploadIntervalToStore(enableRegularUpload, interval);
        r.pauseStart1 = pauseStart1;
        r.pauseEnd1 = pauseEnd1;
        r.pauseStart2 = pauseStart2;
        r.pauseEnd2 = pauseEnd2;
        // There is no vendor-USB branch: once isLiskar has accepted the serial, the USB-serial
        // path is the sole one.
        SerialSettingsWrite w(serial, timeoutSeconds);
        SettingsBlock b = w.readBlock(kUploadScheduleBlock);
        uint8_t* rec = b.data() + kUploadScheduleAddress;
        r.storeInto(rec);
        // The length must come from UploadInfo2Record, the type that was stored, and not from the
        // eight-event record that other models have at this address.
        return w.write(kUploadScheduleAddress, {rec, UploadInfo2Record::kSize});
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetAutoTransmitTime_Liskar(uint32_t serial, int* enableRegularUpload,
                                                                    int* interval, uint16_t* pauseStart1,
                                                                    uint16_t* pauseEnd1, uint16_t* pauseStart2,
                                                                    uint16_t* pauseEnd2, uint32_t timeoutSeconds) {
    return runExport([&] {
        if (!isLiskar(serial)) fail(USBCOM_ERR_MODEL);
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(enableRegularUpload, interval, pauseStart1, pauseEnd1, pauseStart2, pauseEnd2);
        SerialPort port = openSessionPort(serial);
        SettingsBlock b = readSettingsBlock(port, kUploadScheduleBlock, timeoutSeconds);
        port.close();
        // Must stay the counterpart of the setter: same block, same offset and the same record
        // type.
        UploadInfo2Record r = UploadInfo2Record::read(b.data() + kUploadScheduleAddress);
        *enableRegularUpload = r.enableRegularUpload;
        *interval = int(r.interval);
        *pauseStart1 = r.pauseStart1;
        *pauseEnd1 = r.pauseEnd1;
        *pauseStart2 = r.pauseStart2;
        *pauseEnd2 = r.pauseEnd2;
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetAutoSendAddress(uint32_t serial, const char* address, uint16_t port,
                                                            uint32_t timeoutSeconds) {
    return runExport([&] {
        requirePointers(address);
        checkSerialAndTimeout(serial, timeoutSeconds);
        requireVendorModel(serial);
        // Checked against the field width before the record is built and the link opened, so an
        // address that fails the check changes nothing in the logger.
        checkAnsiLength(address, AutoSendAddressRecord::kAddressBytes);
        auto rec = AutoSendAddressRecord::make(address, port).encode();
        // The encoded record spans two 64-byte settings blocks: bytes 0-63 go to the first and
        // 64-127 to the second, so byte 70 is byte 6 of second. Both blocks are filled completely,
        // which is why no read comes before the writes.
        Block64 first{}, second{};
        std::copy_n(rec.begin(), 64, first.begin());
        std::copy_n(rec.begin() + 64, 64, second.begin());
        VendorLink link = VendorLink::open(serial);
        link.writeSettingsBlock(kVendorDestinationAddress, first, timeoutSeconds);
        // 0x40 is 64, the size of one block, so the second half follows the first without a gap.
        // An exception from the first write skips this one.
        link.writeSettingsBlock(kVendorDestinationAddress + 0x40, second, timeoutSeconds);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetAutoSendAddress(uint32_t serial, char* address, uint16_t* port,
                                                            uint32_t timeoutSeconds) {
    return runExport([&] {
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(address);
        requireVendorModel(serial);
        requirePointers(port);
        uint8_t rec[AutoSendAddressRecord::kSize];
        {
            // Both halves are read over one link, and the inner scope ends its life before
            // decoding begins.
            VendorLink link = VendorLink::open(serial);
            Block64 first = link.readSettingsBlock(kVendorDestinationAddress, timeoutSeconds);
            Block64 second = link.readSettingsBlock(kVendorDestinationAddress + 0x40, timeoutSeconds);
            std::copy(first.begin(), first.end(), rec);
            std::copy(second.begin(), second.end(), rec + 64);
        }
        AutoSendAddressRecord r = AutoSendAddressRecord::read(rec);
        // Copies the whole of r.address and appends nothing, so the caller's buffer must hold
        // r.address.size() bytes, and a terminator is there only if the field contains one.
        std::copy(r.address.begin(), r.address.end(), address);
        *port = r.port;
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetAutoSendAddress_Omvik(uint32_t serial, const char* address, uint16_t port,
                                                                  uint16_t num, uint32_t timeoutSeconds) {
    return runExport([&] {
        requireSerialModel(serial);
        requirePointers(address);
        checkSerialAndTimeout(serial, timeoutSeconds);
        UploadAddrRecord r;
        // This record carries the address as UTF-8, so kAddrBytes limits the converted bytes and
        // not the caller's characters; a non-ASCII character takes two or more of them.
        r.addr = loggerUtf8(address, UploadAddrRecord::kAddrBytes);
        r.num = num;
        r.port = port;
        SerialSettingsWrite w(serial, timeoutSeconds);
        w.readBlock(kSerialDestinationBlock);  // read as the logger expects; its data are not used
        auto rec = r.encode();
        // The record is sent as encode built it, not merged into the block just read, so every
        // byte of it comes from r.
        return w.write(kSerialDestinationAddress, rec);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetAutoSendAddress_Omvik(uint32_t serial, char* address, uint16_t* port,
                                                                  uint16_t* num, uint32_t timeoutSeconds) {
    return runExport([&] {
        requireSerialModel(serial);
        checkSerialAndTimeout(serial, timeoutSeconds);
        requirePointers(address, port, num);
        SerialPort p = openSessionPort(serial);
        SettingsBlock b = readSettingsBlock(p, kSerialDestinationBlock, timeoutSeconds);
        p.close();
        // The block read here starts at settings address 0x100, so that base is taken off to get
        // an index; address 0x110, for instance, would be b[0x10].
        const uint8_t* rec = b.data() + (kSerialDestinationAddress - 0x100);
        // The text is converted from the raw field at the start of the record, while port and num
        // come from the decoded record below. The caller's buffer must hold kAddrBytes bytes.
        putAnsiFromUtf8(address, UploadAddrRecord::kAddrBytes, rec, UploadAddrRecord::kAddrBytes);
        UploadAddrRecord r = UploadAddrRecord::read(rec);
        *port = r.port;
        *num = r.num;
        return 0;
    });
}
