/*
 * Finds an interface in raw configuration descriptor bytes, turns chosen interfaces into a
 * select-configuration request, and sends requests down a device stack synchronously. An
 * InterfaceDescriptor carries the byte offset where it was found, and createConfigurationRequest
 * uses it to reach the endpoint descriptors behind it, so both must be given the same bytes. The
 * two sending functions block on a local event that a completion routine sets.
 */
#include "platform/kernel/usb.h"

namespace qx::kernel::usb {

bool parseConfigurationDescriptor(const std::vector<uint8_t>& c, int number, int alternate, int cls, int subClass,
                                  int protocol, InterfaceDescriptor& out) {
    // Bytes 2 and 3 hold the total length, low byte first, so 0x20 0x00 means 32. The vector's
    // size caps it, and fewer than 4 bytes give no match.
    const size_t total = c.size() >= 4 ? std::min<size_t>(c.size(), size_t(c[2] | c[3] << 8)) : 0;
    for (size_t at = 0; at + 2 <= total;) {
        const size_t len = c[at];
        // A zero length would keep the walk in place forever, and an overlong one would read past
        // the end.
        if (len < 2 || at + len > total) return false;
        if (c[at + 1] == 4 && len >= 9) {
            InterfaceDescriptor d{at, c[at + 2], c[at + 3], c[at + 4], c[at + 5], c[at + 6], c[at + 7]};
            auto match = [](int want, uint8_t have) { return want == -1 || want == have; };
            if (d.number == number && match(alternate, d.alternate) && match(cls, d.cls) &&
                match(subClass, d.subClass) && match(protocol, d.protocol)) {
                out = d;
                return true;
            }
        }
        at += len;
    }
    return false;
}

Urb createConfigurationRequest(const std::vector<uint8_t>& c, const std::vector<InterfaceDescriptor>& list) {
    Urb urb;
    urb.function = URB_FUNCTION_SELECT_CONFIGURATION;
    // Only a pointer is stored, so c must outlive the returned Urb.
    urb.configurationDescriptor = c.data();
    for (const InterfaceDescriptor& d : list) {
        InterfaceInformation info;
        info.interfaceNumber = d.number;
        info.alternateSetting = d.alternate;
        info.cls = d.cls;
        info.subClass = d.subClass;
        info.protocol = d.protocol;
        size_t at = d.offset + c[d.offset];
        while (info.pipes.size() < d.endpoints && at + 2 <= c.size()) {
            const size_t len = c[at];
            if (len < 2) break;
            if (c[at + 1] == 4) break;  // the next interface
            if (c[at + 1] == 5 && len >= 7 && at + len <= c.size()) {
                PipeInformation p;
                p.endpointAddress = c[at + 2];
                p.pipeType = PipeType(c[at + 3] & 3);
                // Bits 0 to 10 are the packet size, so bytes 0x00 0x12 give 0x1200 & 0x7FF =
                // 0x200, 512 bytes.
                p.maximumPacketSize = uint16_t((c[at + 4] | c[at + 5] << 8) & 0x7FF);
                p.interval = c[at + 6];
                info.pipes.push_back(p);
            }
            at += len;
        }
        urb.interfaces.push_back(info);
    }
    return urb;
}

NTSTATUS submitUrbAndWait(DeviceObject* lower, Urb& urb) {
    auto irp = allocateIrp(lower->stackSize + 1);
    --irp->current;  // the sender's own location
    StackLocation& next = irp->nextLocation();
    next.major = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next.ioControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next.argument1 = &urb;
    KEvent done;
    setCompletionRoutine(irp.get(), [&done](DeviceObject*, Irp*) {
        done.set();
        // Stops completion here, so the IRP stays valid for the status read after the wait.
        return STATUS_MORE_PROCESSING_REQUIRED;
    });
    callDriver(lower, irp.get());
    done.wait();
    return irp->ioStatus.status;
}

NTSTATUS internalIoctlAndWait(DeviceObject* lower, uint32_t code, uint32_t* argument) {
    auto irp = allocateIrp(lower->stackSize + 1);
    --irp->current;
    StackLocation& next = irp->nextLocation();
    next.major = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next.ioControlCode = code;
    next.argument1 = argument;
    KEvent done;
    setCompletionRoutine(irp.get(), [&done](DeviceObject*, Irp*) {
        done.set();
        return STATUS_MORE_PROCESSING_REQUIRED;
    });
    callDriver(lower, irp.get());
    done.wait();
    return irp->ioStatus.status;
}

}  // namespace qx::kernel::usb
