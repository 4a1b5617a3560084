// Certificates, access-point scan and connection test.
#include <cstring>

#include "blecom/src/exports/export_common.h"
#include "platform/bytes/bytes.h"

using namespace corvane::com;
using namespace corvane::com::exports;
using qx::bytes::le16;
using qx::bytes::le32;

namespace {

// GetAPInfo ends the list text where this marker begins.
constexpr const char* kListMarker = "No.Of AP Found:";
constexpr size_t kInfoSearch = 64;

// Accepts 1 to 7 and 11 to 13; 0, 8 to 10 and anything from 14 up are refused.
bool isExportCertNo(unsigned n) { return (n >= 1 && n <= 7) || n == 11 || n == 12 || n == 13; }

}  // namespace

extern "C" {

// Only starts the scan; the list is fetched by a later QxVelkBleCom_GetAPInfo. Like the other
// exports here it checks the model and time-out first and takes the session last, so a bad
// argument is refused without waiting for the logger's lock or touching its link.
QXVELKBLECOM_API int QxVelkBleCom_StartApScan(uint32_t serial, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        auto s = getReadyExecutor(serial);
        Omvik::CmdScanAp cmd;
        runCommand(*s, cmd, timeout, 3100);
    });
}

QXVELKBLECOM_API int QxVelkBleCom_GetAPInfo(uint32_t serial, char* result, int bufSize, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(result, "QxVelkBleCom_GetAPInfo.result");
        check(bufSize > 0, "QxVelkBleCom_GetAPInfo.bufSize");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetScanApResult cmd;
        runCommand(*s, cmd, timeout, 3150);
        std::string list = cmd.list();
        const size_t at = list.find(kListMarker);
        // Puts a zero byte over the marker's first character, so a C string reader stops before
        // it. The string keeps its length, and the bytes after the marker still count in the size
        // comparison below.
        if (at != std::string::npos) list[at] = '\0';
        const size_t n = std::min(list.size(), size_t(bufSize));
        std::memcpy(result, list.data(), n);
        // The caller gets the part that fits even on this error: a list of 300 bytes with bufSize
        // 100 copies the first 100 and then throws.
        if (list.size() > size_t(bufSize)) throw int(BUFARIA_ERR);
    });
}

QXVELKBLECOM_API int QxVelkBleCom_StartApTest(uint32_t serial, int setNo, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        // The range also makes the cast to one byte below lossless.
        check(setNo >= 1 && setNo <= 3, "QxVelkBleCom_StartApTest.setNo");
        auto s = getReadyExecutor(serial);
        Omvik::CmdUploadStart cmd{uint8_t(setNo)};
        runCommand(*s, cmd, timeout, 3200);
    });
}

QXVELKBLECOM_API int QxVelkBleCom_GetApResult(uint32_t serial, int* replyIndex, uint32_t* replyValue,
                                             uint8_t* replyStatus, uint8_t* replyDetail, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        checkPointer(replyIndex, "QxVelkBleCom_GetApResult.replyIndex");
        checkPointer(replyValue, "QxVelkBleCom_GetApResult.replyValue");
        checkPointer(replyStatus, "QxVelkBleCom_GetApResult.replyStatus");
        checkPointer(replyDetail, "QxVelkBleCom_GetApResult.replyDetail");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetUploadResult cmd;
        runCommand(*s, cmd, timeout, 3250);
        // The reply is read by position: bytes 0-1 the index, 2-5 the value, both little-endian,
        // then one byte each of status and detail. The logger counts the index from 0 and the
        // caller from 1, so 02 00 is returned as 3. The outputs are written only after the command
        // has succeeded.
        const uint8_t* d = cmd.rxData().data();
        *replyIndex = int(le16(d)) + 1;
        *replyValue = le32(d + 2);
        *replyStatus = d[6];
        *replyDetail = d[7];
    });
}

QXVELKBLECOM_API int QxVelkBleCom_GetCertTable(uint32_t serial, uint8_t* table, uint8_t* installed,
                                              uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kOmvikModels, timeout);
        checkPointer(table, "QxVelkBleCom_GetCertTable.table");
        // Must pass before installed is written. That output is set to 0 ahead of the exchange, so
        // a call that fails later reports no certificate instead of leaving the caller's old
        // value.
        checkPointer(installed, "QxVelkBleCom_GetCertTable.installed");
        *installed = 0;
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetCertTable cmd(shared(7));
        runCommand(*s, cmd, timeout, 3700);
        // The caller's buffer must hold kTableSize bytes; no size is passed in to check against.
        std::memcpy(table, cmd.table().data(), Omvik::CmdGetCertTable::kTableSize);
        const Bytes& info = cmd.information();
        // Only the text before the first zero byte, and within the first 64 bytes, is searched. A
        // "valid from" that starts at byte 70 leaves installed at 0, and information shorter than
        // 64 bytes is searched to its own end.
        const size_t span = std::min(info.size(), kInfoSearch);
        const size_t end = size_t(std::find(info.begin(), info.begin() + long(span), uint8_t(0)) - info.begin());
        const std::string text(info.begin(), info.begin() + long(end));
        *installed = text.find("valid from") != std::string::npos ? 1 : 0;
    });
}

// The counterpart of QxVelkBleCom_GetCertTable for the kLiskarModels: the caller picks the
// certificate number, and the table's length is that of CmdGetCertTable2, which the buffer must be
// able to hold.
QXVELKBLECOM_API int QxVelkBleCom_GetCertTable_EP(uint32_t serial, uint16_t certNo, uint8_t* table,
                                                 uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kLiskarModels, timeout);
        check(isExportCertNo(certNo), "QxVelkBleCom_GetCertTable_EP.certNo");
        checkPointer(table, "QxVelkBleCom_GetCertTable_EP.table");
        auto s = getReadyExecutor(serial);
        Omvik::CmdGetCertTable2 cmd(shared(int(certNo)));
        runCommand(*s, cmd, timeout, 3850);
        std::memcpy(table, cmd.table().data(), Omvik::CmdGetCertTable2::kTableSize);
    });
}

QXVELKBLECOM_API int QxVelkBleCom_SetCertTable(uint32_t serial, const uint8_t* table, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kOmvikModels, timeout);
        checkPointer(table, "QxVelkBleCom_SetCertTable.table");
        auto s = getReadyExecutor(serial);
        // Exactly 64 bytes are read from table, whatever the caller has put there, so the buffer
        // must be at least that long. They are copied into the command's own Bytes.
        Omvik::CmdSetCertTable cmd(shared(7), shared(Bytes(table, table + 64)));
        runCommand(*s, cmd, timeout, 3750);
    });
}

QXVELKBLECOM_API int QxVelkBleCom_SetCertificate(uint32_t serial, const uint8_t* certData, int dataSize,
                                                uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kOmvikModels, timeout);
        checkPointer(certData, "QxVelkBleCom_SetCertificate.certData");
        // dataSize is signed: a zero or negative one is refused here, before it is used to form
        // the end of the range copied below.
        check(dataSize > 0, "QxVelkBleCom_SetCertificate.dataSize");
        auto s = getReadyExecutor(serial);
        Omvik::CmdSetCertificate cmd(shared(7), shared(Bytes(certData, certData + dataSize)));
        runCommand(*s, cmd, timeout, 3650);
    });
}

// Sends a certificate together with its table in one command, for the kLiskarModels. The
// certificate's length is given by the caller, while the table's is fixed at 128 bytes, which
// certTable must provide.
QXVELKBLECOM_API int QxVelkBleCom_SetCertificate_EP(uint32_t serial, uint16_t certNo, const uint8_t* certificate,
                                                   int certificateSize, const uint8_t* certTable,
                                                   uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kLiskarModels, timeout);
        const std::string n = "QxVelkBleCom_SetCertificate_EP.";
        check(isExportCertNo(certNo), n + "certNo");
        checkPointer(certificate, n + "certificate");
        check(certificateSize >= 1 && certificateSize <= 2048, n + "certificateSize");
        checkPointer(certTable, n + "certTable");
        auto s = getReadyExecutor(serial);
        Omvik::CmdSetCertificate2 cmd(shared(int(certNo)), shared(Bytes(certificate, certificate + certificateSize)),
                                      shared(Bytes(certTable, certTable + 128)));
        // Has to be set before runCommand, which builds and sends the frames.
        cmd.setCmd(0xCF);
        runCommand(*s, cmd, timeout, 3800);
    });
}

QXVELKBLECOM_API int QxVelkBleCom_DeleteCertTable(uint32_t serial, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        auto s = getReadyExecutor(serial);
        // The same command as in QxVelkBleCom_DeleteCertTable_ByNo with certNo 7; only the stage
        // code tells the two apart when it fails.
        Omvik::CmdDeleteCertificate cmd(shared(7));
        runCommand(*s, cmd, timeout, 3900);
    });
}

QXVELKBLECOM_API int QxVelkBleCom_DeleteCertTable_ByNo(uint32_t serial, uint16_t certNo, uint32_t timeout) {
    return invokeApi([&] {
        checkModelAndTimeout(serial, kAllModels, timeout);
        // The number is tested before the session is taken, so a refused one deletes nothing.
        check(isExportCertNo(certNo), "QxVelkBleCom_DeleteCertTable_ByNo.certNo");
        auto s = getReadyExecutor(serial);
        Omvik::CmdDeleteCertificate cmd(shared(int(certNo)));
        runCommand(*s, cmd, timeout, 4100);
    });
}

}  // extern "C"
