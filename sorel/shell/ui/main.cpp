// Sorel, the main program.
#include "sorel/shell/ui/run.h"
#ifdef QX_SETTINGS_WINDOW
#include "sorel/recording/ui/settings_window.h"
#endif
#ifdef QX_CERTIFICATE_VIEWS
#include "sorel/network/ui/cert_views.h"
#endif

// The optional installers run before RunSorel creates the QApplication, so they must not need one;
// each is compiled in by its macro.
int main(int argc, char** argv) {
#ifdef QX_SETTINGS_WINDOW
    sorel::recording::InstallSettingsWindow();
#endif
#ifdef QX_CERTIFICATE_VIEWS
    sorel::network::InstallCertificateViews();
#endif
    return sorel::shell::RunSorel(argc, argv);
}
