/*
 * Turns a recording held in memory into a saved file. Both save functions fill one device record
 * from the list entry, the readings and the header table, work out the time of the last reading,
 * then hand the record to Export. Export lets the library write through a stream built on
 * QSaveFile and commits only if the library succeeded, so a failed save leaves an existing target
 * as it was.
 */
#include "sorel/recording/hvz_handoff.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include "platform/bytes/bytes.h"
#include "platform/time/pc_time_zone.h"
#include "platform/time/time.h"
#include "sorel/core/resources.h"

// Reads the zone rules that apply at the given moment. On failure it returns before touching the
// fields or daylightNow, so the earlier values stay.
bool QxFlTime::FromSystemTimeZone(int64_t at, bool* daylightNow) {
    qx::time::PcTimeZone z;
    if (!qx::time::ReadPcTimeZone(z, at)) return false;
    timeZone = z.name;
    stdBias = z.standardBias;
    dstBias = z.daylightBias;
    timeDiff = z.bias;
    if (daylightNow) *daylightNow = z.daylightNow;
    return true;
}

bool QxFlTime::FromSystemTimeZone() { return FromSystemTimeZone(qx::time::clock().wallSeconds()); }

void QxFlSorelUSB::FillFromEntry(const DeviceEntry& e) {
    // The name fields are fixed arrays and may be full with no terminator; strnlen stops at the
    // array's size instead of reading on into the next field.
    auto text = [](const char* p, size_t cap) { return std::string(p, strnlen(p, cap)); };
    serial = e.serial;
    groupName = text(e.groupName, sizeof e.groupName);
    unitName = text(e.deviceName, sizeof e.deviceName);
    ch1Name = text(e.ch1Name, sizeof e.ch1Name);
    ch2Name = text(e.ch2Name, sizeof e.ch2Name);
    ch1UpperOn = e.upperEnabled[0] ? 1 : 0;
    ch1LowerOn = e.lowerEnabled[0] ? 1 : 0;
    ch1Upper = e.upperLimit[0];
    ch1Lower = e.lowerLimit[0];
    ch2UpperOn = e.upperEnabled[1] ? 1 : 0;
    ch2LowerOn = e.lowerEnabled[1] ? 1 : 0;
    ch2Upper = e.upperLimit[1];
    ch2Lower = e.lowerLimit[1];
}

QxOFileStream::QxOFileStream(const QString& path) : file_(path) {
    const std::u16string p = path.toStdU16String();
    name = p;
    // The temporary file goes into the target's folder, so the rename stays on one file system.
    file_.setDirectWriteFallback(false);
    open_ = file_.open(QIODevice::WriteOnly);
    if (!open_) NoteError();
}

// Qt reports a write that the system cut short (a full disk) only as an
// unknown error: the system's own text is taken when the call left one.
void QxOFileStream::NoteError(int systemError) {
    // Only the first error is kept, because later failures usually follow from it and would hide
    // the cause.
    if (!error_.isEmpty()) return;
    error_ = systemError != 0 ? QString::fromLocal8Bit(std::strerror(systemError)) : file_.errorString();
}

// An uncommitted QSaveFile removes its temporary file; the target is untouched.
QxOFileStream::~QxOFileStream() = default;

// Works once: open_ is cleared before the attempt, so a second call returns false without reaching
// the file. A stream that never opened also returns false and keeps the error noted by the
// constructor.
bool QxOFileStream::Commit() {
    if (!open_) return false;
    open_ = false;
    // errno is cleared first, since a value left by an earlier call would be reported as the
    // reason for this failure.
    errno = 0;
    if (file_.commit()) return true;
    NoteError(errno);
    return false;
}

bool QxOFileStream::Write(const void* data, size_t size) {
    errno = 0;
    // A short write counts as a failure, not as progress to continue from.
    if (file_.write(static_cast<const char*>(data), qint64(size)) == qint64(size)) return true;
    NoteError(errno);
    return false;
}

bool QxOFileStream::Flush() {
    errno = 0;
    if (file_.flush()) return true;
    NoteError(errno);
    return false;
}

namespace sorel::recording {

// Returns the time of the last of n readings: the time of the first one plus n - 1 intervals. The
// first time is either counted back from t or taken from the start time in the header.
uint64_t CalcLastDataTimeSorelFamily(int n, const uint8_t h[64], int64_t t, int termHours) {
    using namespace qx::bytes;
    const int64_t I = le16(h + kHeaderInterval);
    const int64_t S = int64_t(le64(h + kHeaderStartTime));
    const int M = h[kHeaderStartMethod];
    const int F = h[kHeaderRecordMode];
    const int64_t E = le32(h + kHeaderElapsed);
    // Four held bytes make one reading, so 8000 bytes are 2000 readings.
    const int64_t total = le16(h + kHeaderHeldBytes) / 4;
    const int64_t N = n;
    const int64_t H = termHours;
    // Counts back from t, so the final sum cancels the interval part and gives t - E. With t
    // 10000, E 30, I 60 and N 5 the base is 9730 and the result 9970.
    auto elapsed = [&] { return t - E - I * (N - 1); };
    // Counts forward from the header's start time, past the readings that were held but not passed
    // in. With I 60 and H 24 the limit is 1440; for total 2000 and N 1440, skip is 560 and the
    // last reading falls at S + 1999 * 60.
    auto start = [&] {
        int64_t skip = 0;
        // An interval of 0 has no hours to count: nothing is skipped.
        if (I != 0 && total > (3600 / I) * H) skip = uint16_t(total - N);
        return S + skip * I;
    };
    int64_t base;
    // The order matters: the first three cases rule out the header's start time before the total
    // == N case may use it.
    if (M == 2) base = elapsed();
    else if (F == 0 && N == kSorelCapacity) base = elapsed();
    else if (M == 0 && S == 0) base = elapsed();
    else if (total == N) base = S < 0 ? elapsed() : S;
    else if (F == 0 && total == kSorelCapacity) base = elapsed();
    else base = start();
    return uint64_t(base + I * (N - 1));
}

// The table's own type wins unless it is 0 or 13, and an entry type of 0 never replaces it. A
// table type of 13 with an entry type of 14 becomes 14; a table type of 14 stays, whatever the
// entry says.
void TakeEntryChannelTypes(uint8_t types[2], const DeviceEntry& entry) {
    constexpr uint8_t kUnknown = 0, kCelsius = 13;
    for (int c = 0; c < 2; ++c)
        if ((types[c] == kUnknown || types[c] == kCelsius) && entry.chType[c] != 0) types[c] = entry.chType[c];
}

std::u16string HvzAuthor() {
    return (LoadResString(57344) + "_Ver." + LoadResString(107)).toStdU16String();
}

namespace {

// The library's result, and the system's text when the file itself failed.
int Export(const QString& path, QxFlSorelUSB& dev, QString& cause) {
    QxFlTime time;
    time.FromSystemTimeZone();
    QxOFileStream out(path);
    out.encoding = LoadResString(1013).toStdU16String();
    out.author = HvzAuthor();
    int r = QxFlCreateHvzRecordedDataSorelUSB(&out, &time, &dev);
    // Commit puts the finished file in the target's place; if that fails, the library's success is
    // turned into result 12.
    if (r == 0 && !out.Commit()) r = 12;
    if (r != 0) cause = out.ErrorText();
    return r;
}

}  // namespace

SaveResult SaveHvzFileSorelFamily(const QString& path, const uint8_t header[64], const DeviceEntry& entry, int n,
                                  const uint16_t* ch1, const uint16_t* ch2, int64_t startTime, int termHours) {
    QxFlSorelUSB dev;
    dev.FillFromEntry(entry);
    dev.ch1 = ch1;
    dev.ch2 = ch2;
    // A negative count would become a huge size_t, so it is stored as zero.
    dev.count = size_t(n < 0 ? 0 : n);
    SaveResult res;
    dev.lastDataUnixtime = CalcLastDataTimeSorelFamily(n, header, startTime, termHours);
    res.lastReading = dev.lastDataUnixtime;
    uint8_t table[64];
    // The header is read-only here, so the channel types are changed in a copy. dev keeps only a
    // pointer to it, so the copy must live until Export returns.
    std::memcpy(table, header, sizeof table);
    TakeEntryChannelTypes(table + kHeaderChannelTypes, entry);
    dev.recTbl = table;
    dev.recTblSize = 64;
    res.result = Export(path, dev, res.cause);
    return res;
}

SaveResult SaveHvzFileOmvikFamily(const QString& path, uint8_t header[128], const DeviceEntry& entry, int n,
                                  const uint16_t* ch1, const uint16_t* ch2, int64_t startTime) {
    QxFlSorelUSB dev;
    dev.FillFromEntry(entry);
    dev.ch1 = ch1;
    dev.ch2 = ch2;
    dev.count = size_t(n < 0 ? 0 : n);
    // This header is changed in place: the caller's buffer holds the entry's serial and channel
    // types afterwards.
    if (qx::bytes::le32(header + kHeader128Serial) != entry.serial)
        qx::bytes::putLe32(header + kHeader128Serial, entry.serial);
    TakeEntryChannelTypes(header + kHeader128ChannelTypes, entry);
    dev.recTbl = header;
    dev.recTblSize = 128;
    SaveResult res;
    unsigned int last = 0;
    // The library reads the table and count through dev, so both are set before this call. On
    // failure the function returns -100 before any file is opened.
    if (QxFlCalcLastDataUnixtime(unsigned(startTime), &dev, &last) != 0) {
        res.result = -100;
        return res;
    }
    dev.lastDataUnixtime = last;
    res.lastReading = last;
    res.result = Export(path, dev, res.cause);
    return res;
}

}  // namespace sorel::recording
