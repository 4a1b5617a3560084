#pragma once
// The Bluetooth device manager (dialog 370) without its widgets: the two
// lists (registered and nearby loggers) as models the view mirrors, the search
// cycle, and the Add, Manual add, Remove and Connect procedures.
#include <QObject>
#include <QRect>
#include <QString>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/host.h"
#include "sorel/core/ble/ble_register.h"
#include "sorel/core/device_entry.h"

// The icon of a signal strength: 0 none (-32768), 1 to 5 bars.
int SignalLevel(int rssi);

// One list of the manager: its items in arrival order, the filter, and the
// rows shown (visible items, in the current sort).
class BleListModel {
public:
    struct Info : BleInfo {
        explicit Info(const BleInfo& i) : BleInfo(i) {}
        int visible = 1;
    };
    struct Row {
        std::shared_ptr<Info> info;
        int icon = 0;
        QString name;    // column 1
        QString serial;  // column 2, "%08X"
        bool selected = false;
    };

    void AddOrUpdate(const BleInfo& info);
    // Rows whose last advertisement is more than 30 s before `now` lose their signal.
    void MarkStale(int64_t now);
    void SetFilter(const std::string& filter);
    const std::string& Filter() const { return filter_; }
    void Rebuild();
    // Sorts by a column (0 signal, 1 name, 2 serial; ties by serial); -1 none.
    void SortBy(int column, bool ascending);
    static int Compare(const Info& a, const Info& b, int column);

    std::shared_ptr<Info> Find(uint32_t serial) const;
    void Erase(uint32_t serial);
    const std::vector<std::shared_ptr<Info>>& Items() const { return items_; }
    const std::vector<Row>& Rows() const { return rows_; }
    int RowOf(uint32_t serial) const;

    void Select(int row, bool on);
    void DeselectAll();
    std::vector<int> SelectedRows() const;

    // Called after every change of the rows, for the view.
    std::function<void()> onChanged;

private:
    void AddRow(const std::shared_ptr<Info>& info);
    void Sort();
    void Changed() {
        if (onChanged) onChanged();
    }

    std::vector<std::shared_ptr<Info>> items_;
    std::vector<Row> rows_;
    std::string filter_;
    int sortColumn_ = -1;
    bool ascending_ = true;
};

// Sizes the layout rule starts from (pixels; the view measures them).
struct DeviceManagerMetrics {
    QSize client;
    int margin = 0;            // left margin of the registered group box
    int top = 0;               // top of the group boxes
    QSize button;              // Add, Remove, Connect, Manual, Close, Help
    QSize filterEdit;          // keeps its size
    QSize clearButton;
    int groupHeaderHeight = 0; // from the group's top to the filter edit
};
// The rectangles of the controls by number after a resize.
std::map<int, QRect> LayoutDeviceManager(const DeviceManagerMetrics& m);

class DlgBleDeviceManager : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 370;
    static constexpr int kRegisteredGroup = 1701, kRegisteredFilter = 1703, kRegisteredClear = 1526,
                         kRegisteredList = 1677, kConnect = 1516, kAdd = 1518, kRemove = 1520,
                         kNearbyGroup = 1704, kNearbyFilter = 1679, kNearbyClear = 1524, kNearbyList = 1680,
                         kManual = 1521, kHelp = 1054;
    static constexpr int kSearchSeconds = 10;

    // The search the cycle runs (QxVelkBleCom_Search unless given).
    using SearchFunction = std::function<int(int (*callback)(uint32_t, const char16_t*, const char16_t*, int,
                                                              const uint8_t*, int),
                                             int seconds, int* cancel)>;

    explicit DlgBleDeviceManager(BleRegister& store, SearchFunction search = {});
    ~DlgBleDeviceManager() override;

    // Called with the serials the user removed, after the store dropped them.
    std::function<void(const std::vector<uint32_t>&)> onRemoved;
    // The entry of the logger connected with OK.
    void GetConnectedDevice(DeviceEntry& out) const { out = connected_; }

    BleListModel& Registered() { return registered_; }
    BleListModel& Nearby() { return nearby_; }

    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext&) override { return true; }
    // Escape and the window's close box count as Close, which is refused while
    // a connect runs (it disables Close and pumps meanwhile).
    bool onCancel(qx::ui::DialogContext& dialog) override { return dialog.isEnabled(qx::ui::IDCANCEL); }
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

    // From the view: a row's selection changed; a double click on the
    // registered list; a filter edit got the focus; the window goes.
    void OnSelectionChanged(qx::ui::DialogContext& dialog);
    void OnRegisteredDoubleClick(qx::ui::DialogContext& dialog);
    void OnFilterFocus(int editId);
    void OnDestroy();

    void OnAdd(qx::ui::DialogContext& dialog);
    void OnAddManual(qx::ui::DialogContext& dialog);
    void OnRemove(qx::ui::DialogContext& dialog);
    void OnConnect(qx::ui::DialogContext& dialog);
    void UpdateButtons(qx::ui::DialogContext& dialog);

    // One advertisement reaching the user-interface thread.
    void OnAdvertMessage(const BleInfo& advert);
    bool IsSearching() const { return searching_.load(); }

private:
    static int OnAdvert(uint32_t serial, const char16_t* model, const char16_t* name, int rssi, const uint8_t* payload,
                        int length);
    void OnRestartSearch();
    void JoinSearchPumping();

    BleRegister& store_;
    SearchFunction search_;
    BleListModel registered_, nearby_;
    std::thread searchThread_;
    std::atomic<int> stopSearch_{0};
    std::atomic<bool> searching_{false};
    bool destroyed_ = false;
    DeviceEntry connected_;
    qx::ui::DialogContext* dialog_ = nullptr;
    QObject receiver_;  // posted messages arrive here, on the dialog's thread
};
