#pragma once
// The windows of the record-start page (dialog 93) and the warning page
// (dialog 98) in the settings sheet: their forms and what their procedures
// need beyond the forms.
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <vector>

#include "platform/ui/form.h"
#include "sorel/core/controls/page_busy.h"
#include "sorel/recording/record_start_page.h"
#include "sorel/recording/warning_page.h"

class QTimer;
class CByteLimitEdit;

namespace sorel::recording {

// Shared by both pages: the wait cursor, and the main view that holds the
// settings window (disabled as a whole while a page talks to loggers).
class PageWindowBase {
public:
    explicit PageWindowBase(QWidget* self) : self_(self) {}
    void SetWaitCursorOn(bool wait);
    void EnableMainViewOn(bool on);
    void GuardMainView(bool disable);

private:
    QWidget* self_;
    PageBusyState busy_;
};

class RecordStartPageWidget : public QWidget, public RecordStartWindows, private PageWindowBase {
public:
    explicit RecordStartPageWidget(QWidget* parent);
    ~RecordStartPageWidget() override;
    CSettingsPage1& procedure() { return page_; }
    qx::ui::Form& form() { return *form_; }

    QDate PickerDate() const override;
    QTime PickerTime() const override;
    void SetPickers(int64_t time, bool timeOnly) override;
    void SetDateRange(int64_t from, int64_t to) override;
    void SetWaitCursor(bool wait) override { SetWaitCursorOn(wait); }
    void EnableMainView(bool on) override { EnableMainViewOn(on); }
    void GuardMainViewControls(bool disable) override { GuardMainView(disable); }
    void StartTimer(int id, int ms) override;
    void KillTimer(int id) override;
    void Invalidate() override { update(); }
    bool PointInMenuArea(QPoint global) const override;
    QPoint ClientOrigin() const override { return mapToGlobal(QPoint(0, 0)); }
    void TrackContextMenu(int menuId, QPoint global) override;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    CSettingsPage1 page_;
    std::unique_ptr<qx::ui::Form> form_;
    std::map<int, QTimer*> timers_;
    std::vector<std::unique_ptr<CByteLimitEdit>> limits_;
};

class WarningPageWidget : public QWidget, public WarningPageWindows, private PageWindowBase {
public:
    explicit WarningPageWidget(QWidget* parent);
    ~WarningPageWidget() override;
    CSettingsPageWarn& procedure() { return page_; }
    qx::ui::Form& form() { return *form_; }

    void SetWaitCursor(bool wait) override { SetWaitCursorOn(wait); }
    void EnableMainView(bool on) override { EnableMainViewOn(on); }
    void Invalidate() override { update(); }

protected:
    void showEvent(QShowEvent* e) override;

private:
    CSettingsPageWarn page_;
    std::unique_ptr<qx::ui::Form> form_;
};

// The main view's commands 32798, 32799 and 32800 run on this page.
void RouteRecordCommands(RecordStartPageWidget* page);

}  // namespace sorel::recording
