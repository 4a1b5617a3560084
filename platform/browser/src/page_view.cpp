/*
 * Shows one web page in a widget and connects it to a client. Queries from the page's script
 * arrive through the web channel bridge and go to the client together with the page's host;
 * answers return through that host and leave as a bridge signal. Other threads may hold the host
 * longer than the view lives, so it queues its work onto the view's thread and is detached in the
 * view's destructor.
 */
#include "platform/browser/page_view.h"

#include <QChildEvent>
#include <QFile>
#include <QKeyEvent>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace qx::browser {

// The thread-safe face of a page: everything is handed to the page's thread, and
// nothing reaches a page that is gone.
class WebPageHost : public PageHost {
public:
    WebPageHost(PageView* view, int32_t id) : view_(view), id_(id) {}
    int32_t id() const override { return id_; }
    std::u16string url() const override {
        std::lock_guard l(m_);
        return url_;
    }
    void setUrl(std::u16string u) {
        std::lock_guard l(m_);
        url_ = std::move(u);
    }
    void detach() {
        std::lock_guard l(m_);
        view_ = nullptr;
    }
    template <class F>
    void onPageThread(F f) {
        std::lock_guard l(m_);
        // Posting under the lock keeps `detach` from running in between. Qt drops queued calls
        // when their context object dies, and the view holds a reference to this host, so the
        // queued functions can use a plain `this`.
        if (view_) QMetaObject::invokeMethod(view_, std::move(f), Qt::QueuedConnection);
    }
    void runScript(const std::u16string& script) override {
        QString s = QString::fromStdU16String(script);
        onPageThread([this, s] {
            if (view_) view_->page()->runJavaScript(s);
        });
    }
    void sendEvent(const std::string& taggedList) override {
        QString s = QString::fromStdString(taggedList);
        onPageThread([this, s] {
            if (view_) emit view_->bridge_->eventDelivered(s);
        });
    }
    void answer(const QueryKey& key, const std::u16string& address, bool ok, int code, const std::string& text,
                std::function<void()> delivered) override {
        QString a = QString::fromStdU16String(address), t = QString::fromStdString(text);
        onPageThread([this, key, a, ok, code, t, delivered = std::move(delivered)]() mutable {
            if (view_) view_->answer(key, a, ok, code, t, std::move(delivered));
        });
    }

private:
    mutable std::mutex m_;
    PageView* view_;
    int32_t id_;
    // A copy fed by the page's urlChanged signal, so any thread can read the address without
    // touching the page; empty until the first change.
    std::u16string url_;
};

namespace {
// A page that passes its console on as a signal.
class ConsolePage : public QWebEnginePage {
public:
    ConsolePage(QWebEngineProfile* profile, PageView* view) : QWebEnginePage(profile, view), view_(view) {}

protected:
    // The level goes out as Qt's number (0 info, 1 warning, 2 error); the line number and the
    // source are dropped.
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int, const QString&) override {
        emit view_->consoleMessage(int(level), message);
    }

private:
    PageView* view_;
};
}  // namespace

QString webChannelScript() {
    QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    // Without the resource the result is empty, and the bootstrap is then injected without the web
    // channel library.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

void PageBridge::query(const QString& doc, double id, const QString& request) {
    PageClient* c = view_->client();
    // JavaScript numbers are doubles, exact for whole numbers up to 2^53. View id and document
    // string keep equal query ids from different views or documents apart.
    QueryKey key{view_->id(), doc.toStdString(), int64_t(id)};
    bool taken = false;
    // Exceptions must not leave through Qt's slot dispatch; a throw counts as a query not taken.
    try {
        taken = c && c->onQuery(view_->host(), key, request.toStdU16String());
    } catch (...) {
        taken = false;
    }
    // With no client, or one that declines, the script still gets a failure instead of waiting
    // forever. The answer is queued, so it goes out after this call has returned.
    if (!taken)
        view_->host()->answer(key, view_->host()->url(), false, -1, "The query has been canceled", nullptr);
}

void PageBridge::cancel(const QString& doc, double id) {
    if (PageClient* c = view_->client()) {
        try {
            // The key is built just as in `query`, so the client can find the query it took.
            c->onQueryCanceled(view_->host(), QueryKey{view_->id(), doc.toStdString(), int64_t(id)});
        } catch (...) {
        }
    }
}

void PageBridge::processMessage(const QString&, const QString& name, const QString& taggedList) {
    if (PageClient* c = view_->client()) {
        try {
            c->onProcessMessage(view_->host(), name.toStdString(), taggedList.toStdString());
        } catch (...) {
        }
    }
}

PageView::PageView(int32_t id, QWebEngineProfile* profile, const std::string& bootstrap, PageClient* client, QWidget* parent)
    : QWebEngineView(parent), id_(id), client_(client) {
    host_ = std::make_shared<WebPageHost>(this, id);
    // The view is the page's parent and deletes it; the profile has to outlive both.
    auto* page = new ConsolePage(profile, this);
    setPage(page);
    setContextMenuPolicy(Qt::NoContextMenu);
    QWebEngineSettings* s = page->settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // Lets scripts open windows without a user gesture; the requests reach the newWindowRequested
    // handler below.
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);

    channel_ = new QWebChannel(this);
    bridge_ = new PageBridge(this);
    bridge_->setParent(this);
    // Page scripts look the bridge up under this name, so both sides must agree on it.
    channel_->registerObject(QStringLiteral("qxbridge"), bridge_);
    page->setWebChannel(channel_);

    QWebEngineScript script;
    script.setName(QStringLiteral("qx-bootstrap"));
    // Runs before the page's own scripts and in their world, so they can use what it defines;
    // subframes do not get it.
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    // The library comes first so that the bootstrap can use it as it runs.
    script.setSourceCode(webChannelScript() + QStringLiteral("\n") + QString::fromStdString(bootstrap));
    page->scripts().insert(script);

    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl& u) {
        // Must be the same encoding as in `answer`, which compares the two texts; otherwise
        // answers would be dropped.
        host_->setUrl(u.toString(QUrl::FullyEncoded).toStdU16String());
    });
    connect(page, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& r) {
        if (client_) client_->onNewWindow(*this, r);
    });
    connect(page, &QWebEnginePage::renderProcessTerminated, this, [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
        if (client_) client_->onRenderProcessGone(*this);
    });
    connect(page, &QWebEnginePage::windowCloseRequested, this, [this] {
        if (client_) client_->onCloseRequested(*this);
    });
}

std::shared_ptr<PageHost> PageView::host() const { return host_; }

PageView::~PageView() {
    // Comes first, so that other threads post nothing more to a view being torn down.
    host_->detach();
    if (devTools_) delete devTools_.data();
}

void PageView::setDevTools(PageView* tools) {
    // This view takes over the tools view and deletes it in its destructor; null only unhooks the
    // tools.
    devTools_ = tools;
    page()->setDevToolsPage(tools ? tools->page() : nullptr);
}

// Runs on the page's thread, posted there by the host. A dropped answer emits no signal and never
// calls `delivered`.
void PageView::answer(const QueryKey& key, const QString& address, bool ok, int code, const QString& text,
                      std::function<void()> delivered) {
    // Only the page that asked, still at the address it asked from, hears the answer.
    if (page()->url().toString(QUrl::FullyEncoded) != address) return;
    // A reload keeps the address, so the document string goes along to tell the old document's
    // queries from the new one's.
    emit bridge_->answered(QString::fromStdString(key.document), double(key.id), ok, code, text);
    emit queryAnswered(key.id, ok, code, text);
    if (delivered) delivered();
}

bool PageView::event(QEvent* e) {
    // The engine takes key events in a child widget of its own, so this view must filter each
    // child widget to see them. The child may still be under construction here, but its widget
    // type can already be asked.
    if (e->type() == QEvent::ChildAdded)
        if (auto* c = static_cast<QChildEvent*>(e)->child(); c && c->isWidgetType()) c->installEventFilter(this);
    return QWebEngineView::event(e);
}

bool PageView::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress && client_) {
        auto* k = static_cast<QKeyEvent*>(e);
        Qt::KeyboardModifiers mods = k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
        bool devKey = k->key() == Qt::Key_I && mods == (Qt::ShiftModifier | Qt::ControlModifier);
        if ((devKey || k->key() == Qt::Key_F5) && client_->onKey(*this, k->key(), mods)) return true;
    }
    return QWebEngineView::eventFilter(watched, e);
}

}  // namespace qx::browser
