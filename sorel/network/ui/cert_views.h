#pragma once
// The Qt side of the certificate dialogs: tab pages as forms inside tab
// control 1522, and the geometry of the certificate groups and of the PKCS#12
// dialog's blocks. The program calls this once at start-up.
namespace sorel::network {

void InstallCertificateViews();

}  // namespace sorel::network
