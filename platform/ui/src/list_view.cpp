/*
 * Drives a QTreeWidget as a flat list with columns, whose rows the owner supplies already sorted.
 * A header click only moves the sort mark and calls onSort; the owner then reorders and sets the
 * rows again. Selection changes made by setRows and select are kept from onSelectionChanged by the
 * programChange_ flag. Images must be set before rows, because setRows turns image numbers into
 * icons.
 */
#include "platform/ui/list_view.h"

#include <QHeaderView>
#include <QIcon>
#include <QTreeWidget>

namespace qx::ui {

namespace {
constexpr QSize kImageSize(16, 16);
// Sits beside Qt::UserRole, which carries the row's data value; both are stored on column 0.
constexpr int kImageRole = Qt::UserRole + 1;
}

// The tree becomes the parent, so this object is deleted with it and must not outlive it.
ListView::ListView(QTreeWidget* tree) : QObject(tree), tree_(tree) {
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    tree_->setUniformRowHeights(true);
    tree_->setSortingEnabled(false);  // the owner sorts
    tree_->setIconSize(kImageSize);
    tree_->header()->setSectionsClickable(true);
    tree_->header()->setStretchLastSection(false);  // columns keep the widths they are given
    tree_->header()->setSortIndicatorShown(false);
    connect(tree_, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!programChange_ && onSelectionChanged) onSelectionChanged();
    });
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        if (onDoubleClick) onDoubleClick(tree_->indexOfTopLevelItem(item));
    });
    connect(tree_->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        // With column 2 marked ascending, a click on 2 gives descending, and a click on 0 starts
        // ascending.
        const bool ascending = column == sortColumn_ ? !ascending_ : true;
        // The mark is updated before onSort, so a handler that refills the rows already sees the
        // new order in the header.
        setSortMark(column, ascending);
        if (onSort) onSort(column, ascending);
    });
}

void ListView::setColumns(const std::vector<ListViewColumn>& columns) {
    tree_->setColumnCount(int(columns.size()));
    QStringList titles;
    for (const auto& c : columns) titles << c.title;
    tree_->setHeaderLabels(titles);
    for (size_t i = 0; i < columns.size(); ++i) tree_->setColumnWidth(int(i), columns[i].width);
}

void ListView::setImages(const QList<QPixmap>& images) {
    images_.clear();
    // Null pixmaps are kept in place so that later image numbers still match their positions.
    for (const QPixmap& p : images)
        images_ << (p.size() == kImageSize || p.isNull() ? p : p.scaled(kImageSize, Qt::IgnoreAspectRatio,
                                                                        Qt::SmoothTransformation));
}

void ListView::setFullRowSelect(bool on) {
    tree_->setSelectionBehavior(on ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    tree_->setAllColumnsShowFocus(on);
}

void ListView::setMultiSelect(bool on) {
    tree_->setSelectionMode(on ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void ListView::setRows(const std::vector<ListViewRow>& rows) {
    // Clearing and selecting emit itemSelectionChanged, which the flag keeps from the owner.
    programChange_ = true;
    tree_->setUpdatesEnabled(false);
    tree_->clear();
    QList<QTreeWidgetItem*> items;
    for (const ListViewRow& r : rows) {
        auto* item = new QTreeWidgetItem(r.texts);
        // An image number outside the list gives no icon, but the number itself is stored below
        // and rowImage returns it unchanged.
        if (r.image >= 0 && r.image < images_.size()) item->setIcon(0, QIcon(images_[r.image]));
        item->setData(0, Qt::UserRole, QVariant::fromValue<qulonglong>(r.data));
        item->setData(0, kImageRole, r.image);
        items << item;
    }
    tree_->addTopLevelItems(items);
    // Selection belongs to the view, so items can be selected only after they have been added to
    // the tree.
    for (int i = 0; i < int(rows.size()); ++i)
        if (rows[size_t(i)].selected) items[i]->setSelected(true);
    tree_->setUpdatesEnabled(true);
    programChange_ = false;
}

int ListView::rowCount() const { return tree_->topLevelItemCount(); }

QStringList ListView::rowTexts(int row) const {
    QStringList out;
    if (QTreeWidgetItem* it = tree_->topLevelItem(row))
        for (int c = 0; c < tree_->columnCount(); ++c) out << it->text(c);
    return out;
}

int ListView::rowImage(int row) const {
    QTreeWidgetItem* it = tree_->topLevelItem(row);
    // A row that does not exist gives -1.
    return it ? it->data(0, kImageRole).toInt() : -1;
}

uintptr_t ListView::rowData(int row) const {
    QTreeWidgetItem* it = tree_->topLevelItem(row);
    // A missing row gives 0, which the caller cannot tell from a row whose data is 0.
    return it ? uintptr_t(it->data(0, Qt::UserRole).toULongLong()) : 0;
}

bool ListView::isSelected(int row) const {
    QTreeWidgetItem* it = tree_->topLevelItem(row);
    return it && it->isSelected();
}

std::vector<int> ListView::selectedRows() const {
    std::vector<int> out;
    // Walks the rows from the top, so the result is in ascending row order and not in the order of
    // selection.
    for (int r = 0; r < rowCount(); ++r)
        if (isSelected(r)) out.push_back(r);
    return out;
}

void ListView::select(int row, bool on) {
    QTreeWidgetItem* it = tree_->topLevelItem(row);
    if (!it) return;
    programChange_ = true;
    it->setSelected(on);
    programChange_ = false;
}

void ListView::setSortMark(int column, bool ascending) {
    sortColumn_ = column;
    ascending_ = ascending;
    QHeaderView* h = tree_->header();
    // A negative column hides the mark, and the next click on a header then starts ascending.
    // Since the tree's own sorting is off, the indicator only draws an arrow.
    h->setSortIndicatorShown(column >= 0);
    if (column >= 0) h->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

}  // namespace qx::ui
