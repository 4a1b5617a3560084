#pragma once
// The one table of device-settings operations. Each row names its road and
// class, runs one operation (usually a set followed by its get) with the
// record it gives, and states the record expected back and the requests the
// simulated logger saw. The Bluetooth road adds its rows here.
#include <functional>
#include <string>
#include <vector>

#include "sorel/core/comm/comm_base.h"

namespace sorel::testing {

struct CommOperationRow {
    const char* road;   // "vendor", "serial"
    const char* type;   // the class the row's object has
    uint32_t serial;
    const char* what;
    std::function<CommPtr()> make;
    // Runs the operation and returns the record read back (describe()).
    std::function<std::string(CommBase&, uint32_t serial)> run;
    std::string expected;
    std::vector<std::string> frames;
};

// The rows of the USB roads.
std::vector<CommOperationRow> UsbOperationRows();

// The most derived class of the interface's family that the object is.
std::string CommClassName(const CommBase& c);

}  // namespace sorel::testing
