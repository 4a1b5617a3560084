/*
 * Runs real pages in browser windows and checks the bridge between their scripts and native code,
 * the closing protocol, the serving of packaged resources and the barring of network access. Most
 * tests open a window on the start page, run script with js, and poll with jsTrue or waitUntil,
 * since answers arrive through the event loop. The manager and its echo, wait and fail functions
 * are shared by all the tests, so state left in them is cleared or restored. An extra echo query
 * often serves as a barrier: once it is answered, earlier messages have been handled.
 */
#include "platform/ui/scripted_host.h"
#include "report/framework/core/res_scheme.h"
#include "web_support.h"

#include <QFile>
#include <QTcpServer>
#include <QWebEngineProfile>
#include <gtest/gtest.h>

#include <filesystem>

#include <signal.h>
#include <fstream>

using namespace webtest;
using varnik::cef::MsgList;
using varnik::cef::MsgType;
using varnik::cef::MsgValue;

namespace {

// One native answer to a query, as the view's queryAnswered signal reports it, whether or not the
// page still listens.
struct Answer {
    qint64 id;
    bool ok;
    int code;
    QString text;
};

// Collects the view's answers from this call on. The vector is freed when the view is destroyed,
// so the pointer must not be used after the window is gone.
std::vector<Answer>* record(qx::browser::PageView* v) {
    auto* answers = new std::vector<Answer>;
    QObject::connect(v, &qx::browser::PageView::queryAnswered, v, [answers](qint64 id, bool ok, int code, const QString& t) {
        answers->push_back({id, ok, code, t});
    });
    QObject::connect(v, &QObject::destroyed, [answers] { delete answers; });
    return answers;
}

QString str(const QVariant& v) { return v.toString(); }

}  // namespace

TEST(WebBridge, RoundTripAndExitArgument) {
    Frame frame;
    auto w = openWindow(&frame, startUrl());
    ASSERT_TRUE(w);
    auto* v = w->View();
    EXPECT_TRUE(js(v, "window.loadedHasApp").toBool()) << "app must exist before page scripts";
    // A look at the page as it is laid out, kept under build/e2e.
    std::filesystem::create_directories(QX_E2E_DIR);
    auto pdf = std::make_shared<QByteArray>();
    // An empty result is replaced by the text "empty", so a failed print ends the wait and then
    // fails the %PDF check instead of running into the time-out. The shared pointer keeps the
    // buffer alive should the callback come late.
    v->page()->printToPdf([pdf](const QByteArray& bytes) { *pdf = bytes.isEmpty() ? QByteArray("empty") : bytes; });
    ASSERT_TRUE(waitUntil([&] { return !pdf->isEmpty(); }));
    EXPECT_TRUE(pdf->startsWith("%PDF"));
    QFile out(QStringLiteral(QX_E2E_DIR "/varnik_start_page.pdf"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(*pdf);
    // Echo sends back its argument as JSON, so nesting, a number beside a string, and non-ASCII
    // text all have to survive both directions.
    js(v, "app.echo({a: [1, 'x'], b: '温度'}, function(r){ window.rt = JSON.stringify(r); });");
    ASSERT_TRUE(jsTrue(v, "window.rt !== undefined"));
    EXPECT_EQ(str(js(v, "window.rt")), QStringLiteral("{\"a\":[1,\"x\"],\"b\":\"温度\"}"));
    {
        // Echo adds to this set from the threads it runs on, so it is read under the same lock.
        // Queries must run off the application's thread, or a slow one would freeze the windows.
        std::lock_guard l(manager().echo->m);
        EXPECT_FALSE(manager().echo->threads.count(QThread::currentThread()));
        EXPECT_FALSE(manager().echo->threads.count(qApp->thread()));
        for (QThread* t : manager().echo->threads) EXPECT_NE(t, qApp->thread());
    }
    // Recording begins after the echo was answered, so the first entry belongs to the exit call
    // below.
    auto* answers = record(v);
    // The number 1 isn't a boolean, so the argument is refused with code 0 and the frame doesn't
    // start to exit.
    js(v, "app.exit(1);");
    ASSERT_TRUE(waitUntil([&] { return !answers->empty(); }));
    EXPECT_FALSE(answers->back().ok);
    EXPECT_EQ(answers->back().code, 0);
    EXPECT_TRUE(answers->back().text.contains(QStringLiteral("'arg' must have type boolean.")));
    EXPECT_FALSE(frame.Exiting());
}

TEST(WebBridge, QueryCases) {
    Frame frame;
    auto w = openWindow(&frame, startUrl());
    ASSERT_TRUE(w);
    auto* v = w->View();
    // What app.jsQuery hands to cefQuery, seen by wrapping it.
    js(v, "window.reqs = []; var orig = window.cefQuery; window.cefQuery = function(q){ window.reqs.push(q.request); return orig(q); };"
          "window.nulls = 0; var s = function(r){ if (r === null) window.nulls++; };"
          "app.echo(null, s); app.echo(false, s); app.echo(0, s); app.echo('', s); app.echo(undefined, s); app.echo();"
          "app.echo(null, function(){ window.flushed = true; });");
    // Five of the first six calls pass s and must each receive null; the sixth has no callback at
    // all. The last call marks the end of the batch.
    ASSERT_TRUE(jsTrue(v, "window.nulls == 5 && window.flushed === true"));
    // Drops the barrier's own request, which leaves the six under test.
    js(v, "window.reqs.pop();");
    // Falsy arguments and a missing one all produce the same request with nothing after the space,
    // which is why Echo answers null to each.
    EXPECT_EQ(str(js(v, "JSON.stringify(window.reqs)")), QStringLiteral("[\"jsquery:JsEcho \",\"jsquery:JsEcho \",\"jsquery:JsEcho \","
                                                                        "\"jsquery:JsEcho \",\"jsquery:JsEcho \",\"jsquery:JsEcho \"]"));
    // With a progress listener and a null argument the call throws a TypeError before anything is
    // sent, so the count of requests stays at six.
    EXPECT_EQ(str(js(v, "var t; try { app.echo(null, s, s, s); t = 'none'; } catch (e) { t = e instanceof TypeError ? 'type' : 'other'; }"
                        " t + window.reqs.length")),
              QStringLiteral("type6"));

    // Progress reaches onProgress before the answer; the listener goes with the answer.
    js(v, "window.prog = []; app.echo({}, function(r){ window.prog.push('done:' + r.onProgressID); }, null,"
          " function(p){ window.prog.push('progress:' + p.done); });");
    ASSERT_TRUE(jsTrue(v, "window.prog.length == 2"));
    // Echo returns its argument, so the answer reveals the onProgressID that the bridge added to
    // the empty object. Its form is "progress-", the browser's id, and a further part that isn't
    // compared here.
    EXPECT_TRUE(str(js(v, "window.prog.join(' ')")).startsWith(QStringLiteral("progress:50 done:progress-%1-").arg(w->BrowserId())));

    // Failures as the page receives them.
    js(v, "window.f = {}; function keep(k){ return function(e){ window.f[k] = JSON.stringify(e); }; }"
          "app.fail({mode: 'execute'}, null, keep('execute'));"
          "app.fail({mode: 'serious'}, null, keep('serious'));"
          "app.fail({mode: 'other'}, null, keep('other'));"
          "app.jsQuery('JsNone', 1, null, keep('refused'));");
    ASSERT_TRUE(jsTrue(v, "Object.keys(window.f).length == 4"));
    EXPECT_EQ(str(js(v, "window.f.execute")),
              QStringLiteral("{\"api\":\"app.fail\",\"class\":\"error\",\"message\":\"failed\",\"type\":\"API_EXECUTE\"}"));
    // The source path is cut to its last part, so "report/VncefWnd.cpp" arrives as "VncefWnd.cpp".
    // The api field holds the function's name JsFail here, while the execute error above names
    // app.fail.
    EXPECT_EQ(str(js(v, "window.f.serious")),
              QStringLiteral("{\"code1\":999,\"file\":\"VncefWnd.cpp\",\"line\":321,\"msg\":\"illegal value.\",\"api\":\"JsFail\"}"));
    // Other exceptions tell the page nothing: its failure callback is called with null, and the
    // text "other" stays in native code.
    EXPECT_EQ(str(js(v, "window.f.other")), QStringLiteral("null"));
    // A name that no function is registered for is refused with the same message as a cancelled
    // query.
    EXPECT_EQ(str(js(v, "window.f.refused")),
              QStringLiteral("{\"api\":\"JsNone\",\"class\":\"error\",\"message\":\"The query has been canceled\"}"));

    // The stub's cancel function: the page hears "cancel" at once, the function OnCancel(true).
    auto& wait = *manager().wait;
    {
        // The function object is shared with other tests, so cancels recorded earlier are dropped.
        // Each access takes the lock because its methods may run on other threads.
        std::lock_guard l(wait.m);
        wait.cancels.clear();
    }
    // The timer calls stop in a later turn of the page, after app.wait has returned the cancel
    // function.
    js(v, "window.c = null; var stop = app.wait({}, null, function(e){ window.c = JSON.stringify(e); });"
          " setTimeout(function(){ stop(); }, 0);");
    ASSERT_TRUE(jsTrue(v, "window.c !== null"));
    EXPECT_TRUE(str(js(v, "window.c")).startsWith(QStringLiteral("{\"class\":\"cancel\",\"id\":")));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard l(wait.m);
        return wait.cancels.size() == 1;
    }));
    EXPECT_TRUE(wait.cancels[0]);
    // Cancelling doesn't end DoQuery, which waits for released alone. It is let go here and waited
    // for, so that no running call is carried into the next test.
    wait.release();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard l(wait.m);
        return wait.running == 0;
    }));
}

TEST(WebBridge, CancelRequestsAndNavigation) {
    Frame frame;
    auto w = openWindow(&frame, startUrl());
    ASSERT_TRUE(w);
    auto* v = w->View();
    auto& wait = *manager().wait;
    {
        std::lock_guard l(wait.m);
        wait.cancels.clear();
    }
    // A fresh document numbers its queries from 1: the twelfth is the wait.
    bool loaded = false;
    // Connected after openWindow, so the flag reports loads of the documents requested below and
    // not the start page's.
    Scoped scoped0{QObject::connect(v, &QWebEngineView::loadFinished, v, [&](bool) { loaded = true; })};
    v->load(QUrl(QStringLiteral("varnik://appres/varnik_web_test/other.html")));
    ASSERT_TRUE(waitUntil([&] { return loaded; }));
    // The eleven echo calls take the ids 1 to 11, and jsQuery returns the id of its own query, 12.
    EXPECT_EQ(js(v, "for (var i = 0; i < 11; ++i) app.echo(i, function(){}); app.jsQuery('JsWait', {}, function(r){ window.late = r; })").toInt(), 12);
    // The cancel requests must meet a query that is already running, so its start is awaited
    // first.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard l(wait.m);
        return wait.running == 1;
    }));
    // The id may be a number or a string of digits; 12.5 isn't whole and is refused. The same
    // callback serves success and failure, so three entries arrive in any case.
    js(v, "window.cr = []; var k = function(r){ window.cr.push(JSON.stringify(r)); };"
          "app.jsQuery('cancel', 12, k, k); app.jsQuery('cancel', '12', k, k); app.jsQuery('cancel', 12.5, k, k);");
    ASSERT_TRUE(jsTrue(v, "window.cr.length == 3"));
    EXPECT_EQ(str(js(v, "window.cr[0] + window.cr[1]")), QStringLiteral("nullnull"));
    EXPECT_TRUE(str(js(v, "window.cr[2]")).contains(QStringLiteral("The query has been canceled")));
    {
        // Both accepted requests reach OnCancel, the second although the query was cancelled
        // already. The false sets them apart from the stub's cancel function, which gives true.
        std::lock_guard l(wait.m);
        EXPECT_EQ(wait.cancels, (std::vector<bool>{false, false}));
    }

    // The page navigates before the answer: the answer reaches nobody.
    auto* answers = record(v);
    // Reset before the second navigation, since the connected slot set it during the first.
    loaded = false;
    v->load(QUrl(startUrl()));
    ASSERT_TRUE(waitUntil([&] { return loaded; }));
    // Released after the new document has loaded, so the answer "late" belongs to a page that no
    // longer exists.
    wait.release();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard l(wait.m);
        return wait.running == 0;
    }));
    // The round trip gives the late answer time to show up before its absence is checked, both in
    // the view's signal and in the new document.
    js(v, "window.after = false; app.echo(1, function(){ window.after = true; });");
    ASSERT_TRUE(jsTrue(v, "window.after"));
    for (const auto& a : *answers) EXPECT_NE(a.text, QStringLiteral("\"late\""));
    EXPECT_EQ(js(v, "typeof window.late").toString(), QStringLiteral("undefined"));
}

TEST(WebBridge, TwoViewsEventsCallbacksAndValues) {
    Frame frame;
    auto a = openWindow(&frame, startUrl());
    auto b = openWindow(&frame, startUrl());
    ASSERT_TRUE(a && b);
    QStringList warnings;
    // Only messages of level 1 are collected, which here are the console's warnings.
    Scoped scoped1{QObject::connect(a->View(), &qx::browser::PageView::consoleMessage, a->View(), [&](int level, const QString& m) {
        if (level == 1) warnings << m;
    })};
    for (auto* w : {a.get(), b.get()})
        js(w->View(), "window.got = null; app.addEventListener('e', function(x, y){ window.got = JSON.stringify([x, y]); });");
    // The second registration for the same name in window a replaces the first and warns about it.
    js(a->View(), "app.addEventListener('e', function(x, y){ window.got = JSON.stringify([x, y]); });");
    ASSERT_TRUE(waitUntil([&] { return !warnings.isEmpty(); }));
    EXPECT_EQ(warnings.front(), QStringLiteral("Overwrite 'e' eventlistener."));
    // Raised in window b, the event must reach the listeners of both windows. The undefined
    // argument arrives as null, hence [null,1].
    js(b->View(), "app.execEventListener('e', undefined, 1);");
    for (auto* w : {a.get(), b.get()}) {
        ASSERT_TRUE(jsTrue(w->View(), "window.got !== null"));
        EXPECT_EQ(str(js(w->View(), "window.got")), QStringLiteral("[null,1]"));
    }
    // The thrown error's message is itself JSON text, so the page can parse it for the api and the
    // reason.
    EXPECT_EQ(str(js(a->View(), "var m; try { app.addEventListener('x', 5); } catch (e) { m = e.message; } m")),
              QStringLiteral("{\"api\":\"app.addEventListener\",\"errTag\":\"OTHER\",\"msg\":\"'listener' must have type function.\"}"));
    // Argument errors, as the page catches them.
    EXPECT_EQ(str(js(a->View(), "var out = []; [function(){ app.addEventListener(); }, function(){ app.removeEventListener(3); },"
                                " function(){ app.sendProcessMessage(''); }, function(){ app.sendProcessMessage(); },"
                                " function(){ app.jsQuery(5); }, function(){ app.jsQuery('x', null, 5); },"
                                " function(){ app.jsQuery('x', null, null, {}); }, function(){ app.jsQuery('x', null, null, null, 'p'); }]"
                                ".forEach(function(f){ try { f(); out.push('none'); } catch (e) { out.push(e.message); } }); out.join('\\n')")),
              QStringLiteral("{\"api\":\"app.addEventListener\",\"errTag\":\"OTHER\",\"msg\":\"'name' is not found.\"}\n"
                             "{\"api\":\"app.removeEventListener\",\"errTag\":\"OTHER\",\"msg\":\"'name' must have type string.\"}\n"
                             "{\"api\":\"app.sendProcessMessage\",\"class\":\"error\",\"type\":\"OTHER\"}\n"
                             "{\"api\":\"app.sendProcessMessage\",\"errTag\":\"OTHER\",\"msg\":\"'msg_name' is not found.\"}\n"
                             "'name' must have type string.\n'onSuccess' must have type function.\n"
                             "'onFailure' must have type function.\n'onProgress' must have type function."));
    // Raising an event that nobody listens to still counts as success.
    EXPECT_EQ(js(a->View(), "app.execEventListener('nobody', 1)").toBool(), true);
    // Window a has made no progress id before, so the counter at the end is 1.
    EXPECT_EQ(str(js(a->View(), "app.private.createProgressID()")),
              QStringLiteral("progress-%1-1").arg(a->BrowserId()));

    // Callback 5 of window a runs once; an id of 5.5 is refused.
    int runs = 0;
    MsgList got;
    // Identifiers start at 1, so four fillers take 1 to 4 and the callback under test gets 5.
    for (int i = 1; i <= 4; ++i) a->AddCallback([](const MsgList&) {});
    ASSERT_EQ(a->AddCallback([&](const MsgList& l) { ++runs; got = l; }), 5);
    js(a->View(), "app.sendProcessMessage('cefmsg.execcallback.r2b', {id: 5.5, args: [false]});"
                  "app.sendProcessMessage('cefmsg.execcallback.r2b', {id: 5, args: [true]});"
                  "app.sendProcessMessage('cefmsg.execcallback.r2b', {id: 5, args: [true]});"
                  "app.echo(0, function(){ window.flushed = true; });");
    // The echo was sent after the three messages, so its answer means that they have been dealt
    // with.
    ASSERT_TRUE(jsTrue(a->View(), "window.flushed === true"));
    // The id 5.5 isn't rounded to 5, and the third message finds the callback already used up, so
    // one run remains, with the argument true.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(got, (MsgList{MsgValue::Bool(true)}));

    // Values as native code receives them.
    struct Values : BrowserMsgRouter::MsgHandler {
        std::string GetMessageName() const override { return "test.values"; }
        bool OnMessage(const BrowserRef&, const MsgList& l) override {
            // The list is copied, because the reference belongs to the caller of OnMessage.
            lists.push_back(l);
            return true;
        }
        std::vector<MsgList> lists;
    };
    auto values = std::make_shared<Values>();
    // Registered before the script runs, so the message finds its handler. The test keeps its own
    // pointer to read the lists afterwards.
    a->Router()->AddMsgHandler(values);
    // Sends six arguments: an array of mixed values, an object with values JSON can't carry, a
    // number beyond 32 bits, the same number inside an object, an object that contains itself, and
    // 100 arrays nested in one another.
    js(a->View(), "var o = {}; o.self = o; var deep = []; var d = deep; for (var i = 0; i < 100; ++i) { var n = []; d.push(n); d = n; }"
                  "app.sendProcessMessage('test.values', [1, 'a', true, 2.5, {}, undefined, null, [2]],"
                  " {a: 1, b: undefined, c: null, d: function(){}, e: new Date(0)}, 3000000000, {u: 3000000000}, o, deep);");
    ASSERT_TRUE(waitUntil([&] { return !values->lists.empty(); }));
    const MsgList& l = values->lists[0];
    ASSERT_EQ(l.size(), 6u);
    // Inside an array undefined becomes null instead of disappearing, so the elements after it
    // keep their positions.
    EXPECT_EQ(l[0], MsgValue::List({MsgValue::Int(1), MsgValue::String(u"a"), MsgValue::Bool(true), MsgValue::Double(2.5),
                                    MsgValue::Dictionary({}), MsgValue(), MsgValue(), MsgValue::List({MsgValue::Int(2)})}));
    // In an object the key b with undefined is left out, while the function and the date keep
    // their keys with null.
    EXPECT_EQ(l[1], MsgValue::Dictionary({{u"a", MsgValue::Int(1)}, {u"c", MsgValue()}, {u"d", MsgValue()}, {u"e", MsgValue()}}));
    // As an argument of its own, a number too large for 32 bits is passed as a double and keeps
    // its value.
    EXPECT_EQ(l[2], MsgValue::Double(3000000000.0));
    // Inside an object the same number is reduced to 32 bits: 3000000000 - 4294967296 =
    // -1294967296. A caller that needs large numbers must not put them in an object.
    EXPECT_EQ(l[3], MsgValue::Dictionary({{u"u", MsgValue::Int(int32_t(-1294967296))}}));
    // The reference back to the object is cut to null, so the conversion ends.
    EXPECT_EQ(l[4], MsgValue::Dictionary({{u"self", MsgValue()}}));
    int depth = 0;
    // Counts the lists by going into each first element until one is empty or no list. Of the 100
    // levels sent, more than 50 but fewer than 64 must arrive.
    for (MsgValue d = l[5]; d.type() == MsgType::List && !d.GetList().empty(); d = MsgValue(d.GetList()[0])) ++depth;
    EXPECT_LT(depth, 64);
    EXPECT_GT(depth, 50);
}

TEST(WebBridge, CloseProtocolInRealPages) {
    Frame frame;
    frame.show();
    auto a = openWindow(&frame, startUrl());
    auto b = openWindow(&frame, startUrl());
    ASSERT_TRUE(a && b);
    // One page says no: the program stays open and the next close starts afresh.
    js(a->View(), "app.onConfirmExit = function(cb){ window.asked = (window.asked || 0) + 1; cb(false); };");
    // Closing the frame first asks the pages; a refusal ends the attempt, so the manager stops
    // closing and the frame doesn't exit.
    frame.close();
    ASSERT_TRUE(jsTrue(a->View(), "window.asked == 1"));
    ASSERT_TRUE(waitUntil([&] { return !manager().IsClosing(); }));
    EXPECT_FALSE(frame.Exiting());

    // Now a agrees but sends a malformed answer, b never answers and is destroyed.
    js(a->View(), "app.onConfirmExit = function(cb){ window.asked++; var send = app.sendProcessMessage;"
                  " app.sendProcessMessage = function(n, m){ m.args = [1, 2]; return send(n, m); }; cb(true); };");
    // Window b keeps its callback and thereby holds the close open.
    js(b->View(), "app.onConfirmExit = function(cb){ window.pending = cb; };");
    frame.close();
    ASSERT_TRUE(jsTrue(b->View(), "typeof window.pending == 'function'"));
    // The count going from 1 to 2 shows that the second close asks again after the refusal. Both
    // pages must have been asked before b goes, so that its end falls in the middle of the
    // protocol.
    ASSERT_TRUE(jsTrue(a->View(), "window.asked == 2"));
    // A window destroyed while its answer is due must not block the close; with b gone and a's odd
    // answer taken as consent, the frame closes.
    b.reset();
    ASSERT_TRUE(waitUntil([&] { return frame.closed; }));
    // The first exit request carries attempt number 0.
    EXPECT_EQ(frame.exitAttempts.front(), 0);
    a.reset();
}

TEST(WebBridge, ExitWithoutForceAsksThePagesAndWithForceDoesNot) {
    Frame frame;
    frame.show();
    auto a = openWindow(&frame, startUrl());
    ASSERT_TRUE(a);
    auto* v = a->View();
    js(v, "window.asked = 0; app.onConfirmExit = function(cb){ window.asked++; cb(false); };");
    // Without force the exit takes the same path as closing the frame, so the page's refusal stops
    // it before any exit request reaches the frame.
    js(v, "app.exit(false);");
    ASSERT_TRUE(jsTrue(v, "window.asked == 1"));
    ASSERT_TRUE(waitUntil([&] { return !manager().IsClosing(); }));
    EXPECT_TRUE(frame.exitAttempts.empty());
    EXPECT_FALSE(frame.Exiting());
    // Forced: the program closes and no page is asked.
    js(v, "app.exit(true);");
    ASSERT_TRUE(waitUntil([&] { return frame.closed; }));
    // The window object still owns its view after the frame has closed, so the count can be read;
    // it has stayed at 1 because the forced exit skipped the question.
    EXPECT_EQ(js(v, "window.asked").toInt(), 1);
}

TEST(WebBridge, APageThatReloadsDuringTheCloseLetsItEnd) {
    struct Restore {
        // The manager outlives the test, so the default time-out is put back on every way out, a
        // failed ASSERT included.
        ~Restore() { manager().SetCloseStageTimeout(Manager::kCloseStageTimeoutMs); }
    } restore;
    // Shortened so that a page which gives no answer holds up the close for a fraction of a
    // second.
    manager().SetCloseStageTimeout(300);
    Frame frame;
    frame.show();
    auto a = openWindow(&frame, startUrl());
    auto b = openWindow(&frame, startUrl());
    ASSERT_TRUE(a && b);
    int loads = 0;
    // Connected after both windows have loaded, so the only load counted for window a is its
    // reload.
    Scoped scoped{QObject::connect(a->View(), &QWebEngineView::loadFinished, a->View(), [&](bool) { ++loads; })};
    // Asked to confirm, the page reloads instead of answering.
    js(a->View(), "app.onConfirmExit = function(cb){ location.reload(); };");
    frame.close();
    // The reload discards the document that was asked, along with its callback, so no answer can
    // come from it. The close has to finish all the same.
    ASSERT_TRUE(waitUntil([&] { return loads == 1; }));
    ASSERT_TRUE(waitUntil([&] { return frame.closed; }));
    EXPECT_EQ(frame.exitAttempts.front(), 0);
}

TEST(WebBridge, PageWhoseRenderProcessEndsAgreesToClose) {
    Frame frame;
    frame.show();
    auto a = openWindow(&frame, startUrl());
    ASSERT_TRUE(a);
    js(a->View(), "app.onConfirmExit = function(cb){ window.pending = cb; };");
    frame.close();
    // The page has been asked and keeps its callback, so the process ends while an answer is still
    // due.
    ASSERT_TRUE(jsTrue(a->View(), "typeof window.pending == 'function'"));
    bool gone = false;
    Scoped scoped{QObject::connect(a->View()->page(), &QWebEnginePage::renderProcessTerminated, a->View(),
                                   [&](QWebEnginePage::RenderProcessTerminationStatus, int) { gone = true; })};
    // The page's render process ends (by its own pid).
    qint64 pid = a->View()->page()->renderProcessPid();
    // kill with pid 0 would signal the test's own process group, so the pid must be positive
    // before it is used.
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return gone; }));
    // A page that can no longer answer counts as agreeing; otherwise the frame would stay open for
    // good.
    ASSERT_TRUE(waitUntil([&] { return frame.closed; }));
}

namespace {

struct Resources : ::testing::Test {
    // The factory belongs to the shared manager, so a base address set by one test is put back for
    // the next.
    void TearDown() override { manager().GetSchemeHandlerFactory()->SetBaseUrl(manager().GetResourceBaseUrl()); }
    // What a frame of the page shows for the URL: its type and its text.
    QString shown(qx::browser::PageView* v, const QString& url) {
        // Loads the address in a temporary frame and notes "type|text" once it has loaded, or
        // "blocked|" if the page may not read the frame's document. Writing the address as JSON
        // quotes and escapes it for the script. The variable is cleared first, so a result of an
        // earlier call can't be taken for this one.
        js(v, "window.fr = null; var f = document.createElement('iframe'); f.onload = function(){"
              " var d = f.contentDocument; window.fr = d ? d.contentType + '|' + (d.body ? d.body.innerText : '') : 'blocked|';"
              " f.remove(); }; f.src = " + QString::fromStdString(nlohmann::json(url.toStdString()).dump()) +
              "; document.body.appendChild(f);");
        jsTrue(v, "window.fr !== null");
        return js(v, "window.fr").toString();
    }
    // Asks the factory directly, without a page, so the type isn't altered by the engine.
    std::string mime(const QString& url) {
        return manager().GetSchemeHandlerFactory()->Create(url.toStdString()).mimeType;
    }
};

}  // namespace

TEST_F(Resources, FromTheZipAndTheFolder) {
    Frame frame;
    // Both packages go through the same checks, so the two ways of storing resources must behave
    // alike, apart from the type of data.qqq at the end.
    for (const char* pkg : {"varnik_web_test", "webdir"}) {
        SCOPED_TRACE(pkg);
        QString base = QStringLiteral("varnik://appres/%1/").arg(QString::fromLatin1(pkg));
        // The base must name the package before the window opens, as addresses without a package
        // are resolved against it.
        manager().GetSchemeHandlerFactory()->SetBaseUrl(base.toStdU16String());
        auto w = openWindow(&frame, base + "index.html");
        ASSERT_TRUE(w);
        auto* v = w->View();
        EXPECT_TRUE(js(v, "window.loadedHasApp").toBool());
        EXPECT_EQ(js(v, "document.getElementById('where').textContent").toString(), QStringLiteral("zip-or-folder index"));
        const QString index = QStringLiteral("text/html|zip-or-folder index");
        // This address names no package, yet it must show the index of the current base.
        EXPECT_EQ(shown(v, "varnik://appres/index.html"), index);
        EXPECT_EQ(shown(v, base + "index.html#frag"), index);
        EXPECT_EQ(shown(v, base + "index.html?q=1"), index);
        EXPECT_EQ(shown(v, base + "index.html?q=1#f"), index);
        EXPECT_EQ(shown(v, base), index);
        // The encoded %23 is part of the name and leads to the page a#b.html, unlike the plain #
        // above, which starts a fragment.
        EXPECT_EQ(shown(v, base + "a%23b.html"), QStringLiteral("text/html|hash page"));
        // An address ending in a slash is answered with the index of that folder, as for the base
        // itself.
        EXPECT_EQ(shown(v, base + "sub/"), QStringLiteral("text/html|sub index"));
        EXPECT_EQ(shown(v, base + "missing.html"), QStringLiteral("text/html|resource not found.\n%1missing.html").arg(base));
        // Climbing out of the package must fail in each spelling: plain dots, encoded dots,
        // encoded slash and backslash, from a subfolder, and after an encoded leading slash.
        for (QString path : {"../secret.txt", "%2e%2e/secret.txt", "..%2Fsecret.txt", "..%5Csecret.txt", "sub/..%2F..%2Fsecret.txt",
                             "%2F%2E%2E%2Fsecret.txt"}) {
            EXPECT_FALSE(shown(v, base + path).contains(QStringLiteral("top secret"))) << path.toStdString();
        }
        // The same text is then asked for by its absolute path, once with a plain and once with an
        // encoded slash before it.
        QString abs = QString::fromStdU16String(varnik::GetModuleFolder()) + "/secret.txt";
        EXPECT_FALSE(shown(v, base + "/" + abs).contains(QStringLiteral("top secret")));
        EXPECT_FALSE(shown(v, base + "%2F" + abs).contains(QStringLiteral("top secret")));
        EXPECT_FALSE(shown(v, QStringLiteral("varnik://appres/secret.txt")).contains(QStringLiteral("top secret")));

        // Types: the engine's table first, then the framework's fonts (lower case only).
        std::string woff2 = mime(base + "font.woff2");
        EXPECT_FALSE(woff2.empty());
        EXPECT_NE(mime(base + "FONT.WOFF2"), "application/x-font-woff2");
        EXPECT_EQ(mime(base + "data.qqq"), std::string(pkg) == "webdir" ? "text/html" : "");
    }
    // Of two packages whose names differ only in case, the later one is served.
    manager().GetSchemeHandlerFactory()->SetBaseUrl(u"varnik://appres/casepkg/");
    // startUrl() is built from the manager's own base and not from the one just set, so the window
    // opens on the usual test page and loads the casepkg text in a frame.
    auto w = openWindow(&frame, startUrl());
    ASSERT_TRUE(w);
    EXPECT_EQ(shown(w->View(), "varnik://appres/casepkg/which.txt"), QStringLiteral("text/plain|lower"));
}

TEST_F(Resources, AMissingFileIsNotAnsweredAsFound) {
    Frame frame;
    auto w = openWindow(&frame, startUrl());
    ASSERT_TRUE(w);
    auto* v = w->View();
    // A page's own loads of a missing file fail; the same of a present one works.
    js(v, "window.xhr = {}; ['missing.html', 'other.html'].forEach(function(name){"
          " var x = new XMLHttpRequest(); x.open('GET', name);"
          " x.onload = function(){ window.xhr[name] = 'load ' + x.status; };"
          " x.onerror = function(){ window.xhr[name] = 'error ' + x.status; }; x.send(); });"
          "window.script = null; var s = document.createElement('script');"
          " s.onload = function(){ window.script = 'load'; }; s.onerror = function(){ window.script = 'error'; };"
          " s.src = 'missing.js'; document.body.appendChild(s);");
    // Each request leaves a mark whether it succeeds or fails, so the wait ends in either case.
    ASSERT_TRUE(jsTrue(v, "Object.keys(window.xhr).length == 2 && window.script !== null"));
    // The missing document fails like a broken connection, with status 0 and the error event; a
    // not-found page served as a normal answer would have fired onload.
    EXPECT_EQ(str(js(v, "window.xhr['missing.html']")), QStringLiteral("error 0"));
    EXPECT_EQ(str(js(v, "window.xhr['other.html']")), QStringLiteral("load 200"));
    EXPECT_EQ(str(js(v, "window.script")), QStringLiteral("error"));
    // (A frame still shows the not-found page: FromTheZipAndTheFolder.)
}

TEST(WebNetwork, PagesNeverReachTheNetwork) {
    QTcpServer server;
    // A real listener on a free local port means that a refusal can't be blamed on a closed port,
    // and that any attempt would be counted.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] { ++connections; });
    QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
    Frame frame;
    auto w = openWindow(&frame, startUrl());
    ASSERT_TRUE(w);
    auto* v = w->View();
    // Tries a fetch, an image and a WebSocket, since each takes its own way through the engine.
    // Every one records its outcome under its own key.
    js(v, "window.net = {}; fetch('" + origin + "/f').then(function(){ window.net.fetch = 'ok'; }, function(){ window.net.fetch = 'refused'; });"
          "var img = new Image(); img.onload = function(){ window.net.img = 'ok'; }; img.onerror = function(){ window.net.img = 'refused'; };"
          "img.src = '" + origin + "/i.png';"
          "var ws = new WebSocket('ws://127.0.0.1:" + QString::number(server.serverPort()) + "/w');"
          "ws.onopen = function(){ window.net.ws = 'ok'; }; ws.onerror = function(){ window.net.ws = 'refused'; };");
    ASSERT_TRUE(jsTrue(v, "window.net.fetch && window.net.img && window.net.ws"));
    EXPECT_EQ(str(js(v, "[window.net.fetch, window.net.img, window.net.ws].join()")), QStringLiteral("refused,refused,refused"));
    // Starts as true, so the later false must come from the navigation's own result.
    bool finished = false, ok = true;
    Scoped scoped2{QObject::connect(v, &QWebEngineView::loadFinished, v, [&](bool r) { finished = true; ok = r; })};
    v->load(QUrl(origin + "/nav"));
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_FALSE(ok);
    // Lets a connection that is already waiting reach the counter before it is compared with 0.
    QCoreApplication::processEvents();
    EXPECT_EQ(connections, 0);
    EXPECT_FALSE(server.hasPendingConnections());
}

TEST(WebNetwork, Popups) {
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    // One prepared answer for each of the two addresses that are expected to go to the host.
    host.answerOpen(true);
    host.answerOpen(true);
    Frame frame;
    auto w = openWindow(&frame, startUrl());
    ASSERT_TRUE(w);
    auto* v = w->View();
    // Of four attempts the http link and the https page go to the host. The file address and the
    // one whose host is appresx, a near match of the framework's own appres, must open nothing.
    js(v, "var a = document.createElement('a'); a.href = 'http://example.org/link'; a.target = '_blank';"
          " document.body.appendChild(a); a.click();"
          " window.open('https://example.org/page', '_blank'); window.open('file:///etc/passwd', '_blank');"
          " window.open('varnik://appresx/x/index.html', '_blank');");
    ASSERT_TRUE(waitUntil([&] { return host.opens().size() == 2; }));
    EXPECT_EQ(host.opens()[0].target, QStringLiteral("http://example.org/link"));
    EXPECT_EQ(host.opens()[1].target, QStringLiteral("https://example.org/page"));
    // A page of the framework's own scheme opens as a popup of the window and doesn't go to the
    // host.
    js(v, "window.open('varnik://appres/varnik_web_test/other.html', '_blank');");
    ASSERT_TRUE(waitUntil([&] { return w->Popups().size() == 1; }));
    auto* popup = w->Popups()[0];
    ASSERT_TRUE(waitUntil([&] { return popup->url().toString().endsWith(QStringLiteral("other.html")); }));
    // Checked again after the popup has loaded, by which time a late request for one of the two
    // barred addresses would have raised the count.
    EXPECT_EQ(host.opens().size(), 2u);
    EXPECT_TRUE(host.problems().empty());
    popup->close();
    // A closed popup must also leave the window's list, or the list would keep a view that is
    // gone.
    ASSERT_TRUE(waitUntil([&] { return w->Popups().empty(); }));
}
