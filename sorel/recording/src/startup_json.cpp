/*
 * Builds the JSON job for a PDF report of a record file and writes it to a new file. StartupJobFor
 * gathers the input, MakeStartupJson lays out the members, DumpStartupJson turns them into text,
 * and WriteStartupJson stores that text in the runtime directory. The writer returns the path, or
 * nothing on a failure, and removes a half-written file.
 */
#include "sorel/recording/startup_json.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/process/process.h"
#include "platform/time/time.h"
#include "sorel/core/format.h"
#include "sorel/recording/hvz_handoff.h"

namespace sorel::recording {

using nlohmann::ordered_json;

// The match is case-sensitive: "a.hvz" gives "a.pdf", "a.HVZ" gives "a.HVZ.pdf".
QString PdfOutputPath(const QString& recordFile) {
    if (recordFile.endsWith(QLatin1String(".hvz"))) return recordFile.left(recordFile.size() - 4) + ".pdf";
    return recordFile + ".pdf";
}

ordered_json MakeStartupJson(const StartupJobInput& in) {
    // ordered_json keeps insertion order, so the order of these lines is the order in the file.
    ordered_json j;
    j["reportType"] = "OmvikReport";
    j["autoDelete"] = true;
    j["oem"] = "Ostrel";
    j["locale"] = "jpn";
    j["timeDiff"] = in.timeDiff;
    j["daylightSaving"] = ordered_json{{"report", in.daylightNow}, {"record", in.daylightNow}};
    j["celsius"] = in.entry.chType[0] != 14;
    j["createdTime"] = in.createdTime;
    j["recordFile"] = in.recordFile.toStdString();
    j["output"] = PdfOutputPath(in.recordFile).toStdString();
    j["isVaccinationMode"] = IsWarnJudgeFixedZero(in.entry);
    ordered_json p;
    p["recModeOnetime"] = in.entry.recordMode != 0;
    p["title"] = in.title.toStdString();
    p["warningCh1Sensor"] = in.ch1Sensor;
    p["warningCh2Sensor"] = in.ch2Sensor;
    // Channel 1 is reported only for the value 1, channel 2 for any non-zero value.
    p["reportCh1Table"] = in.outputCh1 == 1;
    p["reportCh1Chart"] = in.outputCh1 == 1;
    p["reportCh2Table"] = in.outputCh2 != 0;
    p["reportCh2Chart"] = in.outputCh2 != 0;
    j["prms"] = p;
    return j;
}

namespace {

void DumpObject(const ordered_json& j, std::string& out) {
    out += "{\r\n";
    size_t i = 0;
    for (auto it = j.begin(); it != j.end(); ++it, ++i) {
        // Wrapping the key as a JSON value quotes and escapes it; the replace handler substitutes
        // bad UTF-8 where the default would throw.
        out += ordered_json(it.key()).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        out += ": ";
        if (it->is_object()) DumpObject(*it, out);
        else out += it->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        if (i + 1 < j.size()) out += ",";
        out += "\r\n";
    }
    // The caller's line end closes the brace; the document's own ends here.
    out += "}";
}

}  // namespace

std::string DumpStartupJson(const ordered_json& j) {
    std::string out;
    DumpObject(j, out);
    out += "\r\n";
    return out;
}

StartupJobInput StartupJobFor(const DeviceEntry& entry, const QString& recordFile, int64_t createdTime,
                              bool ch1Sensor, bool ch2Sensor, int outputCh1, int outputCh2, const QString& title) {
    StartupJobInput in;
    in.entry = entry;
    in.recordFile = recordFile;
    in.createdTime = createdTime;
    in.ch1Sensor = ch1Sensor;
    in.ch2Sensor = ch2Sensor;
    in.outputCh1 = outputCh1;
    in.outputCh2 = outputCh2;
    in.title = title;
    QxFlTime time;
    bool dst = false;
    // If this fails, timeDiff and daylightNow keep the defaults of StartupJobInput.
    if (time.FromSystemTimeZone(qx::time::clock().wallSeconds(), &dst)) {
        in.timeDiff = -time.timeDiff;
        in.daylightNow = dst;
    }
    return in;
}

std::optional<QString> WriteStartupJson(const StartupJobInput& in) {
    std::string folder;
    try {
        folder = qx::process::runtimeDir();
    } catch (...) {
        return std::nullopt;
    }
    const std::string text = DumpStartupJson(MakeStartupJson(in));
    static std::atomic<unsigned> counter{0};
    // The process id and the shared counter make the name; a leftover file of the same name gives
    // EEXIST and the next number is tried, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = folder + "/startup-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1)) + ".json";
        // O_EXCL makes sure the file is new, and mode 0600 keeps it to the owner.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        size_t done = 0;
        bool ok = true;
        // write may take only part of the text, so the loop goes on from done.
        while (done < text.size()) {
            const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += size_t(w);
        }
        // close can report a write error late, so it counts too.
        if (::close(fd) != 0) ok = false;
        if (!ok) {
            ::unlink(path.c_str());
            return std::nullopt;
        }
        return QString::fromStdString(path);
    }
    return std::nullopt;
}

}  // namespace sorel::recording
