/*
 * Sets up the web engine before the Qt application starts and later tells which URLs may load.
 * Registering a scheme also records its lower-case name in a set guarded by a mutex, and the
 * scheme check reads that same set. A scheme that was not registered here and is not in the fixed
 * list is therefore not allowed.
 */
#include "platform/browser/engine_env.h"

#include <QCoreApplication>
#include <QWebEngineUrlScheme>

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>

namespace qx::browser {
namespace {
std::mutex g_m;
std::set<QByteArray> g_own;
}  // namespace

bool registerSchemes(const std::vector<SchemeSpec>& schemes) {
    // Qt WebEngine takes custom schemes only before the application object exists, so a late call
    // registers nothing at all.
    if (QCoreApplication::instance()) return false;
    for (const auto& s : schemes) {
        QWebEngineUrlScheme scheme(s.name);
        scheme.setSyntax(s.host ? QWebEngineUrlScheme::Syntax::Host : QWebEngineUrlScheme::Syntax::Path);
        QWebEngineUrlScheme::Flags flags;
        if (s.secure) flags |= QWebEngineUrlScheme::SecureScheme;
        if (s.local) flags |= QWebEngineUrlScheme::LocalScheme;
        if (s.corsEnabled) flags |= QWebEngineUrlScheme::CorsEnabled;
        if (s.cspBypassing) flags |= QWebEngineUrlScheme::ContentSecurityPolicyIgnored;
        scheme.setFlags(flags);
        QWebEngineUrlScheme::registerScheme(scheme);
        std::lock_guard l(g_m);
        g_own.insert(s.name.toLower());
    }
    return true;
}

void prepareEngineEnvironment(const QStringList& switches) {
    // Chromium does not start its sandbox as root, so without this the engine would fail there.
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    for (const QString& s : switches) {
        // Switches follow what the variable already holds: "--a" and the switch "b" give "--a
        // --b".
        if (!flags.isEmpty()) flags += ' ';
        flags += "--" + s.toUtf8();
    }
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.constData(), 1);
}

std::vector<std::string> applicationArguments(const char* argv0) {
    // A null or empty name becomes "program", so the list has one entry in either case.
    return {argv0 && *argv0 ? argv0 : "program"};
}

bool schemeAllowed(const QByteArray& schemeIn) {
    QByteArray scheme = schemeIn.toLower();
    if (scheme == "data" || scheme == "blob" || scheme == "devtools" || scheme == "about" || scheme == "qrc") return true;
    std::lock_guard l(g_m);
    return g_own.count(scheme) != 0;
}

bool builtInViewerAllowed(const QUrl& url) {
    // The viewer's extension and the shared resources it is made of, both inside the engine.
    if (url.scheme() == QLatin1String("chrome-extension")) return url.host() == QLatin1String("mhjfbmdgcfjbbpaeojofohoefgiehjai");
    if (url.scheme() == QLatin1String("chrome")) return url.host() == QLatin1String("resources");
    return false;
}

}  // namespace qx::browser
