#pragma once
// The device-settings interface of the main program: one object per logger
// class (by model code and transport) reads and writes a logger's network,
// upload, certificate, connection-test and time settings, whichever library
// carries them. Objects are stateless and every operation takes the serial
// number first, so one object serves any logger of its class; they are made
// with std::make_shared and handed out as std::shared_ptr<CommBase>.
//
// The declaration order is the slot order the classes are written against
// (slot 0 is the destructor). Failures are the exceptions of comm_errors.h.
#include <cstdint>
#include <memory>

#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm/comm_records.h"

class CommBase {
public:
    virtual ~CommBase();  // 0

    // 1-4: built from slots 19 to 26; each stops at the first failing step.
    virtual void SetNetworkSettings(uint32_t serial, int index, const NetworkSettings& network);  // 1: 19, 21
    virtual void GetNetworkSettings(uint32_t serial, int index, NetworkSettings& network);        // 2: 20, 22
    virtual void SetUploadSettings(uint32_t serial, const UploadSettings& upload);                // 3: 23, 25
    virtual void GetUploadSettings(uint32_t serial, UploadSettings& upload);                      // 4: 24, 26

    // 5-16: certificates. A model without one throws 1501-1506 on the HTTPS
    // root and on every read, and does nothing on installing or deleting an
    // IEEE 802.1X certificate or key.
    virtual void InstallRootCert(uint32_t serial, const CertificateInfo& certificate);      // 5: 1501
    virtual void DeleteRootCert(uint32_t serial);                                          // 6: 1502
    virtual CertificateInfo GetRootCert(uint32_t serial);                                  // 7: 1503
    virtual void InstallIeeeRootCert(uint32_t serial, const CertificateInfo& certificate);  // 8
    virtual void DeleteIeeeRootCert(uint32_t serial);                                      // 9
    virtual CertificateInfo GetIeeeRootCert(uint32_t serial);                              // 10: 1504
    virtual void InstallClientCert(uint32_t serial, const CertificateInfo& certificate);    // 11
    virtual void DeleteClientCert(uint32_t serial);                                        // 12
    virtual CertificateInfo GetClientCert(uint32_t serial);                                // 13: 1505
    virtual void InstallClientKey(uint32_t serial, const CertificateInfo& certificate);     // 14
    virtual void DeleteClientKey(uint32_t serial);                                         // 15
    virtual CertificateInfo GetClientKey(uint32_t serial);                                 // 16: 1506

    // 17-18: the connection test of connection `index` (0-2).
    virtual int StartApTest(uint32_t serial, int index);  // 17: 1507
    virtual ApTestResult GetApResult(uint32_t serial);    // 18: 1508

    // 19-28: what every class implements. `index` is the connection 0-2; the
    // library calls that take one receive index + 1.
    virtual void SetLanSettings(uint32_t serial, int index, const NetworkSettings& network) = 0;  // 19
    virtual void GetLanSettings(uint32_t serial, int index, NetworkSettings& network) = 0;        // 20
    virtual void SetProxy(uint32_t serial, int index, const NetworkSettings& network) = 0;        // 21
    virtual void GetProxy(uint32_t serial, int index, NetworkSettings& network) = 0;              // 22
    virtual void SetAutoSendAddress(uint32_t serial, const UploadSettings& upload) = 0;           // 23
    virtual void GetAutoSendAddress(uint32_t serial, UploadSettings& upload) = 0;                 // 24
    virtual void SetAutoTransmitTime(uint32_t serial, const UploadSettings& upload) = 0;          // 25
    virtual void GetAutoTransmitTime(uint32_t serial, UploadSettings& upload) = 0;                // 26
    // Every class does nothing here; no caller uses it.
    virtual void SetTimeInfo(uint32_t serial, const UploadSettings& upload) = 0;  // 27
    // Fills the record's timeInfo only.
    virtual void GetTimeInfo(uint32_t serial, UploadSettings& upload) = 0;  // 28
};

using CommPtr = std::shared_ptr<CommBase>;

// Context codes of the operations a class does not have.
inline constexpr int kCommUnsupportedInstallRootCert = 1501;
inline constexpr int kCommUnsupportedDeleteRootCert = 1502;
inline constexpr int kCommUnsupportedGetRootCert = 1503;
inline constexpr int kCommUnsupportedGetIeeeRootCert = 1504;
inline constexpr int kCommUnsupportedGetClientCert = 1505;
inline constexpr int kCommUnsupportedGetClientKey = 1506;
inline constexpr int kCommUnsupportedStartApTest = 1507;
inline constexpr int kCommUnsupportedGetApResult = 1508;
