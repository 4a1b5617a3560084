/*
 * Runs the launcher from arguments to exit: read the orders, find the report program, start it and
 * wait for its window. InitInstance calls the steps in that order, and parseCommandLine must come
 * first because it sets the language of the later error message. Desktop access goes through the
 * functions in s_, while the wait reads the shared clock.
 */
#include "launchers/ladro/ladro_app.h"

#include "platform/desktop/association.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "platform/ui/presence.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString qs(const std::u16string& s) { return QString::fromStdU16String(s); }
std::string fs(const QString& s) { return QFile::encodeName(s).toStdString(); }

}  // namespace

LadroServices DefaultLadroServices() {
    LadroServices s;
    s.associationProgram = [](const QString& mime) { return qx::desktop::DefaultApplicationProgram(mime); };
    s.programFolder = [] { return QFile::decodeName(qx::process::executableDir().c_str()); };
    s.programName = [] { return QFile::decodeName(qx::process::baseName(qx::process::executablePath()).c_str()); };
    s.currentDir = [] { return QDir::currentPath(); };
    s.isExecutable = [](const QString& p) {
        const QFileInfo fi(p);
        return fi.isFile() && fi.isExecutable();
    };
    s.spawn = [](const std::string& program, const std::vector<std::string>& args) {
        return qx::process::spawn(program, args);
    };
    s.windowOfProcess = [](const QString& cls, int64_t pid) {
        for (const auto& w : qx::ui::findWindows(cls, 200))
            if (w.pid == pid) return true;
        return false;
    };
    s.messageBox = [](const QString& text, unsigned flags) { qx::ui::messageBox(text, flags); };
    return s;
}

CLadroApp::CLadroApp(LadroServices services, LauncherTexts texts) : s_(std::move(services)), texts_(std::move(texts)) {}

int CLadroApp::InitInstance(const std::vector<std::u16string>& args) {
    QString startup;
    if (!parseCommandLine(args, startup)) return 0;
    QString exe = getInstallPath();
    // The file association wins; Ladro's own folder is tried only when it yields no executable.
    if (exe.isEmpty()) exe = getInstallPathFromProgramFolder();
    // The result is not used, so a failed start or a timeout also ends with 0 and shows no
    // message.
    if (!exe.isEmpty()) launchReportProgram(exe, startup);
    else s_.messageBox(texts_.text(language_ == 1 ? 133 : 134), qx::ui::MB_ICONEXCLAMATION);
    return 0;
}

bool CLadroApp::parseCommandLine(const std::vector<std::u16string>& args, QString& startup) {
    args_.parse(args);
    std::u16string lang;
    const bool hasLang = args_.get(u"lang", &lang);
    // Set before the startup check, so the language is valid even when the run stops there;
    // without lang it is 2.
    language_ = launcherLanguage(lang, hasLang);
    std::u16string path;
    if (!args_.get(u"startup", &path)) {
        s_.messageBox(s_.programName() + QStringLiteral(" startup=\"startup.json\""), qx::ui::MB_ICONINFORMATION);
        return false;
    }
    startup = qs(path);
    // A relative path is joined to the current folder: "job.json" in /home/u becomes
    // "/home/u/job.json".
    if (!startup.startsWith(QLatin1Char('/'))) startup = s_.currentDir() + QLatin1Char('/') + startup;
    return true;
}

QString CLadroApp::getInstallPath() {
    const auto program = s_.associationProgram(QString::fromLatin1(kReportStartupMimeType));
    if (!program || program->isEmpty()) return QString();
    return s_.isExecutable(*program) ? *program : QString();
}

QString CLadroApp::getInstallPathFromProgramFolder() {
    const QString exe = s_.programFolder() + QStringLiteral("/QxReport");
    return s_.isExecutable(exe) ? exe : QString();
}

bool CLadroApp::launchReportProgram(const QString& exe, const QString& startup) {
    // The path travels as one argument, so blanks in it do not split it.
    const auto r = s_.spawn(fs(exe), {fs(startup)});
    if (r.error != 0 || r.pid <= 0) return false;
    const QString cls = QString::fromLatin1(kReportWindowClass);
    auto& clock = qx::time::clock();
    const int64_t start = clock.steadyMillis();
    // The window is checked before each sleep, so one already open returns at once. With instant
    // checks the tests fall at 0, 100, up to 9900 ms, 100 in all; slower checks mean fewer. The
    // steady clock keeps the limit independent of changes to the system time.
    while (clock.steadyMillis() - start < kLadroWaitMs) {
        if (s_.windowOfProcess(cls, r.pid)) return true;
        qx::time::sleepMs(kLadroStepMs);
    }
    return false;
}
