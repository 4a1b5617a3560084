/*
 * Connects the framework to the browser engine: it registers schemes and switches, serves resource
 * pages through one profile, and runs background tasks on a thread pool. Start must come before
 * the application object, then the handler factory is registered, and only then should GetProfile
 * create the profile, because it captures the factory of that moment. Shutdown waits for tasks
 * before it deletes the profile.
 */
#include "report/framework/qt/qt_engine.h"

#include "platform/browser/engine_env.h"
#include "platform/browser/profile.h"
#include "report/framework/core/app_settings.h"
#include "report/framework/core/res_scheme.h"
#include "report/framework/core/text_util.h"

#include <QCoreApplication>
#include <QMimeDatabase>

namespace varnik::cef {
namespace {

QtEngine* g_engine = nullptr;

// Collects the handler's schemes so that Start can add its own and register them in a single call.
class Registrar : public SchemeRegistrar {
public:
    void AddCustomScheme(const std::string& name, const SchemeOptions& o) override {
        qx::browser::SchemeSpec s;
        s.name = QByteArray::fromStdString(name);
        s.host = o.standard;
        s.secure = o.secure;
        s.local = o.local;
        s.corsEnabled = o.corsEnabled;
        s.cspBypassing = o.cspBypassing;
        specs.push_back(s);
    }
    std::vector<qx::browser::SchemeSpec> specs;
};

// The suffix must match exactly, including case, so an extension written in capitals finds nothing
// where the database lists it in lower case. No match gives an empty string.
std::string engineMime(const std::string& ext) {
    static QMimeDatabase db;
    // The engine's table knows extensions as they are written.
    const auto types = db.mimeTypesForFileName(QStringLiteral("x.") + QString::fromStdString(ext));
    for (const QMimeType& t : types)
        for (const QString& suffix : t.suffixes())
            if (suffix == QString::fromStdString(ext)) return t.name().toStdString();
    return {};
}

}  // namespace

// At least four threads: two cores give 4, sixteen give 16.
QtTaskGroup::QtTaskGroup() { pool_.setMaxThreadCount(std::max(4, QThread::idealThreadCount())); }

void QtTaskGroup::Schedule(std::function<void()> task) {
    pool_.start([task = std::move(task)] {
        try {
            task();
        } catch (...) {
        }
    });
}

QtEngine::QtEngine() {
    g_engine = this;
    SetTaskGroup(&tasks_);
}

QtEngine::~QtEngine() {
    // Tasks are waited for while the group is still registered, and the pointer to tasks_ is
    // withdrawn before that member is destroyed. The check below keeps the destructor from
    // clearing an instance set by a later engine.
    Shutdown();
    SetTaskGroup(nullptr);
    if (g_engine == this) g_engine = nullptr;
}

QtEngine* QtEngine::Instance() { return g_engine; }

bool QtEngine::Start(const EngineSettings& settings, AppHandler& handler) {
    if (QCoreApplication::instance()) return false;
    Registrar r;
    handler.OnRegisterCustomSchemes(r);
    // The resource scheme: a host and nothing else the pages need (no local file
    // access, no CORS); secure, so pages are a secure origin.
    qx::browser::SchemeSpec res;
    res.name = QByteArray::fromStdString(ToUtf8(kResourceScheme));
    res.host = true;
    res.secure = true;
    r.specs.push_back(res);
    // A refusal returns before any switch is collected or the environment touched.
    if (!qx::browser::registerSchemes(r.specs)) return false;

    std::vector<std::string> switches;
    handler.OnBeforeCommandLineProcessing(switches);
    QStringList list;
    for (const auto& s : switches) list << QString::fromStdString(s);
    // The language switch follows the handler's own; a locale of "de" adds "lang=de".
    if (!settings.locale.empty()) list << QStringLiteral("lang=") + QString::fromStdU16String(settings.locale);
    qx::browser::prepareEngineEnvironment(list);
    return true;
}

// Scheme and host are ignored: one factory serves the resource scheme. It must not be null, as it
// is used at once.
bool QtEngine::RegisterSchemeHandlerFactory(const std::u16string&, const std::u16string&, std::shared_ptr<ResSchemeHandlerFactory> factory) {
    factory->SetMimeLookup(engineMime);
    factory_ = std::move(factory);
    return true;
}

qx::browser::Profile& QtEngine::GetProfile(const QString& cookiePath) {
    if (!profile_) {
        profile_ = new qx::browser::Profile(QStringLiteral("varnik"), cookiePath);
        // The lambda holds its own shared_ptr, so the factory lives as long as the callback does.
        // A factory registered later does not reach an existing profile, and a cookie path passed
        // on later calls has no effect.
        auto factory = factory_;
        profile_->serveScheme(QByteArray::fromStdString(ToUtf8(kResourceScheme)), [factory](const QByteArray& url) {
            qx::browser::SchemeReply reply;
            ResourceResponse r;
            if (factory) {
                r = factory->Create(url.toStdString());
            } else {
                std::string page = ResSchemeHandlerFactory::NotFoundPage(url.toStdString());
                r.mimeType = "text/html";
                r.data.assign(page.begin(), page.end());
            }
            reply.status = r.status;
            reply.mimeType = QByteArray::fromStdString(r.mimeType);
            // This constructor copies the bytes, which is needed because r ends with the call.
            reply.data = QByteArray(reinterpret_cast<const char*>(r.data.data()), qsizetype(r.data.size()));
            reply.filePath = QString::fromStdString(r.filePath);
            return reply;
        });
    }
    return *profile_;
}

// Resetting the pointer makes a second call harmless, which matters because the destructor calls
// this again after an explicit shutdown.
void QtEngine::Shutdown() {
    tasks_.Wait(2000);
    delete profile_;
    profile_ = nullptr;
}

}  // namespace varnik::cef
