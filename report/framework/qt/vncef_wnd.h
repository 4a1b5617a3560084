#pragma once
// One browser page in a child window of the program: it enters the manager's
// window table, routes the page's queries and messages to the bridge, and
// handles popups, the developer keys and the end of the page.
#include "platform/browser/page_view.h"
#include "report/framework/core/manager.h"
#include "report/framework/core/query.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QWebEngineProfile;

namespace varnik::cef {

// Posted to the parent once the browser exists; the window is its sender.
class BrowserCreatedEvent : public QEvent {
public:
    static constexpr int kType = QEvent::User + 3003;  // the framework's "browser created"
    explicit BrowserCreatedEvent(QWidget* browserWindow) : QEvent(QEvent::Type(kType)), window(browserWindow) {}
    QPointer<QWidget> window;
};

class VncefWnd : public QWidget, public BrowserWindow, public qx::browser::PageClient {
    Q_OBJECT
public:
    explicit VncefWnd(QWidget* parent = nullptr);
    ~VncefWnd() override;

    // Creates the page as a child of parent and loads url.
    virtual bool CreateBrowser(QWidget* parent, const std::u16string& url);
    // The profile the page lives in; programs may change its cookie folder.
    virtual QWebEngineProfile* CreateRequestContext();
    // Called once the message router exists, for the program's own handlers.
    virtual void OnMessageRouterCreated(BrowserMsgRouter& router) { (void)router; }

    int32_t AddCallback(CallbackTable::Callback f) { return callbacks_->AddCallback(std::move(f)); }
    void ShowDevTools();
    // Closes the page: running queries are cancelled, it leaves the table.
    void CloseBrowser();

    BrowserRef GetBrowser() override;
    std::shared_ptr<CallbackTable> GetCallbackTable() override { return callbacks_; }
    bool CanAnswer() override { return !renderGone_; }
    qx::browser::PageView* View() const { return view_; }
    const std::vector<qx::browser::PageView*>& Popups() const { return popups_; }
    std::shared_ptr<BrowserMsgRouter> Router() const { return router_; }
    int32_t BrowserId() const { return browserId_; }

    std::u16string cachePath;

    // PageClient
    bool onQuery(const std::shared_ptr<qx::browser::PageHost>& page, const QueryKey& key, const std::u16string& request) override;
    void onQueryCanceled(const std::shared_ptr<qx::browser::PageHost>& page, const QueryKey& key) override;
    void onProcessMessage(const std::shared_ptr<qx::browser::PageHost>& page, const std::string& name, const std::string& taggedList) override;
    void onNewWindow(qx::browser::PageView& view, QWebEngineNewWindowRequest& request) override;
    bool onKey(qx::browser::PageView& view, int key, Qt::KeyboardModifiers modifiers) override;
    void onRenderProcessGone(qx::browser::PageView& view) override;
    void onCloseRequested(qx::browser::PageView& view) override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    qx::browser::PageView* MakePage(QWidget* parent, bool topLevel);
    void ClosePopup(qx::browser::PageView* popup);
    void DropRouterIfIdle();

    QPointer<qx::browser::PageView> view_;
    int32_t browserId_ = 0;
    bool closing_ = false;
    bool renderGone_ = false;
    QWidget* parentWindow_ = nullptr;
    std::vector<qx::browser::PageView*> popups_;
    std::shared_ptr<BrowserMsgRouter> router_;
    std::shared_ptr<CallbackTable> callbacks_ = std::make_shared<CallbackTable>();
};

// A new browser identifier, unique in the process.
int32_t NextBrowserId();

}  // namespace varnik::cef
