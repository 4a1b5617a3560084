#pragma once
// The whole life of the program Sorel, from the environment to the last
// release: what main() runs. The hook lets a test program that is built from
// the same code start something once the window shows.
#include <QString>

#include <functional>
#include <vector>

#include "platform/process/process.h"

class CSorelApp;
class CMainFrame;

namespace sorel::shell {

struct RunHooks {
    // Runs once the application object exists, before anything else starts.
    std::function<void()> onStart;
    // Runs once the main window is shown, before the message loop.
    std::function<void(CSorelApp&, CMainFrame&)> afterShow;
};

int RunSorel(int argc, char** argv, const RunHooks& hooks = {});

// The message when no runtime folder can be had: the folders tried and why
// each was refused (Japanese, for the box; the log gets the English form).
QString RuntimeFolderMessage(const std::vector<qx::process::RuntimeDirAttempt>& attempts);

}  // namespace sorel::shell
