// Exports of the certificates, the access-point scan and the connection test;
// all of them run over USB-serial only.
#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "platform/time/time.h"
#include "usbcom/QxSorelComNetwork.h"
#include "usbcom/src/cert_transfer.h"
#include "usbcom/src/checks.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/model.h"
#include "usbcom/src/serial.h"

using namespace qx::usbcom;

namespace {

// Puts a USB-serial logger's Wi-Fi test, access-point scan and certificate store behind flat C
// functions. Each export runs its body inside runExport, so a ComError thrown at any depth comes
// back as its negative code. Inside, the model, time-out and serial number are checked first, then
// the arguments, and only then is the session's port opened, so a refused call sends nothing.
// Plain commands go through simpleCommand and certificate uploads through sendCertificate; the
// exports that read data use the port themselves. This code keeps no state between calls.
enum class Models { Omvik, Network };  // 29-31 only, or also 85-87

// Model (-40), then time-out and serial number (-20).
void checkCommon(uint32_t serial, Models models, uint32_t timeoutSeconds) {
    // A model 85 logger passes for Network but gets -40 for Omvik, whose list stops at 31.
    bool ok = models == Models::Omvik ? isModel(serial, {29, 30, 31}) : IsSerialModel(serial) != 0;
    // This throws before the next check runs, so a call with both a wrong model and a bad time-out
    // reports -40, not -20.
    if (!ok) fail(USBCOM_ERR_MODEL);
    checkSerialAndTimeout(serial, timeoutSeconds);
}

// Commands without parameters still send a data field of four zero bytes, not an empty one.
const std::array<uint8_t, 4> kNoParameters{};

// One exchange whose reply carries no data the export uses: its result.
int simpleCommand(uint32_t serial, uint8_t command, std::span<const uint8_t> data, uint32_t timeoutSeconds) {
    SerialPort port = openSessionPort(serial);
    // The reply's size is the result, so a positive value is a success too; failures leave as
    // exceptions.
    return int(port.exchange(command, 0, data, timeoutSeconds).size());
}

// The chunks of a certificate, one frame each; frames whose data are built by
// chunkData. A reply that is not empty costs a pause; a failure ends the upload.
template <class ChunkData>
int sendCertificate(uint32_t serial, uint8_t command, size_t size, ChunkData chunkData, uint32_t timeoutSeconds) {
    // One port serves all chunks. It is opened outside the inner runExport, so a failure to open
    // goes straight to the export's own runExport.
    SerialPort port = openSessionPort(serial);
    // Stays 0 if there is no chunk to send; the exports rule that out by refusing a size below 1.
    int result = 0;
    for (const CertChunk& c : certificateChunks(size)) {
        std::vector<uint8_t> data = chunkData(c);
        // Certificates and private keys never reach the trace.
        result = runExport(
            [&] { return int(port.exchange(command, c.position, data, timeoutSeconds, Secrecy::Secret).size()); });
        // The inner runExport has turned an exception into a number, so the pause also follows a
        // failed chunk, before the upload is given up.
        if (result != 0) qx::time::sleepMs(kCertChunkPauseMs);
        // Only a negative result stops the loop. Results 0, 4, 0 give one pause and return 0; 0,
        // -4 return -4 and the third chunk is never sent.
        if (result < 0) return result;
    }
    // The result of the last chunk alone; a positive one from an earlier chunk is not kept.
    return result;
}

}  // namespace

// Returns once the command is answered and delivers no access points itself; QxSorelCom_GetAPInfo
// fetches the list.
extern "C" QXSORELCOM_API int QxSorelCom_StartApScan(uint32_t serial, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkCommon(serial, Models::Network, timeoutSeconds);
        return simpleCommand(serial, kCmdStartApScan, kNoParameters, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_StopApScan(uint32_t serial, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkCommon(serial, Models::Network, timeoutSeconds);
        return simpleCommand(serial, kCmdStopApScan, kNoParameters, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetAPInfo(uint32_t serial, char* result, int bufSize,
                                                   uint32_t timeoutSeconds) {
    return runExport([&] {
        checkCommon(serial, Models::Network, timeoutSeconds);
        requirePointers(result);
        requireArgument(bufSize > 0);
        // Opened once and captured by reference, so every block collectApList asks for travels
        // over the same port.
        SerialPort port = openSessionPort(serial);
        return collectApList(result, bufSize, [&](uint8_t* block, size_t capacity) {
            // A failed exchange reaches collectApList as a negative number instead of an exception
            // passing through it, so it can decide what to do with the blocks it already has.
            return runExport([&] {
                return port.exchange(kCmdGetApInfo, 0, kNoParameters, {block, capacity}, timeoutSeconds);
            });
        });
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetCertificate(uint32_t serial, const uint8_t* data, int size,
                                                        uint32_t timeoutSeconds) {
    return runExport([&] {
        checkCommon(serial, Models::Omvik, timeoutSeconds);
        // An empty certificate is refused rather than reported installed.
        requireArgument(size >= 1 && size_t(size) <= kMaxCertificateBytes);
        requirePointers(data);
        // A view of the caller's memory, not a copy: the buffer must stay valid and unchanged
        // until the export returns.
        std::span<const uint8_t> cert(data, size_t(size));
        return sendCertificate(
            serial, kCmdSetCertificate, cert.size(), [&](const CertChunk& c) { return certificateChunkData(c, cert); },
            timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetCertificate_EP(uint32_t serial, uint16_t number, const uint8_t* data,
                                                           int size, const uint8_t* entry, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkCommon(serial, Models::Network, timeoutSeconds);
        requireArgument(size >= 1 && size_t(size) <= kMaxCertificateBytes);
        requirePointers(data, entry);
        std::span<const uint8_t> cert(data, size_t(size));
        // The entry comes without a length, so the caller must supply at least kCertEntryBytes
        // readable bytes.
        std::span<const uint8_t> e(entry, kCertEntryBytes);
        // Number and entry go to the chunk builder with every chunk, not just the first.
        return sendCertificate(
            serial, kCmdSetCertificateEp, cert.size(),
            [&](const CertChunk& c) { return certificateChunkDataEp(c, number, e, cert); }, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_SetCertTable(uint32_t serial, const uint8_t* entry, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkCommon(serial, Models::Omvik, timeoutSeconds);
        requirePointers(entry);
        // The frame's data are the certificate number followed directly by the kRootCertEntryBytes
        // bytes of the caller's entry.
        std::vector<uint8_t> data = certNumberData(kCertKindHttpsRoot);
        data.insert(data.end(), entry, entry + kRootCertEntryBytes);
        return simpleCommand(serial, kCmdSetCertTable, data, timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetCertTable(uint32_t serial, uint8_t* entry, uint8_t* installed,
                                                      uint32_t timeoutSeconds) {
    return runExport([&] {
        checkCommon(serial, Models::Omvik, timeoutSeconds);
        requirePointers(entry, installed);
        *installed = 0;
        SerialPort port = openSessionPort(serial);
        // Zero-filled, so a reply shorter than the entry leaves zeros at its end.
        std::array<uint8_t, kRootCertEntryBytes> table{};
        std::array<uint8_t, 128> info{};
        const auto number = certNumberData(kCertKindHttpsRoot);
        port.exchange(kCmdGetCertTable, 0, number, table, timeoutSeconds);
        // Both replies are read before the entry is written: if this exchange fails, the caller's
        // entry is unchanged, though the installed flag is already 0.
        int n = port.exchange(kCmdGetCertInfo, 0, number, info, timeoutSeconds);
        port.close();
        if (n == 0) return 0;  // no information: not installed, the entry untouched
        *installed = certInfoSaysInstalled(info) ? 1 : 0;
        std::copy(table.begin(), table.end(), entry);
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetCertTable_EP(uint32_t serial, uint16_t number, uint8_t* entry,
                                                         uint32_t timeoutSeconds) {
    return runExport([&] {
        checkCommon(serial, Models::Network, timeoutSeconds);
        requirePointers(entry);
        // The reply lands here first, so a failed exchange leaves the caller's entry as it was.
        std::array<uint8_t, kCertEntryBytes> table{};
        SerialPort port = openSessionPort(serial);
        port.exchange(kCmdGetCertTable, 0, certNumberData(number), table, timeoutSeconds);
        port.close();
        std::copy(table.begin(), table.end(), entry);  // zero beyond a short reply
        return 0;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_DeleteCertTable(uint32_t serial, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkCommon(serial, Models::Network, timeoutSeconds);
        // The number is fixed to the one QxSorelCom_SetCertTable writes;
        // QxSorelCom_DeleteCertTable_ByNo sends the same command with the caller's number.
        return simpleCommand(serial, kCmdDeleteCertTable, certNumberData(kCertKindHttpsRoot), timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_DeleteCertTable_ByNo(uint32_t serial, uint16_t number,
                                                              uint32_t timeoutSeconds) {
    return runExport([&] {
        checkCommon(serial, Models::Network, timeoutSeconds);
        // Number 0 and numbers above kMaxCertNumber are refused before the port is opened.
        requireArgument(number >= 1 && number <= kMaxCertNumber);
        return simpleCommand(serial, kCmdDeleteCertTable, certNumberData(number), timeoutSeconds);
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_StartApTest(uint32_t serial, int setNo, uint32_t timeoutSeconds) {
    return runExport([&] {
        checkCommon(serial, Models::Network, timeoutSeconds);
        requireArgument(setNo >= 1 && setNo <= 3);
        // The range check above makes the narrowing to one byte lossless: set 2 goes out as 02 00
        // 00 00.
        const std::array<uint8_t, 4> data{uint8_t(setNo), 0, 0, 0};
        std::array<uint8_t, 8> reply{};
        SerialPort port = openSessionPort(serial);
        int n = port.exchange(kCmdStartApTest, 0, data, reply, timeoutSeconds);
        // The logger may refuse the test in its data while the frame says ACK.
        return reply[kApTestRefusalByte] == kApTestRefused ? int(USBCOM_ERR_REFUSED) : n;
    });
}

extern "C" QXSORELCOM_API int QxSorelCom_GetApResult(uint32_t serial, int* replyIndex, uint32_t* replyValue,
                                                     uint8_t* replyStatus, uint8_t* replyDetail,
                                                     uint32_t timeoutSeconds) {
    return runExport([&] {
        checkCommon(serial, Models::Network, timeoutSeconds);
        requirePointers(replyIndex, replyValue, replyStatus, replyDetail);
        // The index is both input and output: the caller sets it before the call, and its low byte
        // is sent.
        const std::array<uint8_t, 4> data{uint8_t(*replyIndex), 0, 0, 0};
        std::array<uint8_t, 8> reply{};
        SerialPort port = openSessionPort(serial);
        int n = port.exchange(kCmdGetApResult, 0, data, reply, timeoutSeconds);
        port.close();
        // An empty reply returns 0 and leaves all four outputs untouched.
        if (n <= 0) return n;
        // A shorter result would be read as zeros: a stage and code the logger never sent.
        if (size_t(n) < reply.size()) fail(USBCOM_ERR_SIZE);
        ApTestResult r = decodeApTestResult(reply.data());
        *replyIndex = r.replyIndex;
        *replyValue = r.replyValue;
        *replyStatus = r.replyStatus;
        *replyDetail = r.replyDetail;
        // Success is 0 here, not the eight bytes received.
        return 0;
    });
}
