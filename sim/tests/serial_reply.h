#pragma once
// Test helper: the bytes of one Scmd reply read through QxKobalUsbSerialEx.
#include <cstdint>
#include <vector>

#include "outside/usbserial/QxKobalUsbSerialEx.h"
#include "sim/frame/scmd_frame.h"

namespace qx::sim::test {

// Reads until a whole frame (or bytes that are none) is in, or 200 reads pass
// (each waits a few milliseconds at most when nothing comes).
inline std::vector<uint8_t> readScmdReply(int handle) {
    std::vector<uint8_t> got;
    for (int tries = 0; tries < 200; ++tries) {
        uint8_t buf[4096];
        int n = QxKobalUsbSerialEx_ReadComm(handle, buf, sizeof buf);
        if (n > 0) got.insert(got.end(), buf, buf + n);
        if (scmd::parse(got.data(), got.size()).kind != scmd::Parse::kIncomplete) break;
    }
    return got;
}

}  // namespace qx::sim::test
