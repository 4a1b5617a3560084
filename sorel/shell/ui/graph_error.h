#pragma once
// The dialog that says the graph program could not be started and where to
// get it (dialog 257). The link opens the edition's download page through the
// desktop and leaves the dialog open; OK or Escape close it.
#include "platform/ui/dialog.h"

class CGraphErrMsg : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 257;
    static constexpr int kLink = 1381;
    static constexpr int kOpenPage = 1412;
    CGraphErrMsg() : DialogProcedure(kDialogId) {}
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
};

// What ShowGraphStartError runs: the dialog, modally.
void RunGraphStartErrorDialog();
