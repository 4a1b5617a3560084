#pragma once
// The main view's log commands: the log and settings file of one logger
// (32855), the Debug menu's dump of the decoding tables (32866) and its
// power-saving dialog (32869), and the test menu's hand-held communication
// lock (32794, 32795). The view forwards its menu commands here.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sorel::diagnostics {

// What the commands ask of the main view.
class LogCommandView {
public:
    virtual ~LogCommandView() = default;
    // Rows of list 1000.
    virtual int RowCount() = 0;
    // The number of selected loggers (the only one selected when none was) and
    // the index of the first.
    virtual uint16_t SyncDeviceSelection(int& first, bool selectOnly) = 0;
    virtual bool IsUsbMode() = 0;
};

// Command 32855.
void OnOutputLogAndSettings(LogCommandView& view);

// Model codes the dump covers, in its order.
const std::vector<int>& DumpModelCodes();
// The dump text of one model code (lines ended by CRLF).
QString DumpTextOf(int modelCode);
// Command 32866 into a folder (no folder dialog): one file per model code;
// each file that cannot be written is reported, then "success".
void WriteDecoderDump(const QString& folder);
// Command 32866: asks for the folder first.
void OnDebugLog();

// Command 32869: the power-saving debug dialog of the network module, for the
// single target logger of the second revision.
void OnDebugPowerSaving();

// Commands 32794 and 32795.
void OnTestSetBusy();
void OnTestClearBusy();

}  // namespace sorel::diagnostics
