#include "fakes.h"
#include "report/framework/core/exceptions.h"
#include "report/framework/core/manager.h"
#include "report/framework/core/msg_handlers.h"
#include "report/framework/core/res_scheme.h"
#include "report/framework/core/text_util.h"

#include <gtest/gtest.h>

#include <regex>

using namespace varnik::cef;

namespace {

// The callback id in the last script sent to a page, and which hook it asks.
int lastCallbackId(FakeWindow& w, const char* hook) {
    auto scripts = w.page->scripts();
    if (scripts.empty()) return -1;
    std::string s = varnik::ToUtf8(scripts.back());
    if (s.find(hook) == std::string::npos) return -1;
    std::smatch m;
    if (!std::regex_search(s, m, std::regex("\\{id:(\\d+), args:\\[is_exit\\]\\}"))) return -1;
    return std::stoi(m[1]);
}

// The page's answer as the callback message brings it.
void answer(FakeWindow& w, int id, MsgList args) {
    BrowserMsgCallback handler(w.table);
    handler.OnMessage(w.page, {MsgValue::Dictionary({{u"id", MsgValue::Int(id)}, {u"args", MsgValue::List(std::move(args))}})});
}

struct CloseFixture : ::testing::Test {
    void SetUp() override {
        manager.SetWindowThread(&thread);
        SetManager(&manager);
        manager.SetExitAction([this] { ++exits; });
    }
    void TearDown() override { SetManager(nullptr); }
    // Two pages, known to the manager.
    void openBoth() {
        manager.AddWindow(1, &a);
        manager.AddWindow(2, &b);
    }
    // Both pages answer the last question of `hook` with true.
    void bothAgree(const char* hook) {
        answer(a, lastCallbackId(a, hook), {MsgValue::Bool(true)});
        answer(b, lastCallbackId(b, hook), {MsgValue::Bool(true)});
    }
    FakeWindow a{1}, b{2};  // outlive the manager that holds them
    Manager manager;
    FakeWindowThread thread;
    int exits = 0;
};

}  // namespace

TEST_F(CloseFixture, NoBrowserRunsTheActionAtOnce) {
    manager.ConfirmClose();
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(manager.IsClosing());
}

TEST_F(CloseFixture, TwoStagesAndTheirScripts) {
    openBoth();
    manager.ConfirmClose();
    ASSERT_TRUE(manager.IsClosing());
    EXPECT_EQ(varnik::ToUtf8(a.page->scripts().at(0)),
              "(function(){  var callback = function(is_exit){    if(typeof(is_exit) != 'boolean'){      is_exit = true;    }"
              "    app.sendProcessMessage('cefmsg.execcallback.r2b', {id:1, args:[is_exit]});  };"
              "  if(typeof(app.onConfirmExit) == 'function'){    app.onConfirmExit(callback);  } else {    callback(true);  }})();");
    // A second request while the pages are asked is ignored.
    manager.ConfirmClose();
    EXPECT_EQ(a.page->scripts().size(), 1u);

    answer(a, lastCallbackId(a, "onConfirmExit"), {MsgValue::Bool(true)});
    thread.drain();
    EXPECT_EQ(a.page->scripts().size(), 1u);  // b has not answered
    // A non-boolean answer counts as agreement.
    answer(b, lastCallbackId(b, "onConfirmExit"), {MsgValue::String(u"yes")});
    thread.drain();
    ASSERT_EQ(a.page->scripts().size(), 2u);
    EXPECT_NE(lastCallbackId(a, "app.onExit(callback)"), -1);
    EXPECT_EQ(exits, 0);

    // Stage-two answers are not evaluated: false still exits.
    answer(a, lastCallbackId(a, "onExit"), {MsgValue::Bool(false)});
    answer(b, lastCallbackId(b, "onExit"), {});
    thread.drain();
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(manager.IsClosing());
}

TEST_F(CloseFixture, OneRefusalKeepsTheProgramOpen) {
    openBoth();
    manager.ConfirmClose();
    answer(a, lastCallbackId(a, "onConfirmExit"), {MsgValue::Bool(false)});
    answer(b, lastCallbackId(b, "onConfirmExit"), {MsgValue::Bool(true)});
    thread.drain();
    EXPECT_FALSE(manager.IsClosing());
    EXPECT_EQ(exits, 0);
    // The next request starts afresh, with a new action.
    manager.SetExitAction([this] { exits += 10; });
    manager.ConfirmClose();
    EXPECT_TRUE(manager.IsClosing());
    bothAgree("onConfirmExit");
    thread.drain();
    bothAgree("onExit");
    thread.drain();
    EXPECT_EQ(exits, 10);
}

TEST_F(CloseFixture, GoneBrowserAndMalformedAnswerAgree) {
    openBoth();
    manager.ConfirmClose();
    // A malformed answer (two values) agrees; the second identical message does nothing.
    int id = lastCallbackId(a, "onConfirmExit");
    answer(a, id, {MsgValue::Bool(false), MsgValue::Bool(false)});
    EXPECT_EQ(a.table->Size(), 0u);
    answer(a, id, {MsgValue::Bool(false)});
    // b's page goes away mid-protocol.
    manager.RemoveWindow(2);
    thread.drain();
    answer(a, lastCallbackId(a, "onExit"), {MsgValue::Bool(true)});
    thread.drain();
    EXPECT_EQ(exits, 1);
}

TEST_F(CloseFixture, SilentPagesAgreeWhenEachStageTimesOut) {
    openBoth();
    manager.ConfirmClose();
    // Each stage is bounded by a few seconds of the window thread's timer.
    ASSERT_EQ(thread.timers.size(), 1u);
    EXPECT_EQ(thread.timers.front().first, Manager::kCloseStageTimeoutMs);
    EXPECT_GE(Manager::kCloseStageTimeoutMs, 2000);
    EXPECT_LE(Manager::kCloseStageTimeoutMs, 10000);
    answer(a, lastCallbackId(a, "onConfirmExit"), {MsgValue::Bool(true)});
    const int silentConfirm = lastCallbackId(b, "onConfirmExit");  // b reloads and never answers
    thread.drain();
    EXPECT_EQ(a.page->scripts().size(), 1u);
    thread.fireTimers();
    thread.drain();
    // b counted as agreeing: both pages are told of the exit.
    ASSERT_EQ(b.page->scripts().size(), 2u);
    EXPECT_NE(lastCallbackId(b, "app.onExit(callback)"), -1);
    // Its callback is gone: an answer that comes after all does nothing.
    EXPECT_EQ(b.table->Size(), 1u);
    answer(b, silentConfirm, {MsgValue::Bool(false)});
    thread.drain();
    EXPECT_EQ(exits, 0);
    // The exit stage is bounded too.
    answer(b, lastCallbackId(b, "onExit"), {MsgValue::Bool(true)});
    ASSERT_EQ(thread.timers.size(), 1u);
    thread.fireTimers();
    thread.drain();
    EXPECT_EQ(exits, 1);
    EXPECT_FALSE(manager.IsClosing());
    EXPECT_EQ(a.table->Size(), 0u);
    // The next close request is heard.
    manager.SetExitAction([this] { exits += 10; });
    manager.ConfirmClose();
    EXPECT_TRUE(manager.IsClosing());
    EXPECT_EQ(a.page->scripts().size(), 3u);
}

TEST_F(CloseFixture, AnEarlierCloseNeitherAnswersNorTimesOutALaterOne) {
    openBoth();
    // First close: b is silent, a refuses; the time-out settles it, refused.
    manager.ConfirmClose();
    answer(a, lastCallbackId(a, "onConfirmExit"), {MsgValue::Bool(false)});
    const int late = lastCallbackId(b, "onConfirmExit");
    thread.fireTimers();
    thread.drain();
    EXPECT_FALSE(manager.IsClosing());
    EXPECT_EQ(exits, 0);

    // Second close, answered at once in both stages; its own time-outs wait.
    manager.SetExitAction([this] { exits += 10; });
    manager.ConfirmClose();
    ASSERT_TRUE(manager.IsClosing());
    answer(b, late, {MsgValue::Bool(false)});  // the first close's answer, late
    thread.drain();
    EXPECT_TRUE(manager.IsClosing());
    EXPECT_EQ(b.page->scripts().size(), 2u);  // not decided by it
    bothAgree("onConfirmExit");
    thread.drain();
    ASSERT_EQ(b.page->scripts().size(), 3u);

    // A third close, while the second's timers are still to fire: they end
    // nothing of it.
    bothAgree("onExit");
    thread.drain();
    EXPECT_EQ(exits, 10);
    manager.SetExitAction([this] { exits += 100; });
    manager.ConfirmClose();
    ASSERT_EQ(thread.timers.size(), 3u);
    thread.fireTimers(2);
    thread.drain();
    EXPECT_TRUE(manager.IsClosing());
    EXPECT_EQ(a.page->scripts().size(), 4u);  // still at the third close's question
    EXPECT_EQ(exits, 10);
}

TEST(CallbackTable, IdsAndMessages) {
    auto table = std::make_shared<CallbackTable>();
    int runs = 0;
    MsgList seen;
    EXPECT_EQ(table->AddCallback([&](const MsgList& l) { ++runs; seen = l; }), 1);
    EXPECT_EQ(table->AddCallback([](const MsgList&) {}), 2);
    EXPECT_TRUE(table->Run(1, {}));
    EXPECT_EQ(table->AddCallback([](const MsgList&) {}), 3);

    EXPECT_EQ(table->AddCallback([&](const MsgList& l) { ++runs; seen = l; }), 4);
    BrowserMsgCallback handler(table);
    auto page = std::make_shared<qx::browser::FakePageHost>(1);
    auto msg = [](MsgValue id, MsgList args) {
        return MsgList{MsgValue::Dictionary({{u"id", std::move(id)}, {u"args", MsgValue::List(std::move(args))}})};
    };
    EXPECT_THROW(handler.OnMessage(page, msg(MsgValue::Double(4.5), {})), varnik::cef::JsArgumentException);
    EXPECT_THROW(handler.OnMessage(page, {}), varnik::cef::JsArgumentException);
    EXPECT_THROW(handler.OnMessage(page, {MsgValue::Dictionary({{u"id", MsgValue::Int(4)}})}), varnik::cef::JsArgumentException);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(handler.OnMessage(page, msg(MsgValue::Int(4), {})));
    EXPECT_EQ(runs, 2);
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(handler.OnMessage(page, msg(MsgValue::Int(4), {})));
    EXPECT_EQ(runs, 2);
}

TEST(EventRelay, EveryBrowserIncludingTheSender) {
    Manager manager;
    SetManager(&manager);
    FakeWindow a(1), b(2);
    manager.AddWindow(1, &a);
    manager.AddWindow(2, &b);
    BrowserMsgEvent relay;
    EXPECT_TRUE(relay.OnMessage(a.page, {MsgValue::String(u"e"), MsgValue(), MsgValue::Int(1)}));
    for (auto* w : {&a, &b}) ASSERT_EQ(w->page->events(), std::vector<std::string>{R"([["s","e"],["n"],["i",1]])"});
    SetManager(nullptr);
}

namespace {

struct FakeEngine : varnik::cef::Engine {
    bool Start(const EngineSettings& s, AppHandler& h) override {
        settings = s;
        struct R : SchemeRegistrar {
            void AddCustomScheme(const std::string& n, const SchemeOptions& o) override { names.push_back(n + (o.standard ? ":standard" : "")); }
            std::vector<std::string> names;
        } r;
        h.OnRegisterCustomSchemes(r);
        schemes = r.names;
        ++starts;
        return ok;
    }
    bool RegisterSchemeHandlerFactory(const std::u16string& scheme, const std::u16string& host,
                                      std::shared_ptr<ResSchemeHandlerFactory>) override {
        registered = scheme + u"://" + host;
        return true;
    }
    bool ok = true;
    int starts = 0;
    EngineSettings settings;
    std::vector<std::string> schemes;
    std::u16string registered;
};

struct ProgramManager : Manager {
    void OnBeforeInitialize(EngineSettings& s) override {
        s.locale = u"ja";
        s.noSandbox = false;
    }
    void RegisterJsFunctions(JsManager& js) override { js.AddQueryFunction(std::make_shared<JsExit>()); }
    std::u16string GetResourceBaseUrl() override { return u"varnik://appres/prog/"; }
};

}  // namespace

TEST(ManagerInitialize, SettingsSchemesAndOnce) {
    ProgramManager m;
    FakeEngine failing;
    failing.ok = false;
    EXPECT_FALSE(m.Initialize(failing));
    FakeEngine engine;
    ASSERT_TRUE(m.Initialize(engine));
    EXPECT_EQ(engine.settings.locale, u"ja");
    EXPECT_TRUE(engine.settings.noSandbox);  // the framework's own settings win
    EXPECT_TRUE(engine.settings.multiThreadedMessageLoop);
    EXPECT_TRUE(engine.settings.commandLineArgsDisabled);
    EXPECT_EQ(engine.schemes, std::vector<std::string>{"app:standard"});
    EXPECT_EQ(engine.registered, u"varnik://appres");
    EXPECT_EQ(m.GetSchemeHandlerFactory()->DefaultPackage(), u"prog");
    EXPECT_NE(m.GetJsManager().FindQueryFunction("jsquery:JsExit"), nullptr);
    EXPECT_FALSE(m.Initialize(engine));
    EXPECT_EQ(engine.starts, 1);
}
