/*
 * Starts the browser engine once and runs the two-stage close across the registered windows.
 * ConfirmClose opens a round, SendStage evaluates a script with a callback id in the pages, and
 * Answer gathers the booleans until none is missing, then posts the next step: the exit stage, a
 * reset after a refusal, or the exit action. Time-outs, removed windows and pages that cannot
 * answer go through the same Answer as agreement. m_ guards the window table and the close state
 * and is released before posted steps or the exit action run.
 */
#include "report/framework/core/manager.h"

#include "report/framework/core/res_scheme.h"

#include <atomic>
#include <cstdio>

namespace varnik::cef {
namespace {

std::atomic<Manager*> g_manager{nullptr};

// With hook onExit and id 7 the page calls app.onExit(callback), or callback(true) when it has no
// such function. The callback sends {id:7, args:[is_exit]}, with anything that is not a boolean
// turned into true.
std::string stageScript(const char* hook, int32_t callbackId) {
    std::string s = "(function(){  var callback = function(is_exit){    if(typeof(is_exit) != 'boolean'){      is_exit = true;    }"
                    "    app.sendProcessMessage('%s', {id:%d, args:[is_exit]});  };  if(typeof(app.%h) == 'function'){    app.%h(callback);"
                    "  } else {    callback(true);  }})();";
    auto put = [&s](const std::string& what, const std::string& with) {
        for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size())) s.replace(p, what.size(), with);
    };
    put("%s", kMsgExecCallbackR2B);
    put("%d", std::to_string(callbackId));
    put("%h", hook);
    return s;
}

// An answer that is not exactly one boolean agrees: a page cannot keep the
// program from closing by sending something malformed.
bool answerValue(const MsgList& args) {
    if (args.size() == 1 && args[0].type() == MsgType::Bool) return args[0].GetBool();
    return true;
}

}  // namespace

std::string ConfirmExitScript(int32_t callbackId) { return stageScript("onConfirmExit", callbackId); }
std::string ExitScript(int32_t callbackId) { return stageScript("onExit", callbackId); }

Manager* GetManager() { return g_manager.load(); }
void SetManager(Manager* m) { g_manager.store(m); }

void AppHandler::OnRegisterCustomSchemes(SchemeRegistrar& registrar) {
    SchemeOptions o;
    o.standard = true;
    registrar.AddCustomScheme("app", o);
}

Manager::Manager() : js_(std::make_shared<JsManager>()) {}

Manager::~Manager() {
    // Clears the published pointer only while it still names this manager, so one set later by
    // SetManager stays.
    Manager* self = this;
    g_manager.compare_exchange_strong(self, nullptr);
}

std::shared_ptr<AppHandler> Manager::CreateAppHandler() { return std::make_shared<AppHandler>(); }
void Manager::RegisterJsFunctions(JsManager&) {}
void Manager::OnBeforeInitialize(EngineSettings&) {}
std::u16string Manager::GetResourceBaseUrl() { return {}; }

void Manager::RegisterSchemeHandlerFactory() {
    auto factory = std::make_shared<ResSchemeHandlerFactory>();
    factory->SetBaseUrl(GetResourceBaseUrl());
    factory_ = factory;
    if (engine_) engine_->RegisterSchemeHandlerFactory(factory->Scheme(), factory->Host(), factory);
}

// A failed Start leaves initialized_ false, so the call can be repeated, and the hooks then run
// again; after a success a further call returns false at once. engine_ is stored before the
// factory registration, which skips a null engine.
bool Manager::Initialize(Engine& engine) {
    if (initialized_) return false;
    appHandler_ = CreateAppHandler();
    EngineSettings settings;
    OnBeforeInitialize(settings);
    RegisterJsFunctions(*js_);
    // Set after OnBeforeInitialize, so a program's own values for these three do not survive.
    settings.noSandbox = true;
    settings.multiThreadedMessageLoop = true;
    settings.commandLineArgsDisabled = true;
    if (!engine.Start(settings, *appHandler_)) return false;
    engine_ = &engine;
    initialized_ = true;
    RegisterSchemeHandlerFactory();
    return true;
}

std::vector<BrowserRef> Manager::GetBrowsers() {
    std::vector<BrowserRef> out;
    std::lock_guard l(m_);
    for (auto& [id, w] : windows_)
        if (auto b = w->GetBrowser()) out.push_back(b);
    return out;
}

std::vector<BrowserWindow*> Manager::GetWindows() {
    std::vector<BrowserWindow*> out;
    std::lock_guard l(m_);
    for (auto& [id, w] : windows_) out.push_back(w);
    return out;
}

void Manager::SetCloseStageTimeout(int64_t ms) {
    std::lock_guard l(m_);
    stageTimeoutMs_ = ms;
}

// Needed anew for each close: a refusal, a finished close and a close without windows all clear
// the action.
void Manager::SetExitAction(std::function<void()> action) {
    std::lock_guard l(m_);
    exitAction_ = std::move(action);
}

bool Manager::IsClosing() {
    std::lock_guard l(m_);
    return closing_;
}

void Manager::ConfirmClose() {
    std::function<void()> runNow;
    {
        std::lock_guard l(m_);
        if (closing_) return;
        confirmAnswers_.clear();
        exitAnswers_.clear();
        if (windows_.empty()) {
            // Nobody to ask: the action runs at once and the state stays idle.
            runNow = std::move(exitAction_);
            exitAction_ = nullptr;
        } else {
            closing_ = true;
            ++round_;
            for (auto& [id, w] : windows_) {
                // Null means not answered yet. Both stages get the ids known now, so a window
                // added during the close is not asked and does not hold it up.
                confirmAnswers_[id] = nullptr;
                exitAnswers_[id] = nullptr;
            }
        }
    }
    // Runs on the calling thread and outside the lock, so the action may call back into the
    // manager.
    if (runNow) {
        runNow();
        return;
    }
    SendStage(Stage::Confirm);
}

void Manager::SendStage(Stage stage) {
    struct Target {
        int32_t id;
        BrowserRef browser;
        std::shared_ptr<CallbackTable> table;
    };
    std::vector<Target> targets;
    std::vector<int32_t> gone;
    uint64_t round;
    int64_t timeout;
    {
        std::lock_guard l(m_);
        round = round_;
        timeout = stageTimeoutMs_;
        asked_.clear();
        auto& answers = stage == Stage::Confirm ? confirmAnswers_ : exitAnswers_;
        for (auto& [id, answer] : answers) {
            auto w = windows_.find(id);
            if (w == windows_.end() || !w->second->GetBrowser() || !w->second->CanAnswer()) gone.push_back(id);
            else targets.push_back({id, w->second->GetBrowser(), w->second->GetCallbackTable()});
        }
    }
    // The tables are filled before any script goes out, so an early answer
    // always finds its entry.
    for (auto& t : targets) {
        int32_t browserId = t.id;
        int32_t cb = t.table->AddCallback([this, stage, browserId, round](const MsgList& args) {
            Answer(stage, browserId, answerValue(args), round);
        });
        {
            std::lock_guard l(m_);
            // A newer round may have begun meanwhile; its asked_ must not receive this round's
            // callback.
            if (round == round_) asked_[browserId] = {t.table, cb};
        }
        SendEvalMessage(stage == Stage::Confirm ? ConfirmExitScript(cb) : ExitScript(cb), t.browser);
    }
    // When no page can answer, these calls alone complete the stage.
    for (int32_t id : gone) Answer(stage, id, true, round);
    // Without a window thread no time-out is set and the stage waits for its answers alone.
    if (WindowThread* w = GetWindowThread()) {
        std::weak_ptr<int> alive = alive_;
        w->PostAfter(timeout, [this, alive, stage, round] {
            if (alive.lock()) StageTimedOut(stage, round);
        });
    }
}

void Manager::StageTimedOut(Stage stage, uint64_t round) {
    std::vector<int32_t> silent;
    std::vector<std::pair<std::weak_ptr<CallbackTable>, int32_t>> unanswered;
    {
        std::lock_guard l(m_);
        // Ignored when the close is over, a newer round runs or the stage has moved on: a Confirm
        // time-out that fires once exitStarted_ is true returns here.
        if (!closing_ || round != round_ || exitStarted_ != (stage == Stage::Exit)) return;
        for (auto& [id, answer] : stage == Stage::Confirm ? confirmAnswers_ : exitAnswers_) {
            if (answer) continue;
            silent.push_back(id);
            if (auto it = asked_.find(id); it != asked_.end()) unanswered.push_back(it->second);
        }
    }
    // A late answer finds no callback, so it cannot count in a later close.
    for (auto& [table, cb] : unanswered)
        if (auto t = table.lock()) t->Remove(cb);
    for (int32_t id : silent) Answer(stage, id, true, round);
}

void Manager::ConfirmCloseCallback(int32_t browserId, const MsgList& args) {
    uint64_t round;
    {
        std::lock_guard l(m_);
        // The answer counts for whatever round runs now, unlike the callbacks from SendStage,
        // which carry the round they were made in.
        round = round_;
    }
    Answer(Stage::Confirm, browserId, answerValue(args), round);
}

void Manager::NotifyClose() { SendStage(Stage::Exit); }

void Manager::NotifyCloseCallback(int32_t browserId, const MsgList& args) {
    uint64_t round;
    {
        std::lock_guard l(m_);
        round = round_;
    }
    Answer(Stage::Exit, browserId, answerValue(args), round);
}

void Manager::Answer(Stage stage, int32_t browserId, bool value, uint64_t round) {
    std::function<void()> continuation;
    {
        std::lock_guard l(m_);
        if (!closing_ || round != round_) return;
        auto& answers = stage == Stage::Confirm ? confirmAnswers_ : exitAnswers_;
        auto it = answers.find(browserId);
        if (it == answers.end() || it->second) return;
        if (stage == Stage::Exit && !exitStarted_) return;
        if (stage == Stage::Confirm && exitStarted_) return;
        it->second = std::make_shared<bool>(value);
        bool all = true;
        for (auto& [id, a] : answers) {
            // A refusal does not end the stage early: with {1: false, 2: null} this returns, and
            // only the answer of 2, or its time-out, completes the stage with all being false.
            if (!a) return;
            all = all && *a;
        }
        if (stage == Stage::Confirm) {
            if (all) {
                // Set under this lock rather than in the posted step, so late Confirm answers and
                // time-outs are dropped from here on.
                exitStarted_ = true;
                continuation = [this] { NotifyClose(); };
            } else {
                continuation = [this] {
                    std::lock_guard l(m_);
                    exitAction_ = nullptr;
                    confirmAnswers_.clear();
                    exitAnswers_.clear();
                    closing_ = false;
                    exitStarted_ = false;
                    asked_.clear();
                };
            }
        } else {
            // The exit stage only waits for answers: their values, even false, do not stop the
            // action. The state is reset first, so closing_ is already false when the action runs.
            continuation = [this] {
                std::function<void()> action;
                {
                    std::lock_guard l(m_);
                    action = std::move(exitAction_);
                    exitAction_ = nullptr;
                    confirmAnswers_.clear();
                    exitAnswers_.clear();
                    closing_ = false;
                    exitStarted_ = false;
                    asked_.clear();
                }
                if (action) action();
            };
        }
    }
    // Called without the lock: PostToUiThread takes m_ to read the window thread, and with none
    // set it runs the step right here, which locks m_ too.
    PostToUiThread(std::move(continuation));
}

void Manager::AddWindow(int32_t browserId, BrowserWindow* window) {
    std::lock_guard l(m_);
    // The pointer is not owned: the window must be taken out with RemoveWindow before it is
    // destroyed, since GetBrowsers and SendStage dereference it.
    windows_[browserId] = window;
}

void Manager::RemoveWindow(int32_t browserId) {
    bool closing;
    {
        std::lock_guard l(m_);
        windows_.erase(browserId);
        closing = closing_;
    }
    if (closing) AnswerGone(browserId);
}

void Manager::AnswerGone(int32_t browserId) {
    bool exit;
    uint64_t round;
    {
        std::lock_guard l(m_);
        exit = exitStarted_;
        round = round_;
    }
    Answer(exit ? Stage::Exit : Stage::Confirm, browserId, true, round);
}

void Manager::SetWindowThread(WindowThread* t) {
    std::lock_guard l(m_);
    windowThread_ = t;
}

WindowThread* Manager::GetWindowThread() {
    std::lock_guard l(m_);
    return windowThread_;
}

// Must not be called with m_ held, as GetWindowThread locks it. Without a window thread f runs on
// the caller's thread.
void Manager::InvokeOnUiThread(const std::function<void()>& f) {
    if (WindowThread* t = GetWindowThread()) t->Invoke(f);
    else f();
}

void Manager::PostToUiThread(std::function<void()> f) {
    if (WindowThread* t = GetWindowThread()) t->Post(std::move(f));
    else f();
}

}  // namespace varnik::cef
