/*
 * Opening builds the document and the frame but leaves the window hidden; showing and closing are
 * separate steps that do nothing while no frame exists.
 */
#include "sorel/shell/ui/doc_template.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/process/process.h"

bool CSorelDocTemplate::OpenDocumentFile() {
    doc_ = std::make_unique<CSorelDoc>();
    frame_ = std::make_unique<CMainFrame>(app_);
    if (frame_->Create()) return true;
    // A frame that failed halfway is dropped, so frame() gives null; the document stays.
    frame_.reset();
    return false;
}

void CSorelDocTemplate::ShowMainWindow() {
    if (!frame_) return;
    frame_->PlaceAtSavedPosition();
    // Started minimised (by the tray program): shown as an icon, not raised.
    if (qx::process::takeStartupShowState() == qx::process::ShowState::Minimized) {
        frame_->showMinimized();
        return;
    }
    frame_->show();
    frame_->raise();
    frame_->activateWindow();
}

void CSorelDocTemplate::CloseMainWindow() {
    if (frame_) frame_->close();
}

void InstallScreenDesktopSize() {
    SetDesktopSizeProvider([] {
        const QScreen* s = QGuiApplication::primaryScreen();
        // Without a primary screen the desktop counts as 1920 by 1080.
        return s ? s->geometry().size() : QSize(1920, 1080);
    });
}
