/*
 * Models requests, device stacks, events, pool and power calls so that driver logic runs in an
 * ordinary process. A request starts with current one past its last stack location; callDriver()
 * steps down and hands it to the device, and completeRequest() steps back up, running the routine
 * stored in each location it leaves. A routine can halt that climb and keep the request, which is
 * how forwardAndWait() works. Interrupt levels belong to a thread, while the pool, device,
 * interface, work-item and violation records are shared by the process.
 */
#include "platform/kernel/kernel.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <thread>

namespace qx::kernel {

namespace {

// Per thread, so a completion running at dispatch level leaves other threads as they were; a new
// thread starts at passive level.
thread_local Irql t_irql = PASSIVE_LEVEL;
std::atomic<int> g_violations{0};

void noteWait() {
    if (t_irql >= DISPATCH_LEVEL) ++g_violations;
}

struct PoolState {
    std::mutex m;
    std::map<void*, uint32_t> blocks;
    int failures = 0;
    PoolType lastType = PoolType::NonPagedNx;
};
PoolState& pool() {
    static PoolState p;
    return p;
}

std::atomic<uint32_t> g_version{0x0A000000};

struct Worker {
    std::mutex m;
    std::condition_variable idle;
    int busy = 0;
};
Worker& worker() {
    static Worker w;
    return w;
}

struct Interfaces {
    std::mutex m;
    int next = 0;
    std::map<std::u16string, bool> enabled;
    std::map<std::pair<std::u16string, bool>, int> changes;
};
Interfaces& interfaces() {
    static Interfaces i;
    return i;
}

std::mutex g_devicesLock;
std::set<DeviceObject*> g_devices;

std::u16string toU16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace

Irql currentIrql() { return t_irql; }
ScopedIrql::ScopedIrql(Irql level) : previous_(t_irql) { t_irql = level; }
ScopedIrql::~ScopedIrql() { t_irql = previous_; }
int dispatchWaitViolations() { return g_violations.load(); }
void resetDispatchWaitViolations() { g_violations = 0; }

void KEvent::set() {
    // Notified under the lock: a waiter that returns may destroy the event.
    std::lock_guard l(m_);
    set_ = true;
    cv_.notify_all();
}
void KEvent::clear() {
    std::lock_guard l(m_);
    set_ = false;
}
bool KEvent::isSet() const {
    std::lock_guard l(m_);
    return set_;
}
// The level is checked first, so at dispatch level even a wait that returns at once, on a set
// event or with a timeout of 0, counts as a violation.
bool KEvent::wait(int64_t timeoutMs) {
    noteWait();
    std::unique_lock l(m_);
    auto ready = [this] { return set_; };
    if (timeoutMs < 0) cv_.wait(l, ready);
    else if (!cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), ready)) return false;
    // Cleared under the lock: set() wakes every waiter, but the first to get here takes the signal
    // and the rest go on waiting.
    if (type_ == Synchronization) set_ = false;
    return true;
}

// The old level is read before locking but stored after, because saved_ belongs to whoever holds
// the lock; release() reads it back before unlocking for the same reason. With two locks nested,
// the inner one saves dispatch level, so releasing it does not drop to passive while the outer is
// held. Release on the acquiring thread, nested locks in reverse order.
void SpinLock::acquire() {
    const Irql before = t_irql;
    m_.lock();
    saved_ = before;
    t_irql = DISPATCH_LEVEL;
}
void SpinLock::release() {
    const Irql restore = saved_;
    m_.unlock();
    t_irql = restore;
}

void queueWorkItem(std::function<void()> work) {
    // The system has several worker threads: an item may wait for another
    // item queued after it (a drain waiting for a failed transfer's reset).
    Worker& w = worker();
    {
        std::lock_guard l(w.m);
        // Counted before the thread starts, so waitForWorkItems() cannot see zero while this item
        // is still to run. An item that queues another raises the count before its own is taken
        // off, so both are waited for.
        ++w.busy;
    }
    std::thread([&w, work = std::move(work)] {
        {
            ScopedIrql passive(PASSIVE_LEVEL);
            work();
        }
        std::lock_guard l(w.m);
        --w.busy;
        w.idle.notify_all();
    }).detach();
}

void waitForWorkItems() {
    Worker& w = worker();
    std::unique_lock l(w.m);
    w.idle.wait(l, [&w] { return w.busy == 0; });
}

void* allocatePool(PoolType type, size_t bytes, uint32_t tag) {
    PoolState& p = pool();
    std::lock_guard l(p.m);
    p.lastType = type;
    if (p.failures > 0) {
        --p.failures;
        return nullptr;
    }
    // A request for zero bytes still gets a block of its own, so null means failure only.
    void* b = std::calloc(1, bytes ? bytes : 1);
    if (b) p.blocks[b] = tag;
    return b;
}
void freePool(void* b) {
    if (!b) return;
    PoolState& p = pool();
    std::lock_guard l(p.m);
    if (p.blocks.erase(b) == 0) std::abort();  // never ours, or freed twice
    std::free(b);
}
size_t outstandingAllocations(uint32_t tag) {
    PoolState& p = pool();
    std::lock_guard l(p.m);
    size_t n = 0;
    for (auto& [b, t] : p.blocks) n += t == tag;
    return n;
}
PoolType lastPoolType() {
    std::lock_guard l(pool().m);
    return pool().lastType;
}
void failAllocations(int n) {
    std::lock_guard l(pool().m);
    pool().failures = n;
}

void setSystemVersion(uint32_t v) { g_version = v; }
bool isNtddiVersionAvailable(uint32_t v) { return g_version.load() >= v; }

size_t pagesSpanned(const void* va, size_t bytes) {
    if (bytes == 0) return 0;
    const uintptr_t a = reinterpret_cast<uintptr_t>(va);
    // For 200 bytes starting 4000 into a page: 4000 + 200 + 4095 = 8295, and dividing by 4096
    // gives 2 pages.
    return (a % kPageSize + bytes + kPageSize - 1) / kPageSize;
}
Mdl* allocateMdl(size_t pages, uint32_t tag) {
    void* b = allocatePool(PoolType::NonPagedNx, sizeof(Mdl), tag);
    if (!b) return nullptr;
    // Built in place in pool memory, so freeMdl() runs the destructor and then freePool(); a plain
    // delete would bypass the pool's records.
    Mdl* m = new (b) Mdl;
    m->capacityPages = pages;
    return m;
}
void freeMdl(Mdl* m) {
    if (!m) return;
    m->~Mdl();
    freePool(m);
}
bool buildPartialMdl(const Mdl& source, Mdl& target, uint8_t* va, size_t len) {
    if (va < source.virtualAddress || va + len > source.virtualAddress + source.byteCount) return false;
    if (pagesSpanned(va, len) > target.capacityPages) return false;
    target.virtualAddress = va;
    target.byteCount = len;
    return true;
}

Irp::Irp(int stackSize) : stack(size_t(stackSize)), current(stackSize) {}

std::unique_ptr<Irp> allocateIrp(int stackSize) { return std::make_unique<Irp>(stackSize); }

NTSTATUS callDriver(DeviceObject* device, Irp* irp) {
    if (irp->current <= 0) std::abort();  // no stack location left
    --irp->current;
    StackLocation& s = irp->currentLocation();
    s.device = device;
    if (device->busDispatch) return device->busDispatch(device, irp);
    const DispatchRoutine& d = device->driver->majorFunction[s.major];
    if (!d) {
        irp->ioStatus.status = STATUS_NOT_SUPPORTED;
        completeRequest(irp);
        // A constant rather than the request's status field, because completion may already have
        // deleted the request.
        return STATUS_NOT_SUPPORTED;
    }
    return d(device, irp);
}

void completeRequest(Irp* irp) {
    {
        std::lock_guard l(irp->cancelLock);
        irp->cancelRoutine = nullptr;
    }
    ScopedIrql dispatch(DISPATCH_LEVEL);
    // Upward: each location's completion routine is the one its caller set
    // on the location below (ours keep it with the location they set it on).
    while (irp->current < int(irp->stack.size())) {
        StackLocation& s = irp->currentLocation();
        // The routine is moved out and current raised before the call, so the routine may send the
        // request down again. If it asks for more processing it may also have freed the request,
        // so nothing touches irp after that.
        CompletionRoutine routine = std::move(s.completion);
        s.completion = nullptr;
        ++irp->current;
        DeviceObject* upper = irp->current < int(irp->stack.size()) ? irp->currentLocation().device : nullptr;
        if (routine) {
            const NTSTATUS r = routine(upper, irp);
            if (r == STATUS_MORE_PROCESSING_REQUIRED) return;
        }
    }
    if (irp->onCompleted) {
        // A copy, because the callback may delete irp and with it the function object being run.
        auto done = irp->onCompleted;
        done(irp);
    }
}

// Makes up in advance for the step down in callDriver(). Set no completion routine after it:
// nextLocation() is then this same location, and the routine of the caller above would be
// replaced.
void skipCurrentLocation(Irp* irp) {
    // The lower driver gets this very location, parameters and all.
    ++irp->current;
}
void copyCurrentToNext(Irp* irp) {
    StackLocation copy = irp->currentLocation();
    // This routine belongs to the caller above and would run twice if copied along. A driver sets
    // its own routine after the copy, which overwrites the whole next location.
    copy.completion = nullptr;
    irp->nextLocation() = copy;
}
void setCompletionRoutine(Irp* irp, CompletionRoutine routine) { irp->nextLocation().completion = std::move(routine); }
void markPending(Irp* irp) { irp->pendingReturned = true; }

CancelRoutine setCancelRoutine(Irp* irp, CancelRoutine r) {
    std::lock_guard l(irp->cancelLock);
    CancelRoutine old = std::move(irp->cancelRoutine);
    irp->cancelRoutine = std::move(r);
    return old;
}
bool cancelIrp(Irp* irp) {
    irp->cancel = true;
    CancelRoutine r;
    {
        std::lock_guard l(irp->cancelLock);
        // Taking the routine under the lock lets just one side have it: this call,
        // completeRequest() or a driver clearing it through setCancelRoutine(). It runs after the
        // lock is released, since a cancel routine may complete the request, which takes the same
        // lock.
        r = std::move(irp->cancelRoutine);
        irp->cancelRoutine = nullptr;
    }
    if (!r) return false;
    r(irp);
    return true;
}

NTSTATUS forwardAndWait(DeviceObject* lower, Irp* irp) {
    auto done = std::make_shared<KEvent>();
    copyCurrentToNext(irp);
    setCompletionRoutine(irp, [done](DeviceObject*, Irp*) {
        done->set();
        // Halts the climb at this point, so the caller still owns the request and has to complete
        // it after the wait.
        return STATUS_MORE_PROCESSING_REQUIRED;
    });
    const NTSTATUS s = callDriver(lower, irp);
    if (s == STATUS_PENDING) done->wait();
    else done->wait();  // completion always runs, at once or later
    return irp->ioStatus.status;
}

std::unique_ptr<DeviceObject> makePhysicalDevice(DispatchRoutine busDispatch) {
    auto d = std::make_unique<DeviceObject>();
    d->busDispatch = std::move(busDispatch);
    d->flags = 0;
    return d;
}

DeviceObject* createDevice(DriverObject* driver, uint32_t type, const SecurityDescriptor& security) {
    auto* d = new DeviceObject;
    d->driver = driver;
    d->deviceType = type;
    d->security = security;
    std::lock_guard l(g_devicesLock);
    g_devices.insert(d);
    return d;
}
// Detach the device first: the one below keeps its attachedDevice pointer until detachDevice()
// clears it.
void deleteDevice(DeviceObject* device) {
    {
        std::lock_guard l(g_devicesLock);
        g_devices.erase(device);
    }
    delete device;
}
size_t liveDeviceObjects() {
    std::lock_guard l(g_devicesLock);
    return g_devices.size();
}
DeviceObject* attachDeviceToStack(DeviceObject* device, DeviceObject* target) {
    DeviceObject* top = target;
    while (top->attachedDevice) top = top->attachedDevice;
    top->attachedDevice = device;
    device->lower = top;
    // One stack location per device: a physical device has 1, the first device attached to it 2,
    // the next 3.
    device->stackSize = top->stackSize + 1;
    return top;
}
void detachDevice(DeviceObject* lower) {
    if (lower && lower->attachedDevice) {
        lower->attachedDevice->lower = nullptr;
        lower->attachedDevice = nullptr;
    }
}

std::u16string registerDeviceInterface(DeviceObject*, const std::string& guid) {
    Interfaces& i = interfaces();
    std::lock_guard l(i.m);
    const std::u16string name = toU16("\\\\?\\USB#QX#" + std::to_string(++i.next) + "#" + guid);
    i.enabled[name] = false;
    return name;
}
NTSTATUS setDeviceInterfaceState(const std::u16string& name, bool enable) {
    Interfaces& i = interfaces();
    std::lock_guard l(i.m);
    auto it = i.enabled.find(name);
    if (it == i.enabled.end()) return STATUS_INVALID_PARAMETER;
    it->second = enable;
    // Counts successful calls, so enabling an interface twice adds 2 even though its state changes
    // once.
    ++i.changes[{name, enable}];
    return STATUS_SUCCESS;
}
int interfaceStateChanges(const std::u16string& name, bool enable) {
    Interfaces& i = interfaces();
    std::lock_guard l(i.m);
    auto it = i.changes.find({name, enable});
    return it == i.changes.end() ? 0 : it->second;
}
bool interfaceEnabled(const std::u16string& name) {
    Interfaces& i = interfaces();
    std::lock_guard l(i.m);
    auto it = i.enabled.find(name);
    return it != i.enabled.end() && it->second;
}

bool readHardwareKeyValue(DeviceObject* pdo, const std::string& name, uint32_t& value) {
    auto it = pdo->hardwareKey.find(name);
    if (it == pdo->hardwareKey.end()) return false;
    value = it->second;
    return true;
}

NTSTATUS requestPowerIrp(DeviceObject* pdo, uint8_t minor, int state, PowerCompletion done, Irp** created) {
    DeviceObject* top = pdo;
    while (top->attachedDevice) top = top->attachedDevice;
    Irp* irp = allocateIrp(top->stackSize).release();
    StackLocation& next = irp->nextLocation();
    next.major = IRP_MJ_POWER;
    next.minor = minor;
    next.powerType = PowerType::Device;
    next.powerState = state;
    if (minor == IRP_MN_WAIT_WAKE) next.wakeState = SystemPowerState(state);
    irp->ioStatus.status = STATUS_NOT_SUPPORTED;
    // Runs inside completeRequest(), so done is called at dispatch level and must not wait.
    irp->onCompleted = [pdo, minor, state, done](Irp* i) {
        const NTSTATUS s = i->ioStatus.status;
        if (done) done(pdo, minor, state, s);
        delete i;
    };
    // Stored before the send, because the request can complete and be deleted inside callDriver().
    // The pointer is good only until then, and the outcome arrives through done, not through the
    // return value.
    if (created) *created = irp;
    callDriver(top, irp);
    return STATUS_PENDING;
}
void startNextPowerIrp(Irp*) {}
NTSTATUS callPowerDriver(DeviceObject* device, Irp* irp) { return callDriver(device, irp); }
void setPowerState(DeviceObject* device, DevicePowerState state) { device->reportedPowerState = state; }

}  // namespace qx::kernel
