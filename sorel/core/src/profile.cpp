/*
 * Keeps user settings in an INI file, with one function for both directions: mode 'r' fills the
 * reference arguments, 'w' stores them, and another mode leaves both sides alone. The functions
 * for single settings end in the int and string accessors, which open a new Store for each access.
 * Where the file lies depends on company and product, given by SetProfileKey or else taken from
 * the resource strings, so one of the two has to be in place before the first access.
 */
#include "sorel/core/profile.h"

#include <QSettings>
#include <mutex>

#include "platform/text/text.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/resources.h"
#include "sorel/core/utility.h"

namespace {

// The mutex guards both names, so that a reader never sees one while it is being replaced.
struct Key {
    std::mutex m;
    QString company, product;
};

Key& key() {
    static Key k;
    return k;
}

// One QSettings per access: they share Qt's cache of the file, and each writes
// its changes back when it goes.
struct Store {
    QSettings settings;
    // ProfileCompany and ProfileProduct lock the key mutex themselves, so a Store must not be made
    // while that mutex is held.
    Store() : settings(QSettings::IniFormat, QSettings::UserScope, ProfileCompany(), ProfileProduct()) {}
};

QString path(const QString& section, const QString& k) { return section + u'/' + k; }

// Reads or writes one int value by mode.
void exchange(char mode, const QString& section, const QString& k, int& value, int defaultValue) {
    if (mode == 'r') value = ProfileGetInt(section, k, defaultValue);
    else if (mode == 'w') ProfileWriteInt(section, k, value);
}

void exchange16(char mode, const QString& section, const QString& k, uint16_t& value, int defaultValue) {
    // The accessors work on int, so the value travels through a copy. A read narrows it to 16
    // bits: 65596 in the file arrives as 60.
    int v = value;
    exchange(mode, section, k, v, defaultValue);
    if (mode == 'r') value = uint16_t(v);
}

const QString kSettings = QStringLiteral("Settings");
const QString kPosition = QStringLiteral("position");

}  // namespace

void SetProfileKey(const QString& company, const QString& product) {
    std::lock_guard lock(key().m);
    key().company = company;
    key().product = product;
}

QString ProfileCompany() {
    {
        // The lock ends with this block, before LoadResString takes the lock of the resource
        // library, so the two are not held together. With no name set and no library loaded, the
        // result is empty.
        std::lock_guard lock(key().m);
        if (!key().company.isEmpty()) return key().company;
    }
    return LoadResString(2618);
}

QString ProfileProduct() {
    {
        std::lock_guard lock(key().m);
        if (!key().product.isEmpty()) return key().product;
    }
    return LoadResString(57344);
}

QString ProfileFilePath() { return Store().settings.fileName(); }

int ProfileGetInt(const QString& section, const QString& k, int defaultValue) {
    const QVariant v = Store().settings.value(path(section, k));
    bool ok = false;
    const int value = v.isValid() ? v.toInt(&ok) : 0;
    // A missing key and a value that is no integer both arrive here with ok false, so a damaged
    // entry reads as the default.
    return ok ? value : defaultValue;
}

void ProfileWriteInt(const QString& section, const QString& k, int value) {
    Store().settings.setValue(path(section, k), value);
}

QString ProfileGetString(const QString& section, const QString& k, const QString& defaultValue) {
    const QVariant v = Store().settings.value(path(section, k));
    // Only a missing key gives the default; a stored empty string comes back empty.
    return v.isValid() ? v.toString() : defaultValue;
}

void ProfileWriteString(const QString& section, const QString& k, const QString& value) {
    Store().settings.setValue(path(section, k), value);
}

void ProfileActiveTab(char mode, int& activeTab) { exchange(mode, kSettings, QStringLiteral("ActiveTab"), activeTab, 0); }

void ProfileConnectOptions(char mode, int& whenConnectZel, int& showDataConnecting, uint16_t& showDataIntvl,
                           int& whenConnectExec, int& appOndoMode) {
    exchange(mode, kSettings, QStringLiteral("WhenConnectZEL"), whenConnectZel, 0);
    exchange(mode, kSettings, QStringLiteral("ShowDataConnecting"), showDataConnecting, 0);
    exchange16(mode, kSettings, QStringLiteral("ShowDataIntvl"), showDataIntvl, 60);
    exchange(mode, kSettings, QStringLiteral("WhenConnectExec"), whenConnectExec, 1);
    exchange(mode, kSettings, QStringLiteral("AppOndoMode"), appOndoMode, 0);
}

void ProfileCurrentMonitor(char mode, uint32_t serial, CurrentMonitorProfile& v) {
    // Each device has a section of its own, named by its serial in hex, so the settings of two
    // devices do not mix.
    const QString section = QStringLiteral("CurrentMonitor") + QString::fromStdString(FormatSerialHex(serial));
    exchange16(mode, section, QStringLiteral("Intvl"), v.intvl, 60);
    exchange16(mode, section, QStringLiteral("viewDataNum"), v.viewDataNum, 20);
    exchange(mode, section, QStringLiteral("graphON"), v.graphOn, 0);
    exchange(mode, section, QStringLiteral("chDataColor"), v.chDataColor, 0);
    exchange(mode, section, QStringLiteral("chBackColor"), v.chBackColor, kButtonFaceColor);
    exchange(mode, section, QStringLiteral("graBackColor"), v.graBackColor, 13684944);
    exchange(mode, section, QStringLiteral("graChan1Color"), v.graChan1Color, 12595216);
    exchange(mode, section, QStringLiteral("graChan2Color"), v.graChan2Color, 2101440);
}

void ProfileDateForm(char mode, int& dateForm) { exchange(mode, kSettings, QStringLiteral("DateForm"), dateForm, 0); }

void ProfileGraphAndNaming(char mode, int& execGraph, int& downloadNameWay) {
    exchange(mode, kSettings, QStringLiteral("ExecGraph"), execGraph, 1);
    exchange(mode, kSettings, QStringLiteral("DownloadNameWay"), downloadNameWay, 1);
}

void ProfileDownloadTerm(char mode, int& termWay, QString& termHours) {
    exchange(mode, kSettings, QStringLiteral("DownloadTermWay"), termWay, 0);
    // The file holds a number, so the text is converted before the exchange. A write stores this
    // value; a read overwrites it and rebuilds the text from the result, which is "1" when nothing
    // is stored.
    int hours = int(qx::text::leadingInt(termHours.toStdString()));
    exchange(mode, kSettings, QStringLiteral("DownloadTermHour"), hours, 1);
    if (mode == 'r') termHours = QString::number(hours);
}

void ProfileFilenameRule(char mode, int& rule) { exchange(mode, kSettings, QStringLiteral("FilenameRule"), rule, 1); }

void ProfileReportOutput(char mode, int& outputReport, int& outputPdf, int& outputCh1, int& outputCh2,
                         QString& pdfTitle) {
    // With -1 as the default, a caller can tell a key that is absent from a stored 0.
    exchange(mode, kSettings, QStringLiteral("OutputReport"), outputReport, -1);
    exchange(mode, kSettings, QStringLiteral("OutputPDF"), outputPdf, -1);
    exchange(mode, kSettings, QStringLiteral("OutputCh1"), outputCh1, 1);
    exchange(mode, kSettings, QStringLiteral("OutputCh2"), outputCh2, 1);
    if (mode == 'r') pdfTitle = ProfileGetString(kSettings, QStringLiteral("PDFtitle"), QString());
    else if (mode == 'w') ProfileWriteString(kSettings, QStringLiteral("PDFtitle"), pdfTitle);
}

void ProfileSendToCloud(char mode, int& sendToCloud) {
    exchange(mode, kSettings, QStringLiteral("SendToCirrova"), sendToCloud, 0);
}

void ProfileListViewStyle(char mode, int& style) {
    exchange(mode, kSettings, QStringLiteral("ZELListViewStyle"), style, 0);
}

void ProfileListHeight(char mode, int& height) { exchange(mode, kPosition, QStringLiteral("KokiListHeight"), height, 165); }

void ProfileFramePos(char mode, int& x, int& y) {
    exchange(mode, kPosition, QStringLiteral("frameX"), x, 32);
    exchange(mode, kPosition, QStringLiteral("frameY"), y, 32);
}

void ProfileSaveFolder(char mode, uint32_t serial, QString& folder) {
    const QString section = QStringLiteral("SaveFolder");
    const QString k = QString::fromStdString(FormatSerialHex(serial));
    if (mode == 'r') {
        QString value = ProfileGetString(section, k, QString());
        // An empty stored folder counts as none, so writing an empty text brings back the default,
        // a subfolder named by the serial in hex.
        if (value.isEmpty()) value = GetDefaultSaveFolder() + u'/' + k;
        // The limit counts UTF-8 bytes, not characters, and applies to reads only; a write stores
        // the text in full.
        folder = QString::fromStdString(qx::text::cutUtf8(value.toStdString(), 259));
    } else if (mode == 'w') {
        ProfileWriteString(section, k, folder);
    }
}

void ProfileDeviceColumn(char mode, const QString& column, int& width) {
    // The caller's width doubles as the default, so it must be set before a read and stays as it
    // is when nothing is stored. The two functions below work the same way.
    exchange(mode, QStringLiteral("ZelColumn"), column, width, width);
}

void ProfilePropColumn(char mode, const QString& column, int& width) {
    exchange(mode, QStringLiteral("PropColumn"), column, width, width);
}

void ProfileFolderColumn(char mode, const QString& column, int& width) {
    exchange(mode, QStringLiteral("FolderColumn"), column, width, width);
}
