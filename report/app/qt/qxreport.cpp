/*
 * Runs the report window of a Qt WebEngine program: a work browser renders the page that is
 * printed to PDF, and a main browser shows the result. Print requests come from a page query,
 * through the relay and the frame, or from Ctrl+P in the work browser, and both end in
 * AppView::OnPrintToPDF. The finished bytes are written to the job's file if it names one, put in
 * the shared PDF provider and loaded by the main browser through a custom scheme. The manager
 * singleton carries settings, job and current frame; the job must be set before
 * AppView::OnInitialUpdate, which otherwise creates no browsers.
 */
#include "report/app/qt/qxreport.h"

#include "launchers/common/texts.h"
#include "platform/browser/profile.h"
#include "platform/sync/sync.h"
#include "platform/ui/host.h"
#include "platform/ui/presence.h"
#include "platform/ui/resources.h"
#include "report/framework/core/text_util.h"
#include "report/framework/qt/qt_engine.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QPageLayout>
#include <QPageSize>
#include <QResource>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <thread>

bool g_windowShown = false;

// Empty without a job; the window size is then read and stored outside any group of the settings
// file.
QString ProfileSection() {
    const auto& prms = GetCefManager().startupPrms;
    return prms ? QString::fromStdU16String(prms->GetReportType()) : QString();
}

namespace {

LauncherTexts& texts() {
    static LauncherTexts t;
    return t;
}
bool g_textsLoaded = false;

// An empty function means no filter: OnPrinted then uses the engine's bytes unchanged.
std::function<QByteArray(const QByteArray&)>& printFilter() {
    static std::function<QByteArray(const QByteArray&)> f;
    return f;
}

QString appName() { return QString::fromStdU16String(GetCefManager().settings.appName); }

// Boxes are shown from the event loop, never inside an engine callback.
void showLater(const QString& text) {
    QTimer::singleShot(0, qApp, [text] { qx::ui::messageBox(text, qx::ui::MB_OK); });
}

}  // namespace

// The first lookup loads the texts from the module folder, unless LoadResourceLibrary has already
// run with a folder of the caller's choice.
QString GetResString(int id) {
    if (!g_textsLoaded) LoadResourceLibrary(QString::fromStdU16String(varnik::GetModuleFolder()));
    return texts().text(id);
}

namespace {
const QString kOwnRoot = QStringLiteral(":/qxreport");
const QString kLibraryRoot = QStringLiteral(":/qxreport-library");
QString g_libraryPath;
bool g_libraryFailed = false;
}  // namespace

// Can run again at any time: it first undoes the previous registration and empties the texts, then
// tries the library and falls back to the built-in resources. Exactly one set of strings is loaded
// per call, never a mix of both.
void LoadResourceLibrary(const QString& programFolder) {
    g_textsLoaded = true;
    g_libraryFailed = false;
    if (!g_libraryPath.isEmpty()) {
        // Must name the same file and root as the registration did, so this comes before the path
        // is cleared.
        QResource::unregisterResource(g_libraryPath, kLibraryRoot.mid(1));
        g_libraryPath.clear();
    }
    texts() = LauncherTexts();
    const QString rcc = programFolder + QStringLiteral("/QxReport.rcc");
    if (QFileInfo::exists(rcc)) {
        // Qt wants the map root without the leading colon, so mid(1) turns ":/qxreport-library"
        // into "/qxreport-library"; lookups keep the colon.
        if (QResource::registerResource(rcc, kLibraryRoot.mid(1))) {
            // Everything comes from the library; a string it lacks is empty.
            g_libraryPath = rcc;
            texts().load(kLibraryRoot + QStringLiteral("/strings.txt"));
            qx::ui::setResourceRoot(kLibraryRoot);
            return;
        }
        // Only a library that exists but does not register counts as failed; a missing one is the
        // normal case. Both go on to the program's own resources.
        g_libraryFailed = true;
    }
    texts().load(kOwnRoot + QStringLiteral("/strings.txt"));
    qx::ui::setResourceRoot(kOwnRoot);
}

bool ResourceLibraryFailed() { return g_libraryFailed; }

void ShowSettingsFailure(const QString& text) {
    qx::ui::setDefaultCaption(QStringLiteral("QxReport"));
    qx::ui::messageBox(text, qx::ui::MB_OK);
}

// With the name "Demo" and the version "1.2" the line reads "Demo Ver.1.2".
void AboutDlg::onInit(qx::ui::DialogContext& dialog) {
    const auto& s = GetCefManager().settings;
    const QString name = QString::fromStdU16String(s.appName);
    dialog.setTitle(name);
    dialog.setText(kNameLine, name + QStringLiteral(" Ver.") + QString::fromStdU16String(s.appVersion));
}

void PdfFileProvider::SetBytes(QByteArray bytes) {
    std::lock_guard l(m_);
    bytes_ = std::move(bytes);
}
// Hands out a copy made under the lock, so a later SetBytes does not change a reply that is
// already being served.
QByteArray PdfFileProvider::Bytes() const {
    std::lock_guard l(m_);
    return bytes_;
}
PdfFileProvider& GetPdfProvider() {
    static PdfFileProvider p;
    return p;
}

// ---- manager

void CefManagerAppHandler::OnBeforeCommandLineProcessing(std::vector<std::string>& switches) {
    switches.push_back("disable-pinch");
}

// Only declares the scheme and its properties. The handler that answers its requests is installed
// on the profile in AppView::OnInitialUpdate.
void CefManagerAppHandler::OnRegisterCustomSchemes(varnik::cef::SchemeRegistrar& registrar) {
    AppHandler::OnRegisterCustomSchemes(registrar);
    varnik::cef::SchemeOptions o;
    o.standard = true;
    o.secure = true;
    registrar.AddCustomScheme(kPdfScheme, o);
}

std::shared_ptr<varnik::cef::AppHandler> CefManager::CreateAppHandler() { return std::make_shared<CefManagerAppHandler>(); }

namespace {

class NotifyCallbackAdapter : public Omvik::NotifyCallback {
public:
    explicit NotifyCallbackAdapter(std::shared_ptr<varnik::cef::JsQueryCallback> cb) : cb_(std::move(cb)) {}
    void Success(const std::u16string& json) override { cb_->Success(varnik::ToUtf8(json)); }

private:
    // Shared ownership keeps the page's callback alive until the notify code drops the adapter,
    // which may be after DoQuery has returned.
    std::shared_ptr<varnik::cef::JsQueryCallback> cb_;
};

// "app.notify" on the framework's query machinery.
class JsNotifyQuery : public varnik::cef::JsQueryFunction {
public:
    explicit JsNotifyQuery(std::shared_ptr<Omvik::JsNotify> notify)
        : JsQueryFunction("JsNotify", "app.notify"), notify_(std::move(notify)) {
        cancellable = true;
    }
    // Wraps the page's callback for the notify code and translates its argument errors, code and
    // text, into the framework's exception type. Other exceptions pass through unchanged.
    void DoQuery(const varnik::cef::BrowserRef&, const nlohmann::json& arg,
                 const std::shared_ptr<varnik::cef::JsQueryCallback>& callback) override {
        try {
            notify_->DoQuery(arg, std::make_shared<NotifyCallbackAdapter>(callback));
        } catch (const Omvik::NotifyArgumentError& e) {
            throw varnik::cef::JsArgumentException(e.code(), varnik::FromUtf8(e.what()));
        }
    }

private:
    std::shared_ptr<Omvik::JsNotify> notify_;
};

// The frame once it exists; the pages' requests reach the windows through it.
class WindowsRelay : public Omvik::ReportWindows {
public:
    // Answers false while no frame is registered, so a request that comes too early or too late is
    // refused and not queued.
    bool RequestPrint() override { return target() && target()->RequestPrint(); }
    bool ShowPageError(const std::string& json) override { return target() && target()->ShowPageError(json); }
    void Sleep(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    // Looked up on every call and not stored, because the frame registers itself in its
    // constructor and clears the pointer in its destructor.
    Omvik::ReportWindows* target() { return GetCefManager().windows; }
};

}  // namespace

void CefManager::RegisterJsFunctions(varnik::cef::JsManager& js) {
    js.AddQueryFunction(std::make_shared<varnik::cef::JsExit>());
    // JsNotify receives a plain pointer to the relay, so the relay is static and outlives every
    // query object.
    static WindowsRelay relay;
    // The job is passed as a function, so it is read when it is needed and may be set after this
    // registration.
    auto notify = std::make_shared<Omvik::JsNotify>([this] { return startupPrms; }, &relay);
    js.AddQueryFunction(std::make_shared<JsNotifyQuery>(notify));
}

// Adjusts the engine's settings before it starts. The language follows string 500 of the loaded
// resources, and without a data folder the cache path is left as it was.
void CefManager::OnBeforeInitialize(varnik::cef::EngineSettings& s) {
    if (GetResString(500) == QLatin1String("Japanese")) s.locale = u"ja-JP";
    if (!dataFolder.isEmpty()) s.cachePath = (dataFolder + QStringLiteral("/cache")).toStdU16String();
    // Replaces the start address itself, so GetResourceBaseUrl, and with it the addresses of both
    // report pages, follows the debug address too.
    if (settings.devTools && !settings.debugStartUrl.empty()) settings.startUrl = settings.debugStartUrl;
}

// Keeps everything up to and including the last slash: "a/b/index.html" gives "a/b/". The slash
// must stay, because OnInitialUpdate appends the page paths directly. Without any slash the base
// is empty.
std::u16string CefManager::GetResourceBaseUrl() {
    const auto pos = settings.startUrl.rfind(u'/');
    return pos == std::u16string::npos ? std::u16string() : settings.startUrl.substr(0, pos + 1);
}

CefManager& GetCefManager() {
    // Allocated once and never deleted, so the reference stays valid even while other static
    // objects are destroyed at exit.
    static CefManager* m = new CefManager;
    return *m;
}

// ---- browser windows

bool MainWnd::CreateBrowser(QWidget* parent, const std::u16string& url) {
    // View() is used without a check below, so a failed creation has to return first.
    if (!VncefWnd::CreateBrowser(parent, url)) return false;
    // The engine's own viewer shows the PDF.
    View()->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    View()->settings()->setAttribute(QWebEngineSettings::PdfViewerEnabled, true);
    return true;
}

bool WorkWnd::CreateBrowser(QWidget* parent, const std::u16string& url) {
    if (!VncefWnd::CreateBrowser(parent, url)) return false;
    View()->settings()->setAttribute(QWebEngineSettings::PrintElementBackgrounds, false);
    View()->installEventFilter(this);
    // The page's keys arrive at its focus proxy, which exists once it renders.
    auto watchProxy = [this] {
        if (View() && View()->focusProxy()) View()->focusProxy()->installEventFilter(this);
    };
    // Runs after each load, since the proxy may appear or change then, and once right away in case
    // it already exists. Installing the same filter on the same object again does not make it run
    // twice.
    connect(View(), &QWebEngineView::loadFinished, this, watchProxy);
    watchProxy();
    return true;
}

// Swallows Ctrl+O and Ctrl+P so that neither reaches the page; Ctrl+P starts the report's own
// print instead. Only the Control bit is tested, so Ctrl+Shift+P counts as well.
bool WorkWnd::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->modifiers() & Qt::ControlModifier) {
            if (k->key() == Qt::Key_O) return true;
            if (k->key() == Qt::Key_P) {
                if (onPrintKey) onPrintKey();
                return true;
            }
        }
    }
    return VncefWnd::eventFilter(watched, e);
}

// ---- view

AppView::AppView(QWidget* parent) : QWidget(parent) {
    main_ = new MainWnd(this);
    work_ = new WorkWnd(this);
    // Posted to the event loop, so the print starts after the key event has been handled and not
    // inside the filter.
    work_->onPrintKey = [this] { QTimer::singleShot(0, this, [this] { OnPrintToPDF(); }); };
}

// Both pointers are QPointers and become null if a browser window was destroyed earlier.
AppView::~AppView() {
    if (main_) main_->CloseBrowser();
    if (work_) work_->CloseBrowser();
}

void AppView::SetPrintFilter(std::function<QByteArray(const QByteArray&)> f) { printFilter() = std::move(f); }

// Creates the main browser, hooks up PDF serving and downloads, then creates the work browser. It
// stops at the first browser that fails, which leaves the later steps undone and the clock in
// created_ not started.
void AppView::OnInitialUpdate() {
    CefManager& m = GetCefManager();
    if (!m.startupPrms) return;
    // A folder that cannot be made (a home that cannot be written to): the pages
    // keep nothing. The engine would otherwise retry its writes there for
    // seconds, and hold the program's end until it gave up.
    QString cookieFolder = m.dataFolder + QStringLiteral("/Cookie");
    if (m.dataFolder.isEmpty() || !QDir().mkpath(cookieFolder)) cookieFolder.clear();
    const std::u16string cookies = cookieFolder.toStdU16String();
    main_->cachePath = cookies;
    work_->cachePath = cookies;
    const std::u16string base = m.GetResourceBaseUrl();
    if (!main_->CreateBrowser(this, base + m.startupPrms->GetMainPagePath())) return;
    if (auto* engine = varnik::cef::QtEngine::Instance()) {
        // The handler is installed once per process, while the download connection below is made
        // for each view.
        static bool served = false;
        auto& profile = engine->GetProfile(QString::fromStdU16String(cookies));
        if (!served) {
            served = true;
            profile.serveScheme(kPdfScheme, [](const QByteArray& url) {
                qx::browser::SchemeReply r;
                const QByteArray bytes = GetPdfProvider().Bytes();
                const QString path = QUrl(QString::fromUtf8(url)).path();
                // Nothing printed yet, or an address without a file name (a path of "" or "/"),
                // gets the reply as constructed, without status 200 or data.
                if (bytes.isEmpty() || path.size() <= 1) return r;
                r.status = 200;
                r.mimeType = "application/pdf";
                r.data = bytes;
                return r;
            });
        }
        // The unique connection keeps a second call from handling each download twice.
        connect(profile.qt(), &QWebEngineProfile::downloadRequested, this, &AppView::OnDownload, Qt::UniqueConnection);
    }
    if (!work_->CreateBrowser(this, base + m.startupPrms->GetWorkPagePath())) return;
    LayoutBrowsers();
    // OnPrinted measures from here how long the loading page has been visible.
    created_.start();
}

// Does nothing until both browsers have a view, so it can be called at any moment: on resize,
// after creation and on the browser-created event.
void AppView::LayoutBrowsers() {
    if (!main_ || !work_ || !main_->View() || !work_->View()) return;
    CefManager& m = GetCefManager();
    const bool show = ShowWorkWindow(m.startupPrms ? &m.startupPrms->object() : nullptr, m.settings.debugShowWorkWnd);
    // The leading :: selects the free function that computes the rectangles; without it the name
    // would mean this method.
    const BrowserLayout l = ::LayoutBrowsers(width(), height(), show);
    main_->setGeometry(l.main.x, l.main.y, l.main.width, l.main.height);
    work_->setGeometry(l.work.x, l.work.y, l.work.width, l.work.height);
    main_->show();
    // A hidden page still lays out and prints.
    work_->setVisible(l.workVisible);
}

void AppView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    LayoutBrowsers();
}

// A browser can become ready after OnInitialUpdate has already tried the layout, so the layout is
// repeated when the event arrives.
bool AppView::event(QEvent* e) {
    if (e->type() == QEvent::Type(varnik::cef::BrowserCreatedEvent::kType)) {
        LayoutBrowsers();
        return true;
    }
    return QWidget::event(e);
}

// Starts one asynchronous print; the result arrives in OnPrinted. While one is running, requests
// are only counted: three more calls make pendingPrints_ 3, and each successful print then starts
// one of them.
void AppView::OnPrintToPDF() {
    if (closed_ || !work_ || !work_->View()) return;
    if (printing_) {
        // The engine prints one page at a time: this one follows.
        ++pendingPrints_;
        return;
    }
    printing_ = true;
    // Margins of 10 mm on A4 (210 x 297 mm) leave 190 x 277 mm for the page's content.
    const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter);
    // The engine may call back after the view is gone; the guarded pointer then is null and the
    // result is dropped.
    QPointer<AppView> self(this);
    work_->View()->page()->printToPdf([self](const QByteArray& bytes) {
        if (self) self->OnPrinted(bytes);
    }, layout);
}

// closed_ stops new prints from starting, and ending_ tells OnPrinted to write the file without
// any box or display. Returns when the print in flight has ended or after about boundMs, whichever
// comes first.
void AppView::FinishPrinting(int boundMs) {
    closed_ = true;
    ending_ = true;
    QElapsedTimer waited;
    waited.start();
    // Not a nested loop: the program may already have been asked to end, and
    // its loops then return at once.
    QTimer tick;
    // Wakes the wait below every 10 ms. Without it WaitForMoreEvents could block past boundMs when
    // no other event arrives.
    tick.start(10);
    while (printing_ && waited.elapsed() < boundMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Takes the result of one print down one of three paths: at the program's end it only writes the
// file, on empty bytes it retries or gives up, and otherwise it writes, tells the user, shows the
// PDF and starts the next waiting print.
void AppView::OnPrinted(const QByteArray& printed) {
    // Cleared first: a repeat or follow-up print would otherwise only be counted as pending, and
    // FinishPrinting would wait out its full time.
    printing_ = false;
    const QByteArray bytes = printFilter() ? printFilter()(printed) : printed;
    if (ending_) {
        // The window is going: the file the job asked for, and nothing else.
        CefManager& m = GetCefManager();
        const QString out = m.startupPrms ? QString::fromStdU16String(m.startupPrms->GetFilePath()) : QString();
        if (!bytes.isEmpty() && !out.isEmpty()) WriteFileWhole(out, bytes);
        return;
    }
    // Called only after a success. Requests that wait during a failed print stay counted and
    // follow once a repeat succeeds.
    auto next = [this] {
        if (pendingPrints_ > 0 && !closed_) {
            --pendingPrints_;
            QTimer::singleShot(0, this, [this] { OnPrintToPDF(); });
        }
    };
    if (bytes.isEmpty()) {
        // At most two failed prints are repeated over the whole run.
        if (retries_-- > 0) {
            QTimer::singleShot(0, this, [this] { OnPrintToPDF(); });
            return;
        }
        FailAndClose(GetResString(202));
        return;
    }
    CefManager& m = GetCefManager();
    const QString out = m.startupPrms ? QString::fromStdU16String(m.startupPrms->GetFilePath()) : QString();
    // A job without a file path is shown only; the user can still save it from the main page
    // through OnDownload.
    if (!out.isEmpty()) {
        if (!WriteFileWhole(out, bytes)) {
            FailAndClose(GetResString(203) + QLatin1Char('\n') + out);
            return;
        }
        showLater(GetResString(204) + QLatin1Char('\n') + out);
    }
    // The bytes must be in place before OnShowPdf loads the address, since the scheme handler
    // reads them from the provider.
    GetPdfProvider().SetBytes(bytes);
    // created_ is invalid if the work browser was never created, and calling elapsed() on it would
    // give no meaningful time, hence the 0.
    const int wait = DisplayWaitMs(m.settings.loadingWndMinTime, created_.isValid() ? created_.elapsed() : 0);
    QTimer::singleShot(wait, this, [this] { OnShowPdf(); });
    next();
}

// Runs from a timer, so the view may have been closed since the print; it checks again before
// loading.
void AppView::OnShowPdf() {
    if (closed_ || !main_ || !main_->View()) return;
    CefManager& m = GetCefManager();
    // The name only shapes the address; the handler returns the latest bytes for any name.
    const QString name = m.startupPrms ? QString::fromStdU16String(m.startupPrms->GetOutputFileName()) : QStringLiteral("output.pdf");
    main_->View()->load(QUrl(PdfUrl(name)));
}

void AppView::FailAndClose(const QString& text) {
    // Nothing more is printed or shown; once the user has read why, the view
    // closes and its window with it, so no empty window stays behind.
    closed_ = true;
    // The view can be destroyed while the box is open, so it is checked again before it is used.
    QPointer<AppView> self(this);
    QTimer::singleShot(0, this, [self, text] {
        qx::ui::messageBox(text, qx::ui::MB_OK);
        if (!self) return;
        self->CloseView();
        // A view that is its own top-level window has no frame to close and is only hidden by
        // CloseView.
        if (QWidget* frame = self->window(); frame && frame != self) frame->close();
    });
}

void AppView::CloseView() {
    closed_ = true;
    if (main_) main_->CloseBrowser();
    if (work_) work_->CloseBrowser();
    hide();
}

// Passes the error to the main page as a DOM event.
void AppView::OnPageError(const std::string& json) {
    if (closed_ || !main_ || !main_->View()) return;
    // The text goes into the script as it stands, as the value of detail, so it has to be complete
    // JSON: {"code":1} gives detail: {"code":1}.
    const QString script = QStringLiteral("window.dispatchEvent(new CustomEvent('qxwebview.onError', { detail: %1}));")
                               .arg(QString::fromStdString(json));
    main_->View()->page()->runJavaScript(script);
}

// Lets the user choose where a PDF saved from the main page goes. The dialog opens on the job's
// file path or, without one, on the output name in the data folder.
void AppView::OnDownload(QWebEngineDownloadRequest* download) {
    // The signal belongs to the profile, which can serve other pages too, so downloads from any
    // page but the main one are left alone.
    if (!main_ || !main_->View() || download->page() != main_->View()->page()) return;
    CefManager& m = GetCefManager();
    QString target = m.startupPrms ? QString::fromStdU16String(m.startupPrms->GetFilePath()) : QString();
    if (target.isEmpty())
        target = m.dataFolder + QLatin1Char('/') +
                 (m.startupPrms ? QString::fromStdU16String(m.startupPrms->GetOutputFileName()) : download->suggestedFileName());
    qx::ui::FileDialogRequest req;
    req.save = true;
    req.startFolder = QFileInfo(target).absolutePath();
    req.fileName = QFileInfo(target).fileName();
    const auto chosen = qx::ui::host().fileDialog(req);
    if (!chosen) {
        download->cancel();
        return;
    }
    const QFileInfo to(*chosen);
    // Qt accepts a new folder and name only before accept(), so both are set first.
    download->setDownloadDirectory(to.absolutePath());
    download->setDownloadFileName(to.fileName());
    // Finished also covers cancelled and interrupted downloads; only a completed one is reported
    // to the user.
    connect(download, &QWebEngineDownloadRequest::isFinishedChanged, this, [download] {
        if (download->isFinished() && download->state() == QWebEngineDownloadRequest::DownloadCompleted) showLater(GetResString(204));
    });
    download->accept();
}

// ---- frame

AppFrame::AppFrame() {
    setObjectName(GetResString(501));
    setMenuBar(nullptr);
    view_ = new AppView(this);
    setCentralWidget(view_);
    presence_ = new qx::ui::WindowPresence(GetResString(501), appName(), this);
    presence_->onRaise([this] {
        if (isMinimized()) showNormal();
        raise();
        activateWindow();
    });
    presence_->start();
    // Installed on the application because Alt+Space goes to whichever child has the focus, not to
    // the frame.
    qApp->installEventFilter(this);
    // From here on WindowsRelay forwards the pages' requests to this frame.
    GetCefManager().windows = this;
}

AppFrame::~AppFrame() {
    qApp->removeEventFilter(this);
    // Cleared only if it still points here, so that a frame registered later keeps its place.
    if (GetCefManager().windows == this) GetCefManager().windows = nullptr;
}

// Needs both width and height; if either is missing, there is no stored size and WantedClientSize
// gets an empty value.
std::optional<std::pair<int, int>> AppFrame::StoredSize() const {
    const auto& s = GetCefManager().settings;
    QSettings p(QSettings::IniFormat, QSettings::UserScope, QString::fromStdU16String(s.registryKey), QString::fromStdU16String(s.appName));
    if (!ProfileSection().isEmpty()) p.beginGroup(ProfileSection());
    if (!p.contains(QStringLiteral("WndW")) || !p.contains(QStringLiteral("WndH"))) return std::nullopt;
    return std::make_pair(p.value(QStringLiteral("WndW")).toInt(), p.value(QStringLiteral("WndH")).toInt());
}

// Tries numbered locks from 0 upwards and keeps the first it gets: with places 0 and 1 taken by
// other windows this one becomes 2. Later calls return the same number.
int AppFrame::TakePlace() {
    constexpr int kPlaces = 64;
    if (place_) return placeNumber_;
    try {
        for (int i = 0; i < kPlaces; ++i) {
            // The application's name is part of the lock's name, so differently named applications
            // count their places separately.
            auto lock = std::make_unique<qx::sync::InstanceLock>(appName().toStdString() + "_WindowPlace" + std::to_string(i));
            if (lock->tryAcquire()) {
                place_ = std::move(lock);
                placeNumber_ = i;
                return i;
            }
        }
    } catch (const std::exception&) {
        // No runtime folder for the locks: every window opens at the centre.
    }
    // Also reached when all 64 places are taken; the window then opens where the first one would,
    // without holding a lock.
    return 0;
}

void AppFrame::ShowMainWindow() {
    setWindowTitle(appName());
    show();
    const auto& s = GetCefManager().settings;
    // Without a screen 96 dpi is assumed, and the window is sized but not moved.
    const double dpi = screen() ? screen()->logicalDotsPerInchX() : 96.0;
    const auto [w, h] = WantedClientSize(StoredSize(), s.initWidth, s.initHeight, dpi);
    resize(w, h);
    if (screen()) {
        // Centred, and a step further down and right for each report already open.
        const QRect area = screen()->availableGeometry();
        const WindowPlace p = CascadedWindowPlace(area.x(), area.y(), area.width(), area.height(), width(), height(),
                                                  TakePlace(), CascadeStep(dpi));
        move(p.x, p.y);
    }
}

// Stores the new size under the same file, group and keys that StoredSize reads, so the two must
// change together. ShouldStoreSize decides from the window's state and the size stored so far.
void AppFrame::resizeEvent(QResizeEvent* e) {
    VarnikFrame::resizeEvent(e);
    const int cx = width(), cy = height();
    if (!ShouldStoreSize(g_windowShown, isMinimized(), isMaximized(), StoredSize(), cx, cy)) return;
    const auto& s = GetCefManager().settings;
    QSettings p(QSettings::IniFormat, QSettings::UserScope, QString::fromStdU16String(s.registryKey), QString::fromStdU16String(s.appName));
    if (!ProfileSection().isEmpty()) p.beginGroup(ProfileSection());
    p.setValue(QStringLiteral("WndW"), cx);
    p.setValue(QStringLiteral("WndH"), cy);
}

// Sees the key events of the whole application, so it takes Alt+Space only from widgets inside
// this frame.
bool AppFrame::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        auto* w = qobject_cast<QWidget*>(watched);
        if (k->key() == Qt::Key_Space && (k->modifiers() & Qt::AltModifier) && w && w->window() == this) {
            ShowFrameMenu();
            return true;
        }
    }
    return VarnikFrame::eventFilter(watched, e);
}

// The ids 16 and 32 passed here must match the cases in OnSysCommand.
void AppFrame::ShowFrameMenu() {
    QMenu menu(this);
    menu.addSeparator();
    menu.addAction(GetResString(200), this, [this] { OnSysCommand(16); });
    menu.addAction(GetResString(201), this, [this] { OnSysCommand(32); });
    menu.exec(mapToGlobal(QPoint(0, 0)));
}

void AppFrame::OnSysCommand(int id) {
    // Drops the low four bits, so 16 to 31 all select the about box and 32 to 47 the licence text;
    // 18 & ~0xF is 16.
    switch (id & ~0xF) {
    case 16:
        if (auto* h = qx::ui::currentHost()) {
            AboutDlg about;
            h->runModal(about);
        }
        break;
    case 32:
        if (auto* h = qx::ui::currentHost())
            h->openUrl(QUrl::fromLocalFile(QString::fromStdU16String(varnik::GetModuleFolder()) + QStringLiteral("/open_source_license.txt")).toString());
        break;
    default:
        break;
    }
}

// Returns whether a print was accepted, not whether it succeeded. The lambda sets a local by
// reference, so Invoke has to finish it before returning.
bool AppFrame::RequestPrint() {
    bool done = false;
    Invoke([&] {
        if (view_ && view_->Active() && view_->Work() && view_->Work()->View()) {
            done = true;
            // Posted so that the page's query is answered without waiting for the print to start;
            // the guarded pointer covers a view destroyed in between.
            QTimer::singleShot(0, view_, [v = QPointer<AppView>(view_)] {
                if (v) v->OnPrintToPDF();
            });
        }
    });
    return done;
}

// True means the view was active and was handed the error; OnPageError can still drop it if the
// main browser has no view.
bool AppFrame::ShowPageError(const std::string& json) {
    bool done = false;
    Invoke([&] {
        if (view_ && view_->Active()) {
            view_->OnPageError(json);
            done = true;
        }
    });
    return done;
}

void AppFrame::Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
