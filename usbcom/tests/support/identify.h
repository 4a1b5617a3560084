#pragma once
// Calls the enumeration export for one index and keeps what it wrote.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/text/text.h"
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

// Checks one identification: success, serial, device code, and the names (given
// in UTF-8) as they arrive in the ANSI code page.
inline void expectIdentified(const Identified& i, uint32_t serial, uint16_t code, const std::string& devNameUtf8,
                             const std::string& groupUtf8) {
    ASSERT_EQ(i.result, 0);
    EXPECT_EQ(i.serial, serial);
    EXPECT_EQ(i.code, code);
    EXPECT_EQ(i.devName, qx::text::utf8ToAnsi(devNameUtf8));
    EXPECT_EQ(i.group, qx::text::utf8ToAnsi(groupUtf8));
}

}  // namespace qx::usbcom::fakes
