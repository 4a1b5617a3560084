#pragma once
// Model facts as data: which model codes exist, their family and transport.
// A code that is not in the table is not a logger the simulator can be.
#include <cstdint>
#include <optional>
#include <string>

namespace qx::sim {

enum class Transport { VendorUsb, UsbSerial };

struct ModelInfo {
    int code;
    const char* family;
    Transport transport;
    bool utf8Names;        // names stored as UTF-8 (else CP932 bytes)
    size_t devNameBytes;   // width of the device-name field on this transport
};

const ModelInfo* findModel(int code);

// The temperature-humidity models: channel 2 measures relative humidity.
bool measuresHumidity(int code);
// The two-channel models with external temperature sensors (thermocouples),
// whose recording settings carry a sensor code per channel.
bool hasExternalSensors(int code);

// Bits 17..23 of the serial number; bit 16 is not part of it.
inline int modelCodeOf(uint32_t serial) { return int((serial >> 17) & 0x7F); }

const char* transportName(Transport t);
std::optional<Transport> parseTransport(const std::string& s);  // "vendor" or "serial"

}  // namespace qx::sim
