#include "sorel/shell/ui/sorel_view.h"

#include <QListWidget>
#include <QPixmap>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <mutex>

#include "platform/ui/resources.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/resources.h"

int g_msgEndOfDragZelList = 0;
int g_msgMoveDragZelList = 0;
int g_msgRedrawZelProperty = 0;


namespace {

CSorelView* g_view = nullptr;
QListWidget* g_loggerList = nullptr;

constexpr int kTextEndOfDrag = 2634;
constexpr int kTextMoveDrag = 2635;
constexpr int kTextRedraw = 2636;
constexpr int kTextStartupEvent = 2619;

QCursor loadCursor(int id) {
    const QPixmap pm(qx::ui::imageResourcePath(QStringLiteral("cursors"), id));
    if (pm.isNull()) return QCursor(Qt::SplitVCursor);
    return QCursor(pm, pm.width() / 2, pm.height() / 2);
}

}  // namespace

CSorelView::CSorelView(QWidget* parent)
    : QWidget(parent),
      form_(std::make_unique<qx::ui::Form>(kDialogId, nullptr, this)),
      messages_(this),
      splitter_(loadCursor(kSplitterCursor)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form_.get());
    setFixedSize(form_->sizeHint());

    g_msgEndOfDragZelList = qx::ui::registerMessage(LoadResString(kTextEndOfDrag));
    g_msgMoveDragZelList = qx::ui::registerMessage(LoadResString(kTextMoveDrag));
    g_msgRedrawZelProperty = qx::ui::registerMessage(LoadResString(kTextRedraw));
    // Manual-reset events, created or opened without changing their state.
    enumeration_ = std::make_unique<qx::sync::NamedEvent>(kEnumerationEvent);
    startup_ = std::make_unique<qx::sync::NamedEvent>(LoadResString(kTextStartupEvent).toStdString());
    g_pollCount = 0;
    InitCommLock();

    g_view = this;
    g_loggerList = loggerList();
}

CSorelView::~CSorelView() {
    if (g_view == this) {
        g_view = nullptr;
        g_loggerList = nullptr;
    }
    DeleteCommLock();
}

QListWidget* CSorelView::loggerList() const { return form_->control<QListWidget>(kLoggerList); }
QTreeWidget* CSorelView::propertyList() const { return form_->control<QTreeWidget>(kPropertyList); }

int CSorelView::LoggerListItemCount() const {
    const QListWidget* list = loggerList();
    return list ? list->count() : 0;
}

uint16_t CSorelView::SyncDeviceSelection(int& first, bool selectOnly) {
    QListWidget* list = loggerList();
    std::lock_guard lock(DeviceListMutex());
    uint16_t count = 0;
    first = int(g_deviceList.size()) + 1;
    for (size_t i = 0; i < g_deviceList.size(); ++i) {
        const QListWidgetItem* item = list ? list->item(int(i)) : nullptr;
        const bool on = item && item->isSelected();
        g_deviceList[i].selected = on;
        if (on && count++ == 0) first = int(i);
    }
    if (selectOnly && count == 0 && g_deviceList.size() == 1 && list && list->item(0)) {
        list->item(0)->setSelected(true);
        if (list->item(0)->isSelected()) {
            g_deviceList[0].selected = true;
            first = 0;
            PostRedrawZelProperty(0);
            count = 1;
        }
    }
    return count;
}

bool CSorelView::IsBluetoothRadioChecked() const { return form_->checked(kBluetoothRadio); }

void CSorelView::PostRedrawZelProperty(int index) {
    if (index >= 0) qx::ui::postMessage(this, g_msgRedrawZelProperty, uintptr_t(index), 0);
}

int CSorelView::MoveMessage() {
    static const int id = qx::ui::registerMessage(QStringLiteral("WM_MOVE"));
    return id;
}

CSorelView* GetSorelView() { return g_view; }
QListWidget* GetLoggerListControl() { return g_loggerList; }
