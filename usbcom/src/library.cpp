#include "usbcom/src/library.h"

#include <memory>
#include <mutex>

#include "platform/process/process.h"
#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/session.h"
#include "usbcom/src/trace.h"

namespace qx::usbcom {
namespace {

// Created at first use rather than at load, so that the runtime folder is read
// when the host program is running; kept for the life of the process. Null
// when the runtime folder is unusable: enumeration then runs unguarded.
sync::NamedEvent* busyEvent() {
    static std::once_flag once;
    static std::unique_ptr<sync::NamedEvent> event;
    std::call_once(once, [] {
        try {
            event = std::make_unique<sync::NamedEvent>(kBusyEventName);
        } catch (...) {
            event.reset();
        }
    });
    return event.get();
}

}  // namespace

void onLibraryLoad() {
    static const int anchor = 0;
    std::string dir;
    try {
        dir = process::moduleDirOf(&anchor);
    } catch (...) {
        dir.clear();
    }
    initTrace(dir, text::uiLanguageIsJapanese());
    sessions();
}

void onLibraryUnload() { freeSessions(); }

EnumerationHold::EnumerationHold() {
    sync::NamedEvent* ev = busyEvent();
    if (!ev) return;
    for (int waits = 0;; ++waits) {
        if (ev->trySet()) {
            held_ = true;
            return;
        }
        // A live holder is not overridden: the caller is told the logger list is busy.
        if (waits == kBusyEventWaits) fail(USBCOM_ERR_BUSY);
        qx::time::sleepMs(kBusyEventWaitMs);
    }
}

EnumerationHold::~EnumerationHold() {
    if (held_) busyEvent()->reset();
}

namespace {
// In place of the Windows entry point: process attach and detach.
__attribute__((constructor)) void libraryAttach() { onLibraryLoad(); }
__attribute__((destructor)) void libraryDetach() { onLibraryUnload(); }
}  // namespace

}  // namespace qx::usbcom
