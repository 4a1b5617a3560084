/*
 * Keeps one shared set of dialog hooks; install it before dialogs run, as the getter's reference
 * outlives the lock.
 */
#include "sorel/recording/small_dialog_access.h"

#include <mutex>

namespace sorel::recording {
namespace {
std::mutex g_m;
SmallDialogAccess g_access;
}  // namespace

void SetSmallDialogAccess(SmallDialogAccess access) {
    std::lock_guard lock(g_m);
    g_access = std::move(access);
}

const SmallDialogAccess& GetSmallDialogAccess() {
    std::lock_guard lock(g_m);
    return g_access;
}

}  // namespace sorel::recording
