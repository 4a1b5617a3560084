#pragma once
// A report-style list view over a QTreeWidget as list controls with an image
// list are used: columns by title and width, a list of 16 x 16 images chosen
// per row by number (drawn in column 0), rows with item data, full-row
// selection, and the user's selection changes, double clicks and header
// clicks reported to the owner. A header click only reports the column and the
// direction it now shows; the owner sorts (and gives the rows again).
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

class QTreeWidget;

namespace qx::ui {

struct ListViewColumn {
    QString title;
    int width = 0;
};

struct ListViewRow {
    int image = -1;       // index into the image list; -1 none
    QStringList texts;    // column 0 first
    uintptr_t data = 0;   // the owner's item data
    bool selected = false;
};

class ListView : public QObject {
public:
    // The view lives as long as the tree (it is the tree's child).
    explicit ListView(QTreeWidget* tree);

    QTreeWidget* tree() const { return tree_; }
    void setColumns(const std::vector<ListViewColumn>& columns);
    // 16 x 16 images; others are scaled.
    void setImages(const QList<QPixmap>& images);
    int imageCount() const { return int(images_.size()); }
    void setFullRowSelect(bool on);
    void setMultiSelect(bool on);

    // Replaces every row; no selection report comes of it.
    void setRows(const std::vector<ListViewRow>& rows);
    int rowCount() const;
    QStringList rowTexts(int row) const;
    int rowImage(int row) const;
    uintptr_t rowData(int row) const;
    bool isSelected(int row) const;
    std::vector<int> selectedRows() const;
    // As the program selects (no report).
    void select(int row, bool on);

    // The header's sort mark; -1 none.
    int sortColumn() const { return sortColumn_; }
    bool sortAscending() const { return ascending_; }
    void setSortMark(int column, bool ascending);

    std::function<void()> onSelectionChanged;
    std::function<void(int row)> onDoubleClick;
    // A header click: the column, and true when it now shows ascending order
    // (a click on the marked column turns the direction, on another starts
    // ascending).
    std::function<void(int column, bool ascending)> onSort;

private:
    QTreeWidget* tree_;
    QList<QPixmap> images_;
    int sortColumn_ = -1;
    bool ascending_ = true;
    bool programChange_ = false;
};

}  // namespace qx::ui
