// Sorel for the program tests: the same program (RunSorel), which writes down
// what it is doing into the file named by QX_PROBE_LOG (one line each:
// "started", "window", "modal <class> <text>", "buttons <text>|<text>..." (a
// box's buttons, from left to right), "download running",
// "download ended <result>", "saved <path>") and, once its window shows, goes
// into the state QX_PROBE_STATE names:
//   about     the About box (command 57664)
//   dialog    the folder picker, a modal dialog of its own
//   question  the factory restore's question, with Yes and No
//   save      a Save As dialog with the toolkit's own title
//   help      Help > Help (command 57667)
//   graph     File > Open graph (command 32771)
//   search    a Bluetooth LE search of a minute on a worker thread
//   download  a download from the USB-serial logger QX_PROBE_SERIAL (hex)
//             through the retry wrapper on a worker thread, written whole into
//             the folder QX_PROBE_DATA when it ends well
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/sync.h"
#include "platform/ui/host.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/shell/app.h"
#include "sorel/shell/ui/main_frame.h"
#include "sorel/shell/ui/run.h"
#include "blecom/QxVelkBleCom.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/QxSorelComDevice.h"

namespace {

void note(const QString& line) {
    const char* path = std::getenv("QX_PROBE_LOG");
    if (!path) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.toUtf8().constData());
        std::fclose(f);
    }
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Notes each modal window once as it appears.
void watchModalWindows() {
    auto* timer = new QTimer(qApp);
    auto* last = new QPointer<QWidget>;
    QObject::connect(timer, &QTimer::timeout, [last] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == last->data() || !w->isVisible()) return;
        *last = w;
        QString text = w->windowTitle();
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box) text = box->text();
        text.replace(QLatin1Char('\n'), QLatin1String(" / "));  // one line per window
        note(QStringLiteral("modal %1 %2").arg(QString::fromLatin1(w->metaObject()->className()), text));
        if (box) {
            QList<QAbstractButton*> buttons = box->buttons();
            std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* a, QAbstractButton* b) {
                return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x();
            });
            QStringList texts;
            for (QAbstractButton* b : buttons) texts << b->text();
            note(QStringLiteral("buttons ") + texts.join(QLatin1Char('|')));
        }
    });
    timer->start(5);
}

std::thread g_worker;

int onAdvert(uint32_t, const char16_t*, const char16_t*, int, const uint8_t*, int) { return 0; }

void startSearch() {
    // The search's own cancel flag ends it early.
    auto cancel = std::make_shared<int>(0);
    auto op = std::make_shared<qx::sync::ActiveOperation>([cancel] { __atomic_store_n(cancel.get(), 1, __ATOMIC_SEQ_CST); });
    g_worker = std::thread([cancel, op]() mutable {
        note(QStringLiteral("search running"));
        const int r = QxVelkBleCom_Search(onAdvert, 60, cancel.get());
        note(QStringLiteral("search ended %1").arg(r));
        op.reset();
    });
}

void startDownload() {
    const uint32_t serial = uint32_t(std::stoul(env("QX_PROBE_SERIAL"), nullptr, 16));
    const QString folder = QString::fromStdString(env("QX_PROBE_DATA"));
    // The library's own cancel stops the transfer at its next block.
    auto op = std::make_shared<qx::sync::ActiveOperation>([serial] { QxSorelCom_CancelCom(serial); });
    g_worker = std::thread([serial, folder, op]() mutable {
        // As a download does, the transfer holds the communication lock, so the
        // main view's poll stays off the loggers until it ends. Taken here, off
        // the window's thread, which must stay free to finish a poll under way.
        if (!AcquireCommLock(10000)) {
            note(QStringLiteral("download not started: the communication lock is held"));
            op.reset();
            return;
        }
        int found = UsbRetry_IsConnect();
        for (int i = 0; i < found; ++i) {
            uint32_t s = 0;
            uint16_t code = 0;
            char name[65] = {}, group[65] = {};
            UsbRetry_GetConctMachInfo(i, &s, &code, name, group);
        }
        std::vector<uint16_t> ch1(1u << 21), ch2(1u << 21);
        uint8_t header[128] = {};
        const int r = UsbRetry_GetRecData_Omvik(serial, ch1.data(), ch2.data(), header, 0);
        if (r > 0) {
            QSaveFile file(QDir(folder).filePath(QStringLiteral("%1.dat").arg(serial, 8, 16, QLatin1Char('0'))));
            if (file.open(QIODevice::WriteOnly)) {
                file.write(reinterpret_cast<const char*>(header), sizeof header);
                file.write(reinterpret_cast<const char*>(ch1.data()), qint64(r) * 2);
                file.write(reinterpret_cast<const char*>(ch2.data()), qint64(r) * 2);
                if (file.commit()) note(QStringLiteral("saved ") + file.fileName());
            }
        }
        note(QStringLiteral("download ended %1").arg(r));
        ReleaseCommLock();
        op.reset();
    });
    // The progress, as a download page shows it.
    auto* progress = new QTimer(qApp);
    QObject::connect(progress, &QTimer::timeout, [serial, progress] {
        uint16_t total = 0, received = 0;
        if (QxSorelCom_GetRcvStatus(serial, &total, &received) == 0 && received > 0) {
            note(QStringLiteral("download running %1/%2").arg(received).arg(total));
            progress->stop();
        }
    });
    progress->start(10);
}

}  // namespace

int main(int argc, char** argv) {
    sorel::shell::RunHooks hooks;
    const std::string state = env("QX_PROBE_STATE");
    hooks.onStart = [] {
        watchModalWindows();
        note(QStringLiteral("started"));
    };
    hooks.afterShow = [state](CSorelApp&, CMainFrame& frame) {
        note(QStringLiteral("window"));
        QTimer::singleShot(0, &frame, [state, &frame] {
            if (state == "about") frame.router().execute(CSorelApp::kIdAppAbout);
            else if (state == "help") frame.router().execute(57667);
            else if (state == "graph") frame.router().execute(32771);
            else if (state == "dialog") qx::ui::host().browseForFolder(QString(), QDir::homePath());
            else if (state == "question") qx::ui::messageBoxText(108, qx::ui::MB_YESNO | qx::ui::MB_ICONQUESTION);
            else if (state == "save") qx::ui::host().fileDialog(qx::ui::FileDialogRequest{});
            else if (state == "download") startDownload();
            else if (state == "search") startSearch();
        });
    };
    const int rc = sorel::shell::RunSorel(argc, argv, hooks);
    if (g_worker.joinable()) g_worker.join();
    return rc;
}
