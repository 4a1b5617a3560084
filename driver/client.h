#pragma once
// A user-mode client of the driver: open, read, write, device control and
// close, each turned into the request the driver expects, with the buffer
// model of each code (buffered: one system buffer of max(in, out) bytes;
// in-direct and out-direct: the input in the system buffer and the output
// buffer described by an MDL; reads and writes: direct I/O).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/qxusbdv.h"

namespace qxusbdv {

struct Handle {
    std::unique_ptr<k::FileObject> file;
    bool valid() const { return file != nullptr; }
};

class Client {
public:
    // As the user uid talks to the device.
    Client(k::DeviceObject* fdo, uint32_t uid) : fdo_(fdo), uid_(uid) {}
    // name: "" for the device, or a pipe name ("\\PIPE00", "\\EP01", ...).
    k::NTSTATUS open(const std::u16string& name, Handle& out, uint32_t access = k::kAccessRead | k::kAccessWrite);
    k::NTSTATUS close(Handle& h);
    k::NTSTATUS read(Handle& h, uint8_t* buffer, uint32_t length, uint32_t& transferred, int64_t offset = 0);
    k::NTSTATUS write(Handle& h, const uint8_t* buffer, uint32_t length, uint32_t& transferred, int64_t offset = 0);
    k::NTSTATUS ioctl(Handle& h, uint32_t code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                      uint64_t& information);

private:
    k::NTSTATUS send(std::unique_ptr<k::Irp> irp);
    k::DeviceObject* fdo_;
    uint32_t uid_;
    uint64_t lastInfo_ = 0;
    std::vector<uint8_t> lastBuffer_;
};

}  // namespace qxusbdv
