#pragma once
// Dialog 257: the graph program could not be started, and where to get it.
// The link opens the edition's download page through the desktop and leaves
// the dialog open; OK or Escape close it.
#include <QString>

#include "platform/ui/dialog.h"

class CGraphErrMsg : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 257;
    static constexpr int kLink = 1381;
    static constexpr int kOpenPage = 1412;
    // The edition's download page of the graph program (a text of the resource library).
    static constexpr int kDownloadPageText = 2699;

    CGraphErrMsg() : DialogProcedure(kDialogId) {}
    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

    // The page's address; empty when the edition's setting is not an http or
    // https address (nothing else is handed to the desktop).
    static QString DownloadPage();
    // An absolute http or https address with a host.
    static bool IsWebAddress(const QString& text);
};

// What ShowGraphStartError runs: the dialog, modally.
void RunGraphStartErrorDialog();
