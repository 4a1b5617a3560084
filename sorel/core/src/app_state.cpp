/*
 * Keeps a few process-wide flags as atomics, readable from several threads without a lock, and
 * looks for a debug marker file.
 */
#include "sorel/core/app_state.h"

#include "platform/process/process.h"

std::atomic<bool> g_pollRunning{false};
std::atomic<bool> g_vfcMode{false};

namespace {
std::atomic<bool> g_downloadInProgress{false};
}

bool IsDownloadInProgress() { return g_downloadInProgress; }
void SetDownloadInProgress(bool running) { g_downloadInProgress = running; }

bool HasDebugMarker() { return qx::process::fileExists(qx::process::executablePath() + ".debug"); }
