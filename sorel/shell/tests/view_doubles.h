/*
 * Lets the view's logic run in a test without real windows or loggers: the logic writes to these
 * objects, and the test sets their public fields beforehand and reads them afterwards. Window
 * calls end in plain fields or in lists of calls. Library calls go through a counting wrapper,
 * which notes them under a mutex and then either answers -1 or passes them to the library it
 * wraps. Work posted to the UI waits as a queued Qt event, so a test has to process events, for
 * instance through RunUntil, before it can see the effect.
 */
#pragma once
// Doubles of the main view's surroundings: its windows (lists, menu, timer,
// messages) as plain data, a settings window that records every call, and a
// USB library that counts and can fail chosen reads, and one with no logger.
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sorel/core/resources.h"
#include "sorel/shell/view_host.h"
#include "sorel/shell/view_logic.h"

namespace sorel::testing {

// Changing the selection or the timer here notifies nobody. A test that calls select() must call
// the view's selection handler itself, and a timer tick has to be delivered by hand.
class FakeWindows : public ViewWindows {
public:
    struct Item {
        QString text;
        int image = 0;
        bool selected = false;
    };
    struct Row {
        QString label, value;
    };
    std::vector<Item> items;
    std::vector<Row> rows;
    int focused = -1;
    // Starts at -1, which is no list style used here, so a later 0 proves that ListSetStyle was
    // called.
    int style = -1;
    bool mainWindow = true;
    // Command ids as decimal strings in menu order, with "-" for a separator. Separators count as
    // entries, so the menu starts with 8.
    QStringList settingsMenu{"32777", "32835", "32848", "32864", "-", "32831", "-", "32780"};
    std::vector<std::pair<int, QPoint>> menusShown;
    std::vector<int> commandsRun;
    bool frameActive = true;
    std::vector<int> messages;
    bool timer = false;
    // Counts starts and not stops. A value still at 0 after a poll shows that nothing restarted
    // the timer.
    int timerStarts = 0;
    bool lineShown = false;
    int lineY = -1;
    bool cursor = false, captured = false;
    // Together with the 420 by 520 settings window below, this gives the sizes the layout and
    // splitter tests calculate with.
    QRect client{0, 0, 880, 560};
    QRect loggerList, propertyList, settingsRect;
    // A text the view would not set, so that an empty status line can be told from one that was
    // not touched.
    QString statusText = "unset";
    bool statusFlag = false;
    int columnWidth = -1;
    // Item geometry of the logger list: a grid of `columns` columns.
    int columns = 1;
    QSize itemSize{200, 20};
    // A default QSize is invalid and counts as empty, so items touch each other until a test sets
    // a pitch. A pitch larger than the item size leaves gaps where a hit test finds nothing.
    QSize pitch;  // distance between items; empty: the item size
    // Receiver of the queued calls of PostToUi. They run in the thread this object belongs to, the
    // one that built the FakeWindows, and Qt drops those still waiting when it is destroyed.
    QObject poster;

    int ListCount() const override { return int(items.size()); }
    void ListClear() override {
        items.clear();
        focused = -1;
    }
    void ListAppend(const QString& text, int image) override { items.push_back({text, image, false}); }
    bool ListIsSelected(int i) const override { return i >= 0 && i < ListCount() && items[size_t(i)].selected; }
    // Adds to the selection and leaves other rows as they are. An index outside the list returns
    // false and changes nothing.
    bool ListSelect(int i) override {
        if (i < 0 || i >= ListCount()) return false;
        items[size_t(i)].selected = true;
        return true;
    }
    void ListFocus(int i) override { focused = i; }
    void ListSetStyle(int s) override { style = s; }
    // Places item i row by row: the column is i % columns and the row i / columns, so columns must
    // not be 0. With 2 columns, a pitch of 60 by 40 and items of 50 by 30, item 3 lies at (60, 40)
    // and ends before x 110 and y 70.
    QRect ListItemRect(int i) const override {
        const QSize step = pitch.isEmpty() ? itemSize : pitch;
        return QRect((i % columns) * step.width(), (i / columns) * step.height(), itemSize.width(),
                     itemSize.height());
    }
    // The left half of the item: 100 of the 200 pixels at the default size.
    QRect ListIconRect(int i) const override { return ListItemRect(i).adjusted(0, 0, -itemSize.width() / 2, 0); }
    // Returns the first item whose rectangle holds the point, or -1 in a gap, beside the grid or
    // below the last item.
    int ListHitTest(QPoint p) const override {
        for (int i = 0; i < ListCount(); ++i)
            if (ListItemRect(i).contains(p)) return i;
        return -1;
    }
    // A fixed size that does not follow MoveLoggerList. A drop at y 120 is therefore inside the
    // list even below its last row, while one at y 400 is outside.
    QRect ListClientRect() const override { return QRect(0, 0, 404, 165); }
    void ListSetColumn(const QString&, int width) override { columnWidth = width; }
    void ListClearSelection() override {
        for (auto& it : items) it.selected = false;
    }
    // Replaces the whole selection. Indexes outside the list are passed over without an error, and
    // an empty list deselects everything.
    void select(std::initializer_list<int> which) {
        ListClearSelection();
        for (int i : which) ListSelect(i);
    }

    int PropCount() const override { return int(rows.size()); }
    void PropClear() override { rows.clear(); }
    void PropSetColumns(const QString&, int, const QString&, int) override {}
    // A row past the end gives an empty string. The index is not checked from below, so it must
    // not be negative.
    QString PropLabel(int r) const override { return r < PropCount() ? rows[size_t(r)].label : QString(); }
    QString PropValue(int r) const override { return r < PropCount() ? rows[size_t(r)].value : QString(); }
    // The row must lie between 0 and PropCount(), the latter meaning append. Later rows move down
    // by one, which is why the order of insertions decides the labels a test sees.
    void PropInsert(int r, const QString& label) override { rows.insert(rows.begin() + r, Row{label, {}}); }
    // The row must exist, since erasing at or past the end is undefined for a vector.
    void PropDelete(int r) override { rows.erase(rows.begin() + r); }
    void PropSetValue(int r, const QString& v) override {
        if (r < PropCount()) rows[size_t(r)].value = v;
    }
    // The value of the row with the label of that text; "<none>" without one.
    QString value(int labelId) const {
        for (const Row& r : rows)
            if (r.label == LoadResString(labelId)) return r.value;
        return "<none>";
    }
    QStringList labels() const {
        QStringList out;
        for (const Row& r : rows) out << r.label;
        return out;
    }

    bool HasMainWindow() const override { return mainWindow; }
    int SettingsMenuCount() const override { return int(settingsMenu.size()); }
    bool SettingsMenuHas(int c) const override { return settingsMenu.contains(QString::number(c)); }
    // Inserts in front of the command named by before, and returns false without a change when
    // that command is not in the menu. With the starting menu, inserting before 32848 puts the new
    // entry at index 2.
    bool SettingsMenuInsertBefore(int before, int c, const QString&) override {
        const int at = int(settingsMenu.indexOf(QString::number(before)));
        if (at < 0) return false;
        settingsMenu.insert(at, QString::number(c));
        return true;
    }
    bool SettingsMenuRemove(int c) override { return settingsMenu.removeOne(QString::number(c)); }
    void TrackContextMenu(int menuId, QPoint p) override { menusShown.push_back({menuId, p}); }
    void RunCommand(int c) override { commandsRun.push_back(c); }
    bool FrameIsActiveWindow() const override { return frameActive; }
    void SetStatusText(const QString& t) override { statusText = t; }
    void SetStatusFlag(bool on) override { statusFlag = on; }

    QRect ViewClientRect() const override { return client; }
    void MoveLoggerList(const QRect& r) override { loggerList = r; }
    void MovePropertyList(const QRect& r) override { propertyList = r; }
    void MoveSettingsWindow(const QRect& r) override { settingsRect = r; }
    // The height is stored when the line is hidden too, so lineY is meaningful only together with
    // lineShown.
    void ShowDragLine(bool on, int y, int, int) override {
        lineShown = on;
        lineY = y;
    }
    void SetSplitterCursor(bool on) override { cursor = on; }
    void CaptureMouse(bool on) override { captured = on; }

    void FitFrameToForm() override {}
    void CreateImageLists() override {}
    void FitFrameHeightToPropertyList() override {}
    void PublishLoggerList(SettingsWindow*) override {}
    void SetListColours() override {}
    void SetListExtendedStyles() override {}
    void CheckUsbRadio() override {}

    // No clock runs behind this. The field only tells whether the view wants ticks, and tests
    // deliver one by calling OnTimer.
    void SetPollTimer(bool running) override {
        timer = running;
        if (running) ++timerStarts;
    }
    // Keeps the text id and returns at once, so nothing has to answer it. Boxes shown through the
    // scripted host are recorded there and do not appear in this list.
    void MessageBox(int textId, unsigned) override { messages.push_back(textId); }
    std::vector<int> redrawsPosted;
    void PostRedrawZelProperty(int index) override { redrawsPosted.push_back(index); }
    void PostToUi(std::function<void()> fn) override {
        QPointer<QObject> target(&poster);
        // The queued connection makes the call safe to issue from a poll's worker thread: fn does
        // not run here but at a later processEvents in the poster's thread.
        QMetaObject::invokeMethod(&poster, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
    }
};

// The settings window: every call in order as "name(args)".
class RecordingSettings : public SettingsWindow {
public:
    // Tests compare these strings exactly, so their format is fixed: decimal numbers, 1 or 0 for a
    // bool, commas without spaces. SetChannelUnits(0, 2, true, 0) becomes
    // "SetChannelUnits(0,2,1,0)". The const queries leave no entry, so calls.back() is the last
    // call that changed something.
    std::vector<std::string> calls;
    bool visible = false;
    int active = 0;
    bool recordStartPage = true;
    bool warningPage = true;
    bool vfcFlag = false;
    QSize size{420, 520};

    // Needs the complete text with its arguments; use countPrefix to count a call whatever its
    // arguments are.
    int count(const std::string& call) const {
        int n = 0;
        for (auto& c : calls) n += c == call;
        return n;
    }
    int countPrefix(const std::string& p) const {
        int n = 0;
        // rfind with start position 0 can match only at the beginning, so this is a test for the
        // prefix and not a search through the string.
        for (auto& c : calls) n += c.rfind(p, 0) == 0;
        return n;
    }
    void log(std::string s) { calls.push_back(std::move(s)); }

    bool IsVisible() const override { return visible; }
    void Show() override {
        visible = true;
        log("Show()");
    }
    QSize ClientSize() const override { return size; }
    int GetActiveIndex() const override { return active; }
    // Stores the page as well as logging it, so that GetActiveIndex gives the view back what it
    // chose.
    void SetActivePage(int i) override {
        active = i;
        log("SetActivePage(" + std::to_string(i) + ")");
    }
    void Enable(bool on) override { log(std::string("Enable(") + (on ? "1" : "0") + ")"); }
    void SetDevice(uint32_t serial) override { log("SetDevice(" + std::to_string(serial) + ")"); }
    bool RecordStartPageExists() const override { return recordStartPage; }
    void ShowSensorTypeGroup(bool show) override { log(std::string("ShowSensorTypeGroup(") + (show ? "1" : "0") + ")"); }
    void ShowRecordStartControl(int c, bool show) override {
        log("ShowRecordStartControl(" + std::to_string(c) + "," + (show ? "1" : "0") + ")");
    }
    bool RecordStartVfcFlag() const override { return vfcFlag; }
    void UpdateIntervalCombo() override { log("UpdateIntervalCombo()"); }
    bool WarningPageExists() const override { return warningPage; }
    void SetWarnDeviceIndex(int i) override { log("SetWarnDeviceIndex(" + std::to_string(i) + ")"); }
    void ResetLimitFields(bool d) override { log(std::string("ResetLimitFields(") + (d ? "1" : "0") + ")"); }
    void SetChannelUnits(int u, int k, bool w, int f) override {
        log("SetChannelUnits(" + std::to_string(u) + "," + std::to_string(k) + "," + (w ? "1" : "0") + "," +
            std::to_string(f) + ")");
    }
    void SetBatteryAlarmSupported(bool s) override { log(std::string("SetBatteryAlarmSupported(") + (s ? "1" : "0") + ")"); }
    void ShowBatteryAlarm(bool s) override { log(std::string("ShowBatteryAlarm(") + (s ? "1" : "0") + ")"); }
    void UpdateJudgementTimeControls(int i) override { log("UpdateJudgementTimeControls(" + std::to_string(i) + ")"); }
};

// The USB library of the program, counting every call and failing the reads
// asked for (by serial and read name) with -1.
class CountingLibrary : public UsbLoggerLibrary {
public:
    explicit CountingLibrary(std::shared_ptr<UsbLoggerLibrary> real) : real_(std::move(real)) {}
    // Returns a copy, so looking up a name with [] gives 0 for a read that was not made and adds
    // nothing to the real counts.
    std::map<std::string, int> calls() const {
        std::lock_guard l(m_);
        return calls_;
    }
    int total() const {
        std::lock_guard l(m_);
        int n = 0;
        for (auto& [k, v] : calls_) n += v;
        return n;
    }
    // Clears the counts and leaves the failures in force; heal() does the opposite.
    void resetCounts() {
        std::lock_guard l(m_);
        calls_.clear();
    }
    // The name must be the method's own name, since the macro below turns it into the key. The
    // failure is tied to one serial, so the same read still works for the other logger, and it
    // lasts until heal().
    void fail(uint32_t serial, const std::string& read) {
        std::lock_guard l(m_);
        failing_.insert({serial, read});
    }
    void heal() {
        std::lock_guard l(m_);
        failing_.clear();
    }
    // Read without the mutex, so set it before a poll starts.
    int forcedCount = -100;  // other than -100: what IsConnect answers

    int IsConnect() override {
        // Noted under serial 0 with the result ignored, so fail() has no effect on this call or on
        // GetConctMachInfo. Use forcedCount to change the answer here.
        note(0, "IsConnect");
        return forcedCount != -100 ? forcedCount : real_->IsConnect();
    }
    int GetConctMachInfo(int i, uint32_t* s, uint16_t* d, char* n, char* g) override {
        note(0, "GetConctMachInfo");
        return real_->GetConctMachInfo(i, s, d, n, g);
    }
// Expands to the complete body of a read: count it, return -1 if it is to fail, otherwise forward
// it. A failing read does not reach the real library and leaves the output arguments as the caller
// set them. The -1 also differs from the -2 of NoLoggers.
#define QX_PASS(name, serial, ...)                 \
    if (note(serial, #name)) return -1;            \
    return real_->name(serial, __VA_ARGS__)
    int GetName(uint32_t s, char* a, char* b, char* c, char* d) override { QX_PASS(GetName, s, a, b, c, d); }
    int GetRecTbl_Omvik(uint32_t s, uint16_t* a, int64_t* b, uint8_t* c, uint8_t* d, uint8_t* e, uint8_t* f,
                        uint32_t* g, uint8_t* h, uint8_t* i, uint8_t* j, uint16_t* k, uint8_t* l) override {
        QX_PASS(GetRecTbl_Omvik, s, a, b, c, d, e, f, g, h, i, j, k, l);
    }
    int GetCalibration(uint32_t s, uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d) override {
        QX_PASS(GetCalibration, s, a, b, c, d);
    }
    int GetRecTbl(uint32_t s, bool v, uint16_t* a, uint8_t* b, uint8_t* c, uint8_t* d, uint8_t* e, uint8_t* f,
                  uint32_t* g, uint8_t* h, uint16_t cal[4], uint8_t* i, uint8_t* j, uint16_t* k, uint16_t* l,
                  uint16_t* m) override {
        QX_PASS(GetRecTbl, s, v, a, b, c, d, e, f, g, h, cal, i, j, k, l, m);
    }
    int GetLimit_Omvik(uint32_t s, uint16_t v[6], uint8_t f[6]) override { QX_PASS(GetLimit_Omvik, s, v, f); }
    int GetLimit(uint32_t s, uint16_t v[6], uint8_t* f) override { QX_PASS(GetLimit, s, v, f); }
    int GetBatteryAlarm(uint32_t s, int* on) override { QX_PASS(GetBatteryAlarm, s, on); }
    int GetBattery(uint32_t s, uint16_t* a, uint16_t* b) override { QX_PASS(GetBattery, s, a, b); }
    int GetRegiCode(uint32_t s, uint32_t* c) override { QX_PASS(GetRegiCode, s, c); }
    int GetWirelessLan(uint32_t s, int slot, int* e) override { QX_PASS(GetWirelessLan, s, slot, e); }
    int GetAutoTransmitTime(uint32_t s, int* e, int* i) override { QX_PASS(GetAutoTransmitTime, s, e, i); }
    int GetAutoTransmitTime_Liskar(uint32_t s, int* e, int* i, uint16_t p[4]) override {
        QX_PASS(GetAutoTransmitTime_Liskar, s, e, i, p);
    }
    int GetMacAddr(uint32_t s, uint8_t m[6]) override { QX_PASS(GetMacAddr, s, m); }
    int GetRomRevision(uint32_t s, bool n, uint16_t* r) override { QX_PASS(GetRomRevision, s, n, r); }
    int GetAutoSendAddress(uint32_t s, bool n, char* a, uint16_t* p) override {
        QX_PASS(GetAutoSendAddress, s, n, a, p);
    }
    int GetMaxMinClearTimer(uint32_t s, int k, int* e, int* h, int* m) override {
        QX_PASS(GetMaxMinClearTimer, s, k, e, h, m);
    }
#undef QX_PASS

private:
    // Counts the call; true when it is to fail.
    bool note(uint32_t serial, const std::string& name) {
        // The lock ends with this method, before the call is forwarded. A real call that blocks
        // therefore does not stop the test thread from reading the counts meanwhile.
        std::lock_guard l(m_);
        ++calls_[name];
        return failing_.count({serial, name}) != 0;
    }
    std::shared_ptr<UsbLoggerLibrary> real_;
    // Polls may call the library from a worker thread while the test reads the counts, so the maps
    // below are used under this lock; mutable lets the const readers take it.
    mutable std::mutex m_;
    std::map<std::string, int> calls_;
    std::set<std::pair<uint32_t, std::string>> failing_;
};

// Runs the thread's events until pred holds; false after 30 s of real time.
template <class Pred>
bool RunUntil(Pred pred) {
    // Uses the standard steady clock, so a test with fake time still gives up after real seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested before any event is processed. If it already holds, the function
    // returns true and leaves queued events waiting.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Delivers what PostToUi has queued. Without it a poll's result would not reach the view
        // and the condition could not become true.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A library with no logger behind it.
class NoLoggers : public UsbLoggerLibrary {
public:
    // Zero loggers is a valid answer and not an error, so a poll can end normally here, whereas
    // the reads below answer with a negative code.
    int IsConnect() override { return 0; }
    int GetConctMachInfo(int, uint32_t*, uint16_t*, char*, char*) override { return -2; }
    int GetName(uint32_t, char*, char*, char*, char*) override { return -2; }
    int GetRecTbl_Omvik(uint32_t, uint16_t*, int64_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint32_t*, uint8_t*,
                        uint8_t*, uint8_t*, uint16_t*, uint8_t*) override { return -2; }
    int GetCalibration(uint32_t, uint16_t*, uint16_t*, uint16_t*, uint16_t*) override { return -2; }
    int GetRecTbl(uint32_t, bool, uint16_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint8_t*, uint32_t*, uint8_t*,
                  uint16_t*, uint8_t*, uint8_t*, uint16_t*, uint16_t*, uint16_t*) override { return -2; }
    int GetLimit_Omvik(uint32_t, uint16_t*, uint8_t*) override { return -2; }
    int GetLimit(uint32_t, uint16_t*, uint8_t*) override { return -2; }
    int GetBatteryAlarm(uint32_t, int*) override { return -2; }
    int GetBattery(uint32_t, uint16_t*, uint16_t*) override { return -2; }
    int GetRegiCode(uint32_t, uint32_t*) override { return -2; }
    int GetWirelessLan(uint32_t, int, int*) override { return -2; }
    int GetAutoTransmitTime(uint32_t, int*, int*) override { return -2; }
    int GetAutoTransmitTime_Liskar(uint32_t, int*, int*, uint16_t*) override { return -2; }
    int GetMacAddr(uint32_t, uint8_t*) override { return -2; }
    int GetRomRevision(uint32_t, bool, uint16_t*) override { return -2; }
    int GetAutoSendAddress(uint32_t, bool, char*, uint16_t*) override { return -2; }
    int GetMaxMinClearTimer(uint32_t, int, int*, int*, int*) override { return -2; }
};

}  // namespace sorel::testing
