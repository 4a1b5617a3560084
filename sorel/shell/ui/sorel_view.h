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
#include "platform/ui/command.h"
#include "platform/ui/form.h"
#include "platform/ui/messages.h"
#include "sorel/core/app_state.h"

class QListWidget;
class QTreeWidget;

// Registered by the view's constructor from texts 2634, 2635 and 2636.
extern int g_msgEndOfDragZelList;
extern int g_msgMoveDragZelList;
extern int g_msgRedrawZelProperty;
// Polls since the view was made.
extern int g_pollCount;

class CSorelView : public QWidget, public MainViewServices {
public:
    static constexpr int kDialogId = 101;
    static constexpr int kLoggerList = 1000;
    static constexpr int kPropertyList = 1066;
    static constexpr int kUsbRadio = 1696;
    static constexpr int kBluetoothRadio = 1698;
    static constexpr int kDeviceSelectButton = 1515;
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
    qx::sync::NamedEvent& enumerationEvent() { return *enumeration_; }
    qx::sync::NamedEvent& startupEvent() { return *startup_; }
    // 0 icon view, 1 list view, 2 small icons, 3 report view.
    int listStyle() const { return listStyle_; }

    int LoggerListItemCount() const override;
    uint16_t SyncDeviceSelection(int& first, bool selectOnly) override;
    bool IsBluetoothRadioChecked() const override;
    void PostRedrawZelProperty(int index) override;

    // The message the frame posts to its view when the frame moved.
    static int MoveMessage();

private:
    std::unique_ptr<qx::ui::Form> form_;
    qx::ui::CommandTarget commands_;
    qx::ui::MessageMap messages_;
    QCursor splitter_;
    std::unique_ptr<qx::sync::NamedEvent> enumeration_;
    std::unique_ptr<qx::sync::NamedEvent> startup_;
    int listStyle_ = 1;
};

// The view while it exists, and its logger list control.
CSorelView* GetSorelView();
QListWidget* GetLoggerListControl();
