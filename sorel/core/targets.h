#pragma once
// Finding the main view and the loggers it lists, and deciding which logger a
// command acts on. User-interface thread.
#include <QString>
#include <cstdint>
#include <vector>

#include "sorel/core/app_state.h"
#include "sorel/core/device_entry.h"

class QObject;

// The main window, registered by the shell when it creates it (nullptr when it
// goes). Any thread may ask.
void SetMainWindow(QObject* mainWindow);
QObject* GetMainWindow();
// The main window's active view when the window is a MainFrameServices and the
// view a MainViewServices; null when any step fails.
MainViewServices* GetMainView();

int FindDeviceIndex(uint32_t serial);       // -1 when not listed
DeviceEntry* FindDeviceEntry(uint32_t serial);  // null when not listed
// The Bluetooth connection method is chosen in the main view.
bool IsBluetoothMode();
// The negation: also true when there is no main view.
bool IsUsbMode();
// Asks the main view to redraw that logger's properties; nothing for a negative
// index or without a view.
void PostRedrawDevice(int index);
bool IsDebugMode();

// Target loggers.
enum TargetCode {
    kTargetOne = 0,          // exactly one logger
    kTargetNone = 1,         // none selected
    kTargetSeveral = 2,      // more than one selected
    kTargetDownloading = 3,  // a download is running
    kTargetNoLogger = 4,     // the list is empty
};
// With exactly one listed logger, that one (whatever its selection); else the
// selected ones in list order.
std::vector<uint32_t> GetSelectedSerials();
int CollectTargetSerials(std::vector<uint32_t>& out);
// Codes 1 and 2 show text 2155, code 4 text 2216; 0 and 3 show nothing.
void ShowTargetSelectionError(int code);
// The one target's serial, else 0 (after the message when asked).
uint32_t GetSingleTargetSerial(bool showError);
// The serial is among the targets; else false, after text 2213 when asked.
bool CheckTargetSerial(uint32_t serial, bool showError);

// Every logger connected by USB: the count, then each index's serial through
// the USB retry wrappers; failing indices are skipped.
std::vector<uint32_t> GetUsbConnectedSerials();

// The certificate file to install, chosen by the user; empty when cancelled.
QString ChooseCertificateFile(QObject* parent);
// The filter text with each "|" turned into a zero byte, ending with at least
// two zero bytes.
std::vector<char> MakeFileDialogFilter(const std::string& filter);
void WaitPumped(unsigned ms);

// Texts.
// The date alone in the user's date form.
std::string FormatDateText(int64_t time);
// Local "%Y-%m-%d %H:%M", with ":%S" when asked.
std::string FormatTime(int64_t time, bool withSeconds);
