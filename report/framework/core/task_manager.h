#pragma once
// The main frame's queue of function objects that other threads post to the
// window thread, and the page script for a power event of the system.
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>

namespace varnik::cef {

class TaskManager {
public:
    using Task = std::function<void()>;
    // Queues the task, then (outside the mutex) hands its identifier to `post`,
    // which sends the run-task message to the frame. Returns what `post` returned.
    bool Post(const std::function<bool(uint16_t)>& post, Task task);
    // Runs the first queued task of that identifier outside the mutex (so it may
    // post further tasks), then removes it. Unknown identifiers do nothing.
    void Run(uint16_t id);
    size_t Pending();
    // Drops every queued task.
    void Clear();

private:
    std::mutex m_;
    uint16_t nextId_ = 1;
    std::list<std::pair<uint16_t, Task>> queue_;
};

// Power events by the system's codes.
inline constexpr unsigned PBT_APMSUSPEND = 4;
inline constexpr unsigned PBT_APMRESUMESUSPEND = 7;
inline constexpr unsigned PBT_APMPOWERSTATUSCHANGE = 10;
inline constexpr unsigned PBT_APMRESUMEAUTOMATIC = 18;
inline constexpr unsigned PBT_POWERSETTINGCHANGE = 32787;

// The monitor-power setting, {02731015-4510-4526-99E6-E5A17EBD1AEA}.
inline constexpr const char* kGuidMonitorPowerOn = "02731015-4510-4526-99E6-E5A17EBD1AEA";

// What a power-setting change carries: the setting and the first data byte.
struct PowerSetting {
    std::string guid;
    uint8_t firstByte = 0;
};

std::string SystemEventScript(unsigned eventCode, const std::optional<PowerSetting>& setting = std::nullopt);

}  // namespace varnik::cef
