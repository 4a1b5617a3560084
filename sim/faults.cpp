/*
 * Converts fault descriptions between text and Fault records, and hands the records out one
 * exchange at a time. parseFault peels a description from its outer parts inwards, and FaultPlan
 * keeps the results in the order they were added. take and takeDelay scan that one list under the
 * same mutex and use up counted entries as they match. Slow entries are left to takeDelay and the
 * rest to take, so one exchange can get both a delay and another fault.
 */
#include "sim/faults.h"

#include <cstdio>
#include <cstdlib>

namespace qx::sim {
namespace {

struct KindName {
    FaultKind kind;
    const char* name;
};
// Serves both directions, parsing and printing. A kind without a row here could not be parsed and
// would print as "?".
const KindName kKinds[] = {
    {FaultKind::Silence, "silence"}, {FaultKind::Split, "split"},         {FaultKind::Short, "short"},
    {FaultKind::Long, "long"},       {FaultKind::BadCrc, "bad-crc"},      {FaultKind::Nak, "nak"},
    {FaultKind::Busy, "busy"},       {FaultKind::Refused, "refused"},     {FaultKind::Recording, "recording"},
    {FaultKind::WrongSeq, "wrong-seq"}, {FaultKind::WrongCmd, "wrong-cmd"}, {FaultKind::Unplug, "unplug"},
    {FaultKind::Slow, "slow"},       {FaultKind::Undercount, "undercount"}, {FaultKind::Gain, "gain"},
    {FaultKind::Overstate, "overstate"},
};

bool takesParam(FaultKind k) {
    return k == FaultKind::Split || k == FaultKind::Short || k == FaultKind::Long || k == FaultKind::Unplug ||
           k == FaultKind::Slow || k == FaultKind::Undercount || k == FaultKind::Gain || k == FaultKind::Overstate;
}

// A whole-text number in decimal or 0x hex, within [lo, hi].
std::optional<int> number(std::string_view s, int lo, int hi) {
    if (s.empty()) return std::nullopt;
    // strtol needs a terminated string, which a string_view does not promise, hence the copy.
    std::string t(s);
    char* end = nullptr;
    // Base 0 picks the base from the prefix, so "0x35" and "53" both give 53.
    long v = std::strtol(t.c_str(), &end, 0);
    // The end check rejects trailing text such as "12ms". On overflow strtol returns the limit of
    // long, which the range check turns away.
    if (*end != '\0' || t[0] == '-' || t[0] == '+' || v < lo || v > hi) return std::nullopt;
    return int(v);
}

std::optional<Fault> fail(std::string* error, const std::string& msg) {
    if (error) *error = msg;
    return std::nullopt;
}

}  // namespace

const char* faultName(FaultKind k) {
    for (const auto& kn : kKinds)
        if (kn.kind == k) return kn.name;
    return "?";
}

std::optional<uint8_t> faultStatus(FaultKind k) {
    switch (k) {
    case FaultKind::Nak: return 0x15;
    case FaultKind::Busy: return 0x13;
    case FaultKind::Refused: return 0x0F;
    case FaultKind::Recording: return 0x09;
    default: return std::nullopt;
    }
}

bool faultAppliesTo(FaultKind k, uint8_t command) {
    switch (k) {
    case FaultKind::Undercount:
    case FaultKind::Gain: return command == kCountCommand;
    case FaultKind::Overstate: return command == kSerialHeaderCommand || command == kVendorDownloadCommand;
    default: return true;
    }
}

// Example: "0x35:short=4*2@data" sets dataPacket, then command 53, then times 2, and leaves
// "short=4" for the kind and its value.
std::optional<Fault> parseFault(std::string_view text, std::string* error) {
    Fault f;
    std::string_view s = text;
    if (size_t at = s.rfind('@'); at != std::string_view::npos) {
        if (s.substr(at + 1) != "data") return fail(error, "unknown packet selector in \"" + std::string(text) + "\"");
        f.dataPacket = true;
        s = s.substr(0, at);
    }
    if (size_t colon = s.find(':'); colon != std::string_view::npos) {
        std::string_view target = s.substr(0, colon);
        s = s.substr(colon + 1);
        std::string_view cmd = target, sub;
        if (size_t slash = target.find('/'); slash != std::string_view::npos) {
            cmd = target.substr(0, slash);
            sub = target.substr(slash + 1);
        }
        auto c = number(cmd, 0, 255);
        if (!c) return fail(error, "bad command in \"" + std::string(text) + "\"");
        f.command = *c;
        if (!sub.empty()) {
            auto b = number(sub, 0, 255);
            if (!b) return fail(error, "bad sub-command in \"" + std::string(text) + "\"");
            f.sub = *b;
        }
    }
    // The count must come off before the value is read, or "4*2" would reach number() whole and be
    // rejected.
    if (size_t star = s.find('*'); star != std::string_view::npos) {
        auto n = number(s.substr(star + 1), 1, 1000000);
        if (!n) return fail(error, "bad count in \"" + std::string(text) + "\"");
        f.times = *n;
        s = s.substr(0, star);
    }
    std::string_view name = s, param;
    if (size_t eq = s.find('='); eq != std::string_view::npos) {
        name = s.substr(0, eq);
        param = s.substr(eq + 1);
    }
    bool known = false;
    for (const auto& kn : kKinds)
        if (name == kn.name) f.kind = kn.kind, known = true;
    if (!known) return fail(error, "unknown fault \"" + std::string(name) + "\"");
    // The second test catches "short=": the empty value is an error there and does not fall back
    // to the default.
    if (!param.empty() || s.find('=') != std::string_view::npos) {
        if (!takesParam(f.kind)) return fail(error, "fault \"" + std::string(name) + "\" takes no value");
        auto k = number(param, 0, 0x10000);
        if (!k) return fail(error, "bad value in \"" + std::string(text) + "\"");
        f.param = *k;
    }
    return f;
}

// Writes the parts in the order parseFault expects, with commands in hex: "53:nak*1" comes back as
// "0x35:nak*1".
std::string toString(const Fault& f) {
    std::string s;
    char buf[32];
    if (f.command >= 0) {
        std::snprintf(buf, sizeof buf, "0x%02X", unsigned(f.command));
        s += buf;
        if (f.sub >= 0) {
            std::snprintf(buf, sizeof buf, "/0x%02X", unsigned(f.sub));
            s += buf;
        }
        s += ':';
    }
    s += faultName(f.kind);
    if (f.param >= 0) s += "=" + std::to_string(f.param);
    if (f.times > 0) s += "*" + std::to_string(f.times);
    if (f.dataPacket) s += "@data";
    return s;
}

void FaultPlan::add(const Fault& f) {
    std::lock_guard lock(m_);
    faults_.push_back(f);
}

// Parses without the lock and leaves locking to the other overload, since m_ is not recursive.
bool FaultPlan::add(std::string_view text, std::string* error) {
    auto f = parseFault(text, error);
    if (!f) return false;
    add(*f);
    return true;
}

void FaultPlan::clear() {
    std::lock_guard lock(m_);
    faults_.clear();
}

// Returns a snapshot; its times values are what was left at that moment.
std::vector<Fault> FaultPlan::faults() const {
    std::lock_guard lock(m_);
    return faults_;
}

// The earliest match wins: with "nak*1" then "busy", the first exchange gets nak and later ones
// busy.
std::optional<Fault> FaultPlan::take(uint8_t command, uint8_t sub, bool dataPacket) {
    std::lock_guard lock(m_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind == FaultKind::Slow) continue;  // a delay, see takeDelay
        if (it->command >= 0 && it->command != command) continue;
        // Skipping here spends no count, so "gain*1" without a command waits for the count query.
        if (!faultAppliesTo(it->kind, command)) continue;
        if (it->sub >= 0 && it->sub != sub) continue;
        if (it->dataPacket != dataPacket) continue;
        // Copied before erase invalidates the iterator; the copy holds the count from before this
        // use.
        Fault f = *it;
        // Zero means unlimited, so it is tested first and never decremented.
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

int FaultPlan::takeDelay(uint8_t command, uint8_t sub, bool dataPacket) {
    std::lock_guard lock(m_);
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind != FaultKind::Slow) continue;
        if (it->command >= 0 && it->command != command) continue;
        if (it->sub >= 0 && it->sub != sub) continue;
        if (it->dataPacket != dataPacket) continue;
        const int ms = it->paramOr(200);
        if (it->times > 0 && --it->times == 0) faults_.erase(it);
        // Only the first match counts; delays of several slow entries are not added up.
        return ms;
    }
    return 0;
}

}  // namespace qx::sim
