#pragma once
// Calls the enumeration export for one index and keeps what it wrote.
#include <cstdint>
#include <string>

#include "usbcom/QxSorelCom.h"

namespace qx::usbcom::fakes {

struct Identified {
    int result = -99;
    uint32_t serial = 0;
    uint16_t code = 0;
    std::string devName, group;  // the bytes written, up to the first NUL
};

inline Identified identify(int index, uint32_t timeoutSeconds = 2) {
    Identified i;
    char dev[32] = {}, grp[32] = {};
    i.result = QxSorelCom_GetConctMachInfo(index, &i.serial, &i.code, dev, grp, timeoutSeconds);
    i.devName = dev;
    i.group = grp;
    return i;
}

}  // namespace qx::usbcom::fakes
