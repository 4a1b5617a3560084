#pragma once
// Start-up of the embedded engine: what must happen before the application
// object exists (custom schemes, the engine's switches, the sandbox rule) and the
// arguments the application object gets.
#include <QByteArray>
#include <QUrl>
#include <QStringList>

#include <string>
#include <vector>

namespace qx::browser {

struct SchemeSpec {
    QByteArray name;
    bool host = false;         // URLs with a host (a "standard" scheme)
    bool secure = false;
    bool local = false;
    bool corsEnabled = false;
    bool cspBypassing = false;
};

// Before the QApplication exists; false when it already does.
bool registerSchemes(const std::vector<SchemeSpec>& schemes);

// Engine switches (without "--") go to the engine's own variable, never to the
// application's arguments; the sandbox is switched off only for root, which it
// cannot run as.
void prepareEngineEnvironment(const QStringList& switches);

// The program name alone: what the user typed never reaches Qt or the engine.
std::vector<std::string> applicationArguments(const char* argv0);

// Schemes pages may load from: ours, data and blob (and the engine's internal
// DevTools pages). Everything else (http, https, ws, wss, ftp, file...) is refused.
bool schemeAllowed(const QByteArray& scheme);
// The engine's own PDF viewer, which is built in and loads nothing from outside.
bool builtInViewerAllowed(const QUrl& url);

}  // namespace qx::browser
