#pragma once
// The offset combo box of the two time dialogs: compact, it holds one item, the
// offset text of a time difference ("UTC+09:00"); opened, it holds the display
// names of every time zone and is 300 pixels wider; the first selection change
// or close-up after the opening shrinks it back to the chosen zone's offset.
#include <QRect>
#include <QString>

#include "platform/time/zone_list.h"

namespace qx::ui {
class DialogContext;
}

namespace sorel::recording {

class OffsetComboBox {
public:
    static constexpr int kWiden = 300;

    explicit OffsetComboBox(int comboId) : id_(comboId) {}
    int id() const { return id_; }

    // The combo box's rectangle as the dialog opened: its compact size.
    void TakeRect(qx::ui::DialogContext& dialog);
    // Fills the list from the zone provider (the "(GMT)" entry when it has none).
    void LoadTimeZones();
    const qx::time::ZoneList& Zones() const { return zones_; }

    // The first row whose Bias is minus the time difference; 0 when none is.
    int FindTimeZoneRow(int timeDiff) const;
    // The time difference and its text of the selected row; 0 and empty when
    // the selection is not a row of the list.
    int SelectedRowOffset(const qx::ui::DialogContext& dialog) const;
    QString SelectedRowOffsetText(const qx::ui::DialogContext& dialog) const;

    // The drop-down: every zone's display name, wider, the current time
    // difference's row selected.
    void OnOffsetDropDown(qx::ui::DialogContext& dialog, int currentTimeDiff);
    // The selection change or the close-up: true when it collapsed the combo
    // box, the chosen row's time difference then in *selectedTimeDiff. The
    // caller refreshes its controls from its data afterwards.
    bool OnOffsetCollapse(qx::ui::DialogContext& dialog, int* selectedTimeDiff);

    // One item, the text, selected (the compact state).
    void ShowSingle(qx::ui::DialogContext& dialog, const QString& text);
    bool IsCompact() const { return compact_; }

private:
    int id_;
    qx::time::ZoneList zones_;
    QRect initial_;
    bool compact_ = true;
};

}  // namespace sorel::recording
