#pragma once
// Test support: files written for a test, and a desktop whose xdg-mime is a
// script on PATH that answers as the desktop would.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qx::desktop::testing {

inline void writeFile(const QString& path, const QByteArray& content, bool executable = false) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    if (executable) f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// xdg-mime replaced by a script on PATH that answers as the desktop would.
class DefaultApplicationTest : public ::testing::Test {
protected:
    DefaultApplicationTest() {
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (QFile::encodeName(bin_.path()).toStdString() + ":" + oldPath_).c_str(), 1);
        ::setenv("XDG_DATA_HOME", QFile::encodeName(data_.path()).constData(), 1);
        ::setenv("XDG_DATA_DIRS", QFile::encodeName(data_.path() + "/none").constData(), 1);
    }
    ~DefaultApplicationTest() override {
        ::setenv("PATH", oldPath_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_DATA_DIRS");
    }
    // The script records its arguments and prints `answer`.
    void xdgMime(const QByteArray& answer, int exitCode = 0) {
        writeFile(bin_.path() + "/xdg-mime",
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + QFile::encodeName(bin_.path()) + "/args\"\nprintf '" +
                      answer + "'\nexit " + QByteArray::number(exitCode) + "\n",
                  true);
    }
    QStringList queried() {
        QFile f(bin_.path() + "/args");
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QTemporaryDir bin_, data_;

private:
    std::string oldPath_;
};

}  // namespace qx::desktop::testing
