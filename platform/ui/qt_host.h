#pragma once
// The host of the Qt programs: message boxes, file and folder dialogs and modal
// runs on the GUI thread (calls from other threads are carried over and wait),
// the desktop through QDesktopServices. A message box also shows before the
// program's QApplication exists.
#include "platform/ui/host.h"

#include <QUrl>

#include <functional>

class QMessageBox;
class QWidget;

namespace qx::ui {

class QtHost : public Host {
public:
    // How URLs reach the desktop; tests replace it.
    using Opener = std::function<bool(const QUrl&)>;
    explicit QtHost(Opener opener = {});

    // The window that owns message boxes and dialogs; the active window when
    // unset.
    void setOwner(QWidget* owner);

    int messageBox(const MessageBoxRequest& request) override;
    std::optional<QString> fileDialog(const FileDialogRequest& request) override;
    std::optional<QString> browseForFolder(const QString& title, const QString& startFolder) override;
    int runModal(DialogProcedure& procedure) override;
    bool openUrl(const QString& url) override;
    bool openFolder(const QString& folder) override;
    bool showHelp(const QString& helpFile, uint32_t mapNumber) override;

private:
    QWidget* owner() const;
    int showMessageBox(const MessageBoxRequest& request);
    Opener opener_;
    QWidget* owner_ = nullptr;
};

// The width a box needs for its whole title in the window manager's title
// bar, and the box widened to it (a box otherwise fits only its text and
// buttons).
int messageBoxTitleWidth(const QMessageBox& box);
void fitTitle(QMessageBox& box);

// The name filters of a file dialog for a "label|patterns|...||" filter.
QStringList qtNameFilters(const QString& filter);

}  // namespace qx::ui
