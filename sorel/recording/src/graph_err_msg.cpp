/*
 * Shows a modal error dialog whose link text and click target both come from one resource string.
 * The string is checked as a web address on each use, so text that fails the check neither
 * replaces the link nor opens a page.
 */
#include "sorel/recording/graph_err_msg.h"

#include <QUrl>

#include "platform/ui/host.h"
#include "sorel/core/resources.h"

bool CGraphErrMsg::IsWebAddress(const QString& text) {
    // Strict parsing makes malformed text invalid instead of letting Qt repair it.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

QString CGraphErrMsg::DownloadPage() {
    const QString text = LoadResString(kDownloadPageText).trimmed();
    return IsWebAddress(text) ? text : QString();
}

void CGraphErrMsg::onInit(qx::ui::DialogContext& dialog) {
    // The link shows the page it opens.
    const QString page = DownloadPage();
    if (!page.isEmpty()) dialog.setText(kLink, page);
}

void CGraphErrMsg::onCommand(qx::ui::DialogContext&, int id, qx::ui::Notify code) {
    if ((id != kLink && id != kOpenPage) || code != qx::ui::Notify::Clicked) return;
    const QString page = DownloadPage();
    if (!page.isEmpty()) qx::ui::host().openUrl(page);
}

void RunGraphStartErrorDialog() {
    CGraphErrMsg dlg;
    qx::ui::host().runModal(dlg);
}
