#include "sim/model/model_table.h"

namespace qx::sim {
namespace {

const ModelInfo kModels[] = {
    {9, "Sorel", Transport::VendorUsb, false, 16},   {10, "Sorel", Transport::VendorUsb, false, 16},
    {13, "Sorel", Transport::VendorUsb, false, 16},  {11, "Pimra", Transport::VendorUsb, false, 16},
    {12, "Pimra", Transport::VendorUsb, false, 16},  {14, "Pimra", Transport::VendorUsb, false, 16},
    {26, "Galvo", Transport::VendorUsb, true, 16},   {27, "Galvo", Transport::VendorUsb, true, 16},
    {28, "Galvo", Transport::VendorUsb, true, 16},   {29, "Omvik", Transport::UsbSerial, true, 26},
    {30, "Omvik", Transport::UsbSerial, true, 26},   {31, "Omvik", Transport::UsbSerial, true, 26},
    {85, "Liskar", Transport::UsbSerial, true, 26},  {86, "Liskar", Transport::UsbSerial, true, 26},
    {87, "Liskar", Transport::UsbSerial, true, 26},
};

}  // namespace

const ModelInfo* findModel(int code) {
    for (const auto& m : kModels)
        if (m.code == code) return &m;
    return nullptr;
}

bool measuresHumidity(int code) { return code == 10 || code == 12 || code == 27 || code == 30 || code == 86; }

bool hasExternalSensors(int code) { return code == 13 || code == 14 || code == 28 || code == 31 || code == 87; }

const char* transportName(Transport t) { return t == Transport::VendorUsb ? "vendor" : "serial"; }

std::optional<Transport> parseTransport(const std::string& s) {
    if (s == "vendor") return Transport::VendorUsb;
    if (s == "serial") return Transport::UsbSerial;
    return std::nullopt;
}

}  // namespace qx::sim
