// A stand-in for the programs the launchers start (QxReport, the graph
// program): it joins the presence layer under FAKE_CLASS with FAKE_TITLE, and
// appends to FAKE_LOG one line per event: "args <arg>..." at start, "copy
// <data> <byte count> <hex bytes>" per copy-data, "raise" per bring-to-front.
// FAKE_DELAY_MS waits before joining; FAKE_NO_WINDOW=1 never joins. It runs
// until it is ended by a signal.
#include "platform/ui/presence.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdlib>
#include <unistd.h>

namespace {

void logLine(const QByteArray& line) {
    const char* path = std::getenv("FAKE_LOG");
    if (!path || !*path) return;
    QFile f(QFile::decodeName(path));
    if (f.open(QIODevice::Append)) f.write(line + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QByteArray start = "pid " + QByteArray::number(qint64(::getpid())) + " args";
    for (int i = 1; i < argc; ++i) start += QByteArray(" ") + argv[i];
    logLine(start);
    const QString cls = QString::fromUtf8(std::getenv("FAKE_CLASS") ? std::getenv("FAKE_CLASS") : "");
    const QString title = QString::fromUtf8(std::getenv("FAKE_TITLE") ? std::getenv("FAKE_TITLE") : "");
    qx::ui::WindowPresence presence(cls, title);
    presence.onRaise([] { logLine("raise"); });
    presence.onCopyData([](uint64_t data, const QByteArray& bytes) -> int64_t {
        logLine("copy " + QByteArray::number(qulonglong(data), 16) + " " + QByteArray::number(bytes.size()) + " " +
                bytes.toHex());
        return 1;
    });
    const char* noWindow = std::getenv("FAKE_NO_WINDOW");
    if (!(noWindow && *noWindow == '1')) {
        const int delay = std::getenv("FAKE_DELAY_MS") ? std::atoi(std::getenv("FAKE_DELAY_MS")) : 0;
        QTimer::singleShot(delay, [&] {
            if (!presence.start()) logLine("presence failed");
            else logLine("window");
        });
    }
    return app.exec();
}
