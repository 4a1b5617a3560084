/*
 * Finds the loggers on USB and reads the settings of those not yet known, on a thread of its own.
 * PollWorker accepts one request at a time and its thread passes it to RunPoll, which asks for the
 * device count and goes on to EnumerateLoggers only when there is a reason to. That function holds
 * a named event while it walks the indexes and has ReadNewLogger fill an entry for each new
 * serial. One stop callback goes down the whole path and is asked between sleep steps and before
 * the gated library calls.
 */
#include "sorel/shell/logger_poll.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/bytes/bytes.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "sorel/core/format.h"

namespace {

constexpr int kEventTries = 10;
constexpr int kEventRetryMs = 1000;
constexpr int kSettleMs = 200;
// Marks a value that was not obtained: it fills the calibration array before the read and the four
// limits after a failed one.
constexpr uint16_t kNotRead = 0xEEEE;
constexpr int kNameBuffer = 65;  // more than any name the library writes

bool IsNewerCode(int m) { return (m >= 29 && m <= 31) || (m >= 85 && m <= 87); }
// 31 and 87 are newer codes as well, and ReadNewLogger tests for those first, so there this answer
// matters only for 13, 14 and 28.
bool IsVelkorCode(int m) { return m == 13 || m == 14 || m == 28 || m == 31 || m == 87; }
bool IsPimraCode(int m) { return m == 11 || m == 12 || m == 14; }
bool IsLiskarCode(int m) { return m >= 85 && m <= 87; }

bool IsSupported(uint32_t serial) {
    return IsSorelModel(serial) || IsPimraModel(serial) || IsGalvoModel(serial) || IsOmvikModel(serial) ||
           IsLiskarDevice(serial);
}

// Copies a name up to the end of its buffer in the record and terminates it.
template <size_t N>
void CopyName(char (&to)[N], const char* from, size_t limit) {
    // The smaller bound wins, so at least one byte of the target is left for the terminator even
    // when limit is larger than the array.
    const size_t max = std::min(limit, N - 1);
    size_t n = 0;
    while (n < max && from[n]) ++n;
    std::memcpy(to, from, n);
    std::memset(to + n, 0, N - n);
}

// Sleeps ms on the injectable sleeper in short steps; false when told to stop.
bool Wait(int64_t ms, const std::function<bool()>& stop) {
    while (ms > 0) {
        if (stop && stop()) return false;
        // 120 ms is slept as 50, 50 and 20, with stop asked before each step and once at the end.
        // A stop is thus noticed after about 50 ms at most, and Wait(1, stop) serves as a mere
        // checkpoint.
        const int64_t step = std::min<int64_t>(ms, 50);
        qx::time::sleepMs(step);
        ms -= step;
    }
    return !(stop && stop());
}

// The library as a poll under way sees it: once told to stop, every further call
// gives "cancelled" (-16) at once, so a logger's reads end between two calls
// and the program can end within its bound while a poll reads new loggers.
class StopGate final : public UsbLoggerLibrary {
public:
    // Keeps references only, the one to the stop function included, so the gate must not outlive
    // either argument. EnumerateLoggers makes one for each logger it reads.
    StopGate(UsbLoggerLibrary& lib, const std::function<bool()>& stop) : lib_(lib), stop_(stop) {}
    int IsConnect() override { return stopped() ? kCancelled : lib_.IsConnect(); }
    int GetConctMachInfo(int index, uint32_t* serial, uint16_t* deviceCode, char* devName, char* groupName) override {
        return stopped() ? kCancelled : lib_.GetConctMachInfo(index, serial, deviceCode, devName, groupName);
    }
    int GetName(uint32_t serial, char* devName, char* groupName, char* ch1Name, char* ch2Name) override {
        return stopped() ? kCancelled : lib_.GetName(serial, devName, groupName, ch1Name, ch2Name);
    }
    int GetRecTbl_Omvik(uint32_t serial, uint16_t* interval, int64_t* startTime, uint8_t* ch1Type, uint8_t* ch2Type,
                        uint8_t* recordMode, uint8_t* startMode, uint32_t* tableValue, uint8_t* display,
                        uint8_t* ch1Sensor, uint8_t* ch2Sensor, uint16_t* readingCount,
                        uint8_t* recordingState) override {
        return stopped() ? kCancelled
                         : lib_.GetRecTbl_Omvik(serial, interval, startTime, ch1Type, ch2Type, recordMode, startMode,
                                                tableValue, display, ch1Sensor, ch2Sensor, readingCount,
                                                recordingState);
    }
    int GetCalibration(uint32_t serial, uint16_t* cal1, uint16_t* cal2, uint16_t* cal3, uint16_t* cal4) override {
        return stopped() ? kCancelled : lib_.GetCalibration(serial, cal1, cal2, cal3, cal4);
    }
    int GetRecTbl(uint32_t serial, bool velkor, uint16_t* interval, uint8_t* startTime8, uint8_t* ch1Type,
                  uint8_t* ch2Type, uint8_t* recordMode, uint8_t* startMode, uint32_t* tableValue, uint8_t* display,
                  uint16_t cal[4], uint8_t* ch1Sensor, uint8_t* ch2Sensor, uint16_t* wordA, uint16_t* wordB,
                  uint16_t* wordC) override {
        return stopped() ? kCancelled
                         : lib_.GetRecTbl(serial, velkor, interval, startTime8, ch1Type, ch2Type, recordMode,
                                          startMode, tableValue, display, cal, ch1Sensor, ch2Sensor, wordA, wordB,
                                          wordC);
    }
    int GetLimit_Omvik(uint32_t serial, uint16_t values[6], uint8_t flags[6]) override {
        return stopped() ? kCancelled : lib_.GetLimit_Omvik(serial, values, flags);
    }
    int GetLimit(uint32_t serial, uint16_t values[6], uint8_t* flags) override {
        return stopped() ? kCancelled : lib_.GetLimit(serial, values, flags);
    }
    int GetBatteryAlarm(uint32_t serial, int* on) override {
        return stopped() ? kCancelled : lib_.GetBatteryAlarm(serial, on);
    }
    int GetBattery(uint32_t serial, uint16_t* value, uint16_t* level) override {
        return stopped() ? kCancelled : lib_.GetBattery(serial, value, level);
    }
    int GetRegiCode(uint32_t serial, uint32_t* code) override {
        return stopped() ? kCancelled : lib_.GetRegiCode(serial, code);
    }
    int GetWirelessLan(uint32_t serial, int slot, int* enabled) override {
        return stopped() ? kCancelled : lib_.GetWirelessLan(serial, slot, enabled);
    }
    int GetAutoTransmitTime(uint32_t serial, int* enabled, int* interval) override {
        return stopped() ? kCancelled : lib_.GetAutoTransmitTime(serial, enabled, interval);
    }
    int GetAutoTransmitTime_Liskar(uint32_t serial, int* enabled, int* interval, uint16_t pause[4]) override {
        return stopped() ? kCancelled : lib_.GetAutoTransmitTime_Liskar(serial, enabled, interval, pause);
    }
    int GetMacAddr(uint32_t serial, uint8_t mac[6]) override {
        return stopped() ? kCancelled : lib_.GetMacAddr(serial, mac);
    }
    int GetRomRevision(uint32_t serial, bool newer, uint16_t* revision) override {
        return stopped() ? kCancelled : lib_.GetRomRevision(serial, newer, revision);
    }
    int GetAutoSendAddress(uint32_t serial, bool newer, char* address, uint16_t* port) override {
        return stopped() ? kCancelled : lib_.GetAutoSendAddress(serial, newer, address, port);
    }
    int GetMaxMinClearTimer(uint32_t serial, int kind, int* enabled, int* hour, int* minute) override {
        return stopped() ? kCancelled : lib_.GetMaxMinClearTimer(serial, kind, enabled, hour, minute);
    }

private:
    // Being negative, it meets the same < 0 tests in ReadNewLogger as an error of the library. A
    // call already under way is not cut short.
    static constexpr int kCancelled = -16;
    // An empty function means that nobody can stop the poll.
    bool stopped() const { return stop_ && stop_(); }
    UsbLoggerLibrary& lib_;
    const std::function<bool()>& stop_;
};

}  // namespace

// The names, the record table, the calibration of newer models and the battery are required: if
// one of them fails, the result is false and e is only partly filled. Any other read may fail and
// leaves a default or a marker in its fields.
bool ReadNewLogger(UsbLoggerLibrary& lib, uint32_t serial, uint16_t deviceCode, DeviceEntry& e) {
    e.Clear();
    e.serial = serial;
    const int m = ModelCodeOfSerial(serial);
    const bool newer = IsNewerCode(m);

    // Names: the device name holds 26 bytes on the newer generation, else 16.
    char dev[kNameBuffer] = {}, group[kNameBuffer] = {}, ch1[kNameBuffer] = {}, ch2[kNameBuffer] = {};
    if (lib.GetName(serial, dev, group, ch1, ch2) < 0) return false;
    CopyName(e.deviceName, dev, newer ? 26 : 16);
    CopyName(e.groupName, group, 16);
    CopyName(e.ch1Name, ch1, 16);
    CopyName(e.ch2Name, ch2, 16);

    // Set beforehand so that the loop below can tell which values count. Newer models fill the
    // array through GetCalibration, the others through GetRecTbl.
    uint16_t cal[4] = {kNotRead, kNotRead, kNotRead, kNotRead};
    if (newer) {
        int64_t start = 0;
        if (lib.GetRecTbl_Omvik(serial, &e.interval, &start, &e.chType[0], &e.chType[1], &e.recordMode, &e.startMode,
                                &e.tableValue, &e.lcdDisplay, &e.sensorType[0], &e.sensorType[1], &e.readingCount,
                                &e.recordingState) < 0)
            return false;
        e.startTime = start;
        // Newer models take this word from the enumeration, since their record table call has no
        // such output.
        e.tableWordC = deviceCode;
        if (lib.GetCalibration(serial, &cal[0], &cal[1], &cal[2], &cal[3]) < 0) return false;
    } else {
        uint8_t start8[8] = {};
        uint8_t s1 = 0, s2 = 0;
        const bool velkor = IsVelkorCode(m);
        if (lib.GetRecTbl(serial, velkor, &e.interval, start8, &e.chType[0], &e.chType[1], &e.recordMode,
                          &e.startMode, &e.tableValue, &e.lcdDisplay, cal, &s1, &s2, &e.tableWordA, &e.readingCount,
                          &e.tableWordC) < 0)
            return false;
        // The older table gives the time as eight bytes, low byte first: 10 01 and six zeros in
        // hex make 272.
        e.startTime = int64_t(qx::bytes::le64(start8));
        // The library call for the other older models does not fill s1 and s2, so their zeros are
        // not stored as sensor types.
        if (velkor) {
            e.sensorType[0] = s1;
            e.sensorType[1] = s2;
        }
    }
    // The slope and the offset of each channel, unless the logger has none.
    for (int ch = 0; ch < 2; ++ch) {
        // The values lie in pairs, so channel index 1 uses cal[2] and cal[3]. A value equal to the
        // marker leaves the field as Clear set it.
        if (cal[2 * ch] != kNotRead) e.correctionA[ch] = cal[2 * ch];
        if (cal[2 * ch + 1] != kNotRead) e.correctionB[ch] = cal[2 * ch + 1];
    }
    // A start time with its top bit set turns negative in the signed field; it is stored as 0.
    if (e.startTime < 0) e.startTime = 0;

    uint16_t limits[6] = {};
    bool limitsRead = false;
    if (newer) {
        uint8_t f[6] = {};
        limitsRead = lib.GetLimit_Omvik(serial, limits, f) >= 0;
        if (limitsRead) {
            // Three bits for each channel: lower, upper, switch. 0x2A sets the upper limit of the
            // first channel and the lower limit and switch of the second.
            e.lowerEnabled[0] = f[0] & 1;
            e.upperEnabled[0] = (f[0] >> 1) & 1;
            e.alarmSwitch[0] = (f[0] >> 2) & 1;
            e.lowerEnabled[1] = (f[0] >> 3) & 1;
            e.upperEnabled[1] = (f[0] >> 4) & 1;
            e.alarmSwitch[1] = (f[0] >> 5) & 1;
            e.batteryAlarm = f[1];
            e.warnFlags[0] = f[3];
            e.warnFlags[1] = f[4];
            e.warnFlags[2] = f[5];
        }
    } else {
        uint8_t bits = 0;
        limitsRead = lib.GetLimit(serial, limits, &bits) >= 0;
        if (limitsRead) {
            // Here the four limit bits come first and both switches last, so the same 0x2A sets
            // both upper limits and the switch of the second channel. The two layouts must not be
            // merged.
            e.lowerEnabled[0] = bits & 1;
            e.upperEnabled[0] = (bits >> 1) & 1;
            e.lowerEnabled[1] = (bits >> 2) & 1;
            e.upperEnabled[1] = (bits >> 3) & 1;
            e.alarmSwitch[0] = (bits >> 4) & 1;
            e.alarmSwitch[1] = (bits >> 5) & 1;
        }
        int on = 0;
        // Newer models deliver this flag together with the limits; here it takes a call of its
        // own, and a failure keeps the value from Clear.
        if (lib.GetBatteryAlarm(serial, &on) >= 0) e.batteryAlarm = uint32_t(on);
    }
    if (limitsRead) {
        // Three values for each channel: upper limit, lower limit, judge time.
        e.upperLimit[0] = limits[0];
        e.lowerLimit[0] = limits[1];
        e.judgeTime[0] = limits[2];
        e.upperLimit[1] = limits[3];
        e.lowerLimit[1] = limits[4];
        e.judgeTime[1] = limits[5];
    } else {
        // The marker keeps a failed read apart from a real limit of 0.
        e.upperLimit[0] = e.lowerLimit[0] = e.upperLimit[1] = e.lowerLimit[1] = kNotRead;
    }

    if (lib.GetBattery(serial, &e.batteryValue, &e.batteryLevel) < 0) return false;

    uint32_t code = 0;
    e.registrationCode = lib.GetRegiCode(serial, &code) >= 0 ? code : 0;

    bool configured = false;
    if (!IsPimraCode(m)) {
        for (int slot = 1; slot <= 3; ++slot) {
            int enabled = 0;
            // Only a result of exactly 0 counts here, and one enabled slot out of three is enough.
            // A slot that cannot be read counts as not enabled.
            if (lib.GetWirelessLan(serial, slot, &enabled) == 0 && enabled != 0) configured = true;
        }
    }
    if (!IsLiskarCode(m)) {
        int enabled = 0, interval = 0;
        if (lib.GetAutoTransmitTime(serial, &enabled, &interval) >= 0) {
            e.autoSendEnabled = uint32_t(enabled);
            e.autoSendInterval = uint32_t(interval);
            // These models skipped the slot query above, so for them a successful read is enough,
            // even if enabled is 0.
            if (IsPimraCode(m)) configured = true;
        }
    } else {
        int enabled = 0, interval = 0;
        uint16_t pause[4] = {};
        if (lib.GetAutoTransmitTime_Liskar(serial, &enabled, &interval, pause) >= 0) {
            e.autoSendEnabled = uint32_t(enabled);
            e.autoSendInterval = uint32_t(interval);
            std::copy(pause, pause + 4, e.pauseWindow);
        }
    }
    if (configured) e.wifiEnabled = 1;

    // After a failure only the first byte is cleared, so that byte is the one to test for a
    // missing address.
    if (lib.GetMacAddr(serial, e.macAddress) < 0) e.macAddress[0] = 0;

    uint16_t revision = 0;
    if (lib.GetRomRevision(serial, newer, &revision) >= 0) e.firmwareRevision = revision;
    char address[160] = {};
    uint16_t port = 0;
    if (lib.GetAutoSendAddress(serial, newer, address, &port) >= 0) {
        CopyName(e.destination, address, sizeof e.destination - 1);
        e.destinationPort = port;
    }

    // The first element has three states: -1 for not read or not a newer model, 0 for off, 1 for
    // on. Hour and minute are stored only when it is on.
    e.maxMinTimer1[0] = e.maxMinTimer2[0] = -1;
    if (newer) {
        for (int kind = 1; kind <= 2; ++kind) {
            int32_t* t = kind == 1 ? e.maxMinTimer1 : e.maxMinTimer2;
            int on = 0, hour = 0, minute = 0;
            if (lib.GetMaxMinClearTimer(serial, kind, &on, &hour, &minute) >= 0) {
                t[0] = on == 1 ? 1 : 0;
                if (on == 1) {
                    t[1] = hour;
                    t[2] = minute;
                }
            }
        }
    }
    return true;
}

// found receives every supported serial, known ones included, while added receives only new
// loggers that were read completely. Once the event is taken, every way out must pass the reset at
// the end, or the tray program stays locked out.
PollResult EnumerateLoggers(UsbLoggerLibrary& lib, qx::sync::NamedEvent& event, int n,
                            const std::vector<uint32_t>& known, const std::function<bool()>& stop) {
    PollResult r;
    r.count = n;
    r.enumerated = true;
    // Exclusive use of the enumeration, shared with the tray program.
    bool taken = false;
    for (int i = 0; i < kEventTries && !taken; ++i) {
        if (!Wait(1, stop)) {
            r.stopped = true;
            return r;
        }
        // The event works as a lock: a successful trySet takes it and reset gives it back.
        if (event.trySet()) {
            taken = true;
        } else if (!Wait(kEventRetryMs, stop)) {
            r.stopped = true;
            return r;
        }
    }
    if (!taken) {
        // The holder is taken to be gone.
        event.reset();
        // Reached after ten tries of 1 + 1000 ms each, about 10 seconds of waiting. This call
        // lists nothing, but the reset lets a later one take the event.
        r.heldElsewhere = true;
        r.ok = false;
        return r;
    }
    for (int index = 0; index < n; ++index) {
        if (!Wait(1, stop)) {
            r.stopped = true;
            break;
        }
        uint32_t serial = 0;
        uint16_t deviceCode = 0;
        char name[kNameBuffer] = {}, group[kNameBuffer] = {};
        // An index that cannot be read is passed over without clearing r.ok, so the remaining
        // loggers are still listed.
        if (lib.GetConctMachInfo(index, &serial, &deviceCode, name, group) < 0) continue;
        if (!IsSupported(serial)) continue;
        // A serial reported at two indexes is counted and read once.
        if (std::find(r.found.begin(), r.found.end(), serial) != r.found.end()) continue;
        r.found.push_back(serial);
        if (std::find(known.begin(), known.end(), serial) != known.end()) continue;
        DeviceEntry e;
        StopGate gated(lib, stop);
        if (ReadNewLogger(gated, serial, deviceCode, e))
            r.added.push_back(e);
        else
            r.ok = false;
    }
    // The event stays held during this pause. The result of Wait is not needed, as the release
    // follows either way.
    if (!r.stopped) Wait(kSettleMs, stop);
    event.reset();
    return r;
}

PollResult RunPoll(UsbLoggerLibrary& lib, qx::sync::NamedEvent& event, const PollRequest& request,
                   const std::function<bool()>& stop) {
    const int n = lib.IsConnect();
    // With lastCount 2 and two loggers present, nothing is enumerated unless search is set. A
    // count below 1 ends here too, even with search, and a negative result is handed on as the
    // count.
    if (n < 1 || (!request.search && n == request.lastCount)) {
        PollResult r;
        r.count = n;
        return r;
    }
    return EnumerateLoggers(lib, event, n, request.known, stop);
}

// Shared by the PollWorker and its thread. m guards the flags, the request and the callback; lib
// and event are set before the thread starts and not changed afterwards.
struct PollWorker::State {
    std::shared_ptr<UsbLoggerLibrary> lib;
    std::shared_ptr<qx::sync::NamedEvent> event;
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    bool ended = false;
    // pending means a request waits to be picked up, serving that it is being run or answered.
    // Submit refuses while either is true.
    bool pending = false;
    bool serving = false;
    PollRequest request;
    std::function<void(PollResult)> done;

    void run() {
        std::unique_lock lock(m);
        for (;;) {
            // The condition also covers a request that arrived before the thread got here. With
            // both flags set, stop wins and the request is not run.
            cv.wait(lock, [&] { return stop || pending; });
            if (stop) break;
            // Request and callback are moved out under the lock, so the poll can run without it
            // and Busy, Submit and Stop do not have to wait for USB.
            PollRequest req = std::move(request);
            auto cb = std::move(done);
            pending = false;
            serving = true;
            lock.unlock();
            // A termination request stops the poll at once, before the view
            // that owns the worker is taken down.
            PollResult r = RunPoll(*lib, *event, req, [this] {
                // This function locks m itself, so RunPoll must be called with the lock released;
                // std::mutex cannot be taken twice by one thread.
                if (qx::sync::terminationRequested()) return true;
                std::lock_guard l(m);
                return stop;
            });
            lock.lock();
            // A stop that came in during the poll marks the result as stopped, and its answer is
            // then not delivered.
            if (stop) r.stopped = true;
            if (!r.stopped && cb) {
                // The answer leaves without the lock held; the worker counts as
                // busy until it has.
                lock.unlock();
                cb(std::move(r));
                lock.lock();
            }
            // Cleared only after the callback has returned, so a Submit from inside the callback
            // gives false.
            serving = false;
        }
        ended = true;
        cv.notify_all();
    }
};

PollWorker::PollWorker(std::shared_ptr<UsbLoggerLibrary> lib, std::shared_ptr<qx::sync::NamedEvent> event)
    : state_(std::make_shared<State>()) {
    state_->lib = std::move(lib);
    state_->event = std::move(event);
    // The thread owns a copy of the shared pointer and does not touch the PollWorker itself.
    thread_ = std::thread([s = state_] { s->run(); });
}

// Destruction can block for up to 2 seconds while the thread finishes a library call or its
// callback.
PollWorker::~PollWorker() { Stop(2000); }

// There is no queue: on false the request and its callback are dropped, and the caller has to
// submit again.
bool PollWorker::Submit(PollRequest request, std::function<void(PollResult)> done) {
    std::lock_guard lock(state_->m);
    if (state_->stop || state_->pending || state_->serving) return false;
    state_->request = std::move(request);
    state_->done = std::move(done);
    state_->pending = true;
    state_->cv.notify_all();
    return true;
}

bool PollWorker::Busy() const {
    std::lock_guard lock(state_->m);
    return state_->pending || state_->serving;
}

// After one call the thread is joined or detached, so a later call, also the destructor's, returns
// true at once.
bool PollWorker::Stop(int timeoutMs) {
    if (!thread_.joinable()) return true;
    bool ended;
    {
        std::unique_lock lock(state_->m);
        state_->stop = true;
        // Drops the callback of a request not yet picked up. One already taken by run has been
        // moved out and is held back by the stop flag instead.
        state_->done = nullptr;
        state_->cv.notify_all();
        // The wait gives up the mutex, which run needs to set ended.
        ended = state_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state_->ended; });
    }
    if (ended)
        thread_.join();
    else
        thread_.detach();  // keeps its own share of the state
    return ended;
}
