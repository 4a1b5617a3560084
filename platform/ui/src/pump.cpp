#include "platform/ui/pump.h"

#include "platform/sync/sync.h"

#include <QCoreApplication>

namespace qx::ui {

void installGuiPumpHook() {
    // Everything pending is dispatched, timers and posted messages included,
    // so handlers may run inside the wait; objects whose deletion was deferred
    // stay until the outer event loop, as their callers may still be on the stack.
    qx::sync::installPumpHook([] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

void removeGuiPumpHook() { qx::sync::installPumpHook({}); }

}  // namespace qx::ui
