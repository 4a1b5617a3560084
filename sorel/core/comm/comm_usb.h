#pragma once
// The device-settings interface over the USB library, one class per logger
// family: CommBase <- CommPimra <- CommSorel <- CommGalvo, and
// CommSorel <- CommOmvik <- CommLiskar. Each library call runs through
// RunUsbOperation with two tries (a busy logger is asked again after a pumped
// 5-second wait) and a failure becomes an exception with the context code of
// the class that implements the operation. Records are filled only after the
// call that delivers their values succeeded; an operation of two calls makes
// the second only after the first succeeded.
#include "sorel/core/comm/comm_base.h"

// Wired-LAN loggers (model codes 11, 12, 14): wired LAN, proxy, upload address
// and schedule, time information.
class CommPimra : public CommBase {
public:
    ~CommPimra() override;
    // The wired LAN has one set of settings: the index is not passed.
    void SetLanSettings(uint32_t serial, int index, const NetworkSettings& network) override;  // 1200
    void GetLanSettings(uint32_t serial, int index, NetworkSettings& network) override;        // 1202
    void SetProxy(uint32_t serial, int index, const NetworkSettings& network) override;        // 1201, text 2167
    void GetProxy(uint32_t serial, int index, NetworkSettings& network) override;              // 1203
    void SetAutoSendAddress(uint32_t serial, const UploadSettings& upload) override;           // 1204
    void GetAutoSendAddress(uint32_t serial, UploadSettings& upload) override;                 // 1205
    void SetAutoTransmitTime(uint32_t serial, const UploadSettings& upload) override;          // 1206
    void GetAutoTransmitTime(uint32_t serial, UploadSettings& upload) override;                // 1207
    void SetTimeInfo(uint32_t serial, const UploadSettings& upload) override;                  // nothing
    void GetTimeInfo(uint32_t serial, UploadSettings& upload) override;                        // 1208
};

// Wi-Fi loggers (9, 10, 13): the wireless LAN of connection sets 1-3.
class CommSorel : public CommPimra {
public:
    ~CommSorel() override;
    void SetLanSettings(uint32_t serial, int index, const NetworkSettings& network) override;  // 1302, 1300, 1310
    void GetLanSettings(uint32_t serial, int index, NetworkSettings& network) override;        // 1311, 1301, 1312
};

// Wi-Fi and Bluetooth loggers (26, 27, 28): exactly as CommSorel.
class CommGalvo : public CommSorel {
public:
    ~CommGalvo() override;
};

// The newer generation (29, 30, 31): HTTPS root certificate, connection test,
// upload address with its destination kind.
class CommOmvik : public CommSorel {
public:
    ~CommOmvik() override;
    void InstallRootCert(uint32_t serial, const CertificateInfo& certificate) override;  // 1003, 1004, 1005
    void DeleteRootCert(uint32_t serial) override;                                      // 1006
    CertificateInfo GetRootCert(uint32_t serial) override;                              // 1007
    // The library's result (0 or more).
    int StartApTest(uint32_t serial, int index) override;  // 1008
    // A logger still busy with the test (after both tries) sets stillTesting.
    ApTestResult GetApResult(uint32_t serial) override;                         // 1009
    void SetAutoSendAddress(uint32_t serial, const UploadSettings& upload) override;  // 1001
    void GetAutoSendAddress(uint32_t serial, UploadSettings& upload) override;        // 1002

    // The destination kinds of the newer upload-address commands.
    static constexpr uint16_t kDestinationCloud = 0;
    static constexpr uint16_t kDestinationCustom = 7;
};

// The second revision (85, 86, 87): every certificate kind through one table,
// enterprise Wi-Fi, the schedule with pause windows.
class CommLiskar : public CommOmvik {
public:
    ~CommLiskar() override;
    // Slots 24, 26 and 28: the upload record carries the time information too.
    void GetUploadSettings(uint32_t serial, UploadSettings& upload) override;

    void InstallRootCert(uint32_t serial, const CertificateInfo& certificate) override;      // 29: 7, 1115
    void DeleteRootCert(uint32_t serial) override;                                          // 30: 7, 1116
    CertificateInfo GetRootCert(uint32_t serial) override;                                  // 31: 7, 1117
    void InstallIeeeRootCert(uint32_t serial, const CertificateInfo& certificate) override;  // 11, 1118
    void DeleteIeeeRootCert(uint32_t serial) override;                                      // 11, 1119
    CertificateInfo GetIeeeRootCert(uint32_t serial) override;                              // 11, 1120
    void InstallClientCert(uint32_t serial, const CertificateInfo& certificate) override;    // 12, 1121
    void DeleteClientCert(uint32_t serial) override;                                        // 12, 1122
    CertificateInfo GetClientCert(uint32_t serial) override;                                // 12, 1123
    void InstallClientKey(uint32_t serial, const CertificateInfo& certificate) override;     // 13, 1124
    void DeleteClientKey(uint32_t serial) override;                                         // 13, 1125
    CertificateInfo GetClientKey(uint32_t serial) override;                                 // 13, 1126

    // A password over 64 bytes is refused (1110, result 34) before any call.
    void SetLanSettings(uint32_t serial, int index, const NetworkSettings& network) override;  // 1100, 1110
    void GetLanSettings(uint32_t serial, int index, NetworkSettings& network) override;        // 1111, 1101, 1102, 1112
    void SetAutoTransmitTime(uint32_t serial, const UploadSettings& upload) override;          // 1113
    void GetAutoTransmitTime(uint32_t serial, UploadSettings& upload) override;                // 1114

    // Slots 29-31; the context code is the caller's.
    virtual void InstallCertificate(uint32_t serial, CertKind kind, const CertificateInfo& certificate,
                                    int contextCode);
    virtual void DeleteCertificate(uint32_t serial, CertKind kind, int contextCode);
    virtual CertificateInfo GetCertificate(uint32_t serial, CertKind kind, int contextCode);
};
