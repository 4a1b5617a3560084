/*
 * Holds the start-up decisions as functions that take plain values and return a result, so they
 * need no window. The first part reads settings and arguments and works out browser layout, window
 * size, window place and waiting time. The second part touches the system: WriteFileWhole replaces
 * a file in one step, and RegisterFileAssociation uses it for both files it writes around its
 * calls to xdg-mime. Those calls go through the function in AssociationTools, so a caller can
 * supply another way to run programs.
 */
#include "report/app/report_shell.h"

#include "report/framework/core/text_util.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void AppSettings::LoadExtraSettings(KeyMap& keys) {
    CheckResult(GetInt(keys, u"APP_LOAINGWND_MINTIME", loadingWndMinTime), u"APP_LOAINGWND_MINTIME");
    CheckResult(GetYesNo(keys, u"DEBUG_SHOW_WORKWND", debugShowWorkWnd), u"DEBUG_SHOW_WORKWND");
}

QString SettingsFailureText(const varnik::cef::AppSettingsException& e) {
    QString line;
    const QString key = QString::fromStdU16String(e.message);
    // Kinds 1 to 3 concern one key and show its name; kind 0 and unknown kinds show the numeric
    // code.
    switch (e.kind) {
    case 0: line = QStringLiteral("Loading:%1").arg(e.code); break;
    case 1: line = QStringLiteral("NotFound:%1").arg(key); break;
    case 2: line = QStringLiteral("Illegal:%1").arg(key); break;
    case 3: line = QStringLiteral("Unkown:%1").arg(key); break;
    default: line = QStringLiteral("Serious:%1").arg(e.code); break;
    }
    return QStringLiteral("Failed to read application settings.\n") + line;
}

QString SeriousFailureText(const std::string& file, int line, const std::string& message) {
    return QStringLiteral("Failed to read application settings.\nSerious:%1(%2) %3")
        .arg(QString::fromStdString(file)).arg(line).arg(QString::fromStdString(message));
}

ReportCommandLine ParseReportArguments(const std::vector<std::string>& args) {
    ReportCommandLine c;
    // The word counts only when it stands alone; followed by another argument it is taken as the
    // startup path.
    if (args.size() == 1) {
        std::string lower = args[0];
        // Only ASCII letters are folded, so the result does not depend on the locale.
        for (char& ch : lower)
            if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        if (lower == "assocdoc") {
            c.associate = true;
            return c;
        }
    }
    if (!args.empty()) c.startupPath = args[0];
    return c;
}

BrowserLayout LayoutBrowsers(int w, int h, bool showWork) {
    BrowserLayout l;
    l.workVisible = showWork;
    if (showWork) {
        // An odd width leaves one column unused at the right: 801 gives two halves of 400.
        const int half = w / 2;
        l.main = {0, 0, half, h};
        l.work = {half, 0, half, h};
    } else {
        // Both browsers get the same rectangle, so workVisible is what tells the caller to hide
        // the second.
        l.main = {0, 0, w, h};
        l.work = {0, 0, w, h};
    }
    return l;
}

// The job may be null. A value of another type, such as 1 or "true" in quotes, is ignored and the
// setting decides.
bool ShowWorkWindow(const nlohmann::json* job, bool setting) {
    if (job && job->is_object()) {
        const auto it = job->find("showWorkWnd");
        if (it != job->end() && it->is_boolean()) return it->get<bool>();
    }
    return setting;
}

bool ShouldStoreSize(bool windowShown, bool minimized, bool maximized, std::optional<std::pair<int, int>> stored, int cx,
                     int cy) {
    if (!windowShown || minimized || maximized) return false;
    // A stored size with a side below 1 counts as nothing stored, the same test WantedClientSize
    // uses.
    if (!stored || stored->first < 1 || stored->second < 1) return true;
    return stored->first != cx || stored->second != cy;
}

std::pair<int, int> WantedClientSize(std::optional<std::pair<int, int>> stored, int initW, int initH, double dpi) {
    // A stored size is returned as it is; only the initial size is scaled. At 144 dpi an initial
    // 800 by 600 becomes 1200 by 900.
    if (stored && stored->first >= 1 && stored->second >= 1) return *stored;
    const double f = dpi / 96.0;
    return {int(initW * f), int(initH * f)};
}

WindowPlace CascadedWindowPlace(int areaX, int areaY, int areaWidth, int areaHeight, int windowWidth, int windowHeight,
                                int place, int step) {
    // A window larger than the area gets a negative offset and sticks out on both sides: width
    // 1200 in an area of 1000 starts 100 before its edge.
    const int x0 = areaX + (areaWidth - windowWidth) / 2;
    const int y0 = areaY + (areaHeight - windowHeight) / 2;
    if (step <= 0 || place <= 0) return {x0, y0};
    // How many places fit below and right of the centre.
    const int room = std::min(areaX + areaWidth - (x0 + windowWidth), areaY + areaHeight - (y0 + windowHeight));
    // Counts the centre as one place. In an area of 1920 by 1080 at 0,0, a window of 800 by 600
    // starts at 560,240 with room for 240; step 32 then gives 8 places. Place 7 is moved by 224,
    // and place 8 is back at the centre. The result is at least 1, so the remainder below never
    // divides by zero.
    const int fit = room > 0 ? room / step + 1 : 1;
    const int k = place % fit;
    return {x0 + k * step, y0 + k * step};
}

// A dpi of zero or less counts as 96, giving 32; 144 gives 48.
int CascadeStep(double dpi) { return int(32 * (dpi > 0 ? dpi : 96.0) / 96.0); }

int DisplayWaitMs(int minTime, int64_t elapsedMs) {
    if (minTime <= 0) return 0;
    const int64_t left = int64_t(minTime) - elapsedMs;
    if (left < 0) return 0;
    // A negative elapsed time, as from a clock set back, would otherwise make the wait longer than
    // the setting. The cap also keeps the value within int.
    return int(std::min<int64_t>(left, minTime));
}

bool WriteFileWhole(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    // The temporary file must share the target's folder because rename cannot move a file between
    // file systems.
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    QByteArray tmpl = dir + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
    // mkstemp writes the chosen name into tmpl, so from here on tmpl is the path to rename or
    // remove.
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    bool ok = true;
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (ok && left > 0) {
        // One call may take only part of the bytes, so the loop goes on from where it stopped. An
        // interrupted call is repeated, and a return of 0 counts as failure so the loop cannot run
        // forever.
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else {
            p += n;
            left -= n;
        }
    }
    // mkstemp creates the file for its owner alone; this lets other users read the finished file.
    if (ok && ::fchmod(fd, 0644) != 0) ok = false;
    // The content must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (ok && ::fsync(fd) != 0) ok = false;
    // Closed on every path so the descriptor is not leaked, and a failed close also stops the
    // rename.
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmpl.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) ok = false;
    if (!ok) {
        ::unlink(tmpl.constData());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failures from here on are ignored, because the new file is already in place under its final
    // name.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

QString PdfUrl(const QString& fileName) {
    // The name is appended after arg has run, so its percent signs are not taken for placeholders.
    // "a b.pdf" ends as a%20b.pdf, and a slash in the name becomes %2F.
    return QStringLiteral("%1://pdf/").arg(QLatin1String(kPdfScheme)) + QString::fromLatin1(QUrl::toPercentEncoding(fileName));
}

AssociationTools DefaultAssociationTools() {
    AssociationTools t;
    t.run = [](const QString& program, const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(program, args);
        if (!p.waitForStarted(5000)) return -1;
        // After 30 seconds the program is killed and given a second to end. The caller sees -1, as
        // it does for a crash or a failed start.
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished(1000);
            return -1;
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    t.dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    t.tempFolder = QDir::tempPath();
    return t;
}

// The type is spelled out in this text and must stay equal to kStartupMimeType, which the desktop
// file and the default-application step use.
QString MimePackageText() {
    return QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
        "  <mime-type type=\"application/x-qxreport-startup\">\n"
        "    <comment>QxReport startup file</comment>\n"
        "    <glob pattern=\"*.QxReportStartup\"/>\n"
        "  </mime-type>\n"
        "</mime-info>\n");
}

namespace {
// Desktop-file quoting of one Exec argument.
QString quoteExec(const QString& s) {
    QString out = QStringLiteral("\"");
    // The quoting must come before the doubling below. A dollar sign gets one backslash here and
    // ends with two in front of it; a backslash in the path ends as four.
    for (QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    // Inside a desktop file's string value a backslash is itself escaped.
    out.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    return out;
}
}  // namespace

QString DesktopFileText(const QString& programFolder, const QString& iconPath) {
    // arg replaces only numbered places, so %f stays for the desktop to fill with the opened file.
    // Passing all three values in one call keeps a %2 inside a path from being replaced in turn.
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=QxReport\nExec=%1 %f\nIcon=%2\nMimeType=%3;\n"
                          "NoDisplay=true\nTerminal=false\n")
        .arg(quoteExec(programFolder + QStringLiteral("/QxReport")), iconPath, QLatin1String(kStartupMimeType));
}

int RegisterFileAssociation(const QString& programFolder, const QString& iconPath, const AssociationTools& tools) {
    // 1: the type, from a package file (its name needs a vendor prefix).
    const QString package = tools.tempFolder + QStringLiteral("/corvane-qxreport-startup.xml");
    if (!WriteFileWhole(package, MimePackageText().toUtf8())) return -1;
    int rc = tools.run(QStringLiteral("xdg-mime"), {QStringLiteral("install"), QStringLiteral("--mode"), QStringLiteral("user"),
                                                  QStringLiteral("--novendor"), package});
    // Removed before the result is looked at, so a failed install leaves no package behind.
    QFile::remove(package);
    if (rc != 0) return rc;
    // 2: the program's desktop file.
    const QString apps = tools.dataHome + QStringLiteral("/applications");
    if (!QDir().mkpath(apps)) return -1;
    // The desktop file has to exist before the last step names it as the default application.
    if (!WriteFileWhole(apps + QStringLiteral("/QxReport.desktop"), DesktopFileText(programFolder, iconPath).toUtf8())) return -1;
    // 3: this program opens the type.
    rc = tools.run(QStringLiteral("xdg-mime"), {QStringLiteral("default"), QStringLiteral("QxReport.desktop"),
                                               QLatin1String(kStartupMimeType)});
    return rc;
}
