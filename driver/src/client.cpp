/*
 * Turns each call into one request, sends it to the driver and blocks until it is completed.
 * request() fills in what all requests share, the calling method adds lengths and buffers, and
 * send() waits and keeps the information count and the system buffer in lastInfo_ and lastBuffer_.
 * Each send overwrites these two, so a method reads them right after its own send, and one Client
 * must not be used by two threads at once.
 */
#include "driver/client.h"

#include <cstring>

namespace qxusbdv {

namespace {

std::unique_ptr<k::Irp> request(k::DeviceObject* fdo, uint8_t major, k::FileObject* file, uint32_t uid) {
    auto irp = k::allocateIrp(fdo->stackSize);
    k::StackLocation& s = irp->nextLocation();
    s.major = major;
    s.file = file;
    irp->requestorUid = uid;
    return irp;
}

}  // namespace

k::NTSTATUS Client::send(std::unique_ptr<k::Irp> irp) {
    k::KEvent done;
    k::NTSTATUS status = k::STATUS_PENDING;
    irp->onCompleted = [&](k::Irp* i) {
        status = i->ioStatus.status;
        done.set();
    };
    k::callDriver(fdo_, irp.get());
    done.wait();
    lastInfo_ = irp->ioStatus.information;
    // Taken out before the request is freed on return; ioctl copies its buffered answer from here.
    lastBuffer_ = std::move(irp->systemBuffer);
    return status;
}

k::NTSTATUS Client::open(const std::u16string& name, Handle& out, uint32_t access) {
    auto file = std::make_unique<k::FileObject>();
    file->fileName = name;
    file->grantedAccess = access;
    file->device = fdo_;
    const k::NTSTATUS s = send(request(fdo_, k::IRP_MJ_CREATE, file.get(), uid_));
    // On failure the file object is dropped and the caller's handle stays as it was.
    if (k::NT_SUCCESS(s)) out.file = std::move(file);
    return s;
}

k::NTSTATUS Client::close(Handle& h) {
    if (!h.valid()) return k::STATUS_INVALID_HANDLE;
    const k::NTSTATUS s = send(request(fdo_, k::IRP_MJ_CLOSE, h.file.get(), uid_));
    h.file.reset();  // closed whatever the answer
    return s;
}

k::NTSTATUS Client::read(Handle& h, uint8_t* buffer, uint32_t length, uint32_t& transferred, int64_t offset) {
    auto irp = request(fdo_, k::IRP_MJ_READ, h.file.get(), uid_);
    irp->nextLocation().length = length;
    irp->nextLocation().byteOffset = offset;
    // The MDL may live on the stack because send returns only after the request has completed.
    k::Mdl mdl;
    mdl.virtualAddress = buffer;
    mdl.byteCount = length;
    mdl.capacityPages = k::pagesSpanned(buffer, length);
    if (length) irp->mdl = &mdl;
    const k::NTSTATUS s = send(std::move(irp));
    transferred = uint32_t(lastInfo_);
    return s;
}

k::NTSTATUS Client::write(Handle& h, const uint8_t* buffer, uint32_t length, uint32_t& transferred, int64_t offset) {
    auto irp = request(fdo_, k::IRP_MJ_WRITE, h.file.get(), uid_);
    irp->nextLocation().length = length;
    irp->nextLocation().byteOffset = offset;
    k::Mdl mdl;
    mdl.virtualAddress = const_cast<uint8_t*>(buffer);
    mdl.byteCount = length;
    mdl.capacityPages = k::pagesSpanned(buffer, length);
    if (length) irp->mdl = &mdl;
    const k::NTSTATUS s = send(std::move(irp));
    transferred = uint32_t(lastInfo_);
    return s;
}

k::NTSTATUS Client::ioctl(Handle& h, uint32_t code, const std::vector<uint8_t>& in, std::vector<uint8_t>& out,
                          uint64_t& information) {
    auto irp = request(fdo_, k::IRP_MJ_DEVICE_CONTROL, h.file.get(), uid_);
    k::StackLocation& s = irp->nextLocation();
    s.ioControlCode = code;
    s.inputLength = uint32_t(in.size());
    s.outputLength = uint32_t(out.size());
    k::Mdl mdl;
    const Method method = methodOf(code);
    if (method == METHOD_BUFFERED) {
        // Input and answer share one buffer: with 8 bytes in and 64 out it has 64 bytes, the input
        // first and zeros after it.
        irp->systemBuffer.assign(std::max(in.size(), out.size()), 0);
        if (!in.empty()) std::memcpy(irp->systemBuffer.data(), in.data(), in.size());
    } else {
        irp->systemBuffer = in;
        if (!out.empty()) {
            mdl.virtualAddress = out.data();
            mdl.byteCount = out.size();
            mdl.capacityPages = k::pagesSpanned(out.data(), out.size());
            irp->mdl = &mdl;
        }
    }
    const k::NTSTATUS st = send(std::move(irp));
    information = lastInfo_;
    if (method == METHOD_BUFFERED && !out.empty()) {
        // The driver's count alone is no bound for the copy, so the caller's size and the buffer's
        // size limit it too: a count of 18 with room for 64 copies 18.
        const size_t n = std::min<size_t>(std::min<size_t>(lastInfo_, out.size()), lastBuffer_.size());
        if (n) std::memcpy(out.data(), lastBuffer_.data(), n);
    }
    return st;
}

}  // namespace qxusbdv
