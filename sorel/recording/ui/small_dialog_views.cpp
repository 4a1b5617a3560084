/*
 * Fills a table of callbacks through which the small dialogs' procedures reach Qt widgets they
 * know only by context and control id. Each callback that takes an id looks the widget up afresh
 * and does nothing, or returns -1, when there is none of the wanted class. The callbacks capture
 * nothing, so the table keeps no state between dialogs; it takes effect once handed over at the
 * end of the install function.
 */
#include "sorel/recording/ui/small_dialog_views.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QProgressBar>
#include <QTreeWidget>

#include <algorithm>

#include "platform/ui/form.h"
#include "sorel/recording/small_dialog_access.h"

namespace sorel::recording {
namespace {

// A context that is not a Form gives null, which callers must check.
QWidget* controlOf(const qx::ui::DialogContext& d, int id) {
    auto* form = dynamic_cast<const qx::ui::Form*>(&d);
    return form ? form->control(id) : nullptr;
}

template <class W>
W* controlAs(const qx::ui::DialogContext& d, int id) {
    return qobject_cast<W*>(controlOf(d, id));
}

// Tells the procedure when its control gets the focus; lives as the control's child.
class FocusWatch : public QObject {
public:
    FocusWatch(QWidget* w, std::function<void()> onFocus) : QObject(w), onFocus_(std::move(onFocus)) {
        w->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusIn && onFocus_) onFocus_();
        // False passes the event on, so the control still handles its focus normally.
        return false;
    }

private:
    std::function<void()> onFocus_;
};

}  // namespace

void InstallSmallDialogViews() {
    SmallDialogAccess a;
    a.watchFocus = [](qx::ui::DialogContext& d, int id, std::function<void()> onFocus) {
        // A second call for the same control adds another watch, and both then fire.
        if (QWidget* w = controlOf(d, id)) new FocusWatch(w, std::move(onFocus));
    };
    a.setListColumn = [](qx::ui::DialogContext& d, int id, const QString& title, int width) {
        auto* t = controlAs<QTreeWidget>(d, id);
        if (!t) return;
        t->setColumnCount(1);
        t->setHeaderLabels({title});
        t->setSelectionMode(QAbstractItemView::SingleSelection);
        t->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        const QFontMetrics fm(t->header()->font());
        // The title always fits: one 90 pixels wide with width 80 gives 106, while width 120 stays
        // 120.
        t->setColumnWidth(0, std::max(width, fm.horizontalAdvance(title) + 16));
    };
    a.setListRows = [](qx::ui::DialogContext& d, int id, const QStringList& rows) {
        auto* t = controlAs<QTreeWidget>(d, id);
        if (!t) return;
        // Deletes the old items but keeps the header, so the column setup survives a refill.
        t->clear();
        for (const QString& r : rows) t->addTopLevelItem(new QTreeWidgetItem(QStringList{r}));
    };
    a.selectedRow = [](const qx::ui::DialogContext& d, int id) {
        auto* t = controlAs<QTreeWidget>(d, id);
        if (!t) return -1;
        const auto items = t->selectedItems();
        return items.isEmpty() ? -1 : t->indexOfTopLevelItem(items.front());
    };
    a.selectRow = [](qx::ui::DialogContext& d, int id, int row) {
        auto* t = controlAs<QTreeWidget>(d, id);
        if (!t) return;
        t->clearSelection();
        // A negative row, or one past the end, just leaves nothing selected.
        if (QTreeWidgetItem* item = row >= 0 ? t->topLevelItem(row) : nullptr) {
            t->setCurrentItem(item);
            item->setSelected(true);
            t->setFocus();
        }
    };
    a.setProgressRange = [](qx::ui::DialogContext& d, int id, int minimum, int maximum) {
        if (auto* p = controlAs<QProgressBar>(d, id)) p->setRange(minimum, maximum);
    };
    a.setProgress = [](qx::ui::DialogContext& d, int id, int value) {
        if (auto* p = controlAs<QProgressBar>(d, id)) p->setValue(value);
    };
    a.waitCursor = [](qx::ui::DialogContext&, bool wait) {
        // Qt stacks override cursors, so each true needs its own false.
        if (wait) QApplication::setOverrideCursor(Qt::WaitCursor);
        else QApplication::restoreOverrideCursor();
    };
    SetSmallDialogAccess(std::move(a));
}

}  // namespace sorel::recording
