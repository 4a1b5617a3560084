#pragma once
// Reading the UTF-16LE fields of a trace record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes/bytes.h"

namespace qx::usbcom::fakes {

// The units at offset up to the first NUL, at most maxUnits.
inline std::u16string unitsAt(const std::vector<uint8_t>& rec, size_t offset, size_t maxUnits) {
    std::u16string s;
    for (size_t i = 0; i < maxUnits && offset + 2 * i + 1 < rec.size(); ++i) {
        char16_t u = char16_t(qx::bytes::le16(rec.data() + offset + 2 * i));
        if (!u) break;
        s.push_back(u);
    }
    return s;
}

}  // namespace qx::usbcom::fakes
