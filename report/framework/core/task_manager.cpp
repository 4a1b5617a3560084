/*
 * Hands function objects from other threads to whoever calls Run, and builds the page script for a
 * power event. Post stores a task under a 16-bit identifier and passes that identifier on; a later
 * Run with the same value finds the task, calls it and removes it. The mutex guards queue and
 * counter.
 */
#include "report/framework/core/task_manager.h"

namespace varnik::cef {

bool TaskManager::Post(const std::function<bool(uint16_t)>& post, Task task) {
    uint16_t id;
    {
        std::lock_guard l(m_);
        id = nextId_++;  // wraps from 65535 to 0
        queue_.emplace_back(id, std::move(task));
    }
    // Comes after the insertion, so that a Run arriving before post returns already finds the
    // task.
    return post ? post(id) : false;
}

void TaskManager::Run(uint16_t id) {
    Task task;
    bool found = false;
    {
        std::lock_guard l(m_);
        for (auto& [tid, t] : queue_)
            if (tid == id) {
                // A copy, so the call below does not depend on the queue entry, which a Clear may
                // destroy meanwhile.
                task = t;
                found = true;
                break;
            }
    }
    if (!found) return;
    // The task leaves the queue whether or not it returns normally.
    struct Remove {
        TaskManager* self;
        uint16_t id;
        ~Remove() {
            std::lock_guard l(self->m_);
            for (auto it = self->queue_.begin(); it != self->queue_.end(); ++it)
                if (it->first == id) {
                    self->queue_.erase(it);
                    break;
                }
        }
    } remove{this, id};
    if (task) task();
}

size_t TaskManager::Pending() {
    std::lock_guard l(m_);
    return queue_.size();
}

void TaskManager::Clear() {
    // Declared before the lock, so it is destroyed after the unlock: destructors of captured
    // objects then run without the mutex and may call back into this class.
    std::list<std::pair<uint16_t, Task>> dropped;
    std::lock_guard l(m_);
    dropped.swap(queue_);
}

std::string SystemEventScript(unsigned code, const std::optional<PowerSetting>& setting) {
    // Code 4, for example, makes "suspend" true and the other four flags false.
    auto b = [code](unsigned c) { return std::string(code == c ? "true" : "false"); };
    std::string s = "(function(){";
    s += "  if(typeof(app.onSystemEvent) == 'function'){";
    s += "    app.onSystemEvent({";
    s += "      name : 'powerBroadcast',";
    s += "      powerStatusChange : " + b(PBT_APMPOWERSTATUSCHANGE) + ",";
    s += "      resumeAutomatic : " + b(PBT_APMRESUMEAUTOMATIC) + ",";
    s += "      resumeSuspend : " + b(PBT_APMRESUMESUSPEND) + ",";
    s += "      suspend : " + b(PBT_APMSUSPEND) + ",";
    s += "      powerSettingChange : " + b(PBT_POWERSETTINGCHANGE) + ",";
    if (code == PBT_POWERSETTINGCHANGE && setting && setting->guid == kGuidMonitorPowerOn)
        s += std::string("monitorPowerOn : ") + (setting->firstByte != 0 ? "true" : "false") + ",";
    s += "    });";
    s += "  }";
    s += "}());";
    return s;
}

}  // namespace varnik::cef
