#pragma once
// The manager's engine on Qt WebEngine: schemes and switches before the
// application object exists, then one profile serving the resource scheme, the
// query pool, and an ordered shutdown.
#include "report/framework/core/manager.h"

#include <QString>
#include <QThreadPool>

#include <memory>

namespace qx::browser {
class Profile;
}

namespace varnik::cef {

// Queries run on the framework's own pool.
class QtTaskGroup : public TaskGroup {
public:
    QtTaskGroup();
    void Schedule(std::function<void()> task) override;
    bool Wait(int timeoutMs) { return pool_.waitForDone(timeoutMs); }
    QThreadPool& pool() { return pool_; }

private:
    QThreadPool pool_;
};

class QtEngine : public Engine {
public:
    QtEngine();
    ~QtEngine() override;

    // Before the QApplication: registers "app" through the handler and our own
    // resource scheme, and hands the engine its switches.
    bool Start(const EngineSettings& settings, AppHandler& handler) override;
    bool RegisterSchemeHandlerFactory(const std::u16string& scheme, const std::u16string& host,
                                      std::shared_ptr<ResSchemeHandlerFactory> factory) override;

    // The program's one profile, made on first use with the cookie folder of
    // the first window that asks (after the QApplication exists).
    qx::browser::Profile& GetProfile(const QString& cookiePath);
    bool HasProfile() const { return profile_ != nullptr; }

    // At the end: running queries cancelled, the pool waited on (at most
    // 2 s), pages deleted (by the caller, before this), then the profile.
    void Shutdown();

    QtTaskGroup& Tasks() { return tasks_; }
    static QtEngine* Instance();

private:
    std::shared_ptr<ResSchemeHandlerFactory> factory_;
    qx::browser::Profile* profile_ = nullptr;
    QtTaskGroup tasks_;
};

}  // namespace varnik::cef
