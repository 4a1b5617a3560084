/*
 * Commands are dispatched by integer id through a chain of targets. A target holds handlers for
 * single ids and for inclusive id ranges, and a single id takes precedence over a range. The
 * router walks its targets in order and stops at the first one that takes the id, both to run a
 * command and to ask for its state. Handlers may change the tables or the chain while they run, so
 * the handler and the chain are copied before a call.
 */
#include "platform/ui/command.h"

namespace qx::ui {

void CommandTarget::onCommand(int id, Handler h) { commands_[id] = std::move(h); }

void CommandTarget::onCommandRange(int first, int last, RangeHandler h) {
    ranges_.push_back({first, last, std::move(h)});
}

void CommandTarget::onUpdate(int id, UpdateHandler h) { updates_[id] = std::move(h); }

void CommandTarget::onUpdateRange(int first, int last, UpdateHandler h) {
    updateRanges_.push_back({first, last, std::move(h)});
}

void CommandTarget::removeCommand(int id) { commands_.erase(id); }

bool CommandTarget::hasCommand(int id) const {
    if (commands_.count(id)) return true;
    for (const auto& r : ranges_)
        if (id >= r.first && id <= r.last) return true;
    return false;
}

bool CommandTarget::hasUpdate(int id) const {
    if (updates_.count(id)) return true;
    for (const auto& r : updateRanges_)
        if (id >= r.first && id <= r.last) return true;
    return false;
}

bool CommandTarget::runCommand(int id) const {
    // The handler runs from a copy: it may replace or remove itself, or pump
    // messages that change this target's tables, while it runs.
    if (auto it = commands_.find(id); it != commands_.end()) {
        Handler h = it->second;
        h();
        return true;
    }
    // Ranges are tried in the order they were added: with 100..200 added before 150..160, id 155
    // goes to the first. The return right after the call also matters, because the handler may
    // have grown ranges_ and invalidated this loop's iterators.
    for (const auto& r : ranges_) {
        if (id >= r.first && id <= r.last) {
            RangeHandler h = r.handler;
            h(id);
            return true;
        }
    }
    return false;
}

bool CommandTarget::runUpdate(CommandState& state) const {
    if (auto it = updates_.find(state.id()); it != updates_.end()) {
        UpdateHandler h = it->second;
        h(state);
        return true;
    }
    for (const auto& r : updateRanges_) {
        if (state.id() >= r.first && state.id() <= r.last) {
            UpdateHandler h = r.handler;
            h(state);
            return true;
        }
    }
    return false;
}

bool CommandRouter::execute(int id) const {
    // A copy of the chain: a handler may change the targets (a new view).
    const auto chain = targets_;
    for (CommandTarget* t : chain)
        if (t && t->runCommand(id)) return true;
    return false;
}

bool CommandRouter::dispatch(int id) const {
    // The state starts enabled, so a command without an update handler still runs. If a handler
    // disables it, the result is false, the same as when no target takes the id. execute copies
    // the chain afresh and so sees changes made by the update handler.
    CommandState state(id, true, false);
    const auto chain = targets_;
    for (CommandTarget* t : chain)
        if (t && t->runUpdate(state)) break;
    return state.enabled() && execute(id);
}

bool CommandRouter::hasHandler(int id) const {
    for (CommandTarget* t : targets_)
        if (t && t->hasCommand(id)) return true;
    return false;
}

CommandState CommandRouter::update(int id, bool baseEnabled, bool baseChecked) const {
    CommandState state(id, baseEnabled, baseChecked);
    const auto chain = targets_;
    for (CommandTarget* t : chain)
        if (t && t->runUpdate(state)) break;
    // An item nobody would carry out is greyed unless an update handler said otherwise.
    if (!state.enableSet() && !hasHandler(id)) state.enable(false);
    return state;
}

}  // namespace qx::ui
