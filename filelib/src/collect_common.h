#pragma once
// Pieces shared by the collectors of remote units and older lines: the data-check
// failure, the first-sample time, limit flags, texts in fixed-size fields and
// the split of two-value readings.
#include "filelib/src/model.h"

#include "platform/bytes/bytes.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace corvane::file {

[[noreturn]] inline void FailData(int step) { throw QXFL_Exception{kDataBase, step}; }

// T - (count - 1) x interval for more than one reading, else T; the span is
// formed in 32 bits and subtracted in 64, as in every file of the family.
inline uint64_t FirstSampleTime(int64_t newest, int count, uint16_t interval) {
    const int32_t span = count > 1 ? int32_t(uint32_t(count - 1) * uint32_t(interval)) : 0;
    return uint64_t(newest - int64_t(span));
}

// A limit is in use unless it holds one of its unset values or both limits are
// equal.
inline void SetLimits(RecordedChannel& c, uint16_t lower, uint16_t upper,
                      std::initializer_list<uint16_t> lowerUnset, std::initializer_list<uint16_t> upperUnset) {
    c.lowerLimit = lower;
    c.upperLimit = upper;
    auto among = [](uint16_t v, std::initializer_list<uint16_t> set) {
        for (uint16_t u : set)
            if (v == u) return true;
        return false;
    };
    c.lowerLimitEnabled = !among(lower, lowerUnset) && lower != upper;
    c.upperLimitEnabled = !among(upper, upperUnset) && lower != upper;
}

// A cumulative channel: its lower limit is never in use, its upper one when set.
inline void SetCumulativeLimits(RecordedChannel& c, uint16_t upper) {
    c.lowerLimit = 0;
    c.lowerLimitEnabled = 0;
    c.upperLimit = upper;
    c.upperLimitEnabled = upper != 0;
}

// Narrow text of a field of at most `max` bytes, up to its first NUL.
inline std::string FieldText(const uint8_t* field, size_t max) {
    const char* s = reinterpret_cast<const char*>(field);
    return std::string(s, strnlen(s, max));
}

// Readings of two little-endian u16, the first value of each to `first`.
inline void SplitPairs(const uint8_t* data, size_t bytes, std::vector<uint8_t>& first, std::vector<uint8_t>& second) {
    first.clear();
    second.clear();
    first.reserve(bytes / 2);
    second.reserve(bytes / 2);
    for (size_t i = 0; i + 4 <= bytes; i += 4) {
        first.insert(first.end(), data + i, data + i + 2);
        second.insert(second.end(), data + i + 2, data + i + 4);
    }
}

// A time followed by a value, little-endian: the one sample of a cumulative channel.
inline std::vector<uint8_t> TimeAndValue(uint64_t time, const uint8_t* value, size_t valueBytes) {
    std::vector<uint8_t> v(8);
    qx::bytes::putLe64(v.data(), time);
    v.insert(v.end(), value, value + valueBytes);
    return v;
}

}  // namespace corvane::file
