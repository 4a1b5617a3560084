#include "platform/ui/presence.h"
#include "platform/ui/testing/other_window.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

using namespace qx::ui;

namespace {

// Each test gets its own runtime folder.
class Presence : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ::setenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit().constData(), 1);
    }
    QString windowsFolder() const { return dir_.filePath(QStringLiteral("windows")); }
    QTemporaryDir dir_;
};

using qx::ui::testing::OtherWindow;

}  // namespace

TEST_F(Presence, FindRaiseAndHandData) {
    EXPECT_FALSE(windowExists(QStringLiteral("Sorel_Module")));
    {
        OtherWindow sorel(QStringLiteral("Sorel_Module"), QStringLiteral("Velk for Windows"));
        ASSERT_TRUE(sorel.started);
        OtherWindow tsr(QStringLiteral("SorelTsr_Module"), QString());
        ASSERT_TRUE(tsr.started);
        EXPECT_TRUE(windowExists(QStringLiteral("Sorel_Module")));
        const auto found = findWindows(QStringLiteral("Sorel_Module"));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].title, QStringLiteral("Velk for Windows"));
        EXPECT_EQ(found[0].pid, int64_t(QCoreApplication::applicationPid()));
        EXPECT_FALSE(windowExists(QStringLiteral("Sorel")));  // a prefix is another class

        EXPECT_TRUE(bringToFront(QStringLiteral("Sorel_Module")));
        EXPECT_EQ(sorel.raised.load(), 1);
        EXPECT_EQ(tsr.raised.load(), 0);

        // The graph hand-off: a UTF-16 path with its terminating zero.
        const std::u16string path = u"/data/記録.hvz";
        const QByteArray bytes(reinterpret_cast<const char*>(path.c_str()), qsizetype((path.size() + 1) * 2));
        EXPECT_EQ(sendCopyData(found[0], 0x8064, bytes), int64_t(bytes.size()) * 10);
        EXPECT_EQ(sorel.lastData.load(), 0x8064u);
        EXPECT_EQ(sorel.lastBytes, bytes);
        EXPECT_EQ(sendCopyData(found[0], 1, QByteArray()), 0);
    }
    // Gone with its window: nothing answers and nothing is left behind.
    EXPECT_FALSE(windowExists(QStringLiteral("Sorel_Module")));
    EXPECT_FALSE(bringToFront(QStringLiteral("Sorel_Module")));
    EXPECT_TRUE(QDir(windowsFolder()).entryList(QDir::System | QDir::Files).isEmpty());
}

TEST_F(Presence, SeveralWindowsOfAClassOldestFirst) {
    OtherWindow a(QStringLiteral("Corvane Graph"), QStringLiteral("first"));
    OtherWindow b(QStringLiteral("Corvane Graph"), QStringLiteral("second"));
    ASSERT_TRUE(a.started && b.started);
    const auto found = findWindows(QStringLiteral("Corvane Graph"));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].title, QStringLiteral("first"));
    EXPECT_EQ(found[1].title, QStringLiteral("second"));
    EXPECT_TRUE(bringToFront(found[1]));
    EXPECT_EQ(b.raised.load(), 1);
    EXPECT_EQ(a.raised.load(), 0);
}

TEST_F(Presence, LeftoversAndStrangersAreHarmless) {
    // A socket file of a process that no longer exists is cleared away.
    ASSERT_TRUE(QDir().mkpath(windowsFolder()));
    QFile::setPermissions(windowsFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString stale = windowsFolder() + QStringLiteral("/Sorel_Module.999999999.1");
    {
        QFile f(stale);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(windowExists(QStringLiteral("Sorel_Module")));
    EXPECT_FALSE(QFile::exists(stale));

    // A window that receives garbage drops that connection and keeps answering.
    OtherWindow w(QStringLiteral("Sorel_Module"), QStringLiteral("t"));
    ASSERT_TRUE(w.started);
    const auto found = findWindows(QStringLiteral("Sorel_Module"));
    ASSERT_EQ(found.size(), 1u);
    for (const QByteArray& junk : {QByteArray("Z\0\0\0\0", 5), QByteArray("C\xff\xff\xff\xff", 5),
                                   QByteArray("C\x02\0\0\0ab", 7)}) {
        QLocalSocket s;
        s.connectToServer(found[0].socketPath);
        ASSERT_TRUE(s.waitForConnected(1000));
        s.write(junk);
        s.waitForBytesWritten(1000);
        // The window hangs up rather than waiting for more or answering.
        if (s.state() == QLocalSocket::ConnectedState) {
            EXPECT_TRUE(s.waitForDisconnected(2000));
        }
        EXPECT_EQ(s.bytesAvailable(), 0);
    }
    EXPECT_TRUE(windowExists(QStringLiteral("Sorel_Module")));

    // Two requests written at once get two replies, in order.
    QLocalSocket s;
    s.connectToServer(found[0].socketPath);
    ASSERT_TRUE(s.waitForConnected(1000));
    s.write(QByteArray("Q\0\0\0\0R\0\0\0\0", 10));
    QByteArray got;
    // The query reply (4 + 8 + 1 bytes of title "t") and the empty raise reply.
    while (got.size() < 17 && s.waitForReadyRead(2000)) got += s.readAll();
    ASSERT_EQ(got.size(), 17);
    EXPECT_EQ(got.mid(12, 1), QByteArray("t"));
    EXPECT_EQ(got.mid(13), QByteArray(4, '\0'));
    EXPECT_EQ(w.raised.load(), 1);
}
