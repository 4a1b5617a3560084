#pragma once
// The one object through which a program starts and stops the browser engine:
// it fixes the engine settings, registers the resource scheme handler, keeps the
// table of live browser windows, owns the script manager and runs the two-stage
// close protocol that asks every page whether the program may exit.
#include "report/framework/core/js_manager.h"
#include "report/framework/core/msg_handlers.h"
#include "report/framework/core/query.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnik::cef {

class ResSchemeHandlerFactory;

// What the manager keeps of a browser window.
class BrowserWindow {
public:
    virtual ~BrowserWindow() = default;
    virtual BrowserRef GetBrowser() = 0;
    virtual std::shared_ptr<CallbackTable> GetCallbackTable() = 0;
    // False while the page cannot answer (its render process ended).
    virtual bool CanAnswer() { return true; }
};

// The program's window thread as the framework reaches it (the main frame).
class WindowThread {
public:
    virtual ~WindowThread() = default;
    // Runs f on the window thread and returns when it has run.
    virtual void Invoke(const std::function<void()>& f) = 0;
    // Queues f for the window thread (the frame's task queue).
    virtual void Post(std::function<void()> f) = 0;
    virtual void PostExitRequest(int attempt) = 0;
    virtual void PostCloseMainWindow() = 0;
    // Runs f on the window thread once ms have passed.
    virtual void PostAfter(int64_t ms, std::function<void()> f) = 0;
};

// Engine settings the program may change before the engine starts.
struct EngineSettings {
    std::u16string locale;
    std::u16string cachePath;
    bool noSandbox = false;
    bool multiThreadedMessageLoop = false;
    bool commandLineArgsDisabled = false;
};

// Custom schemes, as the application handler registers them.
struct SchemeOptions {
    bool standard = false;
    bool local = false;
    bool displayIsolated = false;
    bool secure = false;
    bool corsEnabled = false;
    bool cspBypassing = false;
};
class SchemeRegistrar {
public:
    virtual ~SchemeRegistrar() = default;
    virtual void AddCustomScheme(const std::string& name, const SchemeOptions& options) = 0;
};

class AppRenderProcessHandler {
public:
    virtual ~AppRenderProcessHandler() = default;
    // The script every page of a browser runs before its own scripts.
    virtual std::string BootstrapScript(const JsManager& js, int32_t browserId) { return js.GetBootstrapScript(browserId); }
};

class AppHandler {
public:
    AppHandler() : render_(std::make_shared<AppRenderProcessHandler>()) {}
    virtual ~AppHandler() = default;
    // Engine switches (without "--"); the base adds none.
    virtual void OnBeforeCommandLineProcessing(std::vector<std::string>& switches) { (void)switches; }
    // Registers "app": standard, nothing else.
    virtual void OnRegisterCustomSchemes(SchemeRegistrar& registrar);
    std::shared_ptr<AppRenderProcessHandler> GetRenderProcessHandler() { return render_; }

private:
    std::shared_ptr<AppRenderProcessHandler> render_;
};

// The browser engine behind the manager (Qt WebEngine in the programs, a fake in
// tests).
class Engine {
public:
    virtual ~Engine() = default;
    virtual bool Start(const EngineSettings& settings, AppHandler& handler) = 0;
    virtual bool RegisterSchemeHandlerFactory(const std::u16string& scheme, const std::u16string& host,
                                              std::shared_ptr<ResSchemeHandlerFactory> factory) = 0;
};

class Manager {
public:
    Manager();
    virtual ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    virtual std::shared_ptr<AppHandler> CreateAppHandler();
    virtual void RegisterJsFunctions(JsManager& js);
    virtual void OnBeforeInitialize(EngineSettings& settings);
    virtual void RegisterSchemeHandlerFactory();
    virtual std::u16string GetResourceBaseUrl();

    // Once, before the application object exists. False when the engine fails.
    bool Initialize(Engine& engine);

    std::vector<BrowserRef> GetBrowsers();
    std::vector<BrowserWindow*> GetWindows();

    // How long each stage of the close waits for the pages: one that has not
    // answered by then counts as agreeing (a page that navigates or reloads
    // meanwhile never answers).
    static constexpr int64_t kCloseStageTimeoutMs = 5000;
    void SetCloseStageTimeout(int64_t ms);

    // The exit action the close protocol runs once every page agreed.
    void SetExitAction(std::function<void()> action);
    bool IsClosing();
    void ConfirmClose();
    void ConfirmCloseCallback(int32_t browserId, const MsgList& args);
    void NotifyClose();
    void NotifyCloseCallback(int32_t browserId, const MsgList& args);

    // Window table upkeep. A browser that leaves during the protocol counts as
    // having agreed, as does one whose page is gone (AnswerGone).
    void AddWindow(int32_t browserId, BrowserWindow* window);
    void RemoveWindow(int32_t browserId);
    void AnswerGone(int32_t browserId);

    void SetWindowThread(WindowThread* t);
    WindowThread* GetWindowThread();
    void InvokeOnUiThread(const std::function<void()>& f);
    void PostToUiThread(std::function<void()> f);

    JsManager& GetJsManager() { return *js_; }
    std::shared_ptr<AppHandler> GetAppHandler() { return appHandler_; }
    Engine* GetEngine() { return engine_; }
    std::shared_ptr<ResSchemeHandlerFactory> GetSchemeHandlerFactory() { return factory_; }

protected:
    std::shared_ptr<ResSchemeHandlerFactory> factory_;

private:
    enum class Stage { Confirm, Exit };
    // An answer of one close (round); answers and time-outs of an earlier one
    // are ignored.
    void Answer(Stage stage, int32_t browserId, bool value, uint64_t round);
    void SendStage(Stage stage);
    void StageTimedOut(Stage stage, uint64_t round);

    std::shared_ptr<AppHandler> appHandler_;
    std::mutex m_;
    std::map<int32_t, BrowserWindow*> windows_;
    std::shared_ptr<JsManager> js_;
    bool closing_ = false;
    bool exitStarted_ = false;
    std::map<int32_t, std::shared_ptr<bool>> confirmAnswers_;
    std::map<int32_t, std::shared_ptr<bool>> exitAnswers_;
    std::function<void()> exitAction_;
    uint64_t round_ = 0;
    int64_t stageTimeoutMs_ = kCloseStageTimeoutMs;
    // The callbacks of the stage that is asking, per browser.
    std::map<int32_t, std::pair<std::weak_ptr<CallbackTable>, int32_t>> asked_;
    // Ends with the manager: a time-out that fires later finds it gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    WindowThread* windowThread_ = nullptr;
    Engine* engine_ = nullptr;
    bool initialized_ = false;
};

// The program's manager, published for the framework's windows and frame.
Manager* GetManager();
void SetManager(Manager* m);

// The scripts that ask a page (stage 1) and tell it (stage 2) about the exit.
std::string ConfirmExitScript(int32_t callbackId);
std::string ExitScript(int32_t callbackId);

}  // namespace varnik::cef
