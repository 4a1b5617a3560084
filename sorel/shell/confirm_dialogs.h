#pragma once
// The three questions asked before a step that changes a logger: before a
// recording starts (the stored data is erased), before a recording starts on a
// logger in alarm, and before alarm settings go to a logger in alarm. The last
// two share one "do not ask again" switch in the profile.
#include "platform/ui/dialog.h"

namespace sorel::shell {

// Profile values of section "Settings".
inline constexpr const char* kProfileConfirmSetWarn = "ConfirmSetWarn";
inline constexpr const char* kProfileConfirmRecStartWarn = "ConfirmRecStartWarn";

// Check box 1010 of the three dialogs.
inline constexpr int kConfirmCheck = 1010;

class CConfirmRecStart : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialog = 209;
    CConfirmRecStart() : DialogProcedure(kDialog) {}
    void exchange(qx::ui::DataExchange& dx) override;
    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext& dialog) override;
    static void WriteConfirmRecStartWarn(int value);

    int check = 0;
};

// Both alarm questions: buttons 1 "はい" and 2 "いいえ" each store the check box.
class ConfirmAlarmBase : public qx::ui::DialogProcedure {
public:
    using DialogProcedure::DialogProcedure;
    void exchange(qx::ui::DataExchange& dx) override;
    bool onOk(qx::ui::DialogContext& dialog) override;
    bool onCancel(qx::ui::DialogContext& dialog) override;
    // "Settings"/"ConfirmSetWarn", 0 unless set.
    static int ReadConfirmSetWarn();

    int check = 0;

private:
    void Store(qx::ui::DialogContext& dialog);
};

class CConfirmRecWarning : public ConfirmAlarmBase {
public:
    static constexpr int kDialog = 320;
    CConfirmRecWarning() : ConfirmAlarmBase(kDialog) {}
};

class CConfirmSetWarnWarning : public ConfirmAlarmBase {
public:
    static constexpr int kDialog = 321;
    CConfirmSetWarnWarning() : ConfirmAlarmBase(kDialog) {}
};

}  // namespace sorel::shell
