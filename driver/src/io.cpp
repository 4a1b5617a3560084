// Create and close with pipe names, read and write in segments, isochronous
// transfers, and the device-control codes.
#include <algorithm>
#include <cstring>

#include "driver/internal.h"

namespace qxusbdv {

namespace {

// The way out for requests that end inside a dispatch routine. It gives back the count the routine
// took on entry, so each path must come through here exactly once or hand the count on to a
// completion routine. The request must not be touched after it is completed, which is why the
// status is returned from the argument.
k::NTSTATUS finishRequest(DeviceExtension* x, k::Irp* irp, k::NTSTATUS status, uint64_t info = 0) {
    irp->ioStatus.status = status;
    irp->ioStatus.information = info;
    k::completeRequest(irp);
    DecrementIoCount(x);
    return status;
}

bool isHex(char16_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Only for characters isHex accepts. Setting bit 0x20 folds capitals: 'B' (0x42) becomes 'b'
// (0x62), which gives 1 + 10 = 11.
int hexValue(char16_t c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// The two characters after the prefix as hexadecimal; reading stops at the
// first character that is not a hex digit.
int twoHex(const std::u16string& s, size_t at) {
    // "1F" gives 31, "1G" gives 1 and "G1" gives 0.
    int v = 0;
    for (size_t i = at; i < at + 2 && i < s.size() && isHex(s[i]); ++i) v = v * 16 + hexValue(s[i]);
    return v;
}

// Only the name is folded to capitals, so the prefix must be passed in capitals.
bool prefixIs(const std::u16string& s, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i) {
        if (i >= s.size()) return false;
        char16_t c = s[i];
        if (c >= 'a' && c <= 'z') c = char16_t(c - 32);
        if (c != char16_t(prefix[i])) return false;
    }
    return true;
}

// The handle's pipe when the handle was opened under the configuration in
// use; a handle kept open across a stop reaches no pipe.
bool boundToCurrent(DeviceExtension* x, const k::FileObject* f) {
    // DispatchCreate stores the pipe in fsContext and the generation in fsContext2. The generation
    // is compared before anyone follows the pipe pointer, because the record it points into may
    // have been freed. Callers hold stateLock.
    return f->fsContext && reinterpret_cast<uintptr_t>(f->fsContext2) == x->configGeneration;
}

// Null stands for three cases alike: no file object, a handle to the device itself, or a handle
// from an earlier configuration.
PipeContext* pipeOf(DeviceExtension* x, k::Irp* irp) {
    k::FileObject* f = irp->currentLocation().file;
    if (!f) return nullptr;
    k::SpinGuard g(x->stateLock);
    return boundToCurrent(x, f) ? static_cast<PipeContext*>(f->fsContext) : nullptr;
}

bool working(DeviceExtension* x) {
    k::SpinGuard g(x->stateLock);
    return x->deviceState == 1;
}

bool isBulkOrInterrupt(const PipeContext* p) {
    return p->info->pipeType == u::UsbdPipeTypeBulk || p->info->pipeType == u::UsbdPipeTypeInterrupt;
}

// ---- segmented transfers ----

struct Transfer {
    // Used again for each piece; the lower driver gets its address, so it has to live until the
    // last completion.
    u::Urb urb;
    // Allocated once and rebuilt over the next part of the caller's buffer for each piece.
    k::Mdl* partial = nullptr;
    k::Mdl* callerMdl = nullptr;
    uint8_t* base = nullptr;  // system buffer when no MDL
    // remaining decides whether another piece follows; transferred is both the offset of the next
    // piece and the count reported at the end.
    uint32_t remaining = 0, transferred = 0;
    // The bus's handle, copied: the pipe context may be freed by a stop
    // while the transfer is still under way.
    uintptr_t pipeHandle = 0;
    uint32_t segment = 0;
    bool in = false;
    DeviceExtension* x = nullptr;
};

// callerMdl is left alone, since it belongs to the request.
void freeTransfer(Transfer* t) {
    if (t->partial) k::freeMdl(t->partial);
    PoolDelete(t);
}

// Declared ahead because submitPiece and transferDone call each other, one round per piece.
k::NTSTATUS transferDone(k::DeviceObject*, k::Irp* irp, Transfer* t);

// Sends the next piece with the same request: 10000 bytes in segments of 4096 go as 4096, 4096 and
// 1808. The request may complete before callDriver returns, and completion can free t, so nothing
// here may use irp or t after that call.
void submitPiece(k::Irp* irp, Transfer* t) {
    const uint32_t piece = std::min(t->segment, t->remaining);
    u::Urb& urb = t->urb;
    // Starts afresh for each piece, since the length field comes back holding the bytes actually
    // moved.
    urb = u::Urb{};
    urb.function = u::URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    urb.pipeHandle = t->pipeHandle;
    urb.transferFlags = u::USBD_SHORT_TRANSFER_OK | (t->in ? u::USBD_TRANSFER_DIRECTION_IN : 0);
    urb.transferBufferLength = piece;
    if (t->callerMdl) {
        // The piece begins where the last one ended: after 4096 bytes moved, at the caller's
        // address + 4096.
        k::buildPartialMdl(*t->callerMdl, *t->partial, t->callerMdl->virtualAddress + t->transferred, piece);
        urb.transferMdl = t->partial;
    } else {
        urb.transferBuffer = t->base ? t->base + t->transferred : nullptr;
    }
    k::StackLocation& next = irp->nextLocation();
    // Cleared before the completion routine is set, so that nothing of the previous piece stays in
    // the location.
    next = k::StackLocation{};
    next.major = k::IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next.ioControlCode = u::IOCTL_INTERNAL_USB_SUBMIT_URB;
    next.argument1 = &urb;
    k::setCompletionRoutine(irp, [t](k::DeviceObject* d, k::Irp* i) { return transferDone(d, i, t); });
    k::callDriver(t->x->lowerDevice, irp);
}

// Runs when a piece ends and either sends the next one, finishes the request or, after a failure,
// hands it to a work item. STATUS_MORE_PROCESSING_REQUIRED stops completion while the request is
// still in use here; STATUS_SUCCESS lets it go on to the caller.
k::NTSTATUS transferDone(k::DeviceObject*, k::Irp* irp, Transfer* t) {
    DeviceExtension* x = t->x;
    // Read now, because submitPiece resets the URB and freeTransfer releases it.
    const uint32_t actual = t->urb.transferBufferLength;
    if (k::NT_SUCCESS(irp->ioStatus.status)) {
        t->transferred += actual;
        // Limited to what is left, so that the unsigned count cannot wrap below zero.
        t->remaining -= std::min(actual, t->remaining);
        // A piece shorter than the segment ends the transfer even with room left: if 10000 bytes
        // are asked for and 4096 and then 100 arrive, the request succeeds with 4196.
        if (t->remaining > 0 && actual == t->segment) {
            submitPiece(irp, t);
            return k::STATUS_MORE_PROCESSING_REQUIRED;
        }
        irp->ioStatus.information = t->transferred;
        freeTransfer(t);
        DecrementIoCount(x);
        return k::STATUS_SUCCESS;
    }
    // A failed or cancelled transfer resets its pipe (at passive level) before
    // it completes, with the bytes moved so far.
    t->transferred += actual;
    irp->ioStatus.information = t->transferred;
    // Kept apart and put back after the pipe reset, so that the caller sees why the transfer
    // failed and not how the reset went.
    const k::NTSTATUS failure = irp->ioStatus.status;
    k::queueWorkItem([irp, t, x, failure] {
        PipeRequest(x, t->pipeHandle, u::URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
        irp->ioStatus.status = failure;
        // The reset has used the handle in t by now. The request is then completed a second time,
        // which resumes the completion stopped below, and the count is dropped last, so x counts
        // as busy during the reset.
        freeTransfer(t);
        k::completeRequest(irp);
        DecrementIoCount(x);
    });
    return k::STATUS_MORE_PROCESSING_REQUIRED;
}

// Where the data lies and how large the partial MDL must be. Mdl is for reads and writes and sizes
// it for the whole length; DirectCode is for the direct pipe codes and sizes it for one segment;
// System uses the system buffer and needs no MDL.
enum class BufferKind { Mdl, DirectCode, System };

// The request's count is held; it is dropped when the transfer ends.
k::NTSTATUS segmented(DeviceExtension* x, k::Irp* irp, PipeContext* pipe, bool in, uint32_t length, BufferKind kind) {
    // With a segment of 0 each piece would move 0 bytes, count as a full segment and be sent again
    // without end.
    if (pipe->segmentSize == 0) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
    // A read of nothing ends here, while a write of nothing goes on and sends one piece of length
    // 0.
    if (in && length == 0) return finishRequest(x, irp, k::STATUS_SUCCESS, 0);
    auto* t = PoolNew<Transfer>();
    if (!t) return finishRequest(x, irp, k::STATUS_INSUFFICIENT_RESOURCES);
    t->pipeHandle = pipe->info->pipeHandle;
    t->segment = pipe->segmentSize;
    t->remaining = length;
    t->in = in;
    t->x = x;
    if (kind != BufferKind::System && irp->mdl && length > 0) {
        t->callerMdl = irp->mdl;
        // A piece can start inside a page, so the one-segment size rounds up and adds a page. With
        // 4096-byte pages, a segment of 4096 and an offset of 100, this is (4096 + 100 + 4095) /
        // 4096 + 1 = 3.
        const size_t pages = kind == BufferKind::Mdl
                                 ? k::pagesSpanned(irp->mdl->virtualAddress, length)
                                 : (t->segment + irp->mdl->byteOffset() + k::kPageSize - 1) / k::kPageSize + 1;
        t->partial = k::allocateMdl(pages, kPoolTag);
        if (!t->partial) {
            PoolDelete(t);
            return finishRequest(x, irp, k::STATUS_INSUFFICIENT_RESOURCES);
        }
    } else if (kind == BufferKind::System) {
        t->base = irp->systemBuffer.empty() ? nullptr : irp->systemBuffer.data();
    }
    // Marked before the first piece goes out, because the request may already be complete when
    // submitPiece returns. For the same reason the result is always pending, and the real status
    // arrives through completion.
    k::markPending(irp);
    submitPiece(irp, t);
    return k::STATUS_PENDING;
}

k::NTSTATUS isochronous(DeviceExtension* x, k::Irp* irp, PipeContext* pipe, bool in) {
    const uint32_t length = irp->currentLocation().length;
    const uint32_t mps = pipe->info->maximumPacketSize;
    if (mps == 0) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
    // The pipe is reset before each isochronous request, even one with nothing to move.
    PipeRequest(x, pipe, u::URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
    if (length == 0 || !irp->mdl) return finishRequest(x, irp, k::STATUS_SUCCESS, 0);  // nothing to move
    auto* urb = PoolNew<u::Urb>();
    if (!urb) return finishRequest(x, irp, k::STATUS_INSUFFICIENT_RESOURCES);
    urb->function = u::URB_FUNCTION_ISOCH_TRANSFER;
    urb->pipeHandle = pipe->info->pipeHandle;
    // The whole buffer goes down in one URB, split into packets and not into segments.
    urb->transferMdl = irp->mdl;
    urb->transferBufferLength = length;
    urb->transferFlags = in ? u::USBD_TRANSFER_DIRECTION_IN : 0;
    // Rounded up so that the rest gets a packet: 1000 bytes with packets of 192 give (1000 + 191)
    // / 192 = 6, at offsets 0 to 960, the last with 40 bytes.
    const uint32_t packets = (length + mps - 1) / mps;
    for (uint32_t i = 0; i < packets; ++i) urb->packets.push_back({i * mps, std::min(mps, length - i * mps), 0});
    const int64_t offset = irp->currentLocation().byteOffset;
    // The file offset carries the start time. With its upper 32 bits zero the transfer starts as
    // soon as possible; otherwise the lower 32 bits are added to the current frame number, so
    // 0x100000005 means five frames from now.
    if ((uint64_t(offset) >> 32) == 0) {
        urb->transferFlags |= u::USBD_START_ISO_TRANSFER_ASAP;
    } else {
        u::Urb frame;
        frame.function = u::URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
        IncrementIoCount(x);
        u::submitUrbAndWait(x->lowerDevice, frame);
        DecrementIoCount(x);
        urb->startFrame = frame.frameNumber + uint32_t(uint64_t(offset) & 0xFFFFFFFF);
    }
    k::markPending(irp);
    k::StackLocation& next = irp->nextLocation();
    next = k::StackLocation{};
    next.major = k::IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next.ioControlCode = u::IOCTL_INTERNAL_USB_SUBMIT_URB;
    next.argument1 = urb;
    // The length is read before the URB is freed. The count taken by DispatchReadWrite is dropped
    // here, as the request outlives that routine.
    k::setCompletionRoutine(irp, [x, urb](k::DeviceObject*, k::Irp* i) {
        i->ioStatus.information = urb->transferBufferLength;
        PoolDelete(urb);
        DecrementIoCount(x);
        return k::STATUS_SUCCESS;
    });
    k::callDriver(x->lowerDevice, irp);
    return k::STATUS_PENDING;
}

// ---- control transfers ----

bool controlFunction(uint8_t requestType, u::UrbFunction& f) {
    // Bits 5 and 6 give the type and the low five bits the recipient: 0xC0 is vendor (2) to the
    // device (0), 0x21 is class (1) to an interface (1). Standard requests such as 0x80 have type
    // 0 and are refused, so these codes cannot send them past the driver.
    const int type = (requestType >> 5) & 3;
    const int recipient = requestType & 0x1F;
    if ((type != 1 && type != 2) || recipient > 3) return false;
    static const u::UrbFunction cls[4] = {u::URB_FUNCTION_CLASS_DEVICE, u::URB_FUNCTION_CLASS_INTERFACE,
                                          u::URB_FUNCTION_CLASS_ENDPOINT, u::URB_FUNCTION_CLASS_OTHER};
    static const u::UrbFunction ven[4] = {u::URB_FUNCTION_VENDOR_DEVICE, u::URB_FUNCTION_VENDOR_INTERFACE,
                                          u::URB_FUNCTION_VENDOR_ENDPOINT, u::URB_FUNCTION_VENDOR_OTHER};
    f = type == 1 ? cls[recipient] : ven[recipient];
    return true;
}

// Multi-byte fields come low byte first: 34 12 gives 0x1234. Bytes 6 and 7, the length, are left
// to the callers, which check it and set it as the transfer length.
void fillSetup(u::Urb& urb, const uint8_t* setup) {
    urb.requestTypeReservedBits = setup[0];
    urb.request = setup[1];
    urb.value = uint16_t(setup[2] | setup[3] << 8);
    urb.indexField = uint16_t(setup[4] | setup[5] << 8);
}

k::NTSTATUS controlBuffered(DeviceExtension* x, k::Irp* irp, uint32_t inLen, uint32_t outLen) {
    // Checked before the copy, which needs the eight setup bytes to be there.
    if (inLen < 8) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
    std::vector<uint8_t>& b = irp->systemBuffer;
    uint8_t setup[8];
    std::memcpy(setup, b.data(), 8);
    u::UrbFunction f;
    if (!controlFunction(setup[0], f)) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
    const uint16_t wLength = uint16_t(setup[6] | setup[7] << 8);
    const bool in = setup[0] & 0x80;
    // The direction bit decides which buffer must hold the data stage: the output for a read, the
    // input behind the setup bytes for a write. A write with wLength 4 needs 12 input bytes.
    if (in && outLen < wLength) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
    if (!in && inLen < 8u + wLength) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
    if (wLength && b.empty()) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
    auto* urb = PoolNew<u::Urb>();
    if (!urb) return finishRequest(x, irp, k::STATUS_INSUFFICIENT_RESOURCES);
    urb->function = f;
    fillSetup(*urb, setup);
    urb->transferFlags = in ? u::USBD_TRANSFER_DIRECTION_IN : 0;
    // An answer is written from the start of the buffer, over the setup bytes; data to send begins
    // after them.
    urb->transferBuffer = wLength ? (in ? b.data() : b.data() + 8) : nullptr;
    urb->transferBufferLength = wLength;
    IncrementIoCount(x);
    const k::NTSTATUS s = u::submitUrbAndWait(x->lowerDevice, *urb);
    DecrementIoCount(x);
    // What really came or went: a short data stage leaves no stale bytes in
    // the answer.
    const uint32_t moved = urb->transferBufferLength;
    PoolDelete(urb);
    // Host to device: the wLength bytes went out whole (short transfers are
    // not allowed).
    return finishRequest(x, irp, s, k::NT_SUCCESS(s) ? (in ? moved : wLength) : 0);
}

// Takes the setup bytes from the system buffer and moves the data through the caller's MDL. Unlike
// controlBuffered it does not wait: after the checks it returns pending, and the completion
// routine reports the length and drops the count.
k::NTSTATUS controlDirect(DeviceExtension* x, k::Irp* irp, uint32_t inLen, uint32_t outLen, bool in) {
    if (inLen < 8) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
    uint8_t setup[8];
    std::memcpy(setup, irp->systemBuffer.data(), 8);
    u::UrbFunction f;
    if (!controlFunction(setup[0], f)) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
    const uint16_t wLength = uint16_t(setup[6] | setup[7] << 8);
    // A shorter wLength than the buffer is accepted and only wLength bytes are asked for; a
    // non-empty buffer needs its MDL even if wLength is 0.
    if (wLength > outLen || (outLen && !irp->mdl)) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
    auto* urb = PoolNew<u::Urb>();
    if (!urb) return finishRequest(x, irp, k::STATUS_INSUFFICIENT_RESOURCES);
    urb->function = f;
    fillSetup(*urb, setup);
    urb->transferFlags = in ? (u::USBD_TRANSFER_DIRECTION_IN | u::USBD_SHORT_TRANSFER_OK) : 0;
    urb->transferMdl = outLen ? irp->mdl : nullptr;
    urb->transferBufferLength = wLength;
    k::markPending(irp);
    k::StackLocation& next = irp->nextLocation();
    next = k::StackLocation{};
    next.major = k::IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next.ioControlCode = u::IOCTL_INTERNAL_USB_SUBMIT_URB;
    next.argument1 = urb;
    k::setCompletionRoutine(irp, [x, urb](k::DeviceObject*, k::Irp* i) {
        // Must come before the URB is freed; a failed transfer reports 0 bytes.
        i->ioStatus.information = k::NT_SUCCESS(i->ioStatus.status) ? urb->transferBufferLength : 0;
        PoolDelete(urb);
        DecrementIoCount(x);
        return k::STATUS_SUCCESS;
    });
    k::callDriver(x->lowerDevice, irp);
    return k::STATUS_PENDING;
}

// Acts only on a port that is connected but disabled. It tries to enable the port and resets it
// only if that fails, and then the reset's status is the answer. For an enabled or an unconnected
// port the successful status query is the whole result.
k::NTSTATUS reenablePort(DeviceExtension* x) {
    uint32_t status = 0;
    IncrementIoCount(x);
    k::NTSTATUS s = u::internalIoctlAndWait(x->lowerDevice, u::IOCTL_INTERNAL_USB_GET_PORT_STATUS, &status);
    if (k::NT_SUCCESS(s) && !(status & u::USBD_PORT_ENABLED) && (status & u::USBD_PORT_CONNECTED)) {
        s = u::internalIoctlAndWait(x->lowerDevice, u::IOCTL_INTERNAL_USB_ENABLE_PORT, nullptr);
        if (!k::NT_SUCCESS(s)) s = u::internalIoctlAndWait(x->lowerDevice, u::IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
    }
    DecrementIoCount(x);
    return s;
}

// The callback writes to locals of this function, so the wait must not be cut short. It blocks the
// calling thread until the power request ends.
k::NTSTATUS powerAndWait(DeviceExtension* x, int state) {
    k::KEvent done;
    k::NTSTATUS result = k::STATUS_SUCCESS;
    k::requestPowerIrp(x->pdo, k::IRP_MN_SET_POWER, state, [&](k::DeviceObject*, uint8_t, int, k::NTSTATUS s) {
        result = s;
        done.set();
    });
    done.wait();
    return result;
}

// The codes that need a handle with both read and write access. The rest, such as the descriptor,
// pipe information, pipe reset and abort, work with any handle; a new code lands there too unless
// it is listed.
bool needsReadWrite(uint32_t code) {
    switch (code) {
    case IOCTL_RESET_DEVICE: case IOCTL_VENDOR_REQUEST: case IOCTL_CONTROL_TRANSFER: case IOCTL_RESET_PORT:
    case IOCTL_CYCLE_PORT: case IOCTL_POWER_WAKE_STATE: case IOCTL_POWER_D0: case IOCTL_PIPE_READ_BUFFERED:
    case IOCTL_PIPE_WRITE_BUFFERED: case IOCTL_PIPE_READ_DIRECT: case IOCTL_PIPE_WRITE_DIRECT:
    case IOCTL_CONTROL_OUT_DIRECT: case IOCTL_CONTROL_IN_DIRECT:
        return true;
    default: return false;
    }
}

}  // namespace

int PipeIndexForName(const std::u16string& name, const std::vector<PipeContext>& pipes) {
    // EP names ignore the direction bit and take the first match, EA names compare the whole
    // address. With endpoints 0x81 and 0x02, \EP01 and \EA81 both select index 0, while \EA01
    // selects none.
    if (name.size() == 5 && prefixIs(name, "\\EP")) {
        const int v = twoHex(name, 3) & 0xFF;
        for (size_t i = 0; i < pipes.size(); ++i)
            if ((pipes[i].info->endpointAddress & 0x7F) == v) return int(i);
        return -1;
    }
    if (name.size() == 5 && prefixIs(name, "\\EA")) {
        const int v = twoHex(name, 3) & 0xFF;
        for (size_t i = 0; i < pipes.size(); ++i)
            if (pipes[i].info->endpointAddress == v) return int(i);
        return -1;
    }
    // The number is an index in hexadecimal, so \PIPE10 means index 16; beyond the last pipe there
    // is no match.
    if (name.size() == 7 && prefixIs(name, "\\PIPE")) {
        const int v = twoHex(name, 5);
        return v < int(pipes.size()) ? v : -1;
    }
    return -1;
}

k::NTSTATUS DispatchCreate(k::DeviceObject* fdo, k::Irp* irp) {
    auto* x = fdo->ext<DeviceExtension>();
    // Taken before the state is looked at, so the refusals below also go through finishRequest,
    // which drops it.
    IncrementIoCount(x);
    bool accept;
    {
        k::SpinGuard g(x->stateLock);
        accept = (!x->removed && x->started && !x->removePending && !x->stopPending) || x->surpriseRemoved;
    }
    if (!accept) return finishRequest(x, irp, k::STATUS_DELETE_PENDING);
    k::FileObject* file = irp->currentLocation().file;
    // The device's security: system and administrators full access, the
    // interactive user read and write, nobody else.
    const k::SecurityDescriptor& sd = fdo->security;
    if (sd.restricted) {
        const uint32_t uid = irp->requestorUid;
        const bool full = uid == 0 || std::find(sd.administrators.begin(), sd.administrators.end(), uid) !=
                                          sd.administrators.end();
        if (!full && uid != sd.interactiveUid) return finishRequest(x, irp, k::STATUS_ACCESS_DENIED);
    }
    if (!file) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
    // Cleared first, so a handle that gets no pipe is seen as a device handle by pipeOf and
    // DispatchClose.
    file->fsContext = nullptr;
    // The empty name opens the device itself and needs no configuration.
    if (file->fileName.empty()) return finishRequest(x, irp, k::STATUS_SUCCESS);
    if (!x->config) return finishRequest(x, irp, k::STATUS_INVALID_HANDLE);
    const int index = PipeIndexForName(file->fileName, x->config->pipes);
    if (index < 0) return finishRequest(x, irp, k::STATUS_INVALID_HANDLE);
    PipeContext* pipe = &x->config->pipes[size_t(index)];
    bool busy = false;
    {
        // One handle per pipe: tested and marked in one step.
        k::SpinGuard g(x->stateLock);
        busy = pipe->info->pipeFlags != 0;
        if (!busy) {
            pipe->info->pipeFlags = 1;
            ++x->openPipes;
        }
    }
    // Answered only after the lock is released, as finishRequest completes the request.
    if (busy) return finishRequest(x, irp, k::STATUS_INVALID_HANDLE);
    file->fsContext = pipe;
    // Ties the handle to this configuration; boundToCurrent compares it on later requests.
    file->fsContext2 = reinterpret_cast<void*>(x->configGeneration);
    return finishRequest(x, irp, k::STATUS_SUCCESS);
}

k::NTSTATUS DispatchClose(k::DeviceObject* fdo, k::Irp* irp) {
    auto* x = fdo->ext<DeviceExtension>();
    IncrementIoCount(x);
    k::FileObject* file = irp->currentLocation().file;
    if (!file || !file->fsContext) return finishRequest(x, irp, k::STATUS_INVALID_HANDLE);  // a device handle: closed all the same
    {
        // A handle of a freed configuration has no pipe mark left to clear.
        k::SpinGuard g(x->stateLock);
        if (boundToCurrent(x, file)) static_cast<PipeContext*>(file->fsContext)->info->pipeFlags = 0;
        // Drops for a handle of an earlier configuration too, since its open was counted.
        --x->openPipes;
    }
    file->fsContext = nullptr;
    file->fsContext2 = nullptr;
    return finishRequest(x, irp, k::STATUS_SUCCESS);
}

k::NTSTATUS DispatchReadWrite(k::DeviceObject* fdo, k::Irp* irp) {
    auto* x = fdo->ext<DeviceExtension>();
    IncrementIoCount(x);
    if (!CanAcceptIoRequests(x)) return finishRequest(x, irp, k::STATUS_DELETE_PENDING);
    const bool read = irp->currentLocation().major == k::IRP_MJ_READ;
    k::FileObject* file = irp->currentLocation().file;
    // A read needs the read right and a write the write right. A request without a file object
    // passes this test but is refused below, as pipeOf gives no pipe for it.
    if (file && !(file->grantedAccess & (read ? k::kAccessRead : k::kAccessWrite)))
        return finishRequest(x, irp, k::STATUS_ACCESS_DENIED);
    PipeContext* pipe = pipeOf(x, irp);
    if (!pipe) return finishRequest(x, irp, k::STATUS_INVALID_HANDLE);
    // A separate status tells the caller that the handle is good but the device is not in its
    // working state.
    if (!working(x)) return finishRequest(x, irp, k::STATUS_POWER_STATE_INVALID);
    // From here the count belongs to the called function, which drops it itself or through its
    // completion routine.
    switch (pipe->info->pipeType) {
    case u::UsbdPipeTypeBulk:
    case u::UsbdPipeTypeInterrupt:
        return segmented(x, irp, pipe, read, irp->currentLocation().length, BufferKind::Mdl);
    case u::UsbdPipeTypeIsochronous: return isochronous(x, irp, pipe, read);
    default: return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
    }
}

k::NTSTATUS DispatchDeviceControl(k::DeviceObject* fdo, k::Irp* irp) {
    auto* x = fdo->ext<DeviceExtension>();
    IncrementIoCount(x);
    if (!CanAcceptIoRequests(x)) return finishRequest(x, irp, k::STATUS_DELETE_PENDING);
    const k::StackLocation& s = irp->currentLocation();
    const uint32_t code = s.ioControlCode, inLen = s.inputLength, outLen = s.outputLength;
    // Null is not refused here, because several codes work on a device handle; those that need a
    // pipe test it themselves.
    PipeContext* pipe = pipeOf(x, irp);
    if (s.file && needsReadWrite(code) &&
        (s.file->grantedAccess & (k::kAccessRead | k::kAccessWrite)) != (k::kAccessRead | k::kAccessWrite))
        return finishRequest(x, irp, k::STATUS_ACCESS_DENIED);
    std::vector<uint8_t>& b = irp->systemBuffer;
    switch (code) {
    case IOCTL_GET_CONFIG_DESCRIPTOR: {
        const auto& c = x->config->configDescriptor;
        // Bytes 2 and 3 of the descriptor hold its total length, low byte first: 20 00 is 32. The
        // caller must have room for all of it.
        const uint32_t total = uint32_t(c[2] | c[3] << 8);
        if (outLen < total) return finishRequest(x, irp, k::STATUS_INVALID_BUFFER_SIZE);
        std::memcpy(b.data(), c.data(), std::min<size_t>(total, c.size()));
        return finishRequest(x, irp, k::STATUS_SUCCESS, total);
    }
    case IOCTL_RESET_DEVICE: return finishRequest(x, irp, reenablePort(x));
    case IOCTL_RESET_PIPE:
        if (!pipe) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
        return finishRequest(x, irp, PipeRequest(x, pipe, u::URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL));
    case IOCTL_GET_PIPE_INFO: {
        if (!pipe) return finishRequest(x, irp, k::STATUS_INVALID_HANDLE);
        if (outLen < 24) return finishRequest(x, irp, k::STATUS_INVALID_BUFFER_SIZE);
        const u::PipeInformation& p = *pipe->info;
        // Cleared first because the buffer may still hold the caller's input; bytes 8 to 15 are
        // not filled below and go back as zeros. The numbers are stored low byte first, so a
        // packet size of 512 gives 00 02.
        std::fill(b.begin(), b.begin() + 24, 0);
        b[0] = uint8_t(p.maximumPacketSize);
        b[1] = uint8_t(p.maximumPacketSize >> 8);
        b[2] = p.endpointAddress;
        b[3] = p.interval;
        for (int i = 0; i < 4; ++i) {
            b[4 + i] = uint8_t(uint32_t(p.pipeType) >> (8 * i));
            b[16 + i] = uint8_t(p.maximumTransferSize >> (8 * i));
            b[20 + i] = uint8_t(p.pipeFlags >> (8 * i));
        }
        return finishRequest(x, irp, k::STATUS_SUCCESS, 24);
    }
    case IOCTL_VENDOR_REQUEST: {
        auto* urb = PoolNew<u::Urb>();
        if (!urb) return finishRequest(x, irp, k::STATUS_INSUFFICIENT_RESOURCES);
        urb->function = u::URB_FUNCTION_VENDOR_DEVICE;
        urb->request = 0x0B;
        urb->transferBuffer = inLen ? b.data() : nullptr;
        urb->transferBufferLength = inLen;
        IncrementIoCount(x);
        const k::NTSTATUS st = u::submitUrbAndWait(x->lowerDevice, *urb);
        DecrementIoCount(x);
        PoolDelete(urb);
        return finishRequest(x, irp, st);
    }
    case IOCTL_ABORT_PIPE:
        if (!pipe) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
        return finishRequest(x, irp, PipeRequest(x, pipe, u::URB_FUNCTION_ABORT_PIPE));
    case IOCTL_CONTROL_TRANSFER: return controlBuffered(x, irp, inLen, outLen);
    case IOCTL_GET_MAX_PACKET:
        if (!pipe || outLen < 4) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
        std::memset(b.data(), 0, 4);
        b[0] = uint8_t(pipe->info->maximumPacketSize);
        b[1] = uint8_t(pipe->info->maximumPacketSize >> 8);
        return finishRequest(x, irp, k::STATUS_SUCCESS, 4);
    case IOCTL_RESET_PORT: {
        IncrementIoCount(x);
        const k::NTSTATUS st = u::internalIoctlAndWait(x->lowerDevice, u::IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
        DecrementIoCount(x);
        return finishRequest(x, irp, st);
    }
    case IOCTL_CYCLE_PORT: {
        // The request waits for the port, which is allowed only at passive level.
        if (k::currentIrql() != k::PASSIVE_LEVEL) return finishRequest(x, irp, k::STATUS_UNSUCCESSFUL);
        IncrementIoCount(x);
        const k::NTSTATUS st = u::internalIoctlAndWait(x->lowerDevice, u::IOCTL_INTERNAL_USB_CYCLE_PORT, nullptr);
        DecrementIoCount(x);
        return finishRequest(x, irp, st);
    }
    // The power request's own result, not success whatever it gave.
    case IOCTL_POWER_WAKE_STATE: return finishRequest(x, irp, powerAndWait(x, x->capabilities.deviceWake));
    case IOCTL_POWER_D0: return finishRequest(x, irp, powerAndWait(x, k::PowerDeviceD0));
    case IOCTL_PIPE_READ_BUFFERED:
    case IOCTL_PIPE_WRITE_BUFFERED:
    case IOCTL_PIPE_READ_DIRECT:
    case IOCTL_PIPE_WRITE_DIRECT: {
        const bool in = code == IOCTL_PIPE_READ_BUFFERED || code == IOCTL_PIPE_READ_DIRECT;
        const bool direct = code == IOCTL_PIPE_READ_DIRECT || code == IOCTL_PIPE_WRITE_DIRECT;
        // A buffered read of length 0 is refused here, while an ordinary read of length 0 succeeds
        // with 0 bytes.
        if (code == IOCTL_PIPE_READ_BUFFERED && outLen == 0) return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
        if (code == IOCTL_PIPE_READ_DIRECT && (outLen == 0 || !irp->mdl))
            return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
        if (!pipe || !isBulkOrInterrupt(pipe)) return finishRequest(x, irp, k::STATUS_INVALID_HANDLE);
        if (!working(x)) return finishRequest(x, irp, k::STATUS_POWER_STATE_INVALID);
        // Only the buffered write takes its data from the input. A direct write describes its data
        // by the MDL of the output buffer, so outLen is its length.
        const uint32_t length = code == IOCTL_PIPE_WRITE_BUFFERED ? inLen : outLen;
        return segmented(x, irp, pipe, in, length, direct ? BufferKind::DirectCode : BufferKind::System);
    }
    case IOCTL_CONTROL_OUT_DIRECT: return controlDirect(x, irp, inLen, outLen, false);
    case IOCTL_CONTROL_IN_DIRECT: return controlDirect(x, irp, inLen, outLen, true);
    default: return finishRequest(x, irp, k::STATUS_INVALID_PARAMETER);
    }
}

}  // namespace qxusbdv
