#pragma once
// Windows that other processes of the user can find by their class name, bring
// to the front and hand data to (the copy-data message). Each window listens on
// a local socket in a private folder of the per-user runtime folder, named
// after its class and process; a process that dies leaves nothing that answers.
// No GUI is needed: the listening side runs on its thread's event loop, the
// asking side waits with a time-out.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace qx::ui {

class WindowPresence : public QObject {
public:
    using RaiseHandler = std::function<void()>;
    // Returns the receiver's result (the copy-data message's result).
    using CopyDataHandler = std::function<int64_t(uint64_t data, const QByteArray& bytes)>;

    WindowPresence(const QString& className, const QString& title, QObject* parent = nullptr);
    ~WindowPresence() override;
    // Starts answering; false when the socket cannot be made.
    bool start();
    void stop();
    bool listening() const;
    void setTitle(const QString& title) { title_ = title; }
    void onRaise(RaiseHandler h) { raise_ = std::move(h); }
    void onCopyData(CopyDataHandler h) { copyData_ = std::move(h); }
    QString socketPath() const;

private:
    void serve(QLocalSocket* s);
    void answer(QLocalSocket* s);
    bool answerOne(QLocalSocket* s);

    QString className_;
    QString title_;
    RaiseHandler raise_;
    CopyDataHandler copyData_;
    QLocalServer* server_ = nullptr;
};

struct WindowInfo {
    QString socketPath;  // identifies the window
    QString title;
    int64_t pid = 0;
};

// The windows of a class that answer now, oldest first. Each window gets up to
// timeoutMs to answer.
std::vector<WindowInfo> findWindows(const QString& className, int timeoutMs = 500);
bool windowExists(const QString& className, int timeoutMs = 500);
// Asks the window to come to the front; false when it did not answer.
bool bringToFront(const WindowInfo& window, int timeoutMs = 1000);
// Brings the first window of the class to the front; false when there is none.
bool bringToFront(const QString& className, int timeoutMs = 1000);
// Hands data to the window and returns its result; nullopt when it did not
// answer (or has no copy-data handler).
std::optional<int64_t> sendCopyData(const WindowInfo& window, uint64_t data, const QByteArray& bytes,
                                    int timeoutMs = 5000);

// Requests larger than this are refused unread.
inline constexpr uint32_t kMaxCopyDataBytes = 16u << 20;

}  // namespace qx::ui
