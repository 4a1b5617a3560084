#pragma once
// One browser page in a widget. Its bootstrap script runs before any page script;
// the page talks to native code over a web channel object (queries, cancels,
// process messages one way; answers and events the other). The page host side
// (PageHost) may be called from any thread: it hands everything to the page's
// thread.
#include "platform/browser/page_host.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEngineView>

#include <functional>
#include <memory>
#include <mutex>

class QWebChannel;
class QWebEngineNewWindowRequest;

namespace qx::browser {

class PageView;

// What the page asks of native code; all on the page's thread.
class PageClient {
public:
    virtual ~PageClient() = default;
    // False: the request is not taken, and the page gets the refusal.
    virtual bool onQuery(const std::shared_ptr<PageHost>& page, const QueryKey& key, const std::u16string& request) = 0;
    virtual void onQueryCanceled(const std::shared_ptr<PageHost>& page, const QueryKey& key) = 0;
    virtual void onProcessMessage(const std::shared_ptr<PageHost>& page, const std::string& name, const std::string& taggedList) = 0;
    virtual void onNewWindow(PageView& view, QWebEngineNewWindowRequest& request) = 0;
    // Ctrl+Shift+I and F5: true when consumed.
    virtual bool onKey(PageView& view, int key, Qt::KeyboardModifiers modifiers) = 0;
    virtual void onRenderProcessGone(PageView& view) = 0;
    virtual void onCloseRequested(PageView& view) = 0;
};

// The channel object of one page.
class PageBridge : public QObject {
    Q_OBJECT
public:
    explicit PageBridge(PageView* view) : view_(view) {}
public slots:
    void query(const QString& doc, double id, const QString& request);
    void cancel(const QString& doc, double id);
    void processMessage(const QString& doc, const QString& name, const QString& taggedList);
signals:
    void answered(const QString& doc, double id, bool ok, int code, const QString& text);
    void eventDelivered(const QString& taggedList);

private:
    PageView* view_;
};

class PageView : public QWebEngineView {
    Q_OBJECT
public:
    // bootstrap: the framework's script, after qwebchannel.js; the profile must
    // outlive the view.
    PageView(int32_t id, QWebEngineProfile* profile, const std::string& bootstrap, PageClient* client, QWidget* parent = nullptr);
    ~PageView() override;

    int32_t id() const { return id_; }
    std::shared_ptr<PageHost> host() const;
    // Stops talking to the client (before the client goes away).
    void detachClient() { client_ = nullptr; }
    PageClient* client() const { return client_; }

    // The DevTools of this page in a top-level window titled "DevTools".
    PageView* devTools() const { return devTools_; }
    void setDevTools(PageView* tools);

signals:
    // Every answer given to the page (the tests read the codes here).
    void queryAnswered(qint64 id, bool ok, int code, const QString& text);
    // What the page wrote to its console (level 0 info, 1 warning, 2 error).
    void consoleMessage(int level, const QString& message);

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    friend class PageBridge;
    friend class WebPageHost;
    void answer(const QueryKey& key, const QString& address, bool ok, int code, const QString& text, std::function<void()> delivered);

    int32_t id_;
    PageClient* client_;
    QWebChannel* channel_;
    PageBridge* bridge_;
    std::shared_ptr<class WebPageHost> host_;
    QPointer<PageView> devTools_;
};

// The bootstrap prefix every page needs: Qt's web channel client.
QString webChannelScript();

}  // namespace qx::browser
