/*
 * Checks the path of a page's query through the router: the request text is parsed, a registered
 * function runs on a worker, and its answer, failure or cancellation comes back to a fake page.
 * Probe stands in for a real function and picks its behaviour from the argument's mode, which lets
 * a test hold a query open while it cancels or closes things. A last test without the router
 * compares the scripts the JsManager generates with their expected text.
 */
#include "blecom/common/serious_error.h"
#include "fakes.h"
#include "platform/json/json_read.h"
#include "report/framework/core/exceptions.h"
#include "report/framework/core/js_manager.h"
#include "report/framework/core/query.h"
#include "report/framework/core/text_util.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

using namespace varnik::cef;
using nlohmann::json;

namespace {

// Records what it was asked and answers as told.
struct Probe : JsQueryFunction {
    explicit Probe(std::string q = "JsProbe", std::string s = "app.probe") : JsQueryFunction(std::move(q), std::move(s)) {}
    void DoQuery(const BrowserRef&, const json& arg, const std::shared_ptr<JsQueryCallback>& cb) override {
        std::unique_lock l(m);
        args.push_back(arg);
        thread = std::this_thread::get_id();
        // An argument without a mode, such as null or a plain array, is echoed back.
        std::string mode = arg.is_object() && arg.contains("mode") ? arg["mode"].get<std::string>() : "echo";
        if (mode == "wait") {
            waiting = true;
            cv.notify_all();
            // The wait gives up the mutex, so OnCancel and release can still get in while the
            // query hangs.
            cv.wait(l, [&] { return released; });
        }
        // Answers and exceptions leave without the mutex held, so whatever they trigger may lock
        // it again.
        l.unlock();
        if (mode == "echo") cb->Success(arg.dump());
        else if (mode == "wait") cb->Success("\"late\"");
        else if (mode == "execute") {
            JsExecuteException e(7, u"");
            e.tag = 2;
            e.code1 = 5;
            throw e;
        } else if (mode == "serious") throw corvane::detail::SeriousError("src/some/VncefWnd.cpp", 77, "illegal value.");
        else if (mode == "serious-empty") throw corvane::detail::SeriousError("VncefManager", 12, "");
        else if (mode == "other") throw std::runtime_error("x");
        else if (mode == "cancel") throw JsCancelException();
    }
    // The tests see false when the page sends a cancel request, and true when the router is told
    // of a cancelled query or a closing page.
    void OnCancel(bool byLibrary) override {
        std::lock_guard l(m);
        cancels.push_back(byLibrary);
    }
    void release() {
        std::lock_guard l(m);
        released = true;
        cv.notify_all();
    }
    void waitRunning() {
        std::unique_lock l(m);
        // Gives up after five seconds and returns either way, so a function that never starts
        // cannot hang the test.
        cv.wait_for(l, std::chrono::seconds(5), [&] { return waiting; });
    }
    // Guards the writes to the fields below, which the worker and the test thread share.
    std::mutex m;
    std::condition_variable cv;
    bool waiting = false, released = false;
    std::vector<json> args;
    std::vector<bool> cancels;
    std::thread::id thread;
};

struct RouterFixture : ::testing::Test {
    void SetUp() override {
        probe = std::make_shared<Probe>();
        // Lets the cancel tests reach OnCancel; JsProbe is registered as a cancellable function.
        probe->cancellable = true;
        js.AddQueryFunction(probe);
        js.AddQueryFunction(std::make_shared<JsExit>());
        manager.SetWindowThread(&thread);
        SetManager(&manager);
        router = std::make_unique<BrowserMsgRouter>(js);
    }
    // The order matters: a probe still waiting is released first, then the workers are waited for,
    // and the manager is withdrawn last, when they no longer need it.
    void TearDown() override {
        probe->release();
        static_cast<ThreadTaskGroup&>(GetTaskGroup()).Wait(5000);
        SetManager(nullptr);
    }
    QueryKey key(int64_t id) { return {page->id(), "doc", id}; }
    bool query(int64_t id, const std::u16string& text) { return router->OnQuery(page, key(id), text); }
    qx::browser::FakePageHost::Answer answerOf(int64_t id) {
        for (auto& a : page->answers())
            if (a.key.id == id) return a;
        // A query without an answer yields a default Answer; tests recognise it by key.id 0 or an
        // empty text.
        return {};
    }
    JsManager js;
    Manager manager;
    FakeWindowThread thread;
    std::shared_ptr<Probe> probe;
    std::unique_ptr<BrowserMsgRouter> router;
    std::shared_ptr<qx::browser::FakePageHost> page = std::make_shared<qx::browser::FakePageHost>(3);
};

}  // namespace

TEST_F(RouterFixture, RequestTextsReachTheFunctionOnAWorker) {
    // A missing argument reaches the function as JSON null, which the echo returns as "null".
    EXPECT_TRUE(query(1, u"jsquery:JsProbe "));
    EXPECT_TRUE(query(2, u"jsquery:JsProbe    {\"a\":[1,\"x\"]}"));
    // The word before the colon is not fixed: x:JsProbe finds the same function as
    // jsquery:JsProbe.
    EXPECT_TRUE(query(3, u"x:JsProbe"));
    ASSERT_TRUE(page->waitAnswers(3));
    EXPECT_EQ(answerOf(1).text, "null");
    EXPECT_EQ(answerOf(2).text, R"({"a":[1,"x"]})");
    EXPECT_TRUE(answerOf(3).success);
    EXPECT_NE(probe->thread, std::this_thread::get_id());
    // An answer can arrive before its task has ended, so the state and the table are checked after
    // the workers are idle.
    ASSERT_TRUE(static_cast<ThreadTaskGroup&>(GetTaskGroup()).Wait(5000));
    EXPECT_EQ(probe->state.load(), JsQueryFunction::Finished);
    // Refused: no colon, unknown name, empty name, bad JSON, empty text.
    for (auto r : {u"JsProbe", u"jsquery:JsNone 1", u"jsquery:", u"jsquery:JsProbe {", u""}) EXPECT_FALSE(query(9, r)) << varnik::ToUtf8(r);
    // Finished entries stay in the table until purged; the refused requests must not have left
    // entries of their own.
    router->PurgeFinished();
    EXPECT_EQ(router->Executing()->Size(), 0u);
}

TEST_F(RouterFixture, ArgumentsNestedDeeperThanAnyPageWritesAreRefused) {
    // 100 000 levels: refused at once, like bad JSON, and nothing runs.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(query(1, u"jsquery:JsProbe " + varnik::FromUtf8(deep)));
    // As deep as the limit still reaches the function.
    const size_t n = qx::json::kMaxNesting;
    ASSERT_TRUE(query(2, u"jsquery:JsProbe " + varnik::FromUtf8(std::string(n, '[') + std::string(n, ']'))));
    // One answer is enough to wait for: the refused query 1 gets none, as the empty text at the
    // end confirms.
    ASSERT_TRUE(page->waitAnswers(1));
    EXPECT_TRUE(answerOf(2).success);
    EXPECT_EQ(answerOf(2).text, std::string(n, '[') + std::string(n, ']'));
    EXPECT_EQ(answerOf(1).text, "");
}

// The expected JSON shows how each kind of exception is translated. An execute exception keeps its
// own code, here 7, while a serious error and a foreign std::runtime_error both arrive as 999.
// JsExit rejects the number 1 because it wants a boolean.
TEST_F(RouterFixture, FailuresAsThePageReceivesThem) {
    query(1, u"jsquery:JsProbe {\"mode\":\"execute\"}");
    query(2, u"jsquery:JsProbe {\"mode\":\"serious\"}");
    query(3, u"jsquery:JsProbe {\"mode\":\"serious-empty\"}");
    query(4, u"jsquery:JsProbe {\"mode\":\"other\"}");
    query(5, u"jsquery:JsExit 1");
    ASSERT_TRUE(page->waitAnswers(5));
    auto a = answerOf(1);
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.code, 7);
    EXPECT_EQ(a.text, R"({"api":"app.probe","class":"error","code1":5,"type":"API_EXECUTE"})");
    EXPECT_EQ(answerOf(2).code, 999);
    // The path is cut to its last part: src/some/VncefWnd.cpp becomes VncefWnd.cpp.
    EXPECT_EQ(answerOf(2).text, R"({"code1":999,"file":"VncefWnd.cpp","line":77,"msg":"illegal value."})");
    EXPECT_EQ(answerOf(3).text, R"({"code1":999,"file":"VncefManager","line":12})");
    EXPECT_EQ(answerOf(4).code, 999);
    EXPECT_EQ(answerOf(4).text, "null");
    EXPECT_EQ(answerOf(5).code, 0);
    EXPECT_EQ(answerOf(5).text, R"({"errTag":"OTHER","msg":"'arg' must have type boolean."})");
}

TEST_F(RouterFixture, CancelRequests) {
    ASSERT_TRUE(query(12, u"jsquery:JsProbe {\"mode\":\"wait\"}"));
    probe->waitRunning();
    // The id to cancel may be a number or a string of digits, so both requests hit query 12. 12.5
    // and "1e3" are refused as ids, and the unknown 999 is accepted without effect.
    EXPECT_TRUE(query(20, u"jsquery:cancel 12"));
    EXPECT_TRUE(query(21, u"jsquery:cancel \"12\""));
    EXPECT_FALSE(query(22, u"jsquery:cancel 12.5"));
    EXPECT_FALSE(query(23, u"jsquery:cancel \"1e3\""));
    EXPECT_TRUE(query(24, u"jsquery:cancel 999"));
    // The three answers are those of the accepted cancel requests 20, 21 and 24; query 12 itself
    // is still waiting.
    ASSERT_TRUE(page->waitAnswers(3));
    EXPECT_EQ(answerOf(24).text, "null");
    EXPECT_EQ(probe->cancels, (std::vector<bool>{false, false}));
    EXPECT_EQ(probe->state.load(), JsQueryFunction::Canceled);
    // A cancellation that comes from the page host instead of a cancel request is recorded as
    // true.
    router->OnQueryCanceled(page, key(12));
    EXPECT_EQ(probe->cancels.back(), true);

    // The page navigated before the answer: nothing reaches it, the entry stays.
    page->setUrl(u"varnik://appres/test/other.html");
    probe->release();
    static_cast<ThreadTaskGroup&>(GetTaskGroup()).Wait(5000);
    // Id 0 means no answer was found for query 12.
    EXPECT_EQ(answerOf(12).key.id, 0);
    router->PurgeFinished();
    // The undelivered query does not count as finished, so purging leaves it; closing the page
    // removes it.
    EXPECT_EQ(router->Executing()->Size(), 1u);
    router->OnBeforeClose(page);
    EXPECT_EQ(router->Executing()->Size(), 0u);
}

TEST_F(RouterFixture, ClosingAPopupCancelsTheWindowsQueries) {
    ASSERT_TRUE(query(40, u"jsquery:JsProbe {\"mode\":\"wait\"}"));
    probe->waitRunning();
    // The popup has id 9 and the asking page id 3, yet closing the popup cancels the query,
    // because both share one router.
    auto popup = std::make_shared<qx::browser::FakePageHost>(9);
    router->OnBeforeClose(popup);
    EXPECT_EQ(probe->cancels, std::vector<bool>{true});
    EXPECT_EQ(probe->state.load(), JsQueryFunction::Canceled);
    // The asking page is still there: its query stays known and its answer arrives.
    EXPECT_NE(router->FindRunning(key(40)), nullptr);
    probe->release();
    ASSERT_TRUE(page->waitAnswers(1));
    EXPECT_EQ(answerOf(40).text, "\"late\"");
}

// A function that throws JsCancelException produces no answer at all; the page learns of it
// through a script that calls app.onCanceledApi.
TEST_F(RouterFixture, CancelledFunctionTellsThePage) {
    query(7, u"jsquery:JsProbe {\"mode\":\"cancel\"}");
    static_cast<ThreadTaskGroup&>(GetTaskGroup()).Wait(5000);
    ASSERT_EQ(page->scripts().size(), 1u);
    EXPECT_EQ(varnik::ToUtf8(page->scripts()[0]),
              "  if(typeof(app.onCanceledApi) == 'function')  {    app.onCanceledApi({\"api\":\"app.probe\",\"class\":\"cancel\",\"id\":7});  }");
    EXPECT_TRUE(page->answers().empty());
    // Large ids are written as strings: 2^52 + 1 = 4503599627370497 appears in quotes, while the 7
    // above is a bare number.
    EXPECT_EQ(CanceledQueryScript("a", (int64_t(1) << 52) + 1).find("\"id\":\"4503599627370497\"") != std::string::npos, true);
}

// No argument and false both lead to an exit request with attempt 0, while true closes the window
// directly. The three queries may run in any order, so just the totals are compared.
TEST_F(RouterFixture, ExitRequests) {
    query(1, u"jsquery:JsExit");
    query(2, u"jsquery:JsExit false");
    query(3, u"jsquery:JsExit true");
    ASSERT_TRUE(page->waitAnswers(3));
    // The fake thread's records are written from workers, so they are read under its mutex.
    std::lock_guard l(thread.m);
    EXPECT_EQ(thread.exitRequests, (std::vector<int>{0, 0}));
    EXPECT_EQ(thread.closes, 1);
}

TEST(JsManagerScripts, LookupStubsAndBootstrap) {
    JsManager js;
    auto exit = std::make_shared<JsExit>();
    js.AddQueryFunction(exit);
    // Lookup goes by the name after the colon; without a colon, or with nothing after it, no
    // function is found.
    EXPECT_EQ(js.FindQueryFunction("jsquery:JsExit"), exit);
    EXPECT_EQ(js.FindQueryFunction("anything:JsExit"), exit);
    EXPECT_EQ(js.FindQueryFunction("JsExit"), nullptr);
    EXPECT_EQ(js.FindQueryFunction("jsquery:"), nullptr);
    EXPECT_THROW(js.AddQueryFunction(nullptr), corvane::detail::SeriousError);
    try {
        js.AddNativeFunction(nullptr);
    } catch (const corvane::detail::SeriousError& e) {
        EXPECT_EQ(e.file, "VncefJsManager");
        EXPECT_EQ(e.line, 35);
    }
    // An explicit false is wrapped in an object whose toJSON returns false, so it still serialises
    // as JSON false.
    EXPECT_EQ(exit->GetScript(), "app.exit = function(force_exit){  app.jsQuery('JsExit', force_exit === false ? "
                                 "{toJSON: function(){ return false; }} : force_exit, function(){});};");
    // For a cancellable function the stub returns a closure that cancels the query and reports
    // class "cancel" to onFailure; otherwise it returns undefined.
    Probe p("JsNotify", "app.notify");
    p.cancellable = true;
    EXPECT_EQ(p.GetScript(),
              "app.notify = function(arg, onSuccess, onFailure, onProgress){  var id = app.jsQuery('JsNotify', arg, onSuccess, "
              "onFailure, onProgress);  return function(){  cefQueryCancel(id);  if (typeof(onFailure) == \"function\")  {"
              "    onFailure({      class : \"cancel\",      id : id,      api : \"app.notify\"    })  }};};");
    p.cancellable = false;
    EXPECT_NE(p.GetScript().find("return undefined;};"), std::string::npos);

    std::string boot = js.GetBootstrapScript(42);
    // rfind with position 0 can match just at the start, so this tests for a prefix.
    EXPECT_EQ(boot.rfind("var app = {};app.private = {};app.onConfirmExit = null;app.onExit = null;app.onSystemEvent = null;"
                         "app.onCanceledApi = null;", 0), 0u);
    // Natives in native-name order, then app.jsQuery, the transport, the stubs.
    size_t pos = 0;
    for (const char* n : {"JsAddEventListener(arguments)", "JsCreateProgressID(arguments)", "JsExecEventListener(arguments)",
                          "JsRemoveEventListener(arguments)", "JsSendProcessMessage(arguments)", "app.jsQuery = ",
                          "window.cefQuery = ", "app.exit = "}) {
        // Each search begins at the previous hit, so a name that appears out of order is not found
        // and the test fails.
        size_t p2 = boot.find(n, pos);
        ASSERT_NE(p2, std::string::npos) << n;
        pos = p2;
    }
    // The error text is JSON inside a JavaScript string literal, which is why its quotes are
    // escaped.
    EXPECT_NE(boot.find(R"("{\"api\":\"app.addEventListener\",\"errTag\":\"OTHER\",\"msg\":\"'listener' must have type function.\"}")"),
              std::string::npos);
    EXPECT_NE(boot.find("var browserId = 42;"), std::string::npos);
}
