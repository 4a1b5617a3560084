/*
 * Takes a page's text request to its query function and the result back to the page. OnQuery
 * splits the request, records the function under its QueryKey in the executing table and calls
 * Query, which schedules runQuery on the task group; DoQuery then answers through JsQueryCallback.
 * Once the browser has taken the answer the entry is marked done, and a later purge drops it.
 * Cancels from the page, the engine or a closing browser find their functions in that same table,
 * which has its own lock because tasks run on other threads.
 */
#include "report/framework/core/query.h"

#include "blecom/common/serious_error.h"
#include "platform/json/json_read.h"
#include "report/framework/core/exceptions.h"
#include "report/framework/core/js_manager.h"
#include "report/framework/core/manager.h"
#include "report/framework/core/msg_handlers.h"
#include "report/framework/core/text_util.h"

#include <chrono>
#include <thread>

namespace varnik::cef {
namespace {

ThreadTaskGroup& builtInGroup() {
    static ThreadTaskGroup* g = new ThreadTaskGroup;  // outlives every detached task
    return *g;
}
std::atomic<TaskGroup*> g_group{nullptr};

// Accepts both separators: "a/b\c.cpp" gives "c.cpp", and a path without one comes back whole.
std::string fileNamePart(const std::string& path) {
    auto p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

void runQuery(const std::shared_ptr<JsQueryFunction>& f, const BrowserRef& b, const nlohmann::json& arg,
              const std::shared_ptr<JsQueryCallback>& cb) {
    // The inner try handles only the cancel; it sits inside the outer one so that an exception
    // thrown while reporting the cancel is still turned into a failure answer. The outer handlers
    // map what DoQuery throws to a code and a JSON text.
    try {
        try {
            f->state = JsQueryFunction::Running;
            f->DoQuery(b, arg, cb);
            f->state = JsQueryFunction::Finished;
        } catch (const JsCancelException&) {
            // The query is not answered; the page hears of the cancel by its hook.
            cb->MarkDone();
            SendEvalMessage(CanceledQueryScript(f->scriptName, cb->Key().id), b);
        }
    } catch (Exception& e) {
        e.api = f->scriptName;
        cb->Failure(e.code, WideToMultiByte(e.ToJson(), CP_UTF8));
    } catch (const corvane::detail::SeriousError& e) {
        nlohmann::json j = nlohmann::json::object();
        j["code1"] = 999;
        j["file"] = fileNamePart(e.file);
        j["line"] = e.line;
        if (!e.message.empty()) j["msg"] = e.message;
        // The replace handler substitutes bytes that are not valid UTF-8. With the default one
        // dump would throw from inside this handler, and the page would get no answer.
        cb->Failure(999, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (...) {
        cb->Failure(999, "null");
    }
}

}  // namespace

TaskGroup& GetTaskGroup() {
    TaskGroup* g = g_group.load();
    return g ? *g : builtInGroup();
}
void SetTaskGroup(TaskGroup* group) { g_group.store(group); }

ThreadTaskGroup::~ThreadTaskGroup() { Wait(2000); }

void ThreadTaskGroup::Schedule(std::function<void()> task) {
    {
        std::lock_guard l(m_);
        // Counted before the thread starts, so a Wait right after Schedule already sees the task.
        ++running_;
    }
    std::thread([this, task = std::move(task)] {
        // An exception leaving a thread function ends the program, and the count below would never
        // go down.
        try {
            task();
        } catch (...) {
        }
        std::lock_guard l(m_);
        --running_;
        // Notified while the lock is held: a waiter cannot leave Wait before the mutex is
        // released, so cv_ still exists here.
        cv_.notify_all();
    }).detach();
}

bool ThreadTaskGroup::Wait(int timeoutMs) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [this] { return running_ == 0; });
}

// The page-side stub starts the query and returns undefined, or for a cancellable function a
// closure that cancels that id and then reports class "cancel" to onFailure. Both names are pasted
// in unescaped, so they must not contain quotes.
std::string JsQueryFunction::GetScript() const {
    std::string x = "undefined";
    if (cancellable) {
        x = std::string("function(){") + "  cefQueryCancel(id);" + "  if (typeof(onFailure) == \"function\")" + "  {" +
            "    onFailure({" + "      class : \"cancel\"," + "      id : id," + "      api : " + "\"" + scriptName + "\"" +
            "    })" + "  }" + "}";
    }
    return scriptName + " = function(arg, onSuccess, onFailure, onProgress){  var id = app.jsQuery('" + queryName +
           "', arg, onSuccess, onFailure, onProgress);  return " + x + ";};";
}

void JsQueryFunction::DoQuery(const BrowserRef&, const nlohmann::json&, const std::shared_ptr<JsQueryCallback>& callback) {
    callback->Success("null");
}

bool JsQueryFunction::Query(const BrowserRef& browser, const nlohmann::json& arg, const std::shared_ptr<JsQueryCallback>& callback) {
    // Keeps the function alive until the task has run, so the object must be owned by a
    // shared_ptr. True means scheduled, not answered.
    auto self = shared_from_this();
    GetTaskGroup().Schedule([self, browser, arg, callback] { runQuery(self, browser, arg, callback); });
    return true;
}

void JsQueryCallback::Success(const std::string& text) { Answer(true, 0, text); }
void JsQueryCallback::MarkDone() {
    if (auto e = executing_.lock()) e->MarkDone(key_);
}
void JsQueryCallback::Failure(int code, const std::string& text) { Answer(false, code, text); }

void JsQueryCallback::Answer(bool ok, int code, const std::string& text) {
    // The completion captures copies, not this, because the callback object may be gone when it
    // runs. The weak pointer makes it do nothing once the table is gone.
    auto executing = executing_;
    QueryKey key = key_;
    browser_->answer(key_, pageAddress_, ok, code, text, [executing, key] {
        if (auto e = executing.lock()) e->MarkDone(key);
    });
}

std::string JsExit::GetScript() const {
    // app.jsQuery sends nothing after the blank for a falsy argument, which
    // reads here as null, the forced exit: false goes as a value whose JSON
    // text is "false".
    return scriptName + " = function(force_exit){  app.jsQuery('" + queryName +
           "', force_exit === false ? {toJSON: function(){ return false; }} : force_exit, function(){});};";
}

void JsExit::DoQuery(const BrowserRef&, const nlohmann::json& arg, const std::shared_ptr<JsQueryCallback>& callback) {
    if (!arg.is_null() && !arg.is_boolean()) throw JsArgumentException(0, u"'arg' must have type boolean.");
    // A missing argument arrives as null and forces the exit; only an explicit false asks the main
    // window to close.
    bool force = arg.is_boolean() ? arg.get<bool>() : true;
    Manager* m = GetManager();
    if (!m) throw corvane::detail::SeriousError("VncefManager", __LINE__, "illegal value.");
    m->InvokeOnUiThread([m, force] {
        if (force) m->GetWindowThread()->PostExitRequest(0);
        else m->GetWindowThread()->PostCloseMainWindow();
    });
    // Answered once the request is posted, not once the program has ended.
    callback->Success("null");
}

bool BrowserMsgExecutingQueries::Add(const QueryKey& key, std::shared_ptr<JsQueryFunction> f) {
    std::lock_guard l(m_);
    // False when the key is already present; the earlier entry then stays as it was.
    return entries_.try_emplace(key, Entry{true, std::move(f)}).second;
}

void BrowserMsgExecutingQueries::Erase(const QueryKey& key) {
    std::lock_guard l(m_);
    entries_.erase(key);
}

void BrowserMsgExecutingQueries::MarkDone(const QueryKey& key) {
    std::lock_guard l(m_);
    auto it = entries_.find(key);
    // The entry stays but FindRunning no longer returns it; PurgeFinished or CancelAll removes it
    // later.
    if (it != entries_.end()) it->second.active = false;
}

std::shared_ptr<JsQueryFunction> BrowserMsgExecutingQueries::FindRunning(const QueryKey& key) {
    std::lock_guard l(m_);
    auto it = entries_.find(key);
    return it != entries_.end() && it->second.active ? it->second.function : nullptr;
}

void BrowserMsgExecutingQueries::PurgeFinished() {
    std::lock_guard l(m_);
    std::erase_if(entries_, [](const auto& e) { return !e.second.active; });
}

std::vector<std::shared_ptr<JsQueryFunction>> BrowserMsgExecutingQueries::CancelAll(int32_t closingBrowser) {
    std::lock_guard l(m_);
    std::vector<std::shared_ptr<JsQueryFunction>> out;
    for (auto& [k, e] : entries_)
        if (e.active) out.push_back(e.function);
    // With active entries of browsers 1 and 2 and a finished one of 2, closing 1 returns both
    // active functions but leaves only the active entry of 2, whose task may still mark it done.
    std::erase_if(entries_, [closingBrowser](const auto& e) { return !e.second.active || e.first.browser == closingBrowser; });
    return out;
}

size_t BrowserMsgExecutingQueries::Size() {
    std::lock_guard l(m_);
    return entries_.size();
}

BrowserMsgRouter::BrowserMsgRouter(const JsManager& js) : js_(js), executing_(std::make_shared<BrowserMsgExecutingQueries>()) {
    AddMsgHandler(std::make_shared<BrowserMsgEvent>());
}

void BrowserMsgRouter::AddMsgHandler(std::shared_ptr<MsgHandler> handler) {
    if (!handler) return;
    std::lock_guard l(handlersM_);
    handlers_[handler->GetMessageName()] = std::move(handler);
}

bool BrowserMsgRouter::OnQuery(const BrowserRef& browser, const QueryKey& key, const std::u16string& requestWide) {
    std::string request = ToUtf8(requestWide);
    if (request.empty()) return false;
    auto colon = request.find(':');
    if (colon == std::string::npos) return false;
    // "jsquery:cancel 12" gives the name "jsquery:cancel" and the argument 12. Without a blank the
    // whole request is the name, and the argument becomes null.
    auto space = request.find(' ', colon);
    std::string name = request.substr(0, space);
    std::string argText;
    if (space != std::string::npos) {
        auto start = request.find_first_not_of(' ', space);
        if (start != std::string::npos) argText = request.substr(start);
    }
    if (argText.empty()) argText = "null";
    // A page's argument nested deeper than any page writes is refused like bad JSON.
    nlohmann::json arg;
    if (!qx::json::parse(argText, arg)) return false;

    if (name == "jsquery:cancel") {
        int64_t id = 0;
        if (!ValueToInt64(arg, id)) return false;
        // Browser and document come from the cancelling request itself, so a page can name only
        // the id and reaches only queries of its own document.
        QueryKey target{key.browser, key.document, id};
        if (auto f = FindRunning(target)) {
            f->state = JsQueryFunction::Canceled;
            f->OnCancel(false);
        }
        // The cancel request gets the same answer whether or not a running query was found.
        JsQueryCallback(executing_, key, browser, browser->url()).Success("null");
        return true;
    }
    auto f = js_.FindQueryFunction(name);
    if (!f) return false;
    auto callback = std::make_shared<JsQueryCallback>(executing_, key, browser, browser->url());
    // The entry exists before the task can answer, so a quick answer finds it.
    bool added = executing_->Add(key, f);
    // Only an entry added by this call is erased; one that was already there under the same key
    // belongs to an earlier query.
    if (!f->Query(browser, arg, callback) && added) executing_->Erase(key);
    PurgeFinished();
    return true;
}

void BrowserMsgRouter::OnQueryCanceled(const BrowserRef&, const QueryKey& key) {
    if (auto f = FindRunning(key)) {
        f->state = JsQueryFunction::Canceled;
        f->OnCancel(true);
    }
}

void BrowserMsgRouter::OnBeforeClose(const BrowserRef& browser) {
    // Every running query of the router is cancelled, whichever of its browsers
    // closes; the closing browser's entries go, since nothing can answer them.
    for (auto& f : executing_->CancelAll(browser ? browser->id() : 0)) {
        f->state = JsQueryFunction::Canceled;
        f->OnCancel(true);
    }
}

bool BrowserMsgRouter::OnProcessMessageReceived(const BrowserRef& browser, const std::string& name, const MsgList& list) {
    std::shared_ptr<MsgHandler> h;
    {
        std::lock_guard l(handlersM_);
        auto it = handlers_.find(name);
        if (it == handlers_.end()) return false;
        // Copied out so the handler runs without the lock and may itself call AddMsgHandler. False
        // is returned only for a name without a handler; a handler that throws counts as having
        // handled the message.
        h = it->second;
    }
    // Whatever a handler throws stays here: page input must not end the program.
    try {
        return h->OnMessage(browser, list);
    } catch (const Exception&) {
        return true;
    } catch (...) {
        return true;
    }
}

std::string CanceledQueryScript(const std::string& scriptName, int64_t id) {
    nlohmann::json j = nlohmann::json::object();
    j["api"] = scriptName;
    j["class"] = "cancel";
    // JavaScript numbers are doubles, which hold integers exactly up to 2^53. An id of
    // 4503599627370496 still goes as a number, 4503599627370497 as a string.
    constexpr int64_t limit = int64_t(1) << 52;
    if (id <= limit && id >= -limit) j["id"] = id;
    else j["id"] = std::to_string(id);
    return "  if(typeof(app.onCanceledApi) == 'function')  {    app.onCanceledApi(" + j.dump() + ");  }";
}

}  // namespace varnik::cef
