/*
 * Adds behaviour to existing Qt widgets, mostly through event filters that see an event first and
 * either swallow it by returning true or let the widget handle it. Decisions on sizes, codes and
 * positions go to the rule functions, while the classes here hold the state around them. The combo
 * box classes need their tables filled by Init or InitNames before a selection can work. Link
 * hovering runs from mouse moves into the link map and on to the delegate at painting. In the
 * logger list, one press, move and release drives an item drag and an image drag side by side, and
 * the outcome leaves as posted messages.
 */
#include "sorel/core/controls/controls.h"

#include "platform/ui/command.h"
#include "platform/ui/menus.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources.h"
#include "sorel/core/app_state.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/resources.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QToolTip>

#include <memory>
#include <mutex>

using namespace sorel::controls;

// ---------------------------------------------------------------- CbUploadInterval

CbUploadInterval::CbUploadInterval(QComboBox* box) : QObject(box), box_(box) {}

// Fills seconds_ and the box in step, so that item i of the box stands for seconds_[i]. The other
// methods rely on this; adding, removing or sorting items elsewhere would break the match.
void CbUploadInterval::Init() {
    seconds_.clear();
    if (!box_) return;
    box_->clear();
    for (int s : kUploadIntervalChoices) {
        seconds_.push_back(s);
        box_->addItem(IntervalText(s));
    }
}

QString CbUploadInterval::IntervalText(int seconds) { return UploadIntervalText(seconds); }

int CbUploadInterval::GetSelectedSeconds() const {
    const int i = box_ ? box_->currentIndex() : -1;
    // Covers no selection, a call before Init, and an item that has no entry in seconds_.
    if (i < 0 || size_t(i) >= seconds_.size()) return 0;
    return seconds_[size_t(i)];
}

bool CbUploadInterval::SelectSeconds(int seconds) {
    if (!box_) return false;
    for (size_t i = 0; i < seconds_.size() && int(i) < box_->count(); ++i) {
        if (seconds_[i] == seconds) {
            box_->setCurrentIndex(int(i));
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- CbWifiSecurity

CbWifiSecurity::CbWifiSecurity(QComboBox* box) : QObject(box), box_(box) {}

// The texts are the keys, so the four resource strings must differ: two equal ones would share an
// entry and the later code would win. Run this before SetModel, which takes its item texts from
// this table and would otherwise add blank items.
void CbWifiSecurity::InitNames() {
    codes_.clear();
    for (int code : {kWifiSecurityNone, kWifiSecurityWep, kWifiSecurityWpaPersonal, kWifiSecurityEnterprise})
        codes_[LoadResString(WifiSecurityTextId(code))] = code;
}

void CbWifiSecurity::SetModel(ModelCode model) {
    model_ = model;
    if (!box_) return;
    // Must be read before clear(), because the code is derived from the text the box currently
    // shows.
    const int previous = GetSelectedCode();
    box_->clear();
    for (int code : WifiSecurityCodesOf(model)) box_->addItem(CodeText(code));
    // The choice is carried over by text, since its index can shift between models: WPA personal
    // is item 2 for model 9 but item 0 for model 85. If the previous text is not offered, the
    // first item is taken, or -1 when the model has no items.
    const int again = box_->findText(CodeText(previous), Qt::MatchExactly);
    box_->setCurrentIndex(again >= 0 ? again : (box_->count() > 0 ? 0 : -1));
}

int CbWifiSecurity::GetSelectedCode() const {
    if (!box_) return 0;
    auto it = codes_.find(box_->currentText());
    return it == codes_.end() ? 0 : it->second;
}

// Searches the table by value, as it is keyed by text. Four entries at most make a second map
// unnecessary.
QString CbWifiSecurity::CodeText(int code) const {
    for (const auto& [text, c] : codes_)
        if (c == code) return text;
    return QString();
}

void CbWifiSecurity::SelectCode(int code) {
    const QString text = CodeText(code);
    if (!box_ || text.isEmpty()) return;
    const int i = box_->findText(text, Qt::MatchStartsWith);
    if (i >= 0) box_->setCurrentIndex(i);
}

// ---------------------------------------------------------------- CMyEdit

CMyEdit::CMyEdit(QLineEdit* edit) : QObject(edit), edit_(edit) { edit->installEventFilter(this); }

bool CMyEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::ContextMenu) {
        auto* e = static_cast<QContextMenuEvent*>(event);
        // The position of a keyboard request is replaced by (-1, -1), which ShowContextMenuFor
        // turns into a point near the edit's corner. Returning true afterwards keeps the line edit
        // from opening its own menu on top.
        ShowContextMenu(e->reason() == QContextMenuEvent::Keyboard ? QPoint(-1, -1) : e->globalPos());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

int CMyEdit::ShowContextMenu(QPoint screenPoint) { return edit_ ? ShowContextMenuFor(edit_, screenPoint) : 0; }

int CMyEdit::ShowContextMenuFor(QWidget* widget, QPoint screenPoint) {
    if (!widget) return 0;
    if (screenPoint == QPoint(-1, -1)) screenPoint = widget->mapToGlobal(QPoint(0, 0)) + QPoint(5, 5);
    // The commands are the top-level window's: each chosen one is posted to it,
    // where its command routing decides (as for its own menus).
    QPointer<QWidget> window = widget->window();
    // The range starts at 1 because 0 is the result for no choice. The lambda holds a QPointer, so
    // a command that arrives after the window has been destroyed is dropped.
    qx::ui::CommandTarget toWindow;
    toWindow.onCommandRange(1, 0xFFFF, [window](int id) {
        if (window) qx::ui::postCommand(window, id);
    });
    qx::ui::CommandRouter router;
    router.setTargets({&toWindow});
    // Declared after the target and the router, so the menu is destroyed before the two objects it
    // was built with.
    std::unique_ptr<QMenu> menu(qx::ui::createPopupMenu(kMenuId, 0, router, widget));
    if (!menu) return 0;
    return qx::ui::trackPopupMenu(menu.get(), screenPoint);
}

// ---------------------------------------------------------------- CByteLimitEdit

CByteLimitEdit::CByteLimitEdit(QLineEdit* edit) : QObject(edit), edit_(edit), beep_([] { QApplication::beep(); }) {
    edit->installEventFilter(this);
}

int CByteLimitEdit::SelectionBytes() const { return edit_ && edit_->hasSelectedText() ? AnsiBytes(edit_->selectedText()) : 0; }

int CByteLimitEdit::RemainingBytes() const {
    return edit_ ? sorel::controls::RemainingBytes(maxBytes_, AnsiBytes(edit_->text()), SelectionBytes()) : 0;
}

// Accepts or refuses the insertion as a whole; nothing is cut to size. With a limit of 16 and 15
// bytes present, a double-byte character needs 2 bytes where 1 is left and is refused, unless a
// selection it replaces frees enough. A refusal sounds the beep here, so callers must not beep
// again.
bool CByteLimitEdit::admit(const QString& insert) {
    if (maxBytes_ == 0) return true;
    if (InsertFits(maxBytes_, RemainingBytes(), AnsiBytes(insert))) return true;
    if (beep_) beep_();
    return false;
}

// A paste goes in whole when the clipboard's text fits; no text, or too much,
// drops it with a beep.
static bool clipboardText(QClipboard::Mode mode, QString& text) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode);
    if (!data || !data->hasText()) return false;
    text = data->text();
    return true;
}

void CByteLimitEdit::guardedPaste(bool selectionClipboard) {
    if (!edit_) return;
    const auto mode = selectionClipboard ? QClipboard::Selection : QClipboard::Clipboard;
    QString text;
    // Without a limit the clipboard is not read here: text stays empty and admit() lets it pass.
    if (maxBytes_ != 0 && !clipboardText(mode, text)) {
        if (beep_) beep_();
        return;
    }
    if (!admit(text)) return;
    if (selectionClipboard) edit_->insert(QGuiApplication::clipboard()->text(mode));
    else edit_->paste();
}

bool CByteLimitEdit::eventFilter(QObject* watched, QEvent* event) {
    // The order of the tests matters: once the edit is gone, edit_ is null and the first test
    // already leaves, so isReadOnly() is not called on a null pointer. A read-only edit takes no
    // input, so it needs no guard.
    if (watched != edit_ || maxBytes_ == 0 || edit_->isReadOnly()) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(event);
        // Has to come before the control-text test: Ctrl+V carries a control character as its
        // text, which that test would let through, and the paste would go in unchecked.
        if (k->matches(QKeySequence::Paste)) {
            guardedPaste(false);
            return true;
        }
        // Backspace, Enter, arrows and the like add no counted text, so they go on to the edit
        // even when it is full.
        if (IsControlText(k->text())) return false;
        return !admit(k->text());
    }
    case QEvent::InputMethod: {
        auto* im = static_cast<QInputMethodEvent*>(event);
        // An empty commit string means the input method is still composing; the bytes are checked
        // once text is committed.
        if (im->commitString().isEmpty()) return false;
        return !admit(im->commitString());
    }
    case QEvent::ContextMenu: {
        // The edit's own menu, with its paste held to the same limit.
        auto* e = static_cast<QContextMenuEvent*>(event);
        std::unique_ptr<QMenu> menu(edit_->createStandardContextMenu());
        const QString pasteKey = QLatin1Char('\t') + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
        for (QAction* a : menu->actions()) {
            // The toolkit marks its paste item by its shortcut (newer versions
            // also by name).
            if (a->objectName() == QLatin1String("edit-paste") || a->text().endsWith(pasteKey)) {
                // Drops the toolkit's own connection first. Otherwise the item would run both
                // handlers, and the built-in paste would ignore the limit.
                disconnect(a, &QAction::triggered, nullptr, nullptr);
                connect(a, &QAction::triggered, this, [this] { guardedPaste(false); });
            }
        }
        menu->exec(e->globalPos());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* m = static_cast<QMouseEvent*>(event);
        // The line edit inserts the selection clipboard when the middle button is released, so the
        // check sits on the release and not on the press. Platforms without a selection clipboard
        // have nothing to check.
        if (m->button() != Qt::MiddleButton || !QGuiApplication::clipboard()->supportsSelection()) return false;
        QString text;
        if (!clipboardText(QClipboard::Selection, text)) return false;
        return !admit(text);
    }
    case QEvent::Drop: {
        auto* d = static_cast<QDropEvent*>(event);
        if (!d->mimeData() || !d->mimeData()->hasText()) return false;
        // A drag within the edit moves its own text; only text from elsewhere adds bytes.
        if (d->source() == edit_) return false;
        if (admit(d->mimeData()->text())) return false;
        // Tells the drag source that the drop was not taken; returning true then keeps the text
        // out of the edit.
        d->ignore();
        return true;
    }
    default: return false;
    }
}

// ---------------------------------------------------------------- CLinkListCtrl

class LinkDelegate : public QStyledItemDelegate {
public:
    LinkDelegate(CLinkListCtrl* owner, QObject* parent) : QStyledItemDelegate(parent), owner_(owner) {}

protected:
    // Runs when the list prepares a cell for drawing and looks the link up afresh, so a change in
    // the link map shows after a repaint without the model being touched.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const CLinkListCtrl::Link* link = owner_->linkAt(index);
        if (!link) return;
        option->font.setUnderline(true);
        const QColor c = link->hover ? CLinkListCtrl::HoverColor() : CLinkListCtrl::LinkColor();
        option->palette.setColor(QPalette::Text, c);
        // Selected cells are drawn with this role; without it a link would lose its colour when
        // its row is selected.
        option->palette.setColor(QPalette::HighlightedText, c);
    }

private:
    // A plain pointer is enough because the delegate is a child of its owner and is deleted with
    // it.
    CLinkListCtrl* owner_;
};

CLinkListCtrl::CLinkListCtrl(QAbstractItemView* list) : QObject(list), list_(list) {
    // The view does not take ownership of a delegate, so this object is made its parent.
    delegate_ = new LinkDelegate(this, this);
    list->setItemDelegate(delegate_);
    // Without tracking, moves arrive only while a button is held, and hovering would go unnoticed.
    list->setMouseTracking(true);
    list->viewport()->installEventFilter(this);
}

// The delegate goes with this object; the list then draws with its default one.
CLinkListCtrl::~CLinkListCtrl() = default;

// A link belongs to a row and column position, not to the content there. After rows are inserted,
// removed or sorted, the caller has to set the links again. Setting an existing link replaces its
// tooltip.
bool CLinkListCtrl::SetLink(int item, int subitem, const QString& tooltip) {
    const auto key = LinkCellKey(item, subitem);
    if (!key) return false;
    links_[*key] = Link{0, tooltip};
    redrawCell(*key);
    return true;
}

void CLinkListCtrl::RemoveLink(int item, int subitem) {
    const auto key = LinkCellKey(item, subitem);
    if (!key || !links_.erase(*key)) return;
    // Forgets the hover as well, so the next mouse move does not treat the removed cell as the
    // link being left.
    if (hover_.key == *key) hover_ = HoverRecord{};
    redrawCell(*key);
}

void CLinkListCtrl::ClearLinks() {
    links_.clear();
    hover_ = HoverRecord{};
    if (list_) list_->viewport()->update();
}

bool CLinkListCtrl::IsLink(int item, int subitem) const {
    const auto key = LinkCellKey(item, subitem);
    return key && links_.count(*key);
}

bool CLinkListCtrl::IsHovered(int item, int subitem) const {
    const auto key = LinkCellKey(item, subitem);
    if (!key) return false;
    auto it = links_.find(*key);
    return it != links_.end() && it->second.hover == 1;
}

QModelIndex CLinkListCtrl::indexOfKey(int key) const {
    if (!list_ || !list_->model()) return QModelIndex();
    // Reverses LinkCellKey: 1203 becomes row 12, column 3.
    return list_->model()->index(key / 100, key % 100, list_->rootIndex());
}

const CLinkListCtrl::Link* CLinkListCtrl::linkAt(const QModelIndex& index) const {
    if (!index.isValid()) return nullptr;
    const auto key = LinkCellKey(index.row(), index.column());
    if (!key) return nullptr;
    auto it = links_.find(*key);
    return it == links_.end() ? nullptr : &it->second;
}

// Measures the cell's text in the list's font and places it by the cell's alignment role, left
// when the model gives none. onMouseMove tests against this rectangle, so the empty part of a wide
// cell does not count as link.
QRect CLinkListCtrl::CellTextRect(int item, int subitem) const {
    if (!list_ || !list_->model()) return QRect();
    const QModelIndex index = list_->model()->index(item, subitem, list_->rootIndex());
    if (!index.isValid()) return QRect();
    const QFontMetrics fm(list_->font());
    const QVariant align = index.data(Qt::TextAlignmentRole);
    const auto alignment = align.isValid() ? Qt::Alignment(align.toInt()) : Qt::Alignment(Qt::AlignLeft);
    return LinkTextRect(list_->visualRect(index), fm.horizontalAdvance(index.data().toString()), fm.height(),
                        alignment);
}

void CLinkListCtrl::redrawCell(int key) {
    if (!list_) return;
    const QModelIndex index = indexOfKey(key);
    if (index.isValid()) list_->viewport()->update(list_->visualRect(index));
}

// Compares the cell under the mouse with the hover record and handles leaving before entering. A
// move straight from link 1203 to link 1204 thus resets the first and lights the second in one
// call. While the mouse stays on the same link neither branch runs, so the cell is not redrawn and
// the tooltip is not shown again.
void CLinkListCtrl::onMouseMove(const QPoint& pos, const QPoint& globalPos) {
    const QModelIndex index = list_->indexAt(pos);
    const auto key = index.isValid() ? LinkCellKey(index.row(), index.column()) : std::nullopt;
    auto it = key ? links_.find(*key) : links_.end();
    const bool over = it != links_.end() && CellTextRect(index.row(), index.column()).contains(pos);
    // *key is read only when over is true, and over implies that the key exists.
    if (hover_.overLink && (!over || hover_.key != *key)) {
        // Left the text of the link it was over.
        if (auto old = links_.find(hover_.key); old != links_.end()) old->second.hover = 0;
        QToolTip::hideText();
        redrawCell(hover_.key);
        hover_.overLink = false;
    }
    if (over && !hover_.overLink) {
        it->second.hover = 1;
        hover_ = HoverRecord{*key, true};
        // Passing the text rectangle lets the toolkit hide the tooltip once the mouse moves out of
        // it.
        if (!it->second.tooltip.isEmpty())
            QToolTip::showText(globalPos, it->second.tooltip, list_->viewport(), CellTextRect(index.row(), index.column()));
        redrawCell(*key);
    }
}

bool CLinkListCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (list_ && watched == list_->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            auto* m = static_cast<QMouseEvent*>(event);
            onMouseMove(m->position().toPoint(), m->globalPosition().toPoint());
        } else if (event->type() == QEvent::Leave) {
            // No move follows once the mouse has left the viewport, so a point outside it is
            // passed instead; otherwise the last link would stay red.
            onMouseMove(QPoint(-1, -1), QPoint());
        } else if (event->type() == QEvent::ToolTip) {
            // The link's own tooltip is shown on entering its text.
            auto* h = static_cast<QHelpEvent*>(event);
            const QModelIndex index = list_->indexAt(h->pos());
            if (linkAt(index)) return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- CMyListCtrl

CMyListCtrl::CMyListCtrl(QAbstractItemView* list) : QObject(list), list_(list), arrowCursor_(Qt::ArrowCursor) {
    // The list's own drag and drop would compete with the logger drag.
    list->setDragEnabled(false);
    list->setDragDropMode(QAbstractItemView::NoDragDrop);
    // Both objects are watched because Qt delivers mouse events to the viewport, but keys and
    // focus changes to the list itself.
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    loadImages();
}

// The image is a child of the list or of the list's parent, so it could outlive this object. If
// its parent has already deleted it, the QPointer is null and the delete does nothing.
CMyListCtrl::~CMyListCtrl() { delete image_; }

void CMyListCtrl::loadImages() {
    images_.clear();
    for (int id : kDragImageBitmaps) {
        const QString path = qx::ui::imageResourcePath(QStringLiteral("bitmaps"), id);
        QPixmap p(path);
        if (!p.isNull()) p = p.scaled(kDragImageWidth, kDragImageHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // A bitmap that fails to load still takes its place as an empty pixmap; skipping it would
        // shift the later ones away from the indexes DragImageIndexOfSerial returns.
        images_.push_back(p);
    }
    const QString cursor = qx::ui::imageResourcePath(QStringLiteral("cursors"), kDragCursorId);
    const QPixmap c(cursor);
    dragCursor_ = c.isNull() ? QCursor(Qt::DragMoveCursor) : QCursor(c);
}

int CMyListCtrl::EndOfDragMessage() { return qx::ui::registerMessage(LoadResString(2634)); }
int CMyListCtrl::MoveDragMessage() { return qx::ui::registerMessage(LoadResString(2635)); }

int CMyListCtrl::itemCount() const {
    return list_ && list_->model() ? list_->model()->rowCount(list_->rootIndex()) : 0;
}

// Gives the row, whichever column was hit. Points outside the viewport are rejected first, as a
// drag can report them while the button is held.
int CMyListCtrl::hitTest(QPoint point) const {
    if (!list_ || !list_->viewport()->rect().contains(point)) return -1;
    const QModelIndex index = list_->indexAt(point);
    return index.isValid() ? index.row() : -1;
}

// The item rectangles are collected for the two-column layout alone; for a plain list
// EndOfDragTarget does not read them.
DropGeometry CMyListCtrl::DropGeometryAt(QPoint point, bool iconView) const {
    DropGeometry g;
    if (!list_) return g;
    g.itemCount = itemCount();
    g.hitItem = hitTest(point);
    g.insideClient = list_->viewport()->rect().contains(point);
    g.iconView = iconView;
    if (iconView) {
        for (int i = 0; i < g.itemCount; ++i)
            g.itemRects.push_back(list_->visualRect(list_->model()->index(i, 0, list_->rootIndex())));
    }
    return g;
}

// Phases 2 and 3 do nothing unless phase 1 hit an item, so an ordinary click may pass through
// here. A drop inside posts the dragged row and the packed point to the owner, which does the
// reordering; a drop outside posts to the drop target without them. dragIndex_ keeps its last
// value after the drag, so check IsItemDragging before relying on it.
void CMyListCtrl::DragItem(int phase, QPoint point) {
    if (!list_) return;
    QWidget* client = list_->viewport();
    const bool inside = client->rect().contains(point);
    switch (phase) {
    case 1: {
        itemDrag_ = 0;
        const int index = hitTest(point);
        if (index < 0) return;
        // The button stays held during the drag, so the list keeps receiving
        // the mouse (the toolkit's implicit grab) until its release.
        dragIndex_ = index;
        itemDrag_ = 1;
        return;
    }
    case 2:
        if (!itemDrag_) return;
        // The drag cursor appears only where a drop could reorder: inside the list and with at
        // least two items.
        client->setCursor(itemCount() > 1 && inside ? dragCursor_ : arrowCursor_);
        if (dropTarget_) qx::ui::postMessage(dropTarget_, MoveDragMessage(), 0, 0);
        return;
    case 3:
        if (!itemDrag_) return;
        client->unsetCursor();
        itemDrag_ = 0;
        if (inside) {
            if (itemCount() < 2) return;
            if (owner_) qx::ui::postMessage(owner_, EndOfDragMessage(), uintptr_t(dragIndex_), PointToLParam(point));
        } else if (dropTarget_) {
            // The drop target checks whether the cursor is over its drop area.
            qx::ui::postMessage(dropTarget_, EndOfDragMessage(), 0, 0);
        }
        return;
    default: return;
    }
}

void CMyListCtrl::DragImage(int phase, QPoint point) {
    if (!list_) return;
    QWidget* client = list_->viewport();
    switch (phase) {
    case 1: {
        const int index = hitTest(point);
        if (index < 0) {
            if (dropTarget_) qx::ui::postMessage(dropTarget_, EndOfDragMessage(), 0, 0);
            return;
        }
        uint32_t serial = 0;
        {
            // The lock covers just the copying of the serial and is released before the page query
            // and the widget work. The list row is used as the index into the device list, so both
            // must be in the same order; a row beyond its end leaves the serial at 0.
            std::lock_guard lock(DeviceListMutex());
            if (size_t(index) < g_deviceList.size()) serial = g_deviceList[size_t(index)].serial;
        }
        imageIndex_ = DragImageIndexOfSerial(serial);
        imageDrag_ = 1;
        // Without a page query -1 is passed, which selects the hotspot (14, 10) and keeps the
        // image inside the list.
        const DragImageStart start = DragImageStartFor(activePage_ ? activePage_() : -1);
        hotspot_ = start.hotspot;
        // A child widget is clipped to its parent, so the image must live in the list's parent to
        // be visible beyond the list's edge.
        QWidget* window = start.overParent && list_->parentWidget() ? list_->parentWidget() : static_cast<QWidget*>(list_);
        delete image_;
        image_ = new QLabel(window);
        // The label lies under the cursor and would otherwise take mouse events meant for the
        // list.
        image_->setAttribute(Qt::WA_TransparentForMouseEvents);
        image_->setPixmap(images_[size_t(imageIndex_)]);
        image_->resize(kDragImageWidth, kDragImageHeight);
        // The image enters its window at the hotspot's own position.
        image_->move(start.hotspot - hotspot_);
        image_->show();
        image_->raise();
        return;
    }
    case 2:
        if (!imageDrag_ || !image_) return;
        // The point is the list's; the image may live in the list's parent.
        image_->move(client->mapTo(image_->parentWidget(), point) - hotspot_);
        return;
    case 3:
        if (!imageDrag_) return;
        delete image_;
        imageDrag_ = 0;
        imageIndex_ = -1;
        return;
    default: return;
    }
}

// Cancels rather than drops: the item flag is cleared directly instead of through DragItem(3), so
// no end message is posted and nothing is reordered or downloaded.
void CMyListCtrl::endDrags() {
    if (itemDrag_) {
        itemDrag_ = 0;
        if (list_) list_->viewport()->unsetCursor();
    }
    DragImage(3, QPoint());
    pressed_ = false;
}

bool CMyListCtrl::eventFilter(QObject* watched, QEvent* event) {
    if (!list_) return QObject::eventFilter(watched, event);
    const bool downloading = IsDownloadInProgress();
    if (watched == list_->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            auto* m = static_cast<QMouseEvent*>(event);
            if (m->button() == Qt::LeftButton) {
                if (downloading) return true;
                pressed_ = true;
                pressPos_ = m->position().toPoint();
                // The press still goes to the list, so that selecting a row works as usual; a drag
                // starts later, from a move.
                return false;
            }
            return downloading || itemDrag_;
        }
        case QEvent::MouseMove: {
            if (downloading) return true;
            auto* m = static_cast<QMouseEvent*>(event);
            const QPoint p = m->position().toPoint();
            if (itemDrag_ || imageDrag_) {
                DragItem(2, p);
                DragImage(2, p);
                // The list's own handling would drag a selection along.
                return true;
            }
            // With a start distance of 10, a move by 7 and 4 pixels (sum 11) begins the drag,
            // while one by 5 and 4 is still a click.
            if (pressed_ && (m->buttons() & Qt::LeftButton) &&
                (p - pressPos_).manhattanLength() >= QApplication::startDragDistance()) {
                pressed_ = false;
                // The drag begins where the button went down: the item the
                // user took hold of, even when the threshold carried the
                // cursor onto the next row.
                DragItem(1, pressPos_);
                DragImage(1, pressPos_);
                // Applies the current position at once, so cursor and image do not wait at the
                // starting point for the next move.
                if (itemDrag_) {
                    DragItem(2, p);
                    DragImage(2, p);
                }
                return itemDrag_ != 0;
            }
            return false;
        }
        case QEvent::MouseButtonRelease: {
            if (downloading) return true;
            auto* m = static_cast<QMouseEvent*>(event);
            if (m->button() == Qt::LeftButton) {
                pressed_ = false;
                DragItem(3, m->position().toPoint());
                DragImage(3, m->position().toPoint());
            }
            return false;
        }
        case QEvent::ContextMenu: return downloading || itemDrag_;
        default: break;
        }
    } else if (watched == list_) {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::InputMethod:
        case QEvent::ContextMenu: return downloading || itemDrag_;
        // Losing the focus ends a drag, as its release may go elsewhere. The event is not
        // swallowed, so the list still handles it.
        case QEvent::FocusOut: endDrags(); break;
        default: break;
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- CMyStatusBar

CMyStatusBar::CMyStatusBar(QWidget* parent) : QStatusBar(parent) {}

// The kind is kept in one byte: 0 to 255 come back unchanged, while 300 would be read back as 44.
void CMyStatusBar::SetStateText(int kind, const QString& text) {
    kind_ = uint8_t(kind);
    stateText_ = text;
}

void CMyStatusBar::SetFlag(bool on) { flag_ = on ? 1 : 0; }
