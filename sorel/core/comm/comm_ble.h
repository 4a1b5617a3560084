#pragma once
// The device-settings interface over the Bluetooth LE library:
// CommBase <- CommOmvikBle <- CommLiskarBle. Each library call runs through
// RunBleOperation (the link opened when needed, one more run after a
// communication error, no busy retry) with a time-out of 5 seconds; a failure
// becomes an exception with the row's context code, -213 the busy one.
#include "sorel/core/comm/comm_base.h"

// The newer generation (29, 30, 31) over Bluetooth LE.
class CommOmvikBle : public CommBase {
public:
    ~CommOmvikBle() override;
    void InstallRootCert(uint32_t serial, const CertificateInfo& certificate) override;  // 1003, 1060, 1061
    void DeleteRootCert(uint32_t serial) override;                                      // 1062
    CertificateInfo GetRootCert(uint32_t serial) override;                              // 1063
    int StartApTest(uint32_t serial, int index) override;                               // 1064
    // A busy logger (-213) means the test still runs: stillTesting, no waiting.
    ApTestResult GetApResult(uint32_t serial) override;  // 1065

    void SetLanSettings(uint32_t serial, int index, const NetworkSettings& network) override;  // 1302, 1300, 1050
    // userName stays as it was; both calls report 1053.
    void GetLanSettings(uint32_t serial, int index, NetworkSettings& network) override;  // 1053, 1301
    void SetProxy(uint32_t serial, int index, const NetworkSettings& network) override;  // 1051, text 2167
    void GetProxy(uint32_t serial, int index, NetworkSettings& network) override;        // 1054
    void SetAutoSendAddress(uint32_t serial, const UploadSettings& upload) override;     // 1055
    void GetAutoSendAddress(uint32_t serial, UploadSettings& upload) override;           // 1056
    void SetAutoTransmitTime(uint32_t serial, const UploadSettings& upload) override;    // 1057
    void GetAutoTransmitTime(uint32_t serial, UploadSettings& upload) override;          // 1058
    void SetTimeInfo(uint32_t serial, const UploadSettings& upload) override;            // nothing
    void GetTimeInfo(uint32_t serial, UploadSettings& upload) override;                  // 1059
};

// The second revision (85, 86, 87) over Bluetooth LE.
class CommLiskarBle : public CommOmvikBle {
public:
    ~CommLiskarBle() override;
    void GetUploadSettings(uint32_t serial, UploadSettings& upload) override;  // 24, 26, 28

    void InstallRootCert(uint32_t serial, const CertificateInfo& certificate) override;      // 7, 1155
    void DeleteRootCert(uint32_t serial) override;                                          // 7, 1156
    CertificateInfo GetRootCert(uint32_t serial) override;                                  // 7, 1157
    void InstallIeeeRootCert(uint32_t serial, const CertificateInfo& certificate) override;  // 11, 1158
    void DeleteIeeeRootCert(uint32_t serial) override;                                      // 11, 1159
    CertificateInfo GetIeeeRootCert(uint32_t serial) override;                              // 11, 1160
    void InstallClientCert(uint32_t serial, const CertificateInfo& certificate) override;    // 12, 1161
    void DeleteClientCert(uint32_t serial) override;                                        // 12, 1162
    CertificateInfo GetClientCert(uint32_t serial) override;                                // 12, 1163
    void InstallClientKey(uint32_t serial, const CertificateInfo& certificate) override;     // 13, 1164
    void DeleteClientKey(uint32_t serial) override;                                         // 13, 1165
    CertificateInfo GetClientKey(uint32_t serial) override;                                 // 13, 1166

    // A password over 64 bytes is refused (1150, result 34) before any call.
    void SetLanSettings(uint32_t serial, int index, const NetworkSettings& network) override;  // 1100, 1150
    void GetLanSettings(uint32_t serial, int index, NetworkSettings& network) override;        // 1151, 1101, 1102, 1152
    void SetAutoTransmitTime(uint32_t serial, const UploadSettings& upload) override;          // 1153
    void GetAutoTransmitTime(uint32_t serial, UploadSettings& upload) override;                // 1154

    // Slots 29-31; the context code is the caller's.
    virtual void InstallCertificate(uint32_t serial, CertKind kind, const CertificateInfo& certificate,
                                    int contextCode);
    virtual void DeleteCertificate(uint32_t serial, CertKind kind, int contextCode);
    virtual CertificateInfo GetCertificate(uint32_t serial, CertKind kind, int contextCode);
};

// The object for a logger: by model code, and for the newer generation and
// the second revision by whether it is reached over Bluetooth. Any other code
// throws CommException 1500 (result 0, no text). Callers pass the model code
// of the serial and IsBleDevice of it.
CommPtr CreateComm(int modelCode, bool bluetooth);
