#pragma once
// The framework program the web tests run in: its manager with test query
// functions, a frame, browser windows, and bounded waits on pages.
#include "blecom/common/serious_error.h"
#include "platform/browser/page_view.h"
#include "report/framework/core/exceptions.h"
#include "report/framework/core/manager.h"
#include "report/framework/core/text_util.h"
#include "report/framework/qt/qt_engine.h"
#include "report/framework/qt/varnik_frame.h"
#include "report/framework/qt/vncef_wnd.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>

#include <condition_variable>
#include <functional>
#include <ostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

// Readable failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace webtest {

// Ends a connection whose slot uses locals of the test, before they go.
struct Scoped {
    QMetaObject::Connection c;
    ~Scoped() { QObject::disconnect(c); }
};

using namespace varnik::cef;

// Answers its argument back; remembers the threads it ran on.
struct Echo : JsQueryFunction {
    Echo() : JsQueryFunction("JsEcho", "app.echo") {}
    void DoQuery(const BrowserRef& browser, const nlohmann::json& arg, const std::shared_ptr<JsQueryCallback>& cb) override {
        {
            std::lock_guard l(m);
            args.push_back(arg);
            threads.insert(QThread::currentThread());
        }
        // Progress goes to the asking page as the event named by the query.
        if (arg.is_object() && arg.contains("onProgressID") && arg["onProgressID"].is_string())
            browser->sendEvent(EncodeTaggedList({MsgValue::String(varnik::FromUtf8(arg["onProgressID"].get<std::string>())),
                                                 MsgValue::String(u"{\"done\":50}")}));
        cb->Success(arg.dump());
    }
    std::mutex m;
    std::vector<nlohmann::json> args;
    std::set<QThread*> threads;
};

// Runs until released or cancelled.
struct Wait : JsQueryFunction {
    Wait() : JsQueryFunction("JsWait", "app.wait") { cancellable = true; }
    void DoQuery(const BrowserRef&, const nlohmann::json&, const std::shared_ptr<JsQueryCallback>& cb) override {
        std::unique_lock l(m);
        ++running;
        cv.notify_all();
        cv.wait(l, [&] { return released; });
        released = false;
        --running;
        l.unlock();
        cb->Success("\"late\"");
    }
    void OnCancel(bool byLibrary) override {
        std::lock_guard l(m);
        cancels.push_back(byLibrary);
    }
    void release() {
        std::lock_guard l(m);
        released = true;
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    bool released = false;
    std::vector<bool> cancels;
};

struct Fail : JsQueryFunction {
    Fail() : JsQueryFunction("JsFail", "app.fail") {}
    void DoQuery(const BrowserRef&, const nlohmann::json& arg, const std::shared_ptr<JsQueryCallback>&) override {
        std::string mode = arg.value("mode", "");
        if (mode == "execute") {
            varnik::cef::JsExecuteException e(3, u"failed");
            e.tag = 2;
            throw e;
        }
        if (mode == "serious") throw corvane::detail::SeriousError("report/VncefWnd.cpp", 321, "illegal value.");
        throw std::runtime_error("other");
    }
};

struct TestAppHandler : AppHandler {
    void OnBeforeCommandLineProcessing(std::vector<std::string>& switches) override { switches.push_back("disable-gpu"); }
};

struct TestManager : Manager {
    std::shared_ptr<AppHandler> CreateAppHandler() override { return std::make_shared<TestAppHandler>(); }
    void RegisterJsFunctions(JsManager& js) override {
        js.AddQueryFunction(std::make_shared<JsExit>());
        js.AddQueryFunction(echo);
        js.AddQueryFunction(wait);
        js.AddQueryFunction(fail);
    }
    std::u16string GetResourceBaseUrl() override { return u"varnik://appres/" + varnik::GetFileTitle(varnik::GetModulePath()) + u"/"; }
    std::shared_ptr<Echo> echo = std::make_shared<Echo>();
    std::shared_ptr<Wait> wait = std::make_shared<Wait>();
    std::shared_ptr<Fail> fail = std::make_shared<Fail>();
};

TestManager& manager();

// Spins the event loop until cond holds; false after the time-out.
inline bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 15000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > timeoutMs) return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The value of a script evaluated in the page.
inline QVariant js(qx::browser::PageView* view, const QString& script) {
    // The answer may come after a time-out: it must not write into this frame.
    struct State {
        bool done = false;
        QVariant result;
    };
    auto state = std::make_shared<State>();
    view->page()->runJavaScript(script, [state](const QVariant& v) {
        state->result = v;
        state->done = true;
    });
    waitUntil([&] { return state->done; });
    return state->result;
}

inline bool jsTrue(qx::browser::PageView* view, const QString& expr, int timeoutMs = 15000) {
    return waitUntil([&] { return js(view, expr).toBool(); }, timeoutMs);
}

// A frame with browser windows in it.
struct Frame : varnik::VarnikFrame {
    std::vector<int> exitAttempts;
    void OnExitRequest(int attempt) override {
        exitAttempts.push_back(attempt);
        VarnikFrame::OnExitRequest(attempt);
    }
    void closeEvent(QCloseEvent* e) override {
        VarnikFrame::closeEvent(e);
        if (Exiting()) closed = true;
    }
    bool closed = false;
};

inline std::unique_ptr<VncefWnd> openWindow(QWidget* parent, const QString& url) {
    auto w = std::make_unique<VncefWnd>(parent);
    w->resize(400, 300);
    w->show();
    if (!w->CreateBrowser(parent, url.toStdU16String())) return nullptr;
    auto loaded = std::make_shared<bool>(false);
    QObject::connect(w->View(), &QWebEngineView::loadFinished, w->View(), [loaded](bool) { *loaded = true; });
    waitUntil([&] { return *loaded; });
    // The channel is up once a query round trip came back.
    js(w->View(), "window.__ready = false; app.echo(null, function(){ window.__ready = true; });");
    jsTrue(w->View(), "window.__ready === true");
    return w;
}

inline QString startUrl() { return QString::fromStdU16String(manager().GetResourceBaseUrl()) + QStringLiteral("index.html"); }

}  // namespace webtest
