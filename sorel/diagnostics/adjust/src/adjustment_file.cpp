/*
 * Stores the dialog's inputs in a fixed 97-byte file and appends adjustments to a text log. Inputs
 * are UTF-8 in memory but code page text on disk, so both directions convert. The two writers
 * protect existing data differently: the inputs replace the old file only once completely written,
 * while the log grows in place under a lock and is cut back after a failure. AdjustmentLogLines
 * prepares the lines that AppendAdjustmentLog writes.
 */
#include "sorel/diagnostics/adjust/adjustment_file.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/text_format.h"
#include "sorel/core/utility.h"

namespace sorel::adjust {

namespace {

// Copies no terminator: with at most 7 bytes written, the eighth byte of the field keeps the zero
// the caller's buffer was filled with.
void putText(uint8_t* p, const std::string& utf8) {
    const std::string ansi = qx::text::cutAnsi(qx::text::utf8ToAnsi(utf8), 7);
    std::memcpy(p, ansi.data(), ansi.size());
}

// A field without a zero in its 8 bytes is refused, as is text that does not convert cleanly.
// Bytes after the zero are ignored.
bool readText(const uint8_t* p, std::string& out) {
    const uint8_t* end = std::find(p, p + 8, uint8_t(0));
    if (end == p + 8) return false;
    const std::string ansi(reinterpret_cast<const char*>(p), size_t(end - p));
    bool lossy = false;
    out = qx::text::ansiToUtf8(ansi, &lossy);
    return !lossy;
}

}  // namespace

// Each 40-byte record holds two 32-bit numbers and four 8-byte texts. Both before texts come
// first, unlike the order in ChannelInput, and ParseAdjustmentFile must follow the same order.
std::vector<uint8_t> AdjustmentFileImage(const Inputs& inputs) {
    std::vector<uint8_t> b(kFileSize, 0);
    std::memcpy(b.data(), kFileHeader, kFileHeaderSize);
    for (int ch = 0; ch < 2; ++ch) {
        uint8_t* r = b.data() + kFileHeaderSize + size_t(ch) * kFileRecordSize;
        const ChannelInput& in = inputs[size_t(ch)];
        qx::bytes::putLe32(r, in.adjust ? 1 : 0);
        qx::bytes::putLe32(r + 4, uint32_t(in.mode));
        putText(r + 8, in.before1);
        putText(r + 16, in.before2);
        putText(r + 24, in.after1);
        putText(r + 32, in.after2);
    }
    return b;
}

// Checks the form only; whether the texts are numbers is left to ValidateInputs. One bad field
// rejects both channels, so no half-filled inputs come back.
std::optional<Inputs> ParseAdjustmentFile(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < kFileSize || std::memcmp(bytes.data(), kFileHeader, kFileHeaderSize) != 0) return std::nullopt;
    Inputs in;
    for (int ch = 0; ch < 2; ++ch) {
        const uint8_t* r = bytes.data() + kFileHeaderSize + size_t(ch) * kFileRecordSize;
        const int32_t flag = int32_t(qx::bytes::le32(r));
        const int32_t mode = int32_t(qx::bytes::le32(r + 4));
        if ((flag != 0 && flag != 1) || (mode != 0 && mode != 1)) return std::nullopt;
        ChannelInput& c = in[size_t(ch)];
        c.adjust = flag == 1;
        c.mode = mode;
        if (!readText(r + 8, c.before1) || !readText(r + 16, c.before2) || !readText(r + 24, c.after1) ||
            !readText(r + 32, c.after2))
            return std::nullopt;
    }
    return in;
}

// QSaveFile writes to a temporary file, and commit puts it in place of the old one. Returning
// before commit therefore leaves the old file untouched.
bool WriteAdjustmentFile(const QString& path, const Inputs& inputs) {
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    const auto image = AdjustmentFileImage(inputs);
    if (f.write(reinterpret_cast<const char*>(image.data()), qint64(image.size())) != qint64(image.size())) {
        f.cancelWriting();
        return false;
    }
    return f.commit();
}

QString AdjustmentLogPath() { return GetDefaultSaveFolder() + QStringLiteral("/Adjustment.LOG"); }

// For a reset, ch1 is the reset record and supplies only the time. Otherwise a null pointer skips
// that channel.
std::vector<std::string> AdjustmentLogLines(const LogContext& context, bool reset, const CalibrationRecord* ch1,
                                            const CalibrationRecord* ch2) {
    std::vector<std::string> lines;
    const std::string name = qx::text::ansiToUtf8(context.deviceName);
    // The serial is printed as signed, so values from 2147483648 up appear negative: 4294967295
    // becomes -1.
    const long serial = long(int32_t(context.serial));
    auto finish = [&](const QString& line) {
        // At most 255 characters with the line end.
        std::string ansi = qx::text::utf8ToAnsi(line.toStdString());
        // The limit counts code page bytes. A 300-byte line loses its 2-byte end, is cut to 253
        // and gets CR LF again, so a long line still ends properly.
        if (ansi.size() > 255) {
            ansi = qx::text::cutAnsi(ansi.substr(0, ansi.size() - 2), 253) + "\r\n";
        }
        lines.push_back(ansi);
    };
    auto timeText = [&](uint32_t t) { return FormatDateTime(t, context.dateForm, false); };
    if (reset) {
        const uint32_t t = ch1 ? ch1->time : 0;
        finish(FormatText(LoadResString(2305), timeText(t), name, serial, "Temp/Humi", LoadResString(2301),
                          context.fahrenheit ? 'F' : 'C'));
        return lines;
    }
    for (const CalibrationRecord* r : {ch1, ch2}) {
        if (!r) continue;
        // The unit comes from the record, whereas a reset line takes the dialog's flag.
        const char unit = r->unit == 1 ? 'F' : 'C';
        if (r->mode == kOnePoint)
            finish(FormatText(LoadResString(2306), timeText(r->time), name, serial, int(r->channel),
                              LoadResString(2302), r->before1 / 10.0, r->after1 / 10.0, unit));
        else
            finish(FormatText(LoadResString(2307), timeText(r->time), name, serial, int(r->channel),
                              LoadResString(2303), r->before1 / 10.0, r->after1 / 10.0, r->before2 / 10.0,
                              r->after2 / 10.0, unit));
    }
    return lines;
}

// EWOULDBLOCK is what a refused non-blocking lock reports, hence the sharing violation.
int FileErrorCause(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return 2;
    case EACCES:
    case EPERM:
    case EROFS: return 5;
    case EWOULDBLOCK: return 11;
    case ENOSPC:
    case EDQUOT: return 13;
    default: return 1;
    }
}

// An empty list still creates the file and returns 0.
int AppendAdjustmentLog(const QString& path, const std::vector<std::string>& lines) {
    const QByteArray native = QFile::encodeName(path);
    // Opened without truncation, so the existing log survives.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return FileErrorCause(errno);
    int cause = 0;
    // Does not wait: when another process holds the lock, the call returns 11 at once.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Taken before close, which may overwrite errno.
        cause = FileErrorCause(errno);
        ::close(fd);
        return cause;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        cause = FileErrorCause(errno);
    } else {
        std::string all;
        for (const auto& l : lines) all += l;
        // Read only once the lock is held, so a writer that also locks cannot move the end between
        // here and the write.
        const off_t former = st.st_size;
        size_t done = 0;
        // pwrite may accept only part of the data, so the loop goes on from what was written. An
        // interrupted call is repeated, and a write of 0 bytes counts as a full disk instead of
        // looping forever.
        while (done < all.size()) {
            const ssize_t n = ::pwrite(fd, all.data() + done, all.size() - done, former + off_t(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                cause = FileErrorCause(n < 0 ? errno : ENOSPC);
                break;
            }
            done += size_t(n);
        }
        // Removes a partly written tail, so the log does not end in a broken line.
        if (cause != 0 && ::ftruncate(fd, former) != 0) {
            // The length could not be put back; the cause already tells of the failure.
        }
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return cause;
}

}  // namespace sorel::adjust
