// QxReport's frame, browsers, printing and display in the real engine: the
// program's manager and package, jobs made in a private folder, the user's
// side through a recording host.
#include "platform/browser/engine_env.h"
#include "platform/browser/page_view.h"
#include "platform/process/process.h"
#include "platform/ui/form.h"
#include "platform/ui/host.h"
#include "report/app/qt/qxreport.h"
#include "report/framework/core/text_util.h"
#include "report/framework/qt/qt_engine.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QUrl>
#include <QWebEnginePage>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// Records what the user would see; file dialogs answer from a queue.
class RecordingHost : public qx::ui::Host {
public:
    int messageBox(const qx::ui::MessageBoxRequest& r) override {
        std::lock_guard l(m);
        boxes.push_back(r.text);
        return qx::ui::IDOK;
    }
    // The request is recorded before the answer is looked up, so a test can check what was asked
    // even when nothing is queued. Answers are used up from the front, one per dialog; an empty
    // queue acts as a cancelled dialog.
    std::optional<QString> fileDialog(const qx::ui::FileDialogRequest& r) override {
        std::lock_guard l(m);
        dialogs.push_back(r);
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
    std::optional<QString> browseForFolder(const QString&, const QString&) override { return std::nullopt; }
    // The dialog's form filled by its procedure, recorded as its title and
    // every control's text it set.
    int runModal(qx::ui::DialogProcedure& p) override {
        // No window is shown: the form runs the procedure's start, then its title and the text of
        // control 1000 are joined into one line, such as "dialog 100: QxReport|QxReport
        // Ver.1.0.0". It lands among the message boxes, so boxes() counts it too.
        qx::ui::Form form(p.dialogId(), &p);
        form.start();
        std::lock_guard l(m);
        boxes.push_back(QStringLiteral("dialog %1: %2|%3").arg(p.dialogId()).arg(form.title(), form.text(1000)));
        return qx::ui::IDOK;
    }
    bool openUrl(const QString& url) override {
        opened.push_back(url);
        return true;
    }
    bool openFolder(const QString&) override { return false; }
    bool showHelp(const QString&, uint32_t) override { return false; }
    // Hands out a copy made under the lock, so callers can index and compare it while further
    // boxes arrive.
    QStringList texts() {
        std::lock_guard l(m);
        return boxes;
    }
    std::mutex m;
    QStringList boxes;
    std::vector<qx::ui::FileDialogRequest> dialogs;
    std::vector<std::optional<QString>> answers;
    QStringList opened;
};

// Points at the host that lives on main's stack. It is set before the tests run, and the fixture
// uses it without a null check.
RecordingHost* g_host = nullptr;

// Polls the condition and runs a nested event loop for about 10 ms between checks, so that timers,
// page loads and script results can arrive. The condition is checked before the first wait. The
// timeout is only looked at between checks, so a condition that itself waits, such as one calling
// js(), can run past it.
bool waitUntil(const std::function<bool()>& cond, int timeoutMs = 20000) {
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

// Makes the asynchronous script call look synchronous by running events until the result callback
// fires. After a timeout it gives an invalid QVariant, which reads as false, 0 or an empty string,
// so a polling caller just tries again.
QVariant js(QWebEngineView* view, const QString& script) {
    struct State {
        bool done = false;
        QVariant v;
    };
    // Shared with the callback because the result may come after the wait has timed out; a late
    // answer then writes into live memory, not into a stack frame that is gone.
    auto s = std::make_shared<State>();
    view->page()->runJavaScript(script, [s](const QVariant& v) {
        s->v = v;
        s->done = true;
    });
    waitUntil([&] { return s->done; });
    return s->v;
}

// Runs events for a fixed time. It serves where there is no condition to poll, above all before
// checking that something did not happen.
void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One folder per display kind: the offscreen and the X runs may write at the same time.
QString outDir() { return QStringLiteral(QX_BUILD_DIR) + QStringLiteral("/report-screens/") + QGuiApplication::platformName(); }

// Each test first calls job() to set the startup parameters, then open() to build the frame on
// them. Settings that differ from SetUp's are changed before open(). The fixture owns the frame
// and deletes it in TearDown.
class ReportWeb : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // The host and the manager outlive a single test, so what the last one recorded or changed
        // is put back here.
        g_host->boxes.clear();
        g_host->dialogs.clear();
        g_host->answers.clear();
        // With no minimum time the main page may move on to the PDF at once. Tests that need to
        // work with the main page itself raise this to 60000 ms.
        GetCefManager().settings.loadingWndMinTime = 0;
        GetCefManager().settings.debugShowWorkWnd = false;
        AppView::SetPrintFilter({});
    }
    void TearDown() override {
        // As the program ends.
        if (frame_) frame_->View()->FinishPrinting(kPrintEndWaitMs);
        // The frame goes only after FinishPrinting, since the engine does not survive losing a
        // page in mid-print. TearDown also runs when SetUp or an assertion failed early, so the
        // frame may be null here.
        delete frame_;
        frame_ = nullptr;
        // Objects handed to deleteLater are destroyed now, before the startup parameters are
        // dropped and before the next test builds its own frame.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        GetCefManager().startupPrms.reset();
        AppView::SetPrintFilter({});
    }
    // A record of 300 readings (or the raw samples given) and a job over it;
    // extra members go at the top level.
    void job(const std::string& extra, const std::string& prmsExtra = "", std::vector<uint16_t> samples = {}) {
        // An empty list means "not given", so a record without samples cannot be made this way.
        // The default values run from 1200 to 1239 and repeat; a stored value v reads as (v -
        // 1000) / 10, so the lowest shows as 20.0 °C.
        if (samples.empty())
            for (int i = 0; i < 300; ++i) samples.push_back(uint16_t(1200 + (i % 40)));
        std::string data;
        {
            // Samples are stored as 16-bit values with the low byte first, then as base64: 1250 is
            // 0x04E2 and goes in as E2 04.
            QByteArray raw;
            for (uint16_t v : samples) {
                raw.append(char(v & 0xFF));
                raw.append(char(v >> 8));
            }
            data = raw.toBase64().toStdString();
        }
        const std::string hvz = dir_.filePath(QStringLiteral("温度 record.hvz")).toStdString();
        {
            // The inner block closes the file at its end, so the whole record is on disk before
            // the job that names it is read.
            QFile f(QString::fromStdString(hvz));
            f.open(QIODevice::WriteOnly);
            f.write(("<file version=\"1.23\"><base><serial>00ABCDEF</serial><model>Omvik Velkan</model><name>倉庫 温度</name></base>"
                     "<ch><serial>00ABCDEF</serial><model>Omvik Velkan</model><name tag=\"Room\">Unit</name><num>1</num>"
                     "<time_diff>540</time_diff><std_bias>0</std_bias><dst_bias>60</dst_bias><time_zone>Tokyo Standard Time</time_zone>"
                     "<type>13</type><unix_time>1700000000</unix_time><data_id>7</data_id><interval>600</interval><count>" + std::to_string(samples.size()) + "</count>"
                     "<data>" + data + "</data><upper_limit>1300</upper_limit><lower_limit>1200</lower_limit><scale_expr/><record_prop/></ch></file>")
                        .c_str());
        }
        // The JSON is put together as plain text with no escaping. Both extra strings must
        // therefore be valid members that start with a comma, such as ,"showWorkWnd":true, and
        // paths put into them must hold no quotes or backslashes.
        const std::string text = "{\"reportType\":\"OmvikReport\",\"autoDelete\":false,\"locale\":\"jpn\",\"celsius\":true,"
                                 "\"createdTime\":1700100000,\"daylightSaving\":{\"report\":false,\"record\":false},"
                                 "\"recordFile\":\"" + hvz + "\"" + extra +
                                 ",\"prms\":{\"title\":\"報告書\",\"reportCh1Table\":true,\"reportCh1Chart\":true" + prmsExtra + "}}";
        const QString path = dir_.filePath(QStringLiteral("job.QxReportStartup"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(text.c_str());
        // Closed here, not at the end of the function, because CreateStartupPrms is given this
        // path two lines on and buffered text must be written by then.
        f.close();
        bool autoDelete = false;
        GetCefManager().startupPrms = CreateStartupPrms(path.toStdString(), autoDelete, ReportAppInfo{"QxReport", "1.0.0"});
    }
    // Needs job() first. It overwrites frame_, so a test that opens a second frame must delete the
    // first one itself. The shown flag is set last, after the window has its first size.
    void open() {
        frame_ = new AppFrame;
        frame_->View()->OnInitialUpdate();
        frame_->ShowMainWindow();
        g_windowShown = true;
    }
    QWebEngineView* mainView() { return frame_->View()->Main()->View(); }
    QWebEngineView* workView() { return frame_->View()->Work()->View(); }
    // The address is compared first, and the page is only asked for its content type once that
    // matches. The address alone could match before the document behind it is the PDF.
    bool pdfShown(const QString& name) {
        return waitUntil([&] {
            return mainView()->url() == QUrl(PdfUrl(name)) &&
                   js(mainView(), QStringLiteral("document.contentType")).toString() == QLatin1String("application/pdf");
        });
    }
    // Waits for at least n recorded boxes since the last clear, not exactly n. A test that must
    // rule out extra ones checks the size itself.
    bool boxes(int n) {
        return waitUntil([&] { return g_host->texts().size() >= n; });
    }
    void save(QWidget* w, const QString& name) {
        QDir().mkpath(outDir());
        // Wholly on the screen, or the screen's pixels miss a part of it.
        w->move(0, 0);
        settle(300);
        // On a real display the screen's pixels hold what the viewer drew in its own frames.
        const QPixmap shot = QGuiApplication::platformName() == QLatin1String("xcb") && w->screen()
                                 ? w->screen()->grabWindow(w->winId())
                                 : w->grab();
        shot.save(outDir() + QLatin1Char('/') + name);
    }
    QTemporaryDir dir_;
    AppFrame* frame_ = nullptr;
};

TEST_F(ReportWeb, WithoutOutputNoFileIsWrittenAndTheViewerShowsOutputPdf) {
    job("");
    open();
    frame_->resize(900, 700);
    ASSERT_TRUE(pdfShown(QStringLiteral("output.pdf")));
    EXPECT_TRUE(g_host->texts().isEmpty());
    const QStringList files = QDir(dir_.path()).entryList(QDir::Files);
    // A count of two shows both that no PDF was written beside the job and that the job file was
    // kept, as its autoDelete is false.
    EXPECT_EQ(files.size(), 2) << files.join(QLatin1Char(',')).toStdString();  // the record and the job
    EXPECT_FALSE(GetPdfProvider().Bytes().isEmpty());
    EXPECT_TRUE(GetPdfProvider().Bytes().startsWith("%PDF"));
    // The viewer draws in its own frames; give it a moment before the picture.
    settle(3000);
    save(frame_, QStringLiteral("pdf-shown.png"));
}

TEST_F(ReportWeb, TheWrittenFileIsTheShownPdfAndTheUserIsTold) {
    const QString out = dir_.filePath(QStringLiteral("報告 a.pdf"));
    job(",\"output\":\"" + out.toStdString() + "\"");
    open();
    ASSERT_TRUE(pdfShown(QStringLiteral("報告 a.pdf")));
    ASSERT_TRUE(boxes(1));
    EXPECT_EQ(g_host->texts()[0], GetResString(204) + QLatin1Char('\n') + out);
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The comparison is byte for byte, so the viewer's copy and the file must come from one and
    // the same print; a second print would not do.
    EXPECT_EQ(f.readAll(), GetPdfProvider().Bytes());
}

// The window goes while the engine prints: the end waits for the print (the
// engine does not survive losing the page in mid-print), writes the file and
// shows nothing more.
TEST_F(ReportWeb, APrintInFlightWhenTheWindowGoesIsWrittenAndNothingMoreIsShown) {
    // Keeps the main page from moving on to the PDF during the test, so the address check at the
    // end tells whether the finished print tried to show itself.
    GetCefManager().settings.loadingWndMinTime = 60000;
    const QString out = dir_.filePath(QStringLiteral("end.pdf"));
    job(",\"output\":\"" + out.toStdString() + "\"");
    open();
    ASSERT_TRUE(boxes(1));  // the page's own print
    // The first print's file and box are cleared away, so a file found later can only come from
    // the second print and a box found later would be a new one.
    ASSERT_TRUE(QFile::remove(out));
    g_host->boxes.clear();
    frame_->View()->OnPrintToPDF();
    // Called straight after the print is started, while it is still under way. The file is opened
    // below with no further wait, so it must be complete when this returns.
    frame_->View()->FinishPrinting(30000);
    EXPECT_FALSE(frame_->View()->Active());
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("%PDF-"));
    // Gives a late box time to turn up before the list is checked for being empty.
    settle(100);
    EXPECT_TRUE(g_host->texts().isEmpty());
    EXPECT_NE(mainView()->url(), QUrl(PdfUrl(QStringLiteral("end.pdf"))));
}

TEST_F(ReportWeb, AMissingFolderGives203AndNoDisplay) {
    const QString out = dir_.filePath(QStringLiteral("missing/x.pdf"));
    job(",\"output\":\"" + out.toStdString() + "\"");
    open();
    ASSERT_TRUE(boxes(1));
    EXPECT_EQ(g_host->texts()[0], GetResString(203) + QLatin1Char('\n') + out);
    EXPECT_FALSE(frame_->View()->Active());
    // The folder must not be created on the way to the failed write.
    EXPECT_FALSE(QFileInfo::exists(dir_.filePath(QStringLiteral("missing"))));
    // Once the box is read, the window closes: no empty frame stays.
    EXPECT_TRUE(waitUntil([&] { return !frame_->isVisible(); }, 5000));
}

TEST_F(ReportWeb, TwoPrintsGiveTwoWritesAndTwo204sCtrlOPrintsNothing) {
    const QString out = dir_.filePath(QStringLiteral("r.pdf"));
    job(",\"output\":\"" + out.toStdString() + "\"");
    open();
    ASSERT_TRUE(boxes(1));
    // With the first file gone, its absence after Ctrl+O and its presence after Ctrl+P show which
    // key wrote it.
    QFile::remove(out);
    // The keys reach the work page's own widget.
    QWidget* target = workView()->focusProxy() ? workView()->focusProxy() : workView();
    QKeyEvent o(QEvent::KeyPress, Qt::Key_O, Qt::ControlModifier);
    QCoreApplication::sendEvent(target, &o);
    // Nothing can be polled for a print that should not happen, so a fixed time passes before the
    // count is checked to be still one.
    settle(1500);
    EXPECT_EQ(g_host->texts().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(out));
    QKeyEvent p(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier);
    QCoreApplication::sendEvent(target, &p);
    ASSERT_TRUE(boxes(2));
    EXPECT_EQ(g_host->texts()[1], GetResString(204) + QLatin1Char('\n') + out);
    EXPECT_TRUE(QFileInfo::exists(out));
}

TEST_F(ReportWeb, AnEmptyResultIsRetriedTwiceThenGives202AndNothingIsWritten) {
    int attempts = 0;
    // The filter stands between the engine and the program: it counts each result and swaps it for
    // an empty one, so every attempt looks like a failed print.
    AppView::SetPrintFilter([&](const QByteArray&) {
        ++attempts;
        return QByteArray();
    });
    const QString out = dir_.filePath(QStringLiteral("r.pdf"));
    job(",\"output\":\"" + out.toStdString() + "\"");
    open();
    ASSERT_TRUE(boxes(1));
    EXPECT_EQ(g_host->texts()[0], GetResString(202));
    // One first attempt and two retries. The single box holds the text of 202 alone, with no path,
    // as no file was tried.
    EXPECT_EQ(attempts, 3);
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_FALSE(frame_->View()->Active());
    EXPECT_TRUE(waitUntil([&] { return !frame_->isVisible(); }, 5000));
}

// Samples that are no real readings (beyond the sensor's range, sensor errors,
// no data) are left out of the figures and the chart, as the CSV leaves them
// out, and a first or last one shows as no reading.
TEST_F(ReportWeb, ReadingsBeyondTheSensorsRangeAreNoFigures) {
    // A sample is read as a signed 16-bit value v and shown as (v - 1000) / 10. So 0xFAEB is -1301
    // and gives -230.1, just out of range, while 0xFAEC is -1300 and gives -230.0, which still
    // counts. The first and last samples are both out of range on purpose of the "----" check
    // below.
    GetCefManager().settings.loadingWndMinTime = 60000;
    //                 1909.5 °C   -230.1 °C   25.0  no data   30.0  -230.0 °C   1800.1 °C
    job("", "", {20095, 0xFAEB, 1250, 0xEEEE, 1300, 0xFAEC, 19001});
    open();
    ASSERT_TRUE(waitUntil([&] { return js(workView(), QStringLiteral("window.reportLaidOut === true")).toBool(); }));
    // Flattens the summary table to text, with one line per row and its cells joined by a bar, so
    // the checks below can work on plain strings and print the whole table when they fail.
    const QString rows = js(workView(), QStringLiteral(
        "Array.from(document.querySelectorAll('table.summary tr')).map(function (r) {"
        " return Array.from(r.children).map(function (c) { return c.textContent; }).join('|'); }).join('\\n')")).toString();
    const QStringList lines = rows.split(QLatin1Char('\n'));
    // Gives the second cell of the first row whose first cell is exactly the label; the bar in the
    // comparison keeps a longer label from matching. A label that is not found gives an empty
    // string, which fails the check.
    auto row = [&](const char* label) {
        for (const QString& l : lines)
            if (l.startsWith(QString::fromUtf8(label) + QLatin1Char('|'))) return l.section(QLatin1Char('|'), 1, 1).toStdString();
        return std::string();
    };
    EXPECT_EQ(row("最高値"), "30.0 °C") << rows.toStdString();
    EXPECT_EQ(row("最低値"), "-230.0 °C") << rows.toStdString();
    EXPECT_EQ(row("平均値"), "-58.3 °C") << rows.toStdString();  // (250 + 300 - 2300) / 3
    // The record starts at 1700000000, which is 2023/11/14 22:13:20 UTC; its time_diff of 540
    // minutes moves that to 07:13:20 the next day. The time is shown even though the reading at it
    // is left out.
    EXPECT_EQ(row("最初の記録"), "2023/11/15 07:13:20") << rows.toStdString();
    EXPECT_TRUE(rows.contains(QStringLiteral("2023/11/15 07:13:20|----"))) << rows.toStdString();
    EXPECT_FALSE(rows.contains(QStringLiteral("1909.5"))) << rows.toStdString();
    EXPECT_FALSE(rows.contains(QStringLiteral("1800.1"))) << rows.toStdString();
}

TEST_F(ReportWeb, NotifyFailuresFromARealPageAndOnErrorReachesTheMainPage) {
    GetCefManager().settings.loadingWndMinTime = 60000;  // the main page stays while we ask
    job("");
    open();
    ASSERT_TRUE(waitUntil([&] { return js(workView(), QStringLiteral("window.reportLaidOut === true")).toBool(); }));
    std::vector<std::pair<int, QString>> answers;
    auto* page = qobject_cast<qx::browser::PageView*>(workView());
    ASSERT_NE(page, nullptr);
    // Collects only the failed queries, with the code that the page's own error callback does not
    // get. The lambda writes to a local list, so the connection is cut once the checks are done.
    const QMetaObject::Connection c = QObject::connect(page, &qx::browser::PageView::queryAnswered, [&](qint64, bool ok, int code, const QString& text) {
        if (!ok) answers.emplace_back(code, text);
    });
    // Each ask files its outcome under its own key, as "ok:" and the value or as code1 and the
    // message. The answers may therefore come back in any order.
    const QString ask = QStringLiteral(
        "window.r = {}; function ask(k, a) { app.notify(a, function(v){ r[k] = 'ok:' + JSON.stringify(v); },"
        " function(e){ r[k] = e.code1 + '|' + e.msg; }); }"
        "ask('bare', 'getPrms'); ask('empty', []); ask('num', [1]); ask('case', ['GetPrms']); ask('err1', ['onError']);"
        "ask('err2', ['onError', 5]); ask('prms', ['getPrms']); true;");
    js(workView(), ask);
    // Seven keys mean that all seven asks were answered, each by one of its two callbacks.
    ASSERT_TRUE(waitUntil([&] { return js(workView(), QStringLiteral("Object.keys(r).length == 7")).toBool(); }));
    auto r = [&](const char* k) { return js(workView(), QStringLiteral("r['%1']").arg(QLatin1String(k))).toString(); };
    // The page's error object carries the message; the query's own failure code travels beside it.
    const std::pair<const char*, QString> expected[] = {
        {"bare", QStringLiteral("'arg' must have type array.")},   {"empty", QStringLiteral("'arg[0]' type is invalid.")},
        {"num", QStringLiteral("'arg[0]' type is invalid.")},      {"case", QStringLiteral("'GetPrms' value is invalid.")},
        {"err1", QStringLiteral("'arg[1]' type is invalid.")},     {"err2", QStringLiteral("'arg[1]' type is invalid.")},
    };
    // The error object has no code1, so joining it into the string gives the word "undefined"
    // before the bar.
    for (const auto& [k, msg] : expected) EXPECT_EQ(r(k), QStringLiteral("undefined|") + msg) << k;
    std::map<int, int> codes;
    for (const auto& [code, text] : answers) ++codes[code];
    // Six of the seven asks fail. By message they form groups of one, two, two and one, and the
    // codes from -1 to -4 are counted in the same sizes; getPrms is the one that succeeds.
    EXPECT_EQ(codes[-1], 1);
    EXPECT_EQ(codes[-2], 2);
    EXPECT_EQ(codes[-3], 2);
    EXPECT_EQ(codes[-4], 1);
    for (const auto& [code, text] : answers)
        if (code != 0) EXPECT_TRUE(text.contains(QStringLiteral("JsArgumentException")) || text.contains(QStringLiteral("\"errTag\""))) << text.toStdString();
    EXPECT_TRUE(r("prms").contains(QStringLiteral("報告書")));
    // A well-formed onError is passed on whole: the main page must receive the extra member x as
    // well as the message, and the asking page gets true back.
    js(workView(), QStringLiteral("app.notify(['onError', {msg: '読めません', x: [1]}], function(v){ r.shown = v; }); true"));
    ASSERT_TRUE(waitUntil([&] { return js(mainView(), QStringLiteral("window.lastPageError !== undefined")).toBool(); }));
    EXPECT_EQ(js(mainView(), QStringLiteral("JSON.stringify(window.lastPageError)")).toString(),
              QStringLiteral("{\"msg\":\"読めません\",\"x\":[1]}"));
    ASSERT_TRUE(waitUntil([&] { return js(workView(), QStringLiteral("r.shown === true")).toBool(); }));
    EXPECT_TRUE(js(mainView(), QStringLiteral("document.body.innerText")).toString().contains(QStringLiteral("読めません")));
    QObject::disconnect(c);
    frame_->resize(800, 500);
    ASSERT_TRUE(waitUntil([&] { return frame_->width() == 800; }));
    settle(500);
    save(frame_, QStringLiteral("main-page-error.png"));
}

TEST_F(ReportWeb, TheWorkPageShownBesideTheMainOneAgainstTheSetting) {
    GetCefManager().settings.loadingWndMinTime = 60000;
    job(",\"showWorkWnd\":true");
    open();
    frame_->resize(1601, 900);
    // The width is odd, so halving it gives 800 for each view with one pixel left over. The work
    // view's width is awaited too, as the frame's own width can change before its views are laid
    // out.
    ASSERT_TRUE(waitUntil([&] { return frame_->width() == 1601 && frame_->View()->Work()->width() == 800; }));
    ASSERT_TRUE(waitUntil([&] { return js(workView(), QStringLiteral("window.reportLaidOut === true")).toBool(); }));
    auto* work = frame_->View()->Work();
    auto* main = frame_->View()->Main();
    EXPECT_TRUE(work->isVisible());
    EXPECT_EQ(main->width(), work->width());
    EXPECT_EQ(work->x(), main->width());
    const QString text = js(workView(), QStringLiteral("document.body.innerText")).toString();
    EXPECT_TRUE(text.contains(QStringLiteral("00ABCDEF")));
    EXPECT_TRUE(text.contains(QStringLiteral("倉庫 温度")));
    EXPECT_TRUE(text.contains(QStringLiteral("20.0 °C")));
    EXPECT_EQ(js(workView(), QStringLiteral("document.querySelectorAll('svg.chart path').length")).toInt(), 1);
    // "°C" is one unit: in the table's font the degree sign is no wider than a
    // digit (the monospaced Japanese face alone draws it two digits wide).
    ASSERT_TRUE(waitUntil([&] { return js(workView(), QStringLiteral("document.fonts.status")).toString() == QLatin1String("loaded"); }));
    // A temporary span inside a table cell takes on the cell's font and is measured once with the
    // degree sign and once with a zero. The lower bound catches a sign without real width or a
    // script that gave no number.
    const double ratio = js(workView(), QStringLiteral(
        "(function () { var cell = document.querySelector('table.summary td'), s = document.createElement('span');"
        " cell.appendChild(s); s.textContent = '\u00b0'; var d = s.getBoundingClientRect().width;"
        " s.textContent = '0'; var z = s.getBoundingClientRect().width; s.remove(); return d / z; })()")).toDouble();
    EXPECT_GT(ratio, 0.2);
    EXPECT_LE(ratio, 1.0);
    settle(500);
    save(frame_, QStringLiteral("work-page.png"));
    // The second half needs a new frame on a new job. The pointer is cleared so that TearDown
    // cannot delete the old frame again if the test stops before open().
    delete frame_;
    frame_ = nullptr;
    // The setting alone does not show it when the job says no.
    GetCefManager().settings.debugShowWorkWnd = true;
    job(",\"showWorkWnd\":false");
    open();
    ASSERT_TRUE(waitUntil([&] { return workView() != nullptr; }));
    EXPECT_FALSE(frame_->View()->Work()->isVisible());
}

TEST_F(ReportWeb, ADownloadOfTheMainPageGoesThroughTheSaveDialog) {
    GetCefManager().settings.loadingWndMinTime = 60000;
    const QString out = dir_.filePath(QStringLiteral("r.pdf"));
    job(",\"output\":\"" + out.toStdString() + "\"");
    open();
    // The script below adds a link to the document's body, so the page must have finished loading
    // first.
    ASSERT_TRUE(waitUntil([&] { return js(mainView(), QStringLiteral("document.readyState == 'complete'")).toBool(); }));
    ASSERT_TRUE(boxes(1));  // the print's own 204
    const QString chosen = dir_.filePath(QStringLiteral("saved.txt"));
    // Queued before the click, because the dialog is answered as soon as it is asked; with an
    // empty queue the download would count as cancelled.
    g_host->answers.push_back(chosen);
    js(mainView(), QStringLiteral("var a = document.createElement('a'); a.href = 'data:text/plain,hello'; a.download = 'x.txt';"
                                  "document.body.appendChild(a); a.click(); true"));
    ASSERT_TRUE(boxes(2));
    EXPECT_EQ(g_host->texts()[1], GetResString(204));
    ASSERT_EQ(g_host->dialogs.size(), 1u);
    // The dialog proposes the name of the job's output, not the x.txt that the link asks for.
    EXPECT_EQ(g_host->dialogs[0].fileName, QStringLiteral("r.pdf"));
    QFile f(chosen);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("hello"));
}

TEST_F(ReportWeb, TheFrameMenuAndTheStoredSize) {
    GetCefManager().settings.loadingWndMinTime = 60000;
    job("");
    open();
    // Alt+Space opens the frame menu with the two entries.
    QTimer::singleShot(300, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible()) {
                QStringList texts;
                for (QAction* a : m->actions())
                    if (!a->isSeparator()) texts << a->text();
                g_host->boxes << texts.join(QLatin1Char('|'));
                m->close();
            }
    });
    QKeyEvent alt(QEvent::KeyPress, Qt::Key_Space, Qt::AltModifier);
    QCoreApplication::sendEvent(frame_, &alt);
    ASSERT_TRUE(boxes(1));
    EXPECT_EQ(g_host->texts()[0], GetResString(200) + QLatin1Char('|') + GetResString(201));
    frame_->OnSysCommand(16);
    ASSERT_TRUE(boxes(2));
    // The version is the 1.0.0 that job() passes in its ReportAppInfo.
    EXPECT_EQ(g_host->texts()[1], QStringLiteral("dialog 100: QxReport|QxReport Ver.1.0.0"));
    frame_->OnSysCommand(32 | 0x3);  // the low four bits do not count
    ASSERT_FALSE(g_host->opened.isEmpty());
    EXPECT_TRUE(g_host->opened.back().endsWith(QStringLiteral("/open_source_license.txt")));
    // A resize after the window was shown is stored under the report type.
    frame_->resize(640, 480);
    ASSERT_TRUE(waitUntil([&] { return frame_->width() == 640; }));
    settle(100);
    // Read back through a new settings object, from the folder that main sets up through the
    // environment. The group name is the job's reportType.
    QSettings p(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Corvane"), QStringLiteral("QxReport"));
    p.beginGroup(QStringLiteral("OmvikReport"));
    EXPECT_EQ(p.value(QStringLiteral("WndW")).toInt(), 640);
    EXPECT_EQ(p.value(QStringLiteral("WndH")).toInt(), 480);
    frame_->showMaximized();
    settle(100);
    // The maximized size must not replace the stored one, so the width is still 640.
    QSettings q(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Corvane"), QStringLiteral("QxReport"));
    q.beginGroup(QStringLiteral("OmvikReport"));
    EXPECT_EQ(q.value(QStringLiteral("WndW")).toInt(), 640);
}

}  // namespace

// The order matters: the environment is set before anything reads it, the engine is initialized
// before the application object exists, and the host is in place before the first test. The
// offscreen platform is only a default, so a platform already set in the environment is kept.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // On a real display as the program runs: no session bus of its own.
    qx::process::preventSessionBusAutolaunch();
    ::testing::InitGoogleTest(&argc, argv);
    // The stored window size and the documents folder stay in a folder of this run.
    QTemporaryDir home;
    ::setenv("HOME", home.path().toUtf8().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8().constData(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8().constData(), 1);
    CefManager& m = GetCefManager();
    varnik::cef::SetManager(&m);
    LoadResourceLibrary(QString::fromStdU16String(varnik::GetModuleFolder()));
    m.settings.LoadFromPackage(m.settings.GetPackagePath());
    // Set after the package's settings are loaded, so that this value is the one that stands.
    m.settings.startUrl = u"varnik://appres/QxReport/index.html";
    QTemporaryDir data;
    m.dataFolder = data.path();
    auto* engine = new varnik::cef::QtEngine;
    // Ends with 2 before any test has run, which keeps a failed engine start apart from failed
    // tests, for which RUN_ALL_TESTS gives 1.
    if (!m.Initialize(*engine)) return 2;
    std::vector<std::string> args = qx::browser::applicationArguments(argv[0]);
    int qargc = 1;
    // QApplication keeps referring to its argument count and strings, so these are declared
    // outside its block and outlive it.
    char* qargv[] = {args[0].data(), nullptr};
    int rc;
    {
        QApplication app(qargc, qargv);
        // Some tests make the frame close itself; without this, closing the last window would ask
        // the application to quit in the middle of the run.
        app.setQuitOnLastWindowClosed(false);
        RecordingHost host;
        g_host = &host;
        qx::ui::setHost(&host);
        rc = RUN_ALL_TESTS();
        // Views still waiting for deletion go before the engine shuts down, and the events that
        // the shutdown leaves are run while the application still exists. The host is unset last,
        // just before it goes out of scope.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        engine->Shutdown();
        QCoreApplication::processEvents();
        qx::ui::setHost(nullptr);
    }
    return rc;
}
