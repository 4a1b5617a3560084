#pragma once
// Browser side of the bridge: the query router (request texts "jsquery:<name>
// <json>" and "jsquery:cancel <id>"), the table of running queries, the query
// functions the program registers and their answer channel.
#include "platform/browser/page_host.h"
#include "report/framework/core/values.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace varnik::cef {

using Browser = qx::browser::PageHost;
using BrowserRef = std::shared_ptr<Browser>;
using QueryKey = qx::browser::QueryKey;

// The process-wide group the queries run in.
class TaskGroup {
public:
    virtual ~TaskGroup() = default;
    virtual void Schedule(std::function<void()> task) = 0;
};
TaskGroup& GetTaskGroup();
void SetTaskGroup(TaskGroup* group);  // nullptr restores the built-in one

// One thread per task; Wait gives a bounded join for the end of the program.
class ThreadTaskGroup : public TaskGroup {
public:
    ~ThreadTaskGroup() override;
    void Schedule(std::function<void()> task) override;
    // True when every task ended within the time.
    bool Wait(int timeoutMs);

private:
    std::mutex m_;
    std::condition_variable cv_;
    int running_ = 0;
};

class BrowserMsgExecutingQueries;
class JsQueryCallback;

// A query function: its query name travels in the request text, its stub is
// installed under its script name.
class JsQueryFunction : public std::enable_shared_from_this<JsQueryFunction> {
public:
    enum State : int { Idle = 0, Running = 1, Finished = 2, Canceled = 3 };

    JsQueryFunction(std::string queryName, std::string scriptName)
        : queryName(std::move(queryName)), scriptName(std::move(scriptName)) {}
    virtual ~JsQueryFunction() = default;

    virtual std::string GetScript() const;
    // A per-query object, or null to run the registered one.
    virtual std::shared_ptr<JsQueryFunction> CreateInstance() { return nullptr; }
    // Runs on a worker; answers through the callback. The base answers "null".
    virtual void DoQuery(const BrowserRef& browser, const nlohmann::json& arg, const std::shared_ptr<JsQueryCallback>& callback);
    // true: the page or the closing browser cancelled; false: "jsquery:cancel".
    virtual void OnCancel(bool byLibrary) { (void)byLibrary; }

    // Schedules the run on the task group; never waits.
    bool Query(const BrowserRef& browser, const nlohmann::json& arg, const std::shared_ptr<JsQueryCallback>& callback);

    const std::string queryName;
    const std::string scriptName;
    bool cancellable = false;
    std::atomic<int> state{Idle};
};

// Thrown by a DoQuery that stops because its query was cancelled.
class JsCancelException {};

// The answer channel of one query: answers only while the asking page still
// shows the address it had when it asked.
class JsQueryCallback {
public:
    JsQueryCallback(std::shared_ptr<BrowserMsgExecutingQueries> executing, QueryKey key, BrowserRef browser,
                    std::u16string pageAddress)
        : executing_(std::move(executing)), key_(std::move(key)), browser_(std::move(browser)), pageAddress_(std::move(pageAddress)) {}
    void Success(const std::string& text);
    void Failure(int code, const std::string& text);
    void MarkDone();
    const QueryKey& Key() const { return key_; }
    const std::u16string& PageAddress() const { return pageAddress_; }

private:
    void Answer(bool ok, int code, const std::string& text);
    std::weak_ptr<BrowserMsgExecutingQueries> executing_;
    QueryKey key_;
    BrowserRef browser_;
    std::u16string pageAddress_;
};

class JsExit : public JsQueryFunction {
public:
    explicit JsExit(std::string scriptName = "app.exit") : JsQueryFunction("JsExit", std::move(scriptName)) {}
    std::string GetScript() const override;
    void DoQuery(const BrowserRef& browser, const nlohmann::json& arg, const std::shared_ptr<JsQueryCallback>& callback) override;
};

class BrowserMsgExecutingQueries {
public:
    struct Entry {
        bool active = true;
        std::shared_ptr<JsQueryFunction> function;
    };
    // Unless present; true when added.
    bool Add(const QueryKey& key, std::shared_ptr<JsQueryFunction> f);
    void Erase(const QueryKey& key);
    void MarkDone(const QueryKey& key);
    std::shared_ptr<JsQueryFunction> FindRunning(const QueryKey& key);
    void PurgeFinished();
    // The functions of every active entry; inactive entries and those of the
    // closing browser are erased.
    std::vector<std::shared_ptr<JsQueryFunction>> CancelAll(int32_t closingBrowser);
    size_t Size();

private:
    std::mutex m_;
    std::map<QueryKey, Entry> entries_;
};

class JsManager;

class BrowserMsgRouter {
public:
    // Handlers of process messages from pages, by message name.
    class MsgHandler {
    public:
        virtual ~MsgHandler() = default;
        virtual std::string GetMessageName() const = 0;
        virtual bool OnMessage(const BrowserRef& browser, const MsgList& list) = 0;
    };

    // The text the router answers a request with that it does not take.
    static constexpr const char* kRefusalText = "The query has been canceled";
    static constexpr int kRefusalCode = -1;

    explicit BrowserMsgRouter(const JsManager& js);
    virtual ~BrowserMsgRouter() = default;

    void AddMsgHandler(std::shared_ptr<MsgHandler> handler);
    // False when the request is not taken (the caller then refuses it).
    virtual bool OnQuery(const BrowserRef& browser, const QueryKey& key, const std::u16string& request);
    virtual void OnQueryCanceled(const BrowserRef& browser, const QueryKey& key);
    void OnBeforeClose(const BrowserRef& browser);
    // True when a handler took the message; a handler's failure counts as taken.
    bool OnProcessMessageReceived(const BrowserRef& browser, const std::string& name, const MsgList& list);

    void MarkDone(const QueryKey& key) { executing_->MarkDone(key); }
    std::shared_ptr<JsQueryFunction> FindRunning(const QueryKey& key) { return executing_->FindRunning(key); }
    void PurgeFinished() { executing_->PurgeFinished(); }
    const std::shared_ptr<BrowserMsgExecutingQueries>& Executing() const { return executing_; }

private:
    const JsManager& js_;
    std::shared_ptr<BrowserMsgExecutingQueries> executing_;
    std::mutex handlersM_;
    std::map<std::string, std::shared_ptr<MsgHandler>> handlers_;
};

// The script that tells a page its query stopped because it was cancelled.
std::string CanceledQueryScript(const std::string& scriptName, int64_t id);

}  // namespace varnik::cef
