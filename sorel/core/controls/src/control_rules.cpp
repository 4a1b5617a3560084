/*
 * Works out what the controls show and decide from plain values, without touching a widget or
 * keeping state between calls. The controls measure their widgets, pass the numbers in and apply
 * the result. Some functions build on others here, as the list of Wi-Fi codes does on the model
 * tests, and the packing and unpacking of a point must stay inverse to one another.
 */
#include "sorel/core/controls/control_rules.h"

#include "platform/text/text.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/format.h"

#include <algorithm>
#include <initializer_list>

namespace sorel::controls {

namespace {

bool codeIn(int code, std::initializer_list<int> codes) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

// Whole units, the rest dropped by integer division: 5400 gives "1h." and 90 gives "1min."; zero
// and negative values give OFF.
QString UploadIntervalText(int seconds) {
    if (seconds >= 3600) return QStringLiteral("%1h.").arg(seconds / 3600);
    if (seconds >= 60) return QStringLiteral("%1min.").arg(seconds / 60);
    if (seconds > 0) return QStringLiteral("%1sec.").arg(seconds);
    return QStringLiteral("OFF");
}

bool ModelHasNoneAndWep(int modelCode) { return codeIn(modelCode, {9, 10, 13, 26, 27, 28}); }

bool ModelHasWpaPersonal(int modelCode) {
    return codeIn(modelCode, {9, 10, 13}) || (modelCode >= 26 && modelCode <= 31) ||
           (modelCode >= 85 && modelCode <= 87);
}

bool ModelHasEnterprise(int modelCode) { return modelCode >= 85 && modelCode <= 87; }

// The order of the codes becomes the order of the combo box items. Model 9 gives none, WEP and WPA
// personal, 29 gives WPA personal alone, and a model outside the three tests gives an empty list.
std::vector<int> WifiSecurityCodesOf(int modelCode) {
    std::vector<int> codes;
    if (ModelHasNoneAndWep(modelCode)) {
        codes.push_back(kWifiSecurityNone);
        codes.push_back(kWifiSecurityWep);
    }
    if (ModelHasWpaPersonal(modelCode)) codes.push_back(kWifiSecurityWpaPersonal);
    if (ModelHasEnterprise(modelCode)) codes.push_back(kWifiSecurityEnterprise);
    return codes;
}

int WifiSecurityTextId(int code) {
    switch (code) {
    case kWifiSecurityNone: return 2658;
    case kWifiSecurityWep: return 2659;
    case kWifiSecurityWpaPersonal: return 2661;
    case kWifiSecurityEnterprise: return 2662;
    default: return 0;
    }
}

int AnsiBytes(const QString& text) {
    return int(qx::text::ansiByteLength(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                           size_t(text.size()))));
}

// The selection counts as free because an insertion replaces it: limit 16, text 14, selection 4
// leaves 6. The result can be negative when the text already exceeds the limit.
int RemainingBytes(int maxBytes, int textBytes, int selectionBytes) { return maxBytes + selectionBytes - textBytes; }

bool InsertFits(int maxBytes, int remainingBytes, int insertBytes) {
    return maxBytes == 0 || insertBytes <= remainingBytes;
}

bool IsControlText(const QString& text) {
    if (text.isEmpty()) return true;
    for (QChar c : text)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7F) return false;
    return true;
}

int DragImageIndexOfSerial(uint32_t serial) {
    switch (ModelCodeOfSerial(serial)) {
    case 29:
    case 85: return 3;
    case 30:
    case 86: return 4;
    case 31:
    case 87: return 5;
    default: break;
    }
    if (IsVelkorModel(serial)) return 2;
    if (IsVelkisModel(serial)) return 1;
    return 0;
}

DragImageStart DragImageStartFor(int activeSettingsPage) {
    if (activeSettingsPage == 0) return {QPoint(6, 0), true};
    return {QPoint(14, 10), false};
}

std::optional<int> LinkCellKey(int item, int subitem) {
    // Keeping subitem below 100 makes the key reversible: item 12, subitem 3 gives 1203. The bound
    // on item keeps the result within int.
    if (item < 0 || subitem < 0 || subitem >= 100 || item > (INT32_MAX - 99) / 100) return std::nullopt;
    return item * 100 + subitem;
}

QRect LinkTextRect(const QRect& label, int textWidth, int textHeight, Qt::Alignment alignment) {
    QRect r = label.adjusted(6, 0, -6, 0);
    if (textHeight < r.height()) {
        const int top = r.top() + (r.height() - textHeight) / 2;
        r.setTop(top);
        r.setHeight(textHeight);
    }
    if (textWidth < r.width()) {
        if (alignment & Qt::AlignRight) {
            r.setLeft(r.right() - textWidth + 1);
        } else if (alignment & Qt::AlignHCenter) {
            const int cut = (r.width() - textWidth) / 2;
            r.adjust(cut, 0, -cut, 0);
        } else {
            r.setWidth(textWidth);
        }
    }
    return r;
}

int EndOfDragTarget(int dragged, const QPoint& point, const DropGeometry& g) {
    if (g.itemCount < 2 || dragged < 0 || dragged >= g.itemCount) return -1;
    int target = -1;
    if (g.hitItem >= 0 && g.hitItem < g.itemCount) {
        target = g.hitItem;
    } else {
        if (!g.insideClient) return -1;
        target = g.itemCount - 1;
        if (g.iconView && int(g.itemRects.size()) >= g.itemCount) {
            // Edges as the list reports them: right and bottom lie just past the item.
            const QRect& first = g.itemRects[0];
            // Even indexes stand in the left column, odd ones in the right, and the gap counts
            // towards the dragged item's own column. With item 0 ending at 100 and item 1 starting
            // at 120, x = 110 searches the left column for dragged 2 and the right one for dragged
            // 3.
            const int border = (dragged % 2 == 1) ? first.left() + first.width() : g.itemRects[1].left();
            for (int i = point.x() < border ? 0 : 1; i < g.itemCount; i += 2) {
                const QRect& r = g.itemRects[size_t(i)];
                if (r.top() + r.height() > point.y()) {
                    target = i;
                    break;
                }
            }
        }
    }
    return target == dragged ? -1 : target;
}

intptr_t PointToLParam(const QPoint& p) {
    return intptr_t((uint32_t(uint16_t(p.y())) << 16) | uint16_t(p.x()));
}

// The int16_t casts restore negative coordinates: (-1, 2) is packed as 0x0002FFFF and comes back
// unchanged. Values outside 16 bits wrap.
QPoint LParamToPoint(intptr_t lParam) {
    const auto v = uint32_t(lParam);
    return QPoint(int16_t(v & 0xFFFF), int16_t(v >> 16));
}

}  // namespace sorel::controls
