// The kernel stand-in's own rules: waits at dispatch level are counted,
// completion routines stop the way up when they ask to, partial MDLs keep to
// their pages, and pool blocks are counted by tag.
#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"

using namespace qx::kernel;

TEST(Kernel, WaitsAtDispatchLevelAreFaults) {
    resetDispatchWaitViolations();
    // A notification event that starts signalled stays so, and both waits return at once; the IRQL
    // alone decides whether one is counted.
    KEvent e(KEvent::Notification, true);
    e.wait();
    EXPECT_EQ(dispatchWaitViolations(), 0);
    SpinLock lock;
    lock.acquire();
    EXPECT_EQ(currentIrql(), DISPATCH_LEVEL);
    e.wait();
    lock.release();
    EXPECT_EQ(currentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(dispatchWaitViolations(), 1);
    resetDispatchWaitViolations();
}

// The lower device completes with information 7, the upper routine sees that value and keeps the
// request, and the test then completes it a second time as its owner.
TEST(Kernel, CompletionRoutinesRunUpwardUntilOneKeepsTheRequest) {
    DriverObject lowerDriver, upperDriver;
    auto pdo = makePhysicalDevice([](DeviceObject*, Irp* irp) {
        irp->ioStatus.status = STATUS_SUCCESS;
        irp->ioStatus.information = 7;
        completeRequest(irp);
        return STATUS_SUCCESS;
    });
    DeviceObject* fdo = createDevice(&upperDriver, FILE_DEVICE_UNKNOWN, {});
    attachDeviceToStack(fdo, pdo.get());
    int order = 0, upperSaw = 0;
    upperDriver.majorFunction[IRP_MJ_READ] = [&](DeviceObject* d, Irp* irp) {
        // The lower device's location must hold the request before callDriver moves down to it.
        copyCurrentToNext(irp);
        setCompletionRoutine(irp, [&](DeviceObject* self, Irp* i) {
            EXPECT_EQ(self, d);
            EXPECT_EQ(currentIrql(), DISPATCH_LEVEL);
            upperSaw = ++order;
            return i->ioStatus.information == 7 ? STATUS_MORE_PROCESSING_REQUIRED : STATUS_SUCCESS;
        });
        return callDriver(d->lower, irp);
    };
    // Allocated after the attach, so that fdo's stackSize covers the device below it too.
    auto irp = allocateIrp(fdo->stackSize);
    irp->nextLocation().major = IRP_MJ_READ;
    bool completed = false;
    irp->onCompleted = [&](Irp*) { completed = true; };
    callDriver(fdo, irp.get());
    EXPECT_EQ(upperSaw, 1);
    EXPECT_FALSE(completed);  // kept by the routine
    completeRequest(irp.get());  // the owner finishes it
    EXPECT_TRUE(completed);
    detachDevice(pdo.get());
    deleteDevice(fdo);
}

TEST(Kernel, PartialMdlsAndPool) {
    alignas(4096) static uint8_t buffer[3 * kPageSize];
    Mdl whole;
    // With 4096-byte pages the source covers buffer offsets 100 up to, but not including, 8292.
    whole.virtualAddress = buffer + 100;
    whole.byteCount = 2 * kPageSize;
    Mdl* part = allocateMdl(1, makeTag('T', 'E', 'S', 'T'));
    ASSERT_NE(part, nullptr);
    EXPECT_TRUE(buildPartialMdl(whole, *part, buffer + 200, 64));
    // The buffer is page-aligned, so the start at 200 is also the offset in its page.
    EXPECT_EQ(part->byteOffset(), 200u);
    // Bytes 4000 to 4199 cross the boundary at 4096.
    EXPECT_FALSE(buildPartialMdl(whole, *part, buffer + 4000, 200));  // two pages
    EXPECT_FALSE(buildPartialMdl(whole, *part, buffer + 50, 10));     // outside the source
    EXPECT_EQ(outstandingAllocations(makeTag('T', 'E', 'S', 'T')), 1u);
    freeMdl(part);
    EXPECT_EQ(outstandingAllocations(makeTag('T', 'E', 'S', 'T')), 0u);
    // One failure is armed, so the first allocation returns null and the second succeeds.
    failAllocations(1);
    EXPECT_EQ(allocatePool(PoolType::NonPagedNx, 10, 1), nullptr);
    void* ok = allocatePool(PoolType::NonPagedNx, 10, 1);
    EXPECT_NE(ok, nullptr);
    freePool(ok);
}
