/*
 * Gives the driver's sources their shared pool helpers, dispatch routines and pipe requests.
 */
#pragma once
// Between the driver's own files.
#include <new>
#include <utility>

#include "driver/qxusbdv.h"

namespace qxusbdv {

void* PoolAlloc(size_t bytes);
template <class T, class... A>
T* PoolNew(A&&... a) {
    void* b = PoolAlloc(sizeof(T));
    // Null when the pool gives no memory; no constructor has run then, so callers must test the
    // result.
    return b ? new (b) T(std::forward<A>(a)...) : nullptr;
}
template <class T>
void PoolDelete(T* p) {
    if (!p) return;
    // The destructor runs first, so that members such as a URB's packet list release their own
    // memory.
    p->~T();
    k::freePool(p);
}

k::NTSTATUS DispatchCreate(k::DeviceObject*, k::Irp*);
k::NTSTATUS DispatchClose(k::DeviceObject*, k::Irp*);
k::NTSTATUS DispatchReadWrite(k::DeviceObject*, k::Irp*);
k::NTSTATUS DispatchDeviceControl(k::DeviceObject*, k::Irp*);
k::NTSTATUS DispatchPnp(k::DeviceObject*, k::Irp*);
k::NTSTATUS DispatchPower(k::DeviceObject*, k::Irp*);

k::NTSTATUS PipeRequest(DeviceExtension* x, uintptr_t pipeHandle, u::UrbFunction f);
inline k::NTSTATUS PipeRequest(DeviceExtension* x, PipeContext* pipe, u::UrbFunction f) {
    return PipeRequest(x, pipe->info->pipeHandle, f);
}
void AbortPipes(DeviceExtension* x, bool onlyOpen);

}  // namespace qxusbdv
