/*
 * Hosts one main page plus its popups and DevTools window, and connects them to the message
 * bridge. MakePage builds each page and, with the first, the router they share; queries and
 * process messages from the pages come in through the client callbacks and go on to that router.
 * The main page is entered in the manager's window table, popups are kept in popups_. CloseBrowser
 * and ClosePopup take pages down again, and the router goes when nothing needs it.
 */
#include "report/framework/qt/vncef_wnd.h"

#include "platform/browser/profile.h"
#include "platform/ui/host.h"
#include "report/framework/core/app_settings.h"
#include "report/framework/core/res_scheme.h"
#include "report/framework/qt/qt_engine.h"

#include <QCoreApplication>
#include <QResizeEvent>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>

#include <atomic>

namespace varnik::cef {

// Counting starts at 1, so 0 stays free as the browserId_ of a window that never had a page. The
// atomic counter allows calls from several threads.
int32_t NextBrowserId() {
    static std::atomic<int32_t> next{1};
    return next++;
}

VncefWnd::VncefWnd(QWidget* parent) : QWidget(parent) {}

VncefWnd::~VncefWnd() {
    CloseBrowser();
    // Iterates over a copy because ClosePopup erases from popups_.
    for (auto* p : std::vector<qx::browser::PageView*>(popups_)) ClosePopup(p);
}

QWebEngineProfile* VncefWnd::CreateRequestContext() {
    QtEngine* engine = QtEngine::Instance();
    if (!engine) return nullptr;
    return engine->GetProfile(QString::fromStdU16String(cachePath)).qt();
}

qx::browser::PageView* VncefWnd::MakePage(QWidget* parent, bool topLevel) {
    QWebEngineProfile* profile = CreateRequestContext();
    Manager* m = GetManager();
    if (!profile || !m) return nullptr;
    // The id is drawn before the page exists because the bootstrap script has to carry it.
    int32_t id = NextBrowserId();
    std::string bootstrap = m->GetAppHandler() ? m->GetAppHandler()->GetRenderProcessHandler()->BootstrapScript(m->GetJsManager(), id)
                                               : m->GetJsManager().GetBootstrapScript(id);
    auto* page = new qx::browser::PageView(id, profile, bootstrap, this, topLevel ? nullptr : parent);
    // Also runs again after DropRouterIfIdle has released an earlier router, so
    // OnMessageRouterCreated can be called more than once in a window's life.
    if (!router_) {
        router_ = std::make_shared<BrowserMsgRouter>(m->GetJsManager());
        router_->AddMsgHandler(std::make_shared<BrowserMsgCallback>(callbacks_));
        OnMessageRouterCreated(*router_);
    }
    return page;
}

bool VncefWnd::CreateBrowser(QWidget* parent, const std::u16string& url) {
    if (view_) return false;
    parentWindow_ = parent;
    if (parent && parentWidget() != parent) setParent(parent);
    auto* page = MakePage(this, false);
    if (!page) return false;
    // view_ and browserId_ are set before AddWindow, since GetBrowser answers from view_ and the
    // table is keyed by the id.
    view_ = page;
    browserId_ = page->id();
    page->setGeometry(rect());
    page->show();
    if (Manager* m = GetManager()) m->AddWindow(browserId_, this);
    // A new load brings a live page back after a lost renderer, so CanAnswer becomes true again.
    connect(page, &QWebEngineView::loadStarted, this, [this] { renderGone_ = false; });
    page->load(QUrl(QString::fromStdU16String(url)));
    // Posted rather than sent: the parent handles it from its event loop, after CreateBrowser has
    // returned.
    if (parentWindow_) QCoreApplication::postEvent(parentWindow_, new BrowserCreatedEvent(this));
    return true;
}

BrowserRef VncefWnd::GetBrowser() { return view_ ? view_->host() : nullptr; }

void VncefWnd::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    if (view_) view_->setGeometry(rect());
}

// The order matters: the host is fetched while the page still exists, the router cancels its
// queries, and view_ is cleared before the page is deleted. RemoveWindow must precede
// DropRouterIfIdle, which looks at the window table. Without a page the call does nothing.
void VncefWnd::CloseBrowser() {
    if (!view_) return;
    closing_ = true;
    qx::browser::PageView* page = view_;
    BrowserRef host = page->host();
    page->detachClient();
    if (router_) router_->OnBeforeClose(host);
    view_ = nullptr;
    if (Manager* m = GetManager()) m->RemoveWindow(browserId_);
    delete page;
    DropRouterIfIdle();
    closing_ = false;
}

void VncefWnd::ClosePopup(qx::browser::PageView* popup) {
    auto it = std::find(popups_.begin(), popups_.end(), popup);
    // A popup already taken from the list is ignored, so closing it twice is harmless.
    if (it == popups_.end()) return;
    popups_.erase(it);
    popup->detachClient();
    if (router_) router_->OnBeforeClose(popup->host());
    if (view_ && view_->devTools() == popup) view_->setDevTools(nullptr);
    // Deletion is deferred because this can run inside the popup's own close event, which still
    // needs the object.
    popup->deleteLater();
    DropRouterIfIdle();
}

void VncefWnd::DropRouterIfIdle() {
    Manager* m = GetManager();
    // A window without pages keeps its router as long as the manager's table still holds some
    // window.
    if (!view_ && popups_.empty() && (!m || m->GetWindows().empty())) router_.reset();
}

bool VncefWnd::onQuery(const std::shared_ptr<qx::browser::PageHost>& page, const QueryKey& key, const std::u16string& request) {
    return router_ && router_->OnQuery(page, key, request);
}

void VncefWnd::onQueryCanceled(const std::shared_ptr<qx::browser::PageHost>& page, const QueryKey& key) {
    if (router_) router_->OnQueryCanceled(page, key);
}

void VncefWnd::onProcessMessage(const std::shared_ptr<qx::browser::PageHost>& page, const std::string& name, const std::string& taggedList) {
    if (!router_) return;
    MsgList list;
    try {
        list = DecodeTaggedList(taggedList);
    } catch (...) {
        return;  // a malformed message is dropped
    }
    router_->OnProcessMessageReceived(page, name, list);
}

void VncefWnd::onNewWindow(qx::browser::PageView& view, QWebEngineNewWindowRequest& request) {
    std::u16string page = view.page()->url().toString(QUrl::FullyEncoded).toStdU16String();
    QString target = request.requestedUrl().toString(QUrl::FullyEncoded);
    switch (DecidePopup(page, target.toStdU16String())) {
    case PopupDecision::OpenInside: {
        // No parent and topLevel true make the popup a window of its own.
        auto* popup = MakePage(nullptr, true);
        if (!popup) return;
        popups_.push_back(popup);
        popup->installEventFilter(this);
        request.openIn(popup->page());
        popup->resize(640, 480);
        popup->show();
        popup->setFocus();
        return;
    }
    case PopupDecision::OpenOutside:
        if (auto* h = qx::ui::currentHost()) h->openUrl(target);
        return;
    case PopupDecision::Drop:
        return;
    }
}

bool VncefWnd::onKey(qx::browser::PageView& view, int key, Qt::KeyboardModifiers) {
    // Developer keys act on the main page; popups and the DevTools window get them unhandled.
    if (&view != view_) return false;
    if (key == Qt::Key_I) {
        ShowDevTools();
        return true;
    }
    if (key == Qt::Key_F5) {
        if (AppSettings::HasDevToolsResources()) view.reload();
        // F5 counts as handled even when the DevTools resources are absent and no reload happens.
        return true;
    }
    return false;
}

void VncefWnd::ShowDevTools() {
    // One DevTools window per page: while it is open, a further request does nothing.
    if (!view_ || !AppSettings::HasDevToolsResources() || view_->devTools()) return;
    auto* tools = MakePage(nullptr, true);
    if (!tools) return;
    popups_.push_back(tools);
    tools->installEventFilter(this);
    tools->setWindowTitle(QStringLiteral("DevTools"));
    view_->setDevTools(tools);
    tools->resize(800, 600);
    tools->show();
}

bool VncefWnd::eventFilter(QObject* watched, QEvent* e) {
    // A popup or the DevTools window closed by the user ends its browser.
    if (e->type() == QEvent::Close)
        for (auto* p : popups_)
            if (p == watched) {
                ClosePopup(p);
                // ClosePopup has just erased from popups_, so the loop's iterators are invalid and
                // it must stop here.
                break;
            }
    return QWidget::eventFilter(watched, e);
}

void VncefWnd::onRenderProcessGone(qx::browser::PageView& view) {
    // A page that is gone cannot answer: in a running close it agrees.
    if (&view != view_) return;
    renderGone_ = true;
    if (Manager* m = GetManager()) m->AnswerGone(browserId_);
}

void VncefWnd::onCloseRequested(qx::browser::PageView& view) {
    if (&view == view_) CloseBrowser();
    else ClosePopup(&view);
}

}  // namespace varnik::cef
