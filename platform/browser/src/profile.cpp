#include "platform/browser/profile.h"

#include "platform/browser/engine_env.h"

#include <QBuffer>
#include <QMap>
#include <QFile>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlSchemeHandler>

#include <atomic>

namespace qx::browser {

namespace {
// Marks the requests that load a page or a frame, for the scheme handler.
constexpr char kNavigationHeader[] = "X-Qx-Navigation";
}  // namespace

class Profile::Interceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        if (!schemeAllowed(info.requestUrl().scheme().toUtf8()) && !builtInViewerAllowed(info.requestUrl())) {
            info.block(true);
            ++refused;
        }
        const auto type = info.resourceType();
        if (type == QWebEngineUrlRequestInfo::ResourceTypeMainFrame || type == QWebEngineUrlRequestInfo::ResourceTypeSubFrame)
            info.setHttpHeader(kNavigationHeader, "1");
    }
    std::atomic<int> refused{0};
};

namespace {

class Handler : public QWebEngineUrlSchemeHandler {
public:
    Handler(SchemeResolver r, QObject* parent) : QWebEngineUrlSchemeHandler(parent), resolve_(std::move(r)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        SchemeReply reply;
        try {
            reply = resolve_(job->requestUrl().toEncoded(QUrl::FullyEncoded));
        } catch (...) {
            job->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        if (!reply.filePath.isEmpty()) {
            auto* file = new QFile(reply.filePath, job);
            if (file->open(QIODevice::ReadOnly)) {
                job->reply(reply.mimeType, file);
                return;
            }
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        // The engine sends every answer with a body as status 200; its own
        // not-found answer is a 404 without one. Scripts, styles, images and
        // requests of a page get that, so they see the file is missing; a page
        // or frame gets the not-found page, which a person reads.
        if (reply.status == 404 && !job->requestHeaders().contains(kNavigationHeader)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* buffer = new QBuffer(job);
        buffer->setData(reply.data);
        buffer->open(QIODevice::ReadOnly);
        job->reply(reply.mimeType, buffer);
    }

private:
    SchemeResolver resolve_;
};

}  // namespace

Profile::Profile(const QString& name, const QString& storagePath, QObject* parent) : QObject(parent) {
    profile_ = storagePath.isEmpty() ? new QWebEngineProfile(this) : new QWebEngineProfile(name, this);
    if (!storagePath.isEmpty()) {
        profile_->setPersistentStoragePath(storagePath);
        profile_->setCachePath(storagePath + QStringLiteral("/cache"));
        profile_->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
    }
    interceptor_ = new Interceptor(this);
    profile_->setUrlRequestInterceptor(interceptor_);
}

Profile::~Profile() {
    // Pages of the profile must be gone before it: their owners delete them first.
    delete profile_;
}

void Profile::serveScheme(const QByteArray& scheme, SchemeResolver resolver) {
    profile_->installUrlSchemeHandler(scheme, new Handler(std::move(resolver), this));
}

int Profile::refusedRequests() const { return interceptor_->refused.load(); }

}  // namespace qx::browser
