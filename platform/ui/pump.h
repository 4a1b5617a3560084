#pragma once
// Waits that pump messages (qx::sync::pump, pumpingWait) dispatch the GUI
// thread's events once the program has installed this hook on that thread.
namespace qx::ui {

// Call on the GUI thread after the QApplication exists.
void installGuiPumpHook();
void removeGuiPumpHook();

}  // namespace qx::ui
