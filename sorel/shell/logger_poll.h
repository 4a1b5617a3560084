#pragma once
// The device side of the main view's poll: counting the USB loggers, and on a
// changed count identifying each one and reading the new ones into records.
// It runs on a worker thread of its own, so the window never waits for a
// logger; the user-interface thread merges what it found into g_deviceList.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sync/sync.h"
#include "sorel/core/device_entry.h"
#include "sorel/shell/view_host.h"

struct PollRequest {
    // A search reads every logger (the caller emptied its list); a poll
    // enumerates only when the count differs from lastCount.
    bool search = false;
    int lastCount = 0;
    std::vector<uint32_t> known;  // serials listed now; never read again
};

struct PollResult {
    int count = 0;            // QxSorelCom_IsConnect
    bool enumerated = false;  // the loggers were identified
    bool ok = true;           // no new logger failed a read that drops it
    bool heldElsewhere = false;  // the enumeration event stayed taken: drop every record
    bool stopped = false;     // told to stop; nothing may be applied
    std::vector<uint32_t> found;     // supported loggers identified, in index order
    std::vector<DeviceEntry> added;  // the new ones, read
};

// Reads one new logger (the identification gave serial and device code); false
// when a read that drops it fails. The data folder is not touched here.
bool ReadNewLogger(UsbLoggerLibrary& lib, uint32_t serial, uint16_t deviceCode, DeviceEntry& out);

// Takes the enumeration event (10 tries, 1000 ms apart, atomically), identifies
// indices 0..n-1, reads the loggers not in `known`, and frees the event. The
// waits end early when stop() turns true.
PollResult EnumerateLoggers(UsbLoggerLibrary& lib, qx::sync::NamedEvent& event, int n,
                            const std::vector<uint32_t>& known, const std::function<bool()>& stop);

// One poll: the count, and the enumeration when asked for.
PollResult RunPoll(UsbLoggerLibrary& lib, qx::sync::NamedEvent& event, const PollRequest& request,
                   const std::function<bool()>& stop);

// The worker thread. One request at a time; the answer goes to the request's
// callback on the worker thread.
class PollWorker {
public:
    PollWorker(std::shared_ptr<UsbLoggerLibrary> lib, std::shared_ptr<qx::sync::NamedEvent> event);
    ~PollWorker();
    PollWorker(const PollWorker&) = delete;
    PollWorker& operator=(const PollWorker&) = delete;

    // False while a request is still being served.
    bool Submit(PollRequest request, std::function<void(PollResult)> done);
    bool Busy() const;
    // Tells the worker to stop and waits up to timeoutMs for it to end; true
    // when it ended. A worker still inside a library call is left to finish on
    // its own (it shares nothing with the caller any more).
    bool Stop(int timeoutMs);

private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
};
