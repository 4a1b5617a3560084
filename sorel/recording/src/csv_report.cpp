/*
 * Turns one channel of a downloaded recording into a summary with one line per local day and
 * writes it beside the data file. BuildCsvText sets the channel's conversion rules, writes a title
 * block and a header, then walks the samples from newest to oldest, closing a line whenever the
 * date changes, and reverses the lines at the end. BuildCsvReport saves the finished bytes through
 * a temporary file. Neither keeps anything between calls.
 */
#include "sorel/recording/csv_report.h"

#include <cerrno>
#include <cstring>

#include <QSaveFile>

#include <cstdio>
#include <vector>

#include "platform/time/time.h"
#include "sorel/core/chtype.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/textconv.h"

namespace sorel::recording {
namespace {

// One channel's conversion rules.
struct Conv {
    bool humidity = false;
    // Codes 13 and 14 share one raw encoding and differ in the unit shown; 208 and 209 pick
    // between two humidity encodings, and a humidity channel with another code is converted as
    // 209.
    int type = 13;

    bool Valid(uint16_t raw) const {
        if (!humidity) return IsValidRawValue(raw, 13);
        return type == 208 ? IsValidRawValue(raw, 208) : IsValidRawValue(raw, 209);
    }
    // For maximum, minimum and the limit tests.
    double Value(uint16_t raw) const {
        if (humidity) return type == 208 ? RawToHumidity(raw, 1) : RawToHumidity(raw, 0);
        return type == 14 ? FahrenheitRawToDouble(raw) : CelsiusRawToDouble(raw);
    }
    // Temperatures are summed in Celsius even for type 14; BuildCsvText converts the finished mean
    // once, while maximum and minimum are already in Fahrenheit.
    double AverageValue(uint16_t raw) const { return humidity ? Value(raw) : CelsiusRawToDouble(raw); }
    double Limit(uint16_t raw) const { return Value(raw); }
};

QString UnitText(int type) {
    switch (type) {
    case 13: return LoadResString(1004);
    case 14: return LoadResString(1005);
    case 208:
    case 209: return LoadResString(1001);
    default: return {};
    }
}

QString DateText(const qx::time::LocalTime& t) {
    return QString::asprintf("%04d-%02d-%02d", t.year, t.month, t.day);
}

}  // namespace

// Quotes only when needed: a,b"c becomes "a,b""c", with inner quotes doubled so the field still
// reads as one.
QString CsvField(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\r')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    QString q = text;
    q.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Hours are neither padded nor wrapped: 3725 seconds give 1時間 02分 05秒.
QString DurationText(int64_t s) {
    if (s < 1) return QString::fromUtf8("0時間 00分 00秒");
    return QString::asprintf("%d", int(s / 3600)) + QString::fromUtf8("時間 ") +
           QString::asprintf("%02d", int(s % 3600 / 60)) + QString::fromUtf8("分 ") +
           QString::asprintf("%02d", int(s % 60)) + QString::fromUtf8("秒");
}

// The last four characters are cut as the extension, so the path must end in one like .hvz:
// a/log.hvz and channel 1 give a/log_Report_Ch1.csv.
QString CsvFilePath(const QString& hvzPath, int n) {
    return hvzPath.left(hvzPath.size() - 4) + QString::asprintf("_Report_Ch%d.csv", n);
}

QByteArray BuildCsvText(const CsvInput& in) {
    const DeviceEntry& e = in.entry;
    const int ch = in.channel;
    const int n = ch + 1;
    Conv conv;
    conv.humidity = ch == 1 && IsVelkisModel(e.serial);
    conv.type = e.chType[ch];
    const int interval = in.interval;
    const bool upperOn = e.upperEnabled[ch] != 0, lowerOn = e.lowerEnabled[ch] != 0, sensorOn = e.alarmSwitch[ch] != 0;
    const QString unit = UnitText(conv.type);

    // Title block.
    QString title = ModelTextOfSerial(e.serial) + QString::asprintf(" Ch.%d\n", n);
    const auto created = qx::time::toLocal(in.startTime);
    title += LoadResString(186) + QStringLiteral(": ") +
             QString::asprintf("%04d/%02d/%02d %02d:%02d:%02d\r", created.year, created.month, created.day,
                               created.hour, created.minute, created.second);
    QString intervalText = UploadIntervalText(interval);
    if (intervalText == QLatin1String("-") && interval < 60)
        intervalText = QString::asprintf("%d", interval) + QString::fromUtf8("秒");
    auto limitText = [&](bool on, uint16_t raw) {
        if (!on) return QStringLiteral("OFF");
        const double v = conv.Limit(raw);
        return (conv.type == 208 ? QString::asprintf("%f", v) : QString::asprintf("%.1f", v)) + QLatin1Char('(') +
               unit + QLatin1Char(')');
    };
    // A name that fills the whole array has no terminator; strnlen stops the read at the array's
    // end.
    const QString deviceName = QString::fromStdU16String(
        AnsiToWideCString(std::string_view(e.deviceName, strnlen(e.deviceName, sizeof e.deviceName))));
    title += CsvField(deviceName) + QStringLiteral(",(") + QString::fromStdString(FormatSerialHex(e.serial)) +
             QStringLiteral("),") + LoadResString(197) + QStringLiteral(": ") + intervalText + QLatin1Char(',') +
             LoadResString(163) + QStringLiteral(": ") + limitText(upperOn, e.upperLimit[ch]) + QLatin1Char(',') +
             LoadResString(164) + QStringLiteral(": ") + limitText(lowerOn, e.lowerLimit[ch]) + QLatin1Char(',') +
             LoadResString(191) + QStringLiteral(": ") + (sensorOn ? QStringLiteral("ON") : QStringLiteral("OFF")) +
             QLatin1Char('\r');

    // These nine columns and the order maximum, minimum, average, above, below, sensor, judgement
    // must match the day lines built further down.
    const QString header = QStringLiteral("No.,") + LoadResString(178) + QLatin1Char(',') + LoadResString(181) +
                           QLatin1Char('(') + unit + QStringLiteral("),") + LoadResString(180) + QLatin1Char('(') +
                           unit + QStringLiteral("),") + LoadResString(179) + QLatin1Char('(') + unit +
                           QStringLiteral("),") + LoadResString(182) + QLatin1Char(',') + LoadResString(183) +
                           QLatin1Char(',') + LoadResString(184) + QLatin1Char(',') + LoadResString(185) +
                           QLatin1Char('\n');

    // Day lines, newest day first. Each reading belongs to the local date of
    // its own time: the newest at the last-reading time, each earlier one an
    // interval before it.
    std::vector<QString> days;
    const int perDay = SamplesPerDay(interval);
    int pos = in.count - 1;
    // The inner loop moves pos, so each round starts at the newest reading not yet used. With no
    // readings or no interval the report is title and header alone.
    while (pos >= 0 && interval > 0) {
        const int64_t dayTime = int64_t(in.lastReading) - int64_t(in.count - 1 - pos) * interval;
        const auto day = qx::time::toLocal(dayTime);
        // A local day can last 23 or 25 hours, so dates are compared instead of dividing by 86400.
        // At 12:00 on a day that skipped an hour, going back 12 hours lands at 23:00 the day
        // before and one hour is added; on a day that repeated an hour it lands at 01:00 and one
        // is taken off.
        auto sameDate = [&](int64_t t) {
            const auto l = qx::time::toLocal(t);
            return l.year == day.year && l.month == day.month && l.day == day.day;
        };
        // The first second of the local date: from the wall clock, then moved
        // by whole hours where a daylight-saving change lies inside the day.
        int64_t dayStart = dayTime - (day.hour * 3600 + day.minute * 60 + day.second);
        while (!sameDate(dayStart)) dayStart += 3600;
        while (sameDate(dayStart - 3600)) dayStart -= 3600;
        int above = 0, below = 0, sensor = 0, valid = 0;
        double mx = 0, mn = 0, sum = 0;
        const double upper = conv.Limit(e.upperLimit[ch]), lower = conv.Limit(e.lowerLimit[ch]);
        for (; pos >= 0; --pos) {
            // A reading exactly at the day's first second still belongs to this day; the first
            // earlier one stays at pos for the next round.
            if (int64_t(in.lastReading) - int64_t(in.count - 1 - pos) * interval < dayStart) break;
            const uint16_t raw = in.samples[pos];
            const bool ok = conv.Valid(raw);
            if (sensorOn && !ok) ++sensor;
            if (!ok) continue;
            const double v = conv.Value(raw);
            // The first valid reading seeds both extremes; starting from 0 would give a day below
            // zero a maximum of 0.
            if (valid == 0) mx = mn = v;
            else {
                if (v > mx) mx = v;
                if (v < mn) mn = v;
            }
            sum += conv.AverageValue(raw);
            ++valid;
            // A reading equal to the limit does not count; three readings above it at 600 seconds
            // later show as 30 minutes.
            if (upperOn && v > upper) ++above;
            if (lowerOn && lower > v) ++below;
        }
        QString aboveText, belowText;
        const QString sensorText = sensorOn ? DurationText(int64_t(interval) * sensor) : QString();
        QString judge;
        if (upperOn || lowerOn || sensorOn)
            judge = (above > 0 || below > 0 || int64_t(interval) * sensor > 0) ? QStringLiteral("Alert")
                                                                               : QStringLiteral("OK");
        QString line;
        if (valid > 0) {
            if (lowerOn) belowText = DurationText(int64_t(interval) * below);
            if (upperOn) aboveText = DurationText(int64_t(interval) * above);
            double avg = sum / valid;
            avg = (!conv.humidity && conv.type == 14) ? CelsiusToFahrenheit(avg) : RoundTo1Decimal(avg);
            line = DateText(day) + QString::asprintf(",%.1f,%.1f,%.1f,", mx, mn, avg) + aboveText + QLatin1Char(',') +
                   belowText + QLatin1Char(',') + sensorText + QLatin1Char(',') + judge + QLatin1Char('\n');
        } else {
            line = DateText(day) + QStringLiteral(",--,--,--,,,") + sensorText + QLatin1Char(',') + judge +
                   QLatin1Char('\n');
        }
        days.push_back(line);
        // An interval without a day size has only the newest day.
        if (perDay == 0) break;
    }

    QString all = title + header;
    // The oldest day gets number 1: of three days, i = 0 takes days[2].
    for (size_t i = 0; i < days.size(); ++i)
        all += QString::asprintf("%d,", int(i + 1)) + days[days.size() - 1 - i];
    // Text mode: LF becomes CR LF, a bare CR stays.
    all.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    const std::string bytes = WideToCodePage(all.toStdU16String(), kCodePageAnsi);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

int BuildCsvReport(const CsvInput& in, const QString& hvzPath, QString* error) {
    const QByteArray text = BuildCsvText(in);
    QSaveFile file(CsvFilePath(hvzPath, in.channel + 1));
    // Without the fallback, a folder that allows no temporary file makes open fail, and an
    // existing report is never overwritten in place.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fputs("ファイルを開けませんでした\n", stdout);
        if (error) *error = file.errorString();
        return 0;
    }
    // Successful calls do not reset errno, so an old value could otherwise pass for the cause of
    // this failure.
    errno = 0;
    // commit renames the temporary file over the target; after a short write it is not reached and
    // the temporary file is dropped.
    if (file.write(text) != text.size() || !file.commit()) {
        // A write the system cut short (a full disk) is only "unknown" to Qt.
        const int e = errno;
        if (error) *error = e != 0 ? QString::fromLocal8Bit(std::strerror(e)) : file.errorString();
        return 0;
    }
    return 1;
}

}  // namespace sorel::recording
