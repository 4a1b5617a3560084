#pragma once
// The main frame: a fixed-size window with the main menu, the toolbar and the
// status bar around the main view. Other programs find it by its class name
// (text 2604) and can bring it to the front; it opens where it was closed,
// refuses to close while a download runs, and turns help requests into topics
// of the help file.
#include <QMainWindow>

#include <memory>
#include <vector>

#include "platform/ui/command.h"
#include "sorel/core/app_state.h"

class CMyStatusBar;
class CSorelApp;
class CSorelView;
class QLabel;

namespace qx::ui {
class CommandToolBar;
class WindowPresence;
}  // namespace qx::ui

class CMainFrame : public QMainWindow, public MainFrameServices, public qx::ui::CommandTarget {
public:
    explicit CMainFrame(CSorelApp* app = nullptr);
    ~CMainFrame() override;

    // Builds the window (position, class name, menu, toolbar, status bar, view);
    // false when the menu, the toolbar or its images, the status bar or the
    // view cannot be made.
    bool Create();
    // Puts the window where it was closed, just before it is shown: the
    // window manager then places its frame there, not its inside.
    void PlaceAtSavedPosition();

    QObject* ActiveView() const override;
    CSorelView* view() const { return view_; }
    const qx::ui::CommandRouter& router() const { return router_; }
    qx::ui::CommandToolBar* toolBar() const { return toolBar_; }
    int GetStatusBarHeight() const;
    // The status bar (control bar 59393).
    CMyStatusBar* GetStatusBar() const;
    QString windowClassName() const { return className_; }

    // Keeps where the window is and the toolbar's state in the profile, as
    // closing it does (also when the program is asked to end).
    void SaveWindowState();

    void OnShowGraph();
    void OnHelpFinder();
    void OnContextHelp();
    // A help request (a help context) from a dialog, a menu item or the
    // context-help mode.
    void WinHelp(uint32_t helpContext);

protected:
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    bool CreateToolBar();
    void CreateStatusBar();
    void SaveBarState();
    void LoadBarState();

    CSorelApp* app_;
    qx::ui::CommandRouter router_;
    qx::ui::CommandToolBar* toolBar_ = nullptr;
    CMyStatusBar* statusBar_ = nullptr;
    std::vector<QLabel*> panes_;
    CSorelView* view_ = nullptr;
    std::unique_ptr<qx::ui::WindowPresence> presence_;
    QString className_;
};

// The frame while it exists (the view asks it for the status bar's height).
CMainFrame* GetMainFrame();
