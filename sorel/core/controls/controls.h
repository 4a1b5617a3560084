#pragma once
// The custom controls that the main program's dialogs and views place on their
// forms. The forms come from the resource library with the toolkit's own
// widgets; each class here takes over one such widget, as a control class
// subclasses a dialog item: it becomes a child of the widget (and goes with
// it), watches its events and adds its behaviour. The status bar is made by
// the main window itself and is therefore a widget class of its own.
// User-interface thread only.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QAbstractItemView>
#include <QStatusBar>
#include <QStyledItemDelegate>

#include <functional>
#include <map>
#include <vector>

#include "sorel/core/controls/control_rules.h"

using ModelCode = int;

// ---- combo boxes ----

class CbUploadInterval : public QObject {
public:
    explicit CbUploadInterval(QComboBox* box);
    // The 14 choices with their texts, in this order.
    void Init();
    static QString IntervalText(int seconds);
    // The seconds of the selected item; 0 when none is selected.
    int GetSelectedSeconds() const;
    // Selects the item of that value; false, selection unchanged, when the
    // value is not among the choices.
    bool SelectSeconds(int seconds);

private:
    QPointer<QComboBox> box_;
    std::vector<int> seconds_;
};

class CbWifiSecurity : public QObject {
public:
    explicit CbWifiSecurity(QComboBox* box);
    // The text-to-code table from the four texts of the resource library.
    void InitNames();
    // Rebuilds the items for the model and selects the previous choice again,
    // or the first item when the model does not offer it.
    void SetModel(ModelCode model);
    ModelCode Model() const { return model_; }
    // The code of the shown text; 0 when the text is not in the table.
    int GetSelectedCode() const;
    // The text of the code; empty for a code without a text.
    QString CodeText(int code) const;
    // Selects the first item that starts with the code's text (letter case
    // ignored); nothing changes for a code without a text or not offered.
    void SelectCode(int code);

    static bool ModelHasNoneAndWep(ModelCode model) { return sorel::controls::ModelHasNoneAndWep(model); }
    static bool ModelHasWpaPersonal(ModelCode model) { return sorel::controls::ModelHasWpaPersonal(model); }
    static bool ModelHasEnterprise(ModelCode model) { return sorel::controls::ModelHasEnterprise(model); }

private:
    QPointer<QComboBox> box_;
    ModelCode model_ = 0;
    std::map<QString, int> codes_;
};

// ---- edits ----

// The file-name field of the main view and the download page: its context
// menu is popup 0 of menu 206, whose commands go to the top-level window.
class CMyEdit : public QObject {
public:
    explicit CMyEdit(QLineEdit* edit);
    // At a screen point; (-1, -1) (the keyboard) means 5 pixels right of and
    // below the edit's top-left corner. Returns the chosen command, 0 none.
    int ShowContextMenu(QPoint screenPoint);
    static int ShowContextMenuFor(QWidget* widget, QPoint screenPoint);
    inline static constexpr int kMenuId = 206;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QLineEdit> edit_;
};

// An edit whose text is limited to a number of bytes in the ANSI code page (a
// double-byte character counts two and is never split). Typed characters,
// input-method text, pastes (keys, the context menu, the middle button) and
// dropped text that would pass the limit are refused whole, with a beep.
class CByteLimitEdit : public QObject {
public:
    explicit CByteLimitEdit(QLineEdit* edit);
    // 0 = no limit (the default); the program's owners set 16 or 26.
    void SetMaxBytes(int n) { maxBytes_ = n; }
    int MaxBytes() const { return maxBytes_; }
    int SelectionBytes() const;
    int RemainingBytes() const;
    // The refusal sound; tests count it.
    void SetBeep(std::function<void()> beep) { beep_ = std::move(beep); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True when the insertion may go in; otherwise beeps.
    bool admit(const QString& insert);
    void guardedPaste(bool selectionClipboard);
    QPointer<QLineEdit> edit_;
    int maxBytes_ = 0;
    std::function<void()> beep_;
};

// ---- lists ----

class CLinkListCtrl : public QObject {
public:
    explicit CLinkListCtrl(QAbstractItemView* list);
    ~CLinkListCtrl() override;
    // Makes a cell a link with its tooltip; false for a cell without a key.
    bool SetLink(int item, int subitem, const QString& tooltip);
    void RemoveLink(int item, int subitem);
    void ClearLinks();
    bool IsLink(int item, int subitem) const;
    // The hover state of a link cell (1 while the mouse is over its text).
    bool IsHovered(int item, int subitem) const;
    // Where the text of a cell lies in the list's viewport.
    QRect CellTextRect(int item, int subitem) const;
    QAbstractItemView* list() const { return list_; }

    // Link colours (red when hovered, else blue).
    static QColor HoverColor() { return QColor(255, 0, 0); }
    static QColor LinkColor() { return QColor(0, 0, 255); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class LinkDelegate;
    struct Link {
        int hover = 0;
        QString tooltip;
    };
    struct HoverRecord {
        int key = -1;       // last hit cell with a link
        bool overLink = false;
    };
    void onMouseMove(const QPoint& pos, const QPoint& globalPos);
    void redrawCell(int key);
    QModelIndex indexOfKey(int key) const;
    const Link* linkAt(const QModelIndex& index) const;

    QPointer<QAbstractItemView> list_;
    std::map<int, Link> links_;
    HoverRecord hover_;   // per list, so two lists never disturb each other
    QStyledItemDelegate* delegate_ = nullptr;
};

// The main view's logger list: a logger row can be dragged within the list
// (the owner reorders) or onto the download page (the drop target downloads).
// Clicks, keys and drags do nothing while a download runs.
class CMyListCtrl : public QObject {
public:
    explicit CMyListCtrl(QAbstractItemView* list);
    ~CMyListCtrl() override;

    // Receives QxRecSorel_EndOfDragZelList of a drop inside the list.
    void SetOwner(QObject* owner) { owner_ = owner; }
    // Receives QxRecSorel_MoveDragZelList while dragging and the end of a
    // drop outside the list.
    void SetDropTarget(QObject* target) { dropTarget_ = target; }
    // The settings sheet's active page (0 = download page); without it the
    // image is dragged over the list alone.
    void SetActivePageQuery(std::function<int()> query) { activePage_ = std::move(query); }

    // Phases 1 begin, 2 move, 3 end, at a point of the list's viewport.
    void DragItem(int phase, QPoint point);
    void DragImage(int phase, QPoint point);

    bool IsItemDragging() const { return itemDrag_ != 0; }
    bool IsImageDragging() const { return imageDrag_ != 0; }
    int DraggedIndex() const { return dragIndex_; }
    // The drag image shown, -1 when none.
    int DragImageIndex() const { return imageIndex_; }
    QWidget* DragImageWidget() const { return image_; }
    QAbstractItemView* list() const { return list_; }

    // What the owner needs to place a logger dropped at a point of the
    // viewport (EndOfDragTarget); iconView when the items stand in two columns.
    sorel::controls::DropGeometry DropGeometryAt(QPoint point, bool iconView) const;

    // The numbers of the two messages (texts 2634 and 2635).
    static int EndOfDragMessage();
    static int MoveDragMessage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int itemCount() const;
    int hitTest(QPoint point) const;
    void endDrags();
    void loadImages();

    QPointer<QAbstractItemView> list_;
    QPointer<QObject> owner_;
    QPointer<QObject> dropTarget_;
    std::function<int()> activePage_;
    uint8_t itemDrag_ = 0;
    int dragIndex_ = -1;
    QCursor dragCursor_;
    QCursor arrowCursor_;
    std::vector<QPixmap> images_;
    uint8_t imageDrag_ = 0;
    int imageIndex_ = -1;
    QPointer<QLabel> image_;
    QPoint hotspot_;
    bool pressed_ = false;   // left button down, a drag may begin
    QPoint pressPos_;
};

// ---- status bar ----

class CMyStatusBar : public QStatusBar {
public:
    explicit CMyStatusBar(QWidget* parent = nullptr);
    // The caller redraws.
    void SetStateText(int kind, const QString& text);
    void SetFlag(bool on);
    QString StateText() const { return stateText_; }
    int StateKind() const { return kind_; }
    bool Flag() const { return flag_ != 0; }

private:
    uint8_t flag_ = 0;
    uint8_t kind_ = 0;
    QString stateText_;
};
