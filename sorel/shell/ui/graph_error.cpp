/*
 * Shows the graph start error modally and answers the clicks in it.
 */
#include "sorel/shell/ui/graph_error.h"

#include "platform/ui/host.h"
#include "sorel/shell/edition.h"

void CGraphErrMsg::onCommand(qx::ui::DialogContext&, int id, qx::ui::Notify code) {
    // Other ids, and other notifications of these two controls, do nothing here.
    if ((id == kLink || id == kOpenPage) && code == qx::ui::Notify::Clicked)
        qx::ui::host().openUrl(QString::fromLatin1(sorel::shell::kGraphDownloadPage));
}

void RunGraphStartErrorDialog() {
    CGraphErrMsg dlg;
    qx::ui::host().runModal(dlg);
}
