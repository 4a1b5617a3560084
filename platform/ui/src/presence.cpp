/*
 * Lets processes find each other's windows and exchange requests with them over local sockets.
 * Each listening window has a socket file named after its class, process and start stamp; a search
 * lists the files of a class, queries each one and keeps those that answer. A client opens one
 * connection per request and blocks up to a timeout. The serving side answers from Qt signals, so
 * its thread must be running an event loop for a client to get a reply.
 */
#include "platform/ui/presence.h"

#include "platform/bytes/bytes.h"
#include "platform/process/process.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <signal.h>
#include <unistd.h>

namespace qx::ui {

namespace {

// Wire format, little-endian. Request: u8 operation, u32 length, payload.
// Reply: u32 length, payload.
//   'Q' query:     no payload       -> u64 pid, UTF-8 title
//   'R' raise:     no payload       -> empty
//   'C' copy-data: u64 data, bytes  -> u8 handled, i64 result
constexpr char kQuery = 'Q';
constexpr char kRaise = 'R';
constexpr char kCopyData = 'C';
// One operation byte and four length bytes.
constexpr int kHeader = 5;

QString folder() { return QString::fromStdString(qx::process::runtimeSubdir("windows")); }

// The class name as a file-name part: letters, digits, "_" and "-" stay, the
// rest is percent-encoded; a long name is cut and made unique by its hash.
QString classKey(const QString& className) {
    QString key = QString::fromLatin1(className.toUtf8().toPercentEncoding("-_", "."));
    // Dots separate the three parts of the file name, so the key must hold none: "My.App" becomes
    // "My%2EApp".
    key.replace(QLatin1Char('.'), QStringLiteral("%2E"));
    if (key.size() > 48) {
        const QByteArray h = QCryptographicHash::hash(className.toUtf8(), QCryptographicHash::Sha256).toHex();
        // 32 + 1 + 15 gives 48 characters, the same as the longest uncut key. The hash covers the
        // whole name, so long names with the same beginning still differ.
        key = key.left(32) + QLatin1Char('~') + QString::fromLatin1(h.left(15));
    }
    return key;
}

// Signal 0 delivers nothing and only tests for the process; EPERM means it exists but belongs to
// someone else. Zero and negative numbers are ruled out because kill would take them as process
// groups.
bool processAlive(int64_t pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

struct Entry {
    QString path;
    int64_t pid;
    int64_t stamp;
};

// "<key>.<pid>.<stamp>"
std::vector<Entry> entries(const QString& className) {
    std::vector<Entry> out;
    const QString key = classKey(className);
    QDir dir(folder());
    // Sockets are not regular files, so Qt lists them only with QDir::System.
    for (const QString& name : dir.entryList({key + QStringLiteral(".*")}, QDir::System | QDir::Files)) {
        const QStringList parts = name.split(QLatin1Char('.'));
        // The name filter ignores case by default; this exact comparison drops classes that differ
        // only in case.
        if (parts.size() != 3 || parts[0] != key) continue;
        bool okPid = false, okStamp = false;
        const int64_t pid = parts[1].toLongLong(&okPid);
        const int64_t stamp = parts[2].toLongLong(&okStamp);
        if (okPid && okStamp) out.push_back({dir.filePath(name), pid, stamp});
    }
    // Oldest first, which is also the order findWindows returns.
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.stamp < b.stamp; });
    return out;
}

// The body of a complete reply; bad when the length cannot be one of ours.
std::optional<QByteArray> unframe(const QByteArray& reply, bool& bad) {
    // Empty with bad still false means that more bytes are needed.
    if (reply.size() < 4) return std::nullopt;
    const uint32_t n = qx::bytes::le32(reinterpret_cast<const uint8_t*>(reply.constData()));
    // Checked before waiting for the body, so an impossible length ends the request at once
    // instead of at the timeout.
    if (n > kMaxCopyDataBytes + 16) {
        bad = true;
        return std::nullopt;
    }
    // A copy-data reply with a 9-byte body is complete once 4 + 9 = 13 bytes have arrived.
    if (uint32_t(reply.size()) < 4 + n) return std::nullopt;
    return reply.mid(4, qsizetype(n));
}

std::optional<QByteArray> request(const QString& path, char op, const QByteArray& payload, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // All steps share one time budget. The result is at least 1 because Qt takes -1 as "wait for
    // ever": with a timeout of 500 and 620 elapsed, -120 becomes 1.
    auto left = [&] { return std::max<int>(1, timeoutMs - int(clock.elapsed())); };
    QLocalSocket s;
    s.connectToServer(path);
    if (!s.waitForConnected(left())) return std::nullopt;
    std::vector<uint8_t> head{uint8_t(op)};
    qx::bytes::appendLe32(head, uint32_t(payload.size()));
    s.write(reinterpret_cast<const char*>(head.data()), qint64(head.size()));
    s.write(payload);
    while (s.bytesToWrite() > 0)
        if (!s.waitForBytesWritten(left()) || clock.elapsed() >= timeoutMs) return std::nullopt;
    QByteArray reply;
    bool bad = false;
    while (true) {
        reply += s.readAll();
        if (auto body = unframe(reply, bad)) return body;
        if (bad || clock.elapsed() >= timeoutMs) return std::nullopt;
        if (!s.waitForReadyRead(left())) {
            // The wait also ends when the peer disconnects, so a reply that arrived just before is
            // still read.
            reply += s.readAll();
            return unframe(reply, bad);
        }
    }
}

std::optional<WindowInfo> query(const Entry& e, int timeoutMs) {
    const auto reply = request(e.path, kQuery, {}, timeoutMs);
    // Silence alone does not remove the file, since a live process may only be busy and answer the
    // next search.
    if (!reply) {
        // Nobody answers and its process is gone: the socket is left over.
        if (!processAlive(e.pid)) QFile::remove(e.path);
        return std::nullopt;
    }
    // The first 8 bytes are the process number; a reply of exactly 8 bytes is valid and means an
    // empty title.
    if (reply->size() < 8) return std::nullopt;
    WindowInfo w;
    w.socketPath = e.path;
    w.pid = int64_t(qx::bytes::le64(reinterpret_cast<const uint8_t*>(reply->constData())));
    w.title = QString::fromUtf8(reply->mid(8));
    return w;
}

QByteArray framed(const QByteArray& body) {
    std::vector<uint8_t> head;
    qx::bytes::appendLe32(head, uint32_t(body.size()));
    return QByteArray(reinterpret_cast<const char*>(head.data()), qsizetype(head.size())) + body;
}

}  // namespace

WindowPresence::WindowPresence(const QString& className, const QString& title, QObject* parent)
    : QObject(parent), className_(className), title_(title) {}

WindowPresence::~WindowPresence() { stop(); }

bool WindowPresence::start() {
    // A second call changes nothing and keeps the present socket.
    if (server_) return true;
    static std::atomic<int64_t> last{0};
    // A stamp that only grows within the process keeps the windows in order.
    const int64_t now = QDateTime::currentMSecsSinceEpoch() * 1000;
    int64_t prev = last.load();
    int64_t stamp = 0;
    // With a clock value of 7000 and a last stamp of 7000, the new stamp is 7001. When another
    // thread gets in first, the failed exchange reloads prev and the stamp is worked out again.
    do {
        stamp = std::max(now, prev + 1);
    } while (!last.compare_exchange_weak(prev, stamp));
    QString path;
    try {
        path = folder() + QLatin1Char('/') + classKey(className_) + QLatin1Char('.') +
               QString::number(qint64(::getpid())) + QLatin1Char('.') + QString::number(stamp);
    } catch (const std::exception& e) {
        qWarning("window presence: %s", e.what());
        return false;
    }
    auto* server = new QLocalServer(this);
    // Only the same user may connect to the socket.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // A leftover file at this path would make listen fail.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        qWarning("window presence: %s", qPrintable(server->errorString()));
        delete server;
        return false;
    }
    connect(server, &QLocalServer::newConnection, this, [this, server] {
        while (QLocalSocket* s = server->nextPendingConnection()) serve(s);
    });
    // Set only once listening has succeeded, so start can be tried again after a failure.
    server_ = server;
    return true;
}

void WindowPresence::stop() {
    if (!server_) return;
    server_->close();  // also removes the socket file
    // Accepted sockets are children of the server, so clients still connected are cut off here.
    delete server_;
    server_ = nullptr;
}

bool WindowPresence::listening() const { return server_ && server_->isListening(); }

QString WindowPresence::socketPath() const { return server_ ? server_->fullServerName() : QString(); }

void WindowPresence::serve(QLocalSocket* s) {
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    connect(s, &QLocalSocket::readyRead, this, [this, s] { answer(s); });
    // Bytes that came in before readyRead was connected would not be signalled again, so they are
    // handled now.
    if (s->bytesAvailable()) answer(s);
}

void WindowPresence::answer(QLocalSocket* s) {
    // Every complete request that has arrived, in order.
    while (s->state() == QLocalSocket::ConnectedState && answerOne(s)) {
    }
}

bool WindowPresence::answerOne(QLocalSocket* s) {
    // False for an incomplete request just waits; the next readyRead tries again from the same
    // position.
    if (s->bytesAvailable() < kHeader) return false;
    // Peeking leaves the header in the buffer until the whole request is there, so no parsing
    // state has to be kept between calls.
    const QByteArray head = s->peek(kHeader);
    const char op = head[0];
    const uint32_t n = qx::bytes::le32(reinterpret_cast<const uint8_t*>(head.constData()) + 1);
    // The 8 extra bytes are the data value that precedes the copied bytes. The length is checked
    // before any payload is awaited, so an oversized request is not collected first.
    if (n > kMaxCopyDataBytes + 8 || (op != kQuery && op != kRaise && op != kCopyData)) {
        s->abort();  // not one of ours, or too big to take
        return false;
    }
    // Copying 20 bytes gives n = 28, so the request is complete at 33 bytes.
    if (s->bytesAvailable() < kHeader + qint64(n)) return false;
    s->read(kHeader);
    const QByteArray payload = s->read(qint64(n));
    QByteArray body;
    if (op == kQuery) {
        std::vector<uint8_t> pid(8);
        qx::bytes::putLe64(pid.data(), uint64_t(::getpid()));
        body = QByteArray(reinterpret_cast<const char*>(pid.data()), 8) + title_.toUtf8();
    } else if (op == kRaise) {
        // The empty reply is sent even without a handler, so the client learns that the request
        // arrived, not that the window came forward.
        if (raise_) raise_();
    } else {
        if (payload.size() < 8) {
            s->abort();
            return false;
        }
        const uint64_t data = qx::bytes::le64(reinterpret_cast<const uint8_t*>(payload.constData()));
        // Without a handler all nine bytes stay zero, which the sender reads as "not handled".
        std::vector<uint8_t> out(9, 0);
        if (copyData_) {
            const int64_t result = copyData_(data, payload.mid(8));
            out[0] = 1;
            qx::bytes::putLe64(out.data() + 1, uint64_t(result));
        }
        body = QByteArray(reinterpret_cast<const char*>(out.data()), 9);
    }
    s->write(framed(body));
    s->flush();
    return true;
}

std::vector<WindowInfo> findWindows(const QString& className, int timeoutMs) {
    std::vector<WindowInfo> out;
    std::vector<Entry> list;
    try {
        // folder() can throw when there is no runtime folder, and an empty result is returned
        // then.
        list = entries(className);
    } catch (const std::exception&) {
        return out;  // no runtime folder: nobody can be listening
    }
    // Windows are asked one after another with the full timeout each, so three silent ones at 200
    // ms can take about 600 ms.
    for (const Entry& e : list)
        if (auto w = query(e, timeoutMs)) out.push_back(*w);
    return out;
}

bool windowExists(const QString& className, int timeoutMs) { return !findWindows(className, timeoutMs).empty(); }

bool bringToFront(const WindowInfo& window, int timeoutMs) {
    // The reply body is empty, so success is judged by whether a reply came at all.
    return request(window.socketPath, kRaise, {}, timeoutMs).has_value();
}

bool bringToFront(const QString& className, int timeoutMs) {
    const auto windows = findWindows(className, timeoutMs);
    // Takes the first window that answered, the one with the lowest stamp.
    return !windows.empty() && bringToFront(windows.front(), timeoutMs);
}

std::optional<int64_t> sendCopyData(const WindowInfo& window, uint64_t data, const QByteArray& bytes, int timeoutMs) {
    if (uint32_t(bytes.size()) > kMaxCopyDataBytes) return std::nullopt;
    std::vector<uint8_t> head(8);
    qx::bytes::putLe64(head.data(), data);
    const auto reply = request(window.socketPath, kCopyData,
                               QByteArray(reinterpret_cast<const char*>(head.data()), 8) + bytes, timeoutMs);
    // The leading flag separates "no handler" from a handler that returned 0: the first gives an
    // empty optional, the second gives 0.
    if (!reply || reply->size() < 9 || (*reply)[0] != 1) return std::nullopt;
    return int64_t(qx::bytes::le64(reinterpret_cast<const uint8_t*>(reply->constData()) + 1));
}

}  // namespace qx::ui
