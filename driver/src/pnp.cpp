// Driver entry, add device, the outstanding-request count, Plug and Play,
// configuration and power.
#include <cstring>
#include <new>
#include <unistd.h>

#include "driver/internal.h"

namespace qxusbdv {

namespace {

// PoolAlloc reads this on each call. DriverEntry replaces the default before it registers any
// callback that could allocate.
k::PoolType g_poolType = k::PoolType::NonPagedNx;
uint32_t g_interactiveUid = 0;
bool g_policySet = false;
std::vector<uint32_t> g_admins;

// Ends a request in this driver instead of passing it on. The request must not be touched
// afterwards. The status is returned separately so that a dispatch routine can hand back the same
// value it stored in the request.
k::NTSTATUS completeWith(k::Irp* irp, k::NTSTATUS status, uint64_t info = 0) {
    irp->ioStatus.status = status;
    irp->ioStatus.information = info;
    k::completeRequest(irp);
    return status;
}

// The caller must have counted the request with IncrementIoCount, because the count is dropped
// here as soon as the lower driver returns. It therefore covers the call itself, not a completion
// that comes later.
k::NTSTATUS passDown(DeviceExtension* x, k::Irp* irp) {
    k::skipCurrentLocation(irp);
    const k::NTSTATUS s = k::callDriver(x->lowerDevice, irp);
    DecrementIoCount(x);
    return s;
}

}  // namespace

void* PoolAlloc(size_t bytes) { return k::allocatePool(g_poolType, bytes, kPoolTag); }

// AddDevice reads the policy when it builds a device's security descriptor, so a call affects
// devices added afterwards and leaves existing ones as they were.
void SetAccessPolicy(uint32_t interactiveUid, std::vector<uint32_t> administrators) {
    g_interactiveUid = interactiveUid;
    g_admins = std::move(administrators);
    g_policySet = true;
}

// The count rests at 1, the base count that AddDevice sets and removal drops. Going from 1 to 2
// means the device is no longer idle, so the event that stands for "idle" is cleared at that step;
// higher counts need no further change.
void IncrementIoCount(DeviceExtension* x) {
    k::SpinGuard g(x->ioLock);
    if (++x->ioCount == 2) x->stopEvent.clear();
}

// Two thresholds matter: 1 means that just the base count is left and wakes whoever waits on
// stopEvent, while 0 means that removal has dropped the base count too and wakes the remove
// waiter. The new value is copied to n so that the second test does not read the extension outside
// the lock.
void DecrementIoCount(DeviceExtension* x) {
    int n;
    {
        k::SpinGuard g(x->ioLock);
        n = --x->ioCount;
        // Under the lock, so an increment's clear cannot come between.
        if (n == 1) x->stopEvent.set();
    }
    // After the lock is let go: the remove waiter may delete the device, and
    // with it this extension, as soon as the event is set. Nothing increments
    // the count once it has reached 0 (the device no longer takes requests).
    if (n == 0) x->removeEvent.set();
}

// The answer is a snapshot: the four flags are read together under stateLock, but the state may
// change once the lock is let go.
bool CanAcceptIoRequests(DeviceExtension* x) {
    k::SpinGuard g(x->stateLock);
    return !x->removed && x->started && !x->removePending && !x->stopPending;
}

// Picks the segment size for a pipe; 0 means the pipe has none. A registry value wins over the
// defaults, which are one packet for IN endpoints (address bit 0x80) and the maximum transfer size
// for OUT. With 512-byte packets and a 65536-byte maximum, a registry value of 1000 gives 1024, 0
// gives 512, and 100000 rounds to 100352 and is then capped to 65536.
uint32_t SegmentSizeFor(const u::PipeInformation& p, const uint32_t* registryValue) {
    if (p.pipeType != u::UsbdPipeTypeBulk && p.pipeType != u::UsbdPipeTypeInterrupt) return 0;
    const uint32_t mps = p.maximumPacketSize;
    if (mps == 0) return 0;  // no packet size: no segments (its transfers are refused)
    const uint32_t v = registryValue ? *registryValue : ((p.endpointAddress & 0x80) ? mps : p.maximumTransferSize);
    // Rounded up in 64 bits: a value near 2^32 would wrap to 0 in 32.
    const uint64_t rounded = v == 0 ? mps : (uint64_t(v) + mps - 1) / mps * mps;
    // The cap comes last, so the result stays within maximumTransferSize even where that is not a
    // multiple of the packet size. It also makes the narrowing to 32 bits lossless.
    return uint32_t(std::min<uint64_t>(rounded, p.maximumTransferSize));
}

k::NTSTATUS DriverEntry(k::DriverObject* d) {
    // The no-execute pool type exists from Windows 8 on, so older systems get the plain nonpaged
    // pool.
    g_poolType = k::isNtddiVersionAvailable(k::NTDDI_WIN8) ? k::PoolType::NonPagedNx : k::PoolType::NonPaged;
    d->unload = [](k::DriverObject*) {};
    d->majorFunction[k::IRP_MJ_CREATE] = DispatchCreate;
    d->majorFunction[k::IRP_MJ_CLOSE] = DispatchClose;
    d->majorFunction[k::IRP_MJ_READ] = DispatchReadWrite;
    d->majorFunction[k::IRP_MJ_WRITE] = DispatchReadWrite;
    d->majorFunction[k::IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    // Requests of these kinds are not interpreted here. They are still counted for the length of
    // the call, so that removal cannot delete the extension while passDown is using it.
    auto passThrough = [](k::DeviceObject* fdo, k::Irp* irp) {
        auto* x = fdo->ext<DeviceExtension>();
        IncrementIoCount(x);
        return passDown(x, irp);
    };
    d->majorFunction[k::IRP_MJ_INTERNAL_DEVICE_CONTROL] = passThrough;
    d->majorFunction[k::IRP_MJ_SYSTEM_CONTROL] = passThrough;
    d->majorFunction[k::IRP_MJ_POWER] = DispatchPower;
    d->majorFunction[k::IRP_MJ_PNP] = DispatchPnp;
    d->addDevice = AddDevice;
    return k::STATUS_SUCCESS;
}

k::NTSTATUS AddDevice(k::DriverObject* driver, k::DeviceObject* pdo) {
    const std::u16string link = k::registerDeviceInterface(pdo, kInterfaceGuid);
    k::setDeviceInterfaceState(link, true);

    // Only the interactive user may read and write; system and
    // administrators have full access, others none.
    k::SecurityDescriptor sd;
    sd.restricted = true;
    // Without a policy, the user the process runs as stands in for the interactive user, and the
    // administrator list is empty.
    sd.interactiveUid = g_policySet ? g_interactiveUid : uint32_t(::getuid());
    sd.administrators = g_admins;
    k::DeviceObject* fdo = k::createDevice(driver, k::FILE_DEVICE_UNKNOWN, sd);
    auto x = std::make_shared<DeviceExtension>();
    fdo->extension = x;
    x->symbolicLinkName = link;
    fdo->flags &= ~(k::DO_DEVICE_INITIALIZING | k::DO_BUFFERED_IO);
    fdo->flags |= k::DO_DIRECT_IO | k::DO_POWER_PAGABLE;
    x->fdo = fdo;
    x->pdo = pdo;
    x->lowerDevice = k::attachDeviceToStack(fdo, pdo);

    // The physical device's capabilities, asked synchronously.
    {
        // The extra stack location is this driver's own. Stepping current back by one makes it the
        // current location, which is where the query's parameters are then filled in.
        auto irp = k::allocateIrp(x->lowerDevice->stackSize + 1);
        --irp->current;
        k::DeviceCapabilities caps;
        caps.size = 64;
        caps.version = 1;
        caps.address = caps.uiNumber = 0xFFFFFFFF;
        k::StackLocation& s = irp->currentLocation();
        s.major = k::IRP_MJ_PNP;
        s.minor = k::IRP_MN_QUERY_CAPABILITIES;
        s.capabilities = &caps;
        // Plug and Play requests start out as not supported, so a query that no driver below
        // handles comes back as a failure and the capabilities are left at their defaults.
        irp->ioStatus.status = k::STATUS_NOT_SUPPORTED;
        if (k::NT_SUCCESS(k::forwardAndWait(x->lowerDevice, irp.get()))) x->capabilities = caps;
    }

    x->systemPowerState = k::PowerSystemWorking;
    x->devicePowerState = k::PowerDeviceD0;
    x->deviceState = 0;
    uint32_t v = 0;
    // Each setting is copied if its value could be read; otherwise the extension keeps its initial
    // value. The casts to int turn a stored 0xFFFFFFFF into -1.
    if (k::readHardwareKeyValue(pdo, "MaximumTransferSize", v)) x->maxTransferSize = v;
    if (k::readHardwareKeyValue(pdo, "TargetAlternateSetting", v)) x->targetAlternate = int(v);
    if (k::readHardwareKeyValue(pdo, "TargetInterfaceClass", v)) x->targetClass = int(v);
    if (k::readHardwareKeyValue(pdo, "TargetInterfaceSubClass", v)) x->targetSubClass = int(v);
    if (k::readHardwareKeyValue(pdo, "TargetInterfaceProtocol", v)) x->targetProtocol = int(v);
    // This is the base count. It keeps the count from reaching 0 until IRP_MN_REMOVE_DEVICE drops
    // it.
    x->ioCount = 1;
    return k::STATUS_SUCCESS;
}

namespace {

// Does nothing when there is no record, so failed starts and removal can call it whether or not
// configuration got that far.
void freeConfig(DeviceExtension* x) {
    if (!x->config) return;
    {
        // Handles still open on its pipes no longer reach them.
        k::SpinGuard g(x->stateLock);
        ++x->configGeneration;
    }
    // The record was built with placement new in a pool block. Its destructor has to run by hand
    // to release the vectors inside, since freePool gives back just the block.
    x->config->~ConfigRecord();
    k::freePool(x->config);
    x->config = nullptr;
}

// Reads synchronously: the request block points straight into out, so out must not be resized or
// moved until the wait is over. Afterwards it is cut to the length the request reports, so callers
// must check the size before indexing into it.
k::NTSTATUS readDescriptor(DeviceExtension* x, uint8_t type, std::vector<uint8_t>& out, uint32_t length) {
    auto* urb = PoolNew<u::Urb>();
    if (!urb) return k::STATUS_INSUFFICIENT_RESOURCES;
    out.assign(length, 0);
    urb->function = u::URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    urb->descriptorType = type;
    urb->transferBuffer = out.data();
    urb->transferBufferLength = length;
    IncrementIoCount(x);
    const k::NTSTATUS s = u::submitUrbAndWait(x->lowerDevice, *urb);
    DecrementIoCount(x);
    out.resize(urb->transferBufferLength);
    PoolDelete(urb);
    return s;
}

k::NTSTATUS configureDevice(DeviceExtension* x) {
    void* block = PoolAlloc(sizeof(ConfigRecord));
    if (!block) return k::STATUS_INSUFFICIENT_RESOURCES;
    auto* c = new (block) ConfigRecord;
    // The record is attached before it is filled. Each early return below can then leave it in
    // place, and the start handler releases it through freeConfig.
    x->config = c;
    k::NTSTATUS s = readDescriptor(x, 1, c->deviceDescriptor, 18);
    if (!k::NT_SUCCESS(s)) return s;
    s = readDescriptor(x, 2, c->configDescriptor, kFirstConfigRead);
    if (!k::NT_SUCCESS(s)) return s;
    // A configuration descriptor header is 9 bytes long, and the total length is read from within
    // it.
    if (c->configDescriptor.size() < 9) return k::STATUS_UNSUCCESSFUL;
    // The total length is little-endian: bytes 0x20 and 0x01 give 0x0120, or 288. If that is more
    // than the first read asked for, the whole descriptor is read again from the start.
    const uint16_t total = uint16_t(c->configDescriptor[2] | c->configDescriptor[3] << 8);
    if (total > kFirstConfigRead) {
        s = readDescriptor(x, 2, c->configDescriptor, total);
        if (!k::NT_SUCCESS(s)) return s;
    }
    // Bit 5 of the attributes byte says that the device supports remote wakeup. The wait-wake
    // handling in the start and power paths depends on it.
    x->remoteWake = c->configDescriptor[7] & 0x20;

    const int wanted = c->configDescriptor[4];
    std::vector<u::InterfaceDescriptor> matches;
    // Interface numbers may have gaps, so every number is tried until as many interfaces match as
    // the descriptor declares. With two interfaces numbered 0 and 3, the loop ends after n = 3; if
    // the filters reject one of them, it runs on to 255.
    for (int n = 0; n < 256 && int(matches.size()) < wanted; ++n) {
        u::InterfaceDescriptor d;
        if (u::parseConfigurationDescriptor(c->configDescriptor, n, x->targetAlternate, x->targetClass,
                                            x->targetSubClass, x->targetProtocol, d))
            matches.push_back(d);
    }
    if (matches.empty()) return k::STATUS_UNSUCCESSFUL;
    auto* urb = PoolNew<u::Urb>(u::createConfigurationRequest(c->configDescriptor, matches));
    if (!urb) return k::STATUS_INSUFFICIENT_RESOURCES;
    for (auto& i : urb->interfaces)
        for (auto& p : i.pipes) {
            // The limits have to be in the request before it is submitted, as selecting the
            // configuration is what sets up the pipes. Zero pipeFlags mark a pipe as not open,
            // which is what AbortPipes tests.
            p.maximumTransferSize = x->maxTransferSize;
            p.pipeFlags = 0;
        }
    IncrementIoCount(x);
    s = u::submitUrbAndWait(x->lowerDevice, *urb);
    DecrementIoCount(x);
    if (k::NT_SUCCESS(s)) {
        c->configHandle = urb->configurationHandle;
        // The first matching interface is the one kept, and the pipe contexts below are built from
        // its pipes alone.
        c->iface = urb->interfaces.front();
    }
    PoolDelete(urb);
    if (!k::NT_SUCCESS(s)) return s;
    for (auto& p : c->iface.pipes) {
        PipeContext pc;
        // This points into c->iface.pipes, so that vector must not be changed or reassigned while
        // the contexts exist.
        pc.info = &p;
        uint32_t v = 0;
        // The direction bit is masked off, so endpoints 0x81 and 0x01 both look up EP1_SegmentSize
        // and share one setting.
        const bool has = k::readHardwareKeyValue(x->pdo, "EP" + std::to_string(p.endpointAddress & 0x7F) + "_SegmentSize", v);
        pc.segmentSize = SegmentSizeFor(p, has ? &v : nullptr);
        c->pipes.push_back(pc);
    }
    return k::STATUS_SUCCESS;
}

// Selecting a null configuration descriptor puts the device back into its unconfigured state.
k::NTSTATUS deconfigure(DeviceExtension* x) {
    auto* urb = PoolNew<u::Urb>();
    if (!urb) return k::STATUS_INSUFFICIENT_RESOURCES;
    urb->function = u::URB_FUNCTION_SELECT_CONFIGURATION;
    urb->configurationDescriptor = nullptr;
    IncrementIoCount(x);
    const k::NTSTATUS s = u::submitUrbAndWait(x->lowerDevice, *urb);
    DecrementIoCount(x);
    PoolDelete(urb);
    return s;
}


}  // namespace

// Blocks until the request has ended, and holds a count of its own meanwhile. During removal it
// must therefore run before the base count is dropped.
k::NTSTATUS PipeRequest(DeviceExtension* x, uintptr_t pipeHandle, u::UrbFunction f) {
    auto* urb = PoolNew<u::Urb>();
    if (!urb) return k::STATUS_INSUFFICIENT_RESOURCES;
    urb->function = f;
    urb->pipeHandle = pipeHandle;
    IncrementIoCount(x);
    const k::NTSTATUS s = u::submitUrbAndWait(x->lowerDevice, *urb);
    DecrementIoCount(x);
    PoolDelete(urb);
    return s;
}

// With onlyOpen, pipes whose pipeFlags are zero are skipped. The aborts go out one after another.
void AbortPipes(DeviceExtension* x, bool onlyOpen) {
    if (!x->config) return;
    for (auto& p : x->config->pipes)
        if (!onlyOpen || p.info->pipeFlags) PipeRequest(x, &p, u::URB_FUNCTION_ABORT_PIPE);
}

// Each request is counted on entry. Each path out must drop that count once, either through
// passDown or by hand when the request is completed here.
k::NTSTATUS DispatchPnp(k::DeviceObject* fdo, k::Irp* irp) {
    auto* x = fdo->ext<DeviceExtension>();
    IncrementIoCount(x);
    const uint8_t minor = irp->currentLocation().minor;
    switch (minor) {
    case k::IRP_MN_START_DEVICE: {
        // The drivers below must have started the device before its descriptors can be read, so
        // this request goes down first and its completion is held until configuration is done.
        k::NTSTATUS s = k::forwardAndWait(x->lowerDevice, irp);
        if (k::NT_SUCCESS(s)) s = configureDevice(x);
        if (k::NT_SUCCESS(s)) {
            {
                k::SpinGuard g(x->stateLock);
                x->started = true;
                x->deviceState = 1;
            }
            if (x->remoteWake) ArmWaitWake(x);
        } else {
            freeConfig(x);
        }
        completeWith(irp, s);
        DecrementIoCount(x);
        return s;
    }
    case k::IRP_MN_QUERY_REMOVE_DEVICE: {
        bool started;
        {
            k::SpinGuard g(x->stateLock);
            started = x->started;
            // From here on CanAcceptIoRequests returns false, so requests that ask it are turned
            // away and the count can fall.
            if (started) x->removePending = true;
        }
        if (started) {
            // Every other request finishes first.
            DecrementIoCount(x);
            // This request's own count had to go first: with the base count it makes 2, and the
            // event is set at 1. For the same reason the request is sent on directly, as passDown
            // would drop the count a second time.
            x->stopEvent.wait();
            irp->ioStatus.status = k::STATUS_SUCCESS;
            k::skipCurrentLocation(irp);
            return k::callDriver(x->lowerDevice, irp);
        }
        irp->ioStatus.status = k::STATUS_SUCCESS;
        return passDown(x, irp);
    }
    case k::IRP_MN_REMOVE_DEVICE: {
        bool surprise;
        {
            k::SpinGuard g(x->stateLock);
            surprise = x->surpriseRemoved;
            if (!surprise) x->deviceState = 2;
        }
        // A surprise removal has already cancelled the wait-wake request and disabled the
        // interface, so neither is repeated.
        if (!surprise) {
            CancelWaitWake(x);
            k::setDeviceInterfaceState(x->symbolicLinkName, false);
        }
        {
            k::SpinGuard g(x->stateLock);
            x->removed = true;
        }
        // The device is marked as removed first, so that requests checking the state are refused
        // while those on open pipes are being aborted. Aborting also ends transfers that would
        // otherwise keep the wait below from finishing.
        AbortPipes(x, true);
        DecrementIoCount(x);  // this request
        DecrementIoCount(x);  // the base count
        x->removeEvent.wait();
        // The configuration can go once the count is 0, because requests still under way may use
        // its pipes until then.
        freeConfig(x);
        irp->ioStatus.status = k::STATUS_SUCCESS;
        k::skipCurrentLocation(irp);
        const k::NTSTATUS s = k::callDriver(x->lowerDevice, irp);
        // Detaching needs lowerDevice from the extension, and the extension goes away with the
        // device, so this comes before deleteDevice. Nothing after that may use x.
        k::detachDevice(x->lowerDevice);
        k::deleteDevice(fdo);
        return s;
    }
    case k::IRP_MN_CANCEL_REMOVE_DEVICE: {
        // The guard's scope ends at the break, so the lock is released before the request is
        // passed down.
        k::SpinGuard g(x->stateLock);
        if (x->started) x->removePending = false;
        break;
    }
    case k::IRP_MN_STOP_DEVICE: {
        CancelWaitWake(x);
        {
            k::SpinGuard g(x->stateLock);
            x->stopPending = false;
        }
        const k::NTSTATUS s = deconfigure(x);
        // A refused deselect leaves the device configured and started, so
        // its configuration record stays in use.
        if (k::NT_SUCCESS(s)) freeConfig(x);
        // With the deselect refused, the stop request ends here with that status and is not passed
        // down.
        if (!k::NT_SUCCESS(s)) {
            completeWith(irp, s);
            DecrementIoCount(x);
            return s;
        }
        {
            k::SpinGuard g(x->stateLock);
            x->started = false;
        }
        irp->ioStatus.status = k::STATUS_SUCCESS;
        return passDown(x, irp);
    }
    case k::IRP_MN_QUERY_STOP_DEVICE: {
        k::SpinGuard g(x->stateLock);
        if (x->started) x->stopPending = true;
        break;
    }
    case k::IRP_MN_CANCEL_STOP_DEVICE: {
        bool started;
        {
            k::SpinGuard g(x->stateLock);
            started = x->started;
        }
        if (!started) break;
        // The drivers below resume first; stopPending is cleared after that, so requests are not
        // let in before the stack is ready. If they fail, the flag stays set.
        const k::NTSTATUS s = k::forwardAndWait(x->lowerDevice, irp);
        if (k::NT_SUCCESS(s)) {
            k::SpinGuard g(x->stateLock);
            x->stopPending = false;
            x->deviceState = 1;
        }
        completeWith(irp, s);
        DecrementIoCount(x);
        return s;
    }
    case k::IRP_MN_QUERY_CAPABILITIES: {
        k::DeviceCapabilities* c = irp->currentLocation().capabilities;
        if (!c || c->size < 64 || c->version == 0) {
            completeWith(irp, k::STATUS_UNSUCCESSFUL);
            DecrementIoCount(x);
            return k::STATUS_UNSUCCESSFUL;
        }
        c->surpriseRemovalOK = true;
        const k::NTSTATUS s = k::forwardAndWait(x->lowerDevice, irp);
        if (k::NT_SUCCESS(s)) {
            x->capabilities = *c;
            // The flag is set again because a lower driver may have overwritten it. The copy kept
            // in the extension is taken just before, so it holds what the lower drivers reported.
            c->surpriseRemovalOK = true;
        }
        completeWith(irp, s);
        DecrementIoCount(x);
        return s;
    }
    case k::IRP_MN_SURPRISE_REMOVAL: {
        CancelWaitWake(x);
        {
            k::SpinGuard g(x->stateLock);
            x->removed = true;
            x->surpriseRemoved = true;
        }
        k::setDeviceInterfaceState(x->symbolicLinkName, false);
        AbortPipes(x, true);
        irp->ioStatus.status = k::STATUS_SUCCESS;
        break;
    }
    default: break;
    }
    return passDown(x, irp);
}

// ---- power ----

k::NTSTATUS ArmWaitWake(DeviceExtension* x) {
    // One at a time: a second arm while one is outstanding is refused.
    if (x->waitWakeIrp.load() != nullptr || (x->waitWakeFlags.load() & kWakeArmed)) return k::STATUS_DEVICE_BUSY;
    x->waitWakeFlags = kWakeArmed;
    k::Irp* created = nullptr;
    const k::NTSTATUS status = k::requestPowerIrp(
        x->pdo, k::IRP_MN_WAIT_WAKE, x->capabilities.systemWake,
        [x](k::DeviceObject*, uint8_t, int, k::NTSTATUS status) {
            ++x->waitWakeCompletions;
            x->waitWakeFlags = 0;
            if (k::NT_SUCCESS(status) && x->devicePowerState != k::PowerDeviceD0) {
                k::requestPowerIrp(x->pdo, k::IRP_MN_SET_POWER, k::PowerDeviceD0, nullptr);
                if (x->remoteWake) ArmWaitWake(x);
            }
        },
        &created);
    (void)created;
    if (!k::NT_SUCCESS(status)) x->waitWakeFlags = 0;
    return status;
}

void CancelWaitWake(DeviceExtension* x) {
    // Exactly once, whichever of completion and cancel comes first: whoever
    // takes the request from the extension owns it.
    x->waitWakeFlags |= kWakeCancelRequested;
    k::Irp* irp = x->waitWakeIrp.exchange(nullptr);
    if (!irp) return;
    ++x->waitWakeCancels;
    k::cancelIrp(irp);
    // When the completion ran meanwhile, it left the request to us.
    if (x->waitWakeHandshake.exchange(1) == 1) {
        DecrementIoCount(x);
        k::completeRequest(irp);
    }
}

namespace {

// Waits until no request but the caller's is outstanding: the caller's own
// count is let go while it waits.
void DrainOthers(DeviceExtension* x) {
    // A system power request that asked for this device request is waiting
    // for it: it is not one of the others either.
    const int own = 1 + x->systemPowerIrps.load();
    for (int i = 0; i < own; ++i) DecrementIoCount(x);
    x->stopEvent.wait();
    for (int i = 0; i < own; ++i) IncrementIoCount(x);
}

// Ends the accounting of a system power request. The success status lets completion continue when
// this is returned from a completion routine; a caller that had stopped completion must complete
// the request itself.
k::NTSTATUS systemPowerDone(DeviceExtension* x, k::Irp* irp) {
    --x->systemPowerIrps;
    k::startNextPowerIrp(irp);
    DecrementIoCount(x);
    return k::STATUS_SUCCESS;
}

k::NTSTATUS powerCompletionDone(DeviceExtension* x, k::Irp* irp) {
    k::startNextPowerIrp(irp);
    DecrementIoCount(x);
    return k::STATUS_SUCCESS;
}

// Runs from a work item, since the aborts and the drain block. The new state is recorded in the
// completion routine, so a request that fails below leaves the old state in place.
void devicePowerDown(DeviceExtension* x, k::Irp* irp, int state) {
    // Every pipe is aborted and every other request has ended before the
    // device goes down.
    AbortPipes(x, false);
    DrainOthers(x);
    k::copyCurrentToNext(irp);
    k::setCompletionRoutine(irp, [x, state](k::DeviceObject*, k::Irp* i) {
        if (k::NT_SUCCESS(i->ioStatus.status)) {
            x->devicePowerState = k::DevicePowerState(state);
            k::setPowerState(x->fdo, k::DevicePowerState(state));
        }
        return powerCompletionDone(x, i);
    });
    k::callPowerDriver(x->lowerDevice, irp);
}

}  // namespace

k::NTSTATUS DispatchPower(k::DeviceObject* fdo, k::Irp* irp) {
    auto* x = fdo->ext<DeviceExtension>();
    IncrementIoCount(x);
    k::StackLocation& s = irp->currentLocation();
    if (s.minor == k::IRP_MN_WAIT_WAKE) {
        k::startNextPowerIrp(irp);
        if (x->waitWakeFlags.load() & kWakeCancelRequested && !(x->waitWakeFlags.load() & kWakeArmed)) {
            completeWith(irp, k::STATUS_CANCELLED);
            DecrementIoCount(x);
            return k::STATUS_CANCELLED;
        }
        // The handshake is reset before the request is published. Otherwise a cancel could find
        // the 1 left from an earlier round and complete a request that is still with the lower
        // drivers.
        x->waitWakeHandshake = 0;
        x->waitWakeIrp = irp;
        k::markPending(irp);
        k::copyCurrentToNext(irp);
        k::setCompletionRoutine(irp, [x](k::DeviceObject*, k::Irp*) {
            // A cancel that took the request first still holds it: the later
            // of the two finishes it, so it ends exactly once.
            if (x->waitWakeIrp.exchange(nullptr) == nullptr && x->waitWakeHandshake.exchange(1) == 0)
                return k::STATUS_MORE_PROCESSING_REQUIRED;
            DecrementIoCount(x);
            return k::STATUS_SUCCESS;
        });
        k::callPowerDriver(x->lowerDevice, irp);
        return k::STATUS_PENDING;
    }
    if (s.minor == k::IRP_MN_SET_POWER && s.powerType == k::PowerType::System) {
        const int state = s.powerState;
        // This is counted so that DrainOthers can leave the system request out. That request waits
        // for the device request it asks for, so draining it would make each wait for the other.
        ++x->systemPowerIrps;
        k::copyCurrentToNext(irp);
        k::setCompletionRoutine(irp, [x, state](k::DeviceObject*, k::Irp* i) {
            if (!k::NT_SUCCESS(i->ioStatus.status)) return systemPowerDone(x, i);
            x->systemPowerState = k::SystemPowerState(state);
            // The system request ends with the device request's status.
            k::requestPowerIrp(x->pdo, k::IRP_MN_SET_POWER, x->capabilities.deviceState[state],
                               [x, i](k::DeviceObject*, uint8_t, int, k::NTSTATUS st) {
                                   i->ioStatus.status = st;
                                   systemPowerDone(x, i);
                                   k::completeRequest(i);
                               });
            return k::STATUS_MORE_PROCESSING_REQUIRED;
        });
        k::markPending(irp);
        k::callPowerDriver(x->lowerDevice, irp);
        return k::STATUS_PENDING;
    }
    if (s.minor == k::IRP_MN_SET_POWER && s.powerType == k::PowerType::Device) {
        const int state = s.powerState;
        // Device states are numbered from D0 = 1 to D3 = 4, so a smaller number means more power.
        // The lower drivers power up first, and the new state is recorded once they succeed.
        if (state < x->devicePowerState) {  // to a higher-powered state
            k::copyCurrentToNext(irp);
            k::setCompletionRoutine(irp, [x, state](k::DeviceObject*, k::Irp* i) {
                if (k::NT_SUCCESS(i->ioStatus.status)) {
                    x->devicePowerState = k::DevicePowerState(state);
                    k::setPowerState(x->fdo, k::DevicePowerState(state));
                    if (state == k::PowerDeviceD0) {
                        k::SpinGuard g(x->stateLock);
                        x->deviceState = 1;
                    }
                }
                return powerCompletionDone(x, i);
            });
            k::callPowerDriver(x->lowerDevice, irp);
            return k::STATUS_PENDING;
        }
        // Leaving D0 is the case that needs the pipes aborted and other requests drained. A step
        // such as D2 to D3 skips this and goes straight down.
        if (x->devicePowerState == k::PowerDeviceD0 && state > k::PowerDeviceD0) {
            {
                k::SpinGuard g(x->stateLock);
                x->deviceState = 0;
            }
            k::markPending(irp);
            // This request still counts: the drain waits for the others.
            k::queueWorkItem([x, irp, state] { devicePowerDown(x, irp, state); });
            return k::STATUS_PENDING;
        }
        if (state == k::PowerDeviceD0) {
            k::SpinGuard g(x->stateLock);
            x->deviceState = 1;
        }
        k::copyCurrentToNext(irp);
        k::setCompletionRoutine(irp, [x, state](k::DeviceObject*, k::Irp* i) {
            if (k::NT_SUCCESS(i->ioStatus.status)) x->devicePowerState = k::DevicePowerState(state);
            return powerCompletionDone(x, i);
        });
        k::callPowerDriver(x->lowerDevice, irp);
        return k::STATUS_PENDING;
    }
    if (s.minor == k::IRP_MN_QUERY_POWER && s.powerType == k::PowerType::Device) {
        const int state = s.powerState;
        // The device cannot wake from a state deeper than deviceWake. With deviceWake at D2 (3), a
        // query for D3 (4) cancels the wait-wake request, while a query for D2 leaves it armed.
        if (x->remoteWake && x->capabilities.deviceWake < state) {
            CancelWaitWake(x);
            AbortPipes(x, true);
        }
        // A query for the current state or a lower-powered one drains in a work item, as the drain
        // blocks. A query for more power falls through to the plain pass-down at the end.
        if (state >= x->devicePowerState) {
            k::markPending(irp);
            k::queueWorkItem([x, irp, state] {
                AbortPipes(x, false);
                DrainOthers(x);
                k::copyCurrentToNext(irp);
                k::setCompletionRoutine(irp, [x](k::DeviceObject*, k::Irp* i) { return powerCompletionDone(x, i); });
                k::callPowerDriver(x->lowerDevice, irp);
                (void)state;
            });
            return k::STATUS_PENDING;
        }
    }
    if (s.minor == k::IRP_MN_QUERY_POWER && s.powerType == k::PowerType::System) {
        const int state = s.powerState;
        if (x->remoteWake) {
            // With systemWake at S3 (4), a query for hibernation (5) cancels the wake request. A
            // query for S3 while the system is working (1) arms it, and the busy status from an
            // arm already outstanding is ignored.
            if (x->capabilities.systemWake < state) CancelWaitWake(x);
            else if (x->systemPowerState < state) ArmWaitWake(x);
        }
        ++x->systemPowerIrps;
        k::copyCurrentToNext(irp);
        k::setCompletionRoutine(irp, [x, state](k::DeviceObject*, k::Irp* i) {
            if (!k::NT_SUCCESS(i->ioStatus.status)) return systemPowerDone(x, i);
            // The system query succeeds if the matching device query does: the callback copies the
            // device request's status into it before completing it.
            k::requestPowerIrp(x->pdo, k::IRP_MN_QUERY_POWER, x->capabilities.deviceState[state],
                               [x, i](k::DeviceObject*, uint8_t, int, k::NTSTATUS st) {
                                   i->ioStatus.status = st;
                                   systemPowerDone(x, i);
                                   k::completeRequest(i);
                               });
            return k::STATUS_MORE_PROCESSING_REQUIRED;
        });
        k::markPending(irp);
        k::callPowerDriver(x->lowerDevice, irp);
        return k::STATUS_PENDING;
    }
    // Power requests not handled above need no work here, but the next power request must still be
    // allowed to start before this one is passed on.
    k::startNextPowerIrp(irp);
    k::skipCurrentLocation(irp);
    const k::NTSTATUS r = k::callPowerDriver(x->lowerDevice, irp);
    DecrementIoCount(x);
    return r;
}

}  // namespace qxusbdv
