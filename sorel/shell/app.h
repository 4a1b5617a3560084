#pragma once
// The application object: loads the resource library, keeps the program to one
// instance, starts and stops the Bluetooth library, names the profile and
// builds the main window through the single-document template. Also the small
// process-wide helpers the frame, the view and the dialogs share.
#include <QPoint>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>

#include "platform/ui/command.h"
#include "platform/ui/dialog.h"
#include "sorel/core/ble/ble_register.h"
#include "sorel/core/ble/ble_runner.h"

namespace qx::sync {
class InstanceLock;
}

// The document, the frame and the view of the single-document program. The
// window side implements it; tests give a fake.
class CSingleDocTemplate {
public:
    explicit CSingleDocTemplate(int resourceId) : resourceId_(resourceId) {}
    virtual ~CSingleDocTemplate() = default;
    int ResourceId() const { return resourceId_; }
    // Creates the document, the frame and its view (the frame not yet shown);
    // false when any of them fails.
    virtual bool OpenDocumentFile() = 0;
    virtual void ShowMainWindow() = 0;
    // Asks the main window to close, as its close box does.
    virtual void CloseMainWindow() = 0;

private:
    int resourceId_;
};

class CSorelApp : public qx::ui::CommandTarget {
public:
    using TemplateFactory = std::function<std::unique_ptr<CSingleDocTemplate>()>;
    static constexpr int kIdAppAbout = 57664;
    static constexpr int kIdAppExit = 57665;
    static constexpr int kDocTemplateId = 128;

    // Takes the debug marker and loads the resource library (beside the
    // program unless a path is given); a library that fails to load is only
    // noted here, InitInstance refuses to start then.
    explicit CSorelApp(TemplateFactory makeTemplate, const QString& resourceLibrary = QString());
    ~CSorelApp();
    CSorelApp(const CSorelApp&) = delete;
    CSorelApp& operator=(const CSorelApp&) = delete;

    // False when the program must end (no resource library, another instance
    // runs, the main window cannot be made).
    bool InitInstance();
    // Undoes what InitInstance did (also after it failed half-way); returns
    // the exit code of the message loop.
    int ExitInstance(int loopResult = 0);

    BleRegister& GetBleRegister() { return bleRegister_; }
    static bool HasDebugMarker();
    bool DebugFlag() const { return debug_; }
    bool ResourceLibraryLoaded() const { return resourcesLoaded_; }
    // After a failed InitInstance: it failed because another copy runs (that
    // copy was brought to the front).
    bool AnotherInstanceRuns() const { return anotherInstance_; }
    // After a failed InitInstance: another copy holds the lock but did not
    // answer within 5 seconds (said on stderr).
    bool InstanceUnresponsive() const { return instanceUnresponsive_; }
    CSingleDocTemplate* DocTemplate() const { return template_.get(); }

    void OnAppAbout();
    void OnAppExit();
    void OnUpdateAppExit(qx::ui::CommandState& state);

private:
    bool TakeInstanceLock();

    bool debug_;
    BleRegister bleRegister_;
    bool resourcesLoaded_ = false;
    TemplateFactory makeTemplate_;
    std::unique_ptr<CSingleDocTemplate> template_;
    std::unique_ptr<qx::sync::InstanceLock> instanceLock_;
    bool bleInitialized_ = false;
    bool anotherInstance_ = false;
    bool instanceUnresponsive_ = false;
};

// The application object while it lives; null before and after.
CSorelApp* GetSorelApp();

// The running program's folder, without a trailing separator.
QString GetProgramFolder();

// The desktop's size; the window side installs the screen's, until then (and
// in tests) a fixed size is used.
using DesktopSizeProvider = std::function<QSize()>;
void SetDesktopSizeProvider(DesktopSizeProvider provider);
QSize DesktopSize();

// Keeps a saved top-left window position on the desktop: a coordinate below 0
// or more than 30 pixels short of the far edge becomes 16. True when the
// position was left alone.
bool ClampWindowPosToDesktop(int& x, int& y);
bool ClampWindowPosToDesktop(int& x, int& y, const QSize& desktop);

// The empty document of the single-document program: nothing is stored or
// loaded through it.
class CSorelDoc {
public:
    void Serialize(bool /*storing*/) {}
};

// The About box (dialog 100): control 1501 takes the first line of
// "Version.txt" in the program folder; without one it keeps the library's text.
class CAboutDlg : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 100;
    static constexpr int kVersionLine = 1501;
    CAboutDlg() : DialogProcedure(kDialogId) {}
    void onInit(qx::ui::DialogContext& dialog) override;
};
