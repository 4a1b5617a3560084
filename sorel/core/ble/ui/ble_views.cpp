/*
 * Joins the device manager's models to the widgets of its dialog and gives three smaller dialogs
 * their help link. Callbacks are registered per dialog id; the one for the manager creates a view
 * object that the dialog owns. From then on model changes flow into the two lists, while
 * selection, sorting, double clicks, filter focus and resizing flow back to the models and the
 * manager. The view created last stays reachable through a guarded pointer, which is how the open
 * lists are handed out.
 */
#include "sorel/core/ble/ui/ble_views.h"

#include <QDialog>
#include <QEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QTreeWidget>

#include "platform/ui/form.h"
#include "platform/ui/form_views.h"
#include "platform/ui/resources.h"
#include "sorel/core/ble/ble_dialogs.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/ble/device_manager.h"
#include "sorel/core/dialog_helpers.h"
#include "sorel/core/resources.h"

namespace sorel::ble {

namespace {

using D = DlgBleDeviceManager;

// The signal icons by level: none, then one to five bars.
constexpr int kSignalImages[] = {387, 373, 374, 375, 376, 377};
constexpr int kTextDeviceName = 2170;
constexpr int kTextSerial = 2114;
constexpr int kIconColumnWidth = 30, kNameColumnWidth = 150, kSerialColumnWidth = 80;
constexpr int kDialogIcon = 128;

class DeviceManagerView;
// Turns null by itself when the view is deleted with its dialog, so no code here resets it.
QPointer<DeviceManagerView> g_open;

// Mirrors the manager's two models into its two lists and reports what the
// user does with them; lays the dialog out by the manager's rule on resizing.
class DeviceManagerView : public QObject {
public:
    // The dialog becomes the QObject parent and deletes the view. The manager must outlive that
    // moment, because the destructor still reaches into its models.
    DeviceManagerView(qx::ui::FormDialog& dialog, DlgBleDeviceManager& manager)
        : QObject(&dialog), dialog_(dialog), form_(dialog.form()), manager_(manager),
          registered_(new qx::ui::ListView(tree(D::kRegisteredList))),
          nearby_(new qx::ui::ListView(tree(D::kNearbyList))) {
        const QPixmap icon(qx::ui::imageResourcePath(QStringLiteral("icons"), kDialogIcon));
        if (!icon.isNull()) dialog.setWindowIcon(QIcon(icon));
        QList<QPixmap> images;
        // Keeps the order of kSignalImages: image 0 is 387 for no signal, image 3 is 375 for three
        // bars.
        for (int id : kSignalImages) images << QPixmap(LoadBitmapResource(uint16_t(id)));
        setUp(registered_, manager_.Registered(), images);
        setUp(nearby_, manager_.Nearby(), images);
        registered_->onDoubleClick = [this](int) { manager_.OnRegisteredDoubleClick(form_); };

        for (int edit : {D::kRegisteredFilter, D::kNearbyFilter})
            if (QWidget* w = form_.control(edit)) w->installEventFilter(this);
        // Read before the resize filter goes in: layOut moves these same controls, so a later
        // reading would measure its own result.
        metrics_ = measure();
        qx::ui::makeResizable(dialog);
        // The group's parent is the widget whose size drives the layout. Without the group root_
        // stays null and the controls keep their places.
        if (QWidget* root = form_.control(D::kRegisteredGroup) ? form_.control(D::kRegisteredGroup)->parentWidget()
                                                                  : nullptr) {
            root_ = root;
            root->installEventFilter(this);
        }
        // The window goes: the search stops and the store is saved once more.
        connect(&dialog, &QDialog::finished, this, [this] { manager_.OnDestroy(); });
        g_open = this;
    }

    // The models belong to the manager and their callbacks capture this view and its lists, so a
    // change reported after the view is gone would call into freed memory.
    ~DeviceManagerView() override {
        manager_.Registered().onChanged = nullptr;
        manager_.Nearby().onChanged = nullptr;
    }

    DeviceManagerViews views() { return {registered_, nearby_, &dialog_}; }

protected:
    // Returning false lets the widgets handle the events themselves. On a resize Qt has already
    // stored the new size, so layOut can read it from root_.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::FocusIn) {
            if (watched == form_.control(D::kRegisteredFilter)) manager_.OnFilterFocus(D::kRegisteredFilter);
            if (watched == form_.control(D::kNearbyFilter)) manager_.OnFilterFocus(D::kNearbyFilter);
        }
        if (e->type() == QEvent::Resize && watched == root_) layOut();
        return false;
    }

private:
    // The lists are the only controls the view insists on; others are skipped when absent.
    QTreeWidget* tree(int id) const {
        auto* t = form_.control<QTreeWidget>(id);
        if (!t) throw qx::ui::FormError("dialog 370 has no list " + std::to_string(id));
        return t;
    }

    void setUp(qx::ui::ListView* list, BleListModel& model, const QList<QPixmap>& images) {
        list->setFullRowSelect(true);
        list->setMultiSelect(true);
        list->setImages(images);
        list->setColumns({{QString(), kIconColumnWidth},
                          {LoadResString(kTextDeviceName), kNameColumnWidth},
                          {LoadResString(kTextSerial), kSerialColumnWidth}});
        // Skipped while a selection is being copied. If rows 0 and 2 are selected and a mirror ran
        // after row 0, row 2 would be written back from the model's old state before the loop had
        // read it.
        model.onChanged = [this, list, &model] {
            if (!fromView_) mirror(list, model);
        };
        list->onSelectionChanged = [this, list, &model] {
            fromView_ = true;
            const int n = int(model.Rows().size());
            // Relies on row r being the same entry in list and model, which holds because sorting
            // is done in the model.
            for (int r = 0; r < n; ++r) model.Select(r, list->isSelected(r));
            // Cleared before the manager is told, so that changes it makes to the model in
            // response reach the list.
            fromView_ = false;
            manager_.OnSelectionChanged(form_);
        };
        list->onSort = [&model](int column, bool ascending) { model.SortBy(column, ascending); };
        mirror(list, model);
    }

    static void mirror(qx::ui::ListView* list, const BleListModel& model) {
        std::vector<qx::ui::ListViewRow> rows;
        rows.reserve(model.Rows().size());
        // Cells follow the column order of setUp, with an empty text in the icon column. Each row
        // must have its info, since the serial is read through it.
        for (const BleListModel::Row& r : model.Rows())
            rows.push_back({r.icon, {QString(), r.name, r.serial}, uintptr_t(r.info->serial), r.selected});
        list->setRows(rows);
    }

    DeviceManagerMetrics measure() const {
        DeviceManagerMetrics m;
        auto geo = [this](int id) { QWidget* w = form_.control(id); return w ? w->geometry() : QRect(); };
        const QRect group = geo(D::kRegisteredGroup), edit = geo(D::kRegisteredFilter);
        m.margin = group.left();
        m.top = group.top();
        m.button = geo(D::kAdd).size();
        m.filterEdit = edit.size();
        m.clearButton = geo(D::kRegisteredClear).size();
        // A group at y 10 with its edit at y 28 gives 18. A missing control counts as an empty
        // rectangle at 0,0.
        m.groupHeaderHeight = edit.top() - group.top();
        return m;
    }

    void layOut() {
        // Only the client size changes from one run to the next; the other metrics stay as first
        // measured.
        metrics_.client = root_->size();
        for (const auto& [id, rect] : LayoutDeviceManager(metrics_))
            if (QWidget* w = form_.control(id)) w->setGeometry(rect);
    }

    qx::ui::FormDialog& dialog_;
    qx::ui::Form& form_;
    DlgBleDeviceManager& manager_;
    qx::ui::ListView* registered_;
    qx::ui::ListView* nearby_;
    QWidget* root_ = nullptr;
    DeviceManagerMetrics metrics_;
    bool fromView_ = false;  // the user's selection is going into the model
};

}  // namespace

void InstallBleDialogViews() {
    // The cast leaves a dialog with this id but another procedure without a view.
    qx::ui::registerFormView(D::kDialogId, [](qx::ui::FormDialog& dialog, qx::ui::DialogProcedure& procedure) {
        if (auto* manager = dynamic_cast<DlgBleDeviceManager*>(&procedure)) new DeviceManagerView(dialog, *manager);
    });
    // The help links of the passcode and registration dialogs.
    for (int id : {DlgBlePasscode::kDialogId, DlgBleRegistCode::kDialogId, DlgBleRegistManual::kDialogId})
        qx::ui::registerFormView(id, [](qx::ui::FormDialog& dialog, qx::ui::DialogProcedure&) {
            // All three dialogs are looked up with the passcode dialog's control id.
            qx::ui::bindHelpLink(dialog.form(), DlgBlePasscode::kHelpLink);
        });
}

DeviceManagerViews OpenDeviceManagerViews() { return g_open ? g_open->views() : DeviceManagerViews{}; }

}  // namespace sorel::ble
