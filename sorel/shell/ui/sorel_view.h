#pragma once
// The main view: the form of dialog 101 that fills the main frame, with the
// logger list (1000), the property list (1066) and the connection method
// (1696 USB, 1698 Bluetooth). It answers the core services' questions about
// the listed loggers and owns the objects the poll and the other programs
// share: the communication lock, the enumeration and start-up events and the
// registered messages.
#include <QCursor>
#include <QWidget>

#include <memory>

#include "platform/sync/sync.h"
#include "platform/ui/timers.h"
#include "sorel/shell/connection_mode.h"
#include "sorel/shell/view_host.h"
#include "sorel/shell/view_logic.h"
#include "sorel/shell/commands/view_commands.h"
#include "platform/ui/command.h"
#include "platform/ui/form.h"
#include "platform/ui/list_controls.h"
#include "platform/ui/messages.h"
#include "sorel/core/app_state.h"

class QListWidget;
class QTreeWidget;

// Registered by the view's constructor from texts 2634, 2635 and 2636.
extern int g_msgEndOfDragZelList;
extern int g_msgMoveDragZelList;
extern int g_msgRedrawZelProperty;

class CMainFrame;

class CSorelView : public QWidget, public MainViewServices, public ViewWindows, public sorel::view::ConnectionWindows {
public:
    static constexpr int kDialogId = 101;
    static constexpr int kLoggerList = 1000;
    static constexpr int kPropertyList = 1066;
    static constexpr int kUsbRadio = 1696;
    static constexpr int kBluetoothRadio = 1698;
    static constexpr int kDeviceSelectButton = 1515;
    static constexpr int kConnectionLabel = 1699;
    static constexpr int kSplitterCursor = 191;
    static constexpr char kEnumerationEvent[] = "QxVelkxUCom_APL";

    // Throws qx::ui::FormError when the library has no dialog 101.
    explicit CSorelView(QWidget* parent = nullptr);
    ~CSorelView() override;

    qx::ui::Form& form() { return *form_; }
    qx::ui::CommandTarget& commands() { return commands_; }
    qx::ui::MessageMap& messages() { return messages_; }
    QListWidget* loggerList() const;
    QTreeWidget* propertyList() const;
    const QCursor& splitterCursor() const { return splitter_; }
    qx::sync::NamedEvent& enumerationEvent() { return logic_->enumerationEvent(); }
    qx::sync::NamedEvent& startupEvent() { return logic_->startupEvent(); }
    // 0 icon view, 1 list view, 2 small icons, 3 report view.
    int listStyle() const { return logic_->listStyle(); }
    sorel::view::SorelViewLogic& logic() { return *logic_; }
    // The connection mode (radios 1696, 1698 and button 1515).
    sorel::view::ConnectionMode& connectionMode() { return *mode_; }
    // The commands that open device dialogs and pages, download, record and search.
    sorel::view::ViewCommands& viewCommands() { return *viewCommands_; }
    sorel::view::ViewCommandSite& commandSite() { return *site_; }
    // Where the settings window comes from (until it exists, none is made).
    static void SetSettingsWindowFactory(SettingsWindowFactory factory);
    // The first update, once; runs by itself the first time the view is shown.
    void OnInitialUpdate();

    int LoggerListItemCount() const override;
    uint16_t SyncDeviceSelection(int& first, bool selectOnly) override;
    bool IsBluetoothRadioChecked() const override;
    void PostRedrawZelProperty(int index) override;

    // The message the frame posts to its view when the frame moved.
    static int MoveMessage();

    // ViewWindows
    int ListCount() const override;
    void ListClear() override;
    void ListAppend(const QString& text, int image) override;
    bool ListIsSelected(int item) const override;
    bool ListSelect(int item) override;
    void ListFocus(int item) override;
    void ListSetStyle(int style) override;
    int ListHitTest(QPoint clientPoint) const override;
    QRect ListItemRect(int item) const override;
    QRect ListIconRect(int item) const override;
    QRect ListClientRect() const override;
    void ListSetColumn(const QString& title, int width) override;
    void ListClearSelection() override;
    int PropCount() const override;
    void PropClear() override;
    void PropSetColumns(const QString& title0, int width0, const QString& title1, int width1) override;
    QString PropLabel(int row) const override;
    QString PropValue(int row) const override;
    void PropInsert(int row, const QString& label) override;
    void PropDelete(int row) override;
    void PropSetValue(int row, const QString& value) override;
    bool HasMainWindow() const override;
    int SettingsMenuCount() const override;
    bool SettingsMenuHas(int command) const override;
    bool SettingsMenuInsertBefore(int beforeCommand, int command, const QString& text) override;
    bool SettingsMenuRemove(int command) override;
    void TrackContextMenu(int menuId, QPoint screenPoint) override;
    void RunCommand(int command) override;
    bool FrameIsActiveWindow() const override;
    void SetStatusText(const QString& text) override;
    void SetStatusFlag(bool on) override;
    QRect ViewClientRect() const override;
    void MoveLoggerList(const QRect& r) override;
    void MovePropertyList(const QRect& r) override;
    void MoveSettingsWindow(const QRect& r) override;
    void ShowDragLine(bool on, int y, int left, int right) override;
    void SetSplitterCursor(bool on) override;
    void CaptureMouse(bool on) override;
    void FitFrameToForm() override;
    void CreateImageLists() override;
    void FitFrameHeightToPropertyList() override;
    void PublishLoggerList(SettingsWindow* settings) override;
    void SetListColours() override;
    void SetListExtendedStyles() override;
    void CheckUsbRadio() override;
    void SetPollTimer(bool running) override;
    void MessageBox(int textId, unsigned flags) override;
    void PostToUi(std::function<void()> fn) override;
    bool IsControlEnabled(int id) const override;
    void EnableControl(int id, bool on) override;
    void SetWaitCursor(bool wait) override;

    // ConnectionWindows
    qx::ui::DialogContext& ModeControls() override { return *form_; }
    void SetCommMenuCommandEnabled(int command, bool on) override;
    void PostCommand(int command) override;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CMainFrame* frame() const;
    QMenu* settingsMenu() const;

    std::unique_ptr<qx::ui::Form> form_;
    qx::ui::CommandTarget commands_;
    qx::ui::MessageMap messages_;
    QCursor splitter_;
    std::unique_ptr<sorel::view::SorelViewLogic> logic_;
    std::unique_ptr<sorel::view::ConnectionMode> mode_;
    std::unique_ptr<sorel::view::ViewCommandSite> site_;
    std::unique_ptr<sorel::view::ViewCommands> viewCommands_;
    qx::ui::WindowTimers timers_;
    std::unique_ptr<qx::ui::DragLine> line_;
    qx::ui::ImageLists images_;
    bool waitCursor_ = false;       // a device command's wait cursor is shown
    bool initialised_ = false;      // shown once
    bool firstUpdateDone_ = false;
    int dragItem_ = -1;             // the item a left press in the list hit
    QPoint dragStart_;
};

// The view while it exists, and its logger list control.
CSorelView* GetSorelView();
QListWidget* GetLoggerListControl();
