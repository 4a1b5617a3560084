#pragma once
// The one browser profile of a program: where cookies are kept (off the record
// when no folder is given; session cookies are never stored), the handler that
// answers our resource scheme, and the guard that keeps pages off the network.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QWebEngineProfile;

namespace qx::browser {

struct SchemeReply {
    int status = 404;
    QByteArray mimeType;
    QByteArray data;   // in-memory answer (packaged file, not-found page)
    QString filePath;  // streamed from disk when set
};
using SchemeResolver = std::function<SchemeReply(const QByteArray& url)>;

class Profile : public QObject {
    Q_OBJECT
public:
    // storagePath empty: off the record.
    explicit Profile(const QString& name, const QString& storagePath, QObject* parent = nullptr);
    ~Profile() override;
    QWebEngineProfile* qt() const { return profile_; }
    // Installs the handler of one of our schemes.
    void serveScheme(const QByteArray& scheme, SchemeResolver resolver);
    // Requests refused so far (for the log and the tests).
    int refusedRequests() const;

private:
    QWebEngineProfile* profile_;
    class Interceptor;
    Interceptor* interceptor_;
};

}  // namespace qx::browser
