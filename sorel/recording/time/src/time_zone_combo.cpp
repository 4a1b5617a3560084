/*
 * Runs a combo box that shows a single UTC offset while closed and the whole zone list while open.
 * The owner first takes the control's rectangle and loads the zones, which give the sizes and the
 * rows used later. Dropping down fills and widens the box; collapsing reads the chosen row, hands
 * its offset to the caller and shrinks the box again. compact_ records which form is showing, so
 * one drop-down yields one collapse. A zone's bias has the opposite sign to the offset, hence the
 * negations.
 */
#include "sorel/recording/time/time_zone_combo.h"

#include <QStringList>

#include "platform/ui/dialog.h"
#include "platform/ui/rich_controls.h"

namespace sorel::recording {

void OffsetComboBox::TakeRect(qx::ui::DialogContext& dialog) {
    if (auto* rich = qx::ui::richControls(dialog)) initial_ = rich->controlRect(id_);
}

void OffsetComboBox::LoadTimeZones() { qx::time::LoadZoneList(zones_, qx::time::zoneProvider()); }

int OffsetComboBox::FindTimeZoneRow(int timeDiff) const {
    // Several zones can share an offset and the first one wins: 60 looks for a bias of -60. With
    // no match the list opens on row 0.
    for (size_t i = 0; i < zones_.size(); ++i)
        if (zones_[i].bias == -timeDiff) return int(i);
    return 0;
}

int OffsetComboBox::SelectedRowOffset(const qx::ui::DialogContext& dialog) const {
    const int row = dialog.comboIndex(id_);
    // No selection gives 0, the same as a real UTC row; the text version returns an empty string
    // instead.
    if (row < 0 || size_t(row) >= zones_.size()) return 0;
    return -zones_[size_t(row)].bias;
}

QString OffsetComboBox::SelectedRowOffsetText(const qx::ui::DialogContext& dialog) const {
    const int row = dialog.comboIndex(id_);
    if (row < 0 || size_t(row) >= zones_.size()) return {};
    return qx::time::OffsetText(-zones_[size_t(row)].bias);
}

void OffsetComboBox::OnOffsetDropDown(qx::ui::DialogContext& dialog, int currentTimeDiff) {
    QStringList names;
    for (const auto& z : zones_.Entries()) names << z.displayName;
    dialog.setComboItems(id_, names);
    if (auto* rich = qx::ui::richControls(dialog)) rich->resizeControl(id_, initial_.width() + kWiden, initial_.height());
    dialog.setComboIndex(id_, FindTimeZoneRow(currentTimeDiff));
    compact_ = false;
}

bool OffsetComboBox::OnOffsetCollapse(qx::ui::DialogContext& dialog, int* selectedTimeDiff) {
    if (compact_) return false;
    // Text and offset must be read before the items are replaced, because the row index refers to
    // the full list.
    const QString text = SelectedRowOffsetText(dialog);
    const int offset = SelectedRowOffset(dialog);
    if (selectedTimeDiff) *selectedTimeDiff = offset;
    dialog.setComboItems(id_, {text});
    dialog.setComboIndex(id_, 0);
    if (auto* rich = qx::ui::richControls(dialog)) rich->resizeControl(id_, initial_.width(), initial_.height());
    compact_ = true;
    return true;
}

void OffsetComboBox::ShowSingle(qx::ui::DialogContext& dialog, const QString& text) {
    dialog.setComboItems(id_, {text});
    dialog.setComboIndex(id_, 0);
    if (!compact_) {
        if (auto* rich = qx::ui::richControls(dialog)) rich->resizeControl(id_, initial_.width(), initial_.height());
        compact_ = true;
    }
}

}  // namespace sorel::recording
