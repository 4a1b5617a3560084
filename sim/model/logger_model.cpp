#include "sim/model/logger_model.h"

#include <cstdio>

#include "platform/bytes/bytes.h"

namespace qx::sim {

std::string labelRegistrationCode(uint32_t serial) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", unsigned(serial));
    uint32_t h = 0x811C9DC5u;  // FNV-1a, 32 bits
    for (const char* p = text; *p; ++p) {
        h ^= uint8_t(*p);
        h *= 0x01000193u;
    }
    char code[16];
    std::snprintf(code, sizeof code, "%08u", unsigned(h % 100000000u));
    return code;
}

LoggerModel::LoggerModel(LoggerConfig config) : cfg_(std::move(config)), memory_(kMemorySize, 0) {
    info_ = findModel(modelCodeOf(cfg_.serial));
    if (!info_) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "serial number %08X has model code %d, which is no known model",
                      unsigned(cfg_.serial), modelCodeOf(cfg_.serial));
        throw ModelError(msg);
    }
    for (auto& f : cfg_.firmware) f.resize(4, ' ');
    qx::bytes::putLe32(memory_.data() + kRegistrationAddress, cfg_.registrationCode);
    device_->setHumidityChannel(measuresHumidity(info_->code));
    if (info_->transport == Transport::VendorUsb) {
        // The recording table holds the channel type codes (bytes 32, 33):
        // temperature, and humidity on channel 2 of a temperature-humidity model.
        device_->setTableByte(32, DeviceState::kCelsius);
        device_->setTableByte(33, measuresHumidity(info_->code) ? DeviceState::kHumidity : DeviceState::kCelsius);
        if (hasExternalSensors(info_->code)) {
            // Both sensors type K (byte 50, each code 1), marked valid at 52..53.
            device_->setTableByte(50, 0);
            device_->setTableByte(52, 0x10);
            device_->setTableByte(53, 0xEF);
        }
    }
}

uint32_t LoggerModel::serial() const { return cfg_.serial; }
int LoggerModel::modelCode() const { return info_->code; }
const ModelInfo& LoggerModel::info() const { return *info_; }

uint16_t LoggerModel::deviceCode() const {
    std::lock_guard lock(m_);
    return cfg_.deviceCode;
}

std::array<std::string, 3> LoggerModel::firmware() const {
    std::lock_guard lock(m_);
    return cfg_.firmware;
}

Names LoggerModel::names() const {
    std::lock_guard lock(m_);
    return cfg_.names;
}

void LoggerModel::setNames(const Names& n) {
    std::lock_guard lock(m_);
    cfg_.names = n;
}

std::vector<uint8_t> LoggerModel::readMemory(uint32_t address, size_t n) const {
    std::lock_guard lock(m_);
    if (address > kMemorySize || n > kMemorySize - address) throw ModelError("settings address out of range");
    return std::vector<uint8_t>(memory_.begin() + long(address), memory_.begin() + long(address + n));
}

void LoggerModel::writeMemory(uint32_t address, const uint8_t* data, size_t n) {
    std::lock_guard lock(m_);
    if (address > kMemorySize || n > kMemorySize - address) throw ModelError("settings address out of range");
    std::copy(data, data + n, memory_.begin() + long(address));
}

bool LoggerModel::settingsSessionOpen() const {
    std::lock_guard lock(m_);
    return session_;
}

void LoggerModel::setSettingsSessionOpen(bool open) {
    std::lock_guard lock(m_);
    session_ = open;
}

void LoggerModel::grantPermission() {
    std::lock_guard lock(m_);
    permission_ = true;
}

bool LoggerModel::takePermission() {
    std::lock_guard lock(m_);
    bool had = permission_;
    permission_ = false;
    return had;
}

bool LoggerModel::recording() const {
    std::lock_guard lock(m_);
    return recording_;
}

void LoggerModel::setRecording(bool on) {
    {
        std::lock_guard lock(m_);
        recording_ = on;
    }
    device_->setRecordingState(on ? 2 : 0);
}

bool LoggerModel::plugged() const {
    std::lock_guard lock(m_);
    return plugged_;
}

void LoggerModel::unplug() {
    std::lock_guard lock(m_);
    plugged_ = false;
}

void LoggerModel::plugIn() {
    std::lock_guard lock(m_);
    plugged_ = true;
}

}  // namespace qx::sim
