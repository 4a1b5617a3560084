#pragma once
// The program's single-document template: the empty document, the main frame
// and the main view.
#include <memory>

#include "sorel/shell/app.h"
#include "sorel/shell/ui/main_frame.h"

class CSorelDocTemplate : public CSingleDocTemplate {
public:
    explicit CSorelDocTemplate(CSorelApp* app) : CSingleDocTemplate(CSorelApp::kDocTemplateId), app_(app) {}
    bool OpenDocumentFile() override;
    void ShowMainWindow() override;
    void CloseMainWindow() override;
    CMainFrame* frame() const { return frame_.get(); }
    CSorelDoc* document() const { return doc_.get(); }

private:
    CSorelApp* app_;
    std::unique_ptr<CSorelDoc> doc_;
    std::unique_ptr<CMainFrame> frame_;
};

// Tells the application where the desktop ends (the primary screen).
void InstallScreenDesktopSize();
