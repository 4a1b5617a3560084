/*
 * Supplies the shared sequences and the default answers that the logger classes inherit. The four
 * combined operations call the virtual single-purpose ones, so a derived class changes them by
 * overriding the parts. They run in order with no rollback: an exception from the first part
 * leaves the second undone and the first as it is.
 */
#include "sorel/core/comm/comm_base.h"

CommBase::~CommBase() = default;

void CommBase::SetNetworkSettings(uint32_t serial, int index, const NetworkSettings& network) {
    SetLanSettings(serial, index, network);
    SetProxy(serial, index, network);
}

void CommBase::GetNetworkSettings(uint32_t serial, int index, NetworkSettings& network) {
    GetLanSettings(serial, index, network);
    GetProxy(serial, index, network);
}

void CommBase::SetUploadSettings(uint32_t serial, const UploadSettings& upload) {
    SetAutoSendAddress(serial, upload);
    SetAutoTransmitTime(serial, upload);
}

void CommBase::GetUploadSettings(uint32_t serial, UploadSettings& upload) {
    GetAutoSendAddress(serial, upload);
    GetAutoTransmitTime(serial, upload);
}

// The defaults from here on stand for loggers without the feature; result 0 marks that no library
// call failed.
void CommBase::InstallRootCert(uint32_t, const CertificateInfo&) {
    ThrowCommException(kCommUnsupportedInstallRootCert, 0);
}
void CommBase::DeleteRootCert(uint32_t) { ThrowCommException(kCommUnsupportedDeleteRootCert, 0); }
CertificateInfo CommBase::GetRootCert(uint32_t) { ThrowCommException(kCommUnsupportedGetRootCert, 0); }
// Installing or deleting an 802.1X item is silently accepted, while reading one throws, because a
// getter would otherwise have to return an invented record.
void CommBase::InstallIeeeRootCert(uint32_t, const CertificateInfo&) {}
void CommBase::DeleteIeeeRootCert(uint32_t) {}
CertificateInfo CommBase::GetIeeeRootCert(uint32_t) { ThrowCommException(kCommUnsupportedGetIeeeRootCert, 0); }
void CommBase::InstallClientCert(uint32_t, const CertificateInfo&) {}
void CommBase::DeleteClientCert(uint32_t) {}
CertificateInfo CommBase::GetClientCert(uint32_t) { ThrowCommException(kCommUnsupportedGetClientCert, 0); }
void CommBase::InstallClientKey(uint32_t, const CertificateInfo&) {}
void CommBase::DeleteClientKey(uint32_t) {}
CertificateInfo CommBase::GetClientKey(uint32_t) { ThrowCommException(kCommUnsupportedGetClientKey, 0); }
int CommBase::StartApTest(uint32_t, int) { ThrowCommException(kCommUnsupportedStartApTest, 0); }
ApTestResult CommBase::GetApResult(uint32_t) { ThrowCommException(kCommUnsupportedGetApResult, 0); }
