#pragma once
// Controls beyond the plain ones of a dialog context: a combo box that reports
// its drop-down and close-up (Notify::DropDown, Notify::CloseUp; the user's
// choice stays Notify::SelChange) and can be resized in place; date-time
// pickers with a display format and a range; tooltips; link labels (a click
// on a link is Notify::Clicked). The Qt form and the test fake both provide
// them; a procedure reaches them through its dialog context.
#include <QDateTime>
#include <QRect>
#include <QString>

namespace qx::ui {

class DialogContext;

class RichControls {
public:
    virtual ~RichControls() = default;

    // The control's window rectangle in its dialog's client coordinates.
    virtual QRect controlRect(int id) const = 0;
    // A new width and height; the position and stacking order stay.
    virtual void resizeControl(int id, int width, int height) = 0;

    // Date-time pickers: the value shown (local time), the display format
    // ("HH:mm" and the like, Qt's format letters), the range of values.
    virtual QDateTime pickerValue(int id) const = 0;
    virtual void setPickerValue(int id, const QDateTime& value) = 0;
    virtual QString pickerFormat(int id) const = 0;
    virtual void setPickerFormat(int id, const QString& format) = 0;
    virtual void setPickerRange(int id, const QDateTime& earliest, const QDateTime& latest) = 0;

    // Tooltips: the text shown while the pointer rests on the control; pop
    // hides a tip that shows now.
    virtual void setToolText(int id, const QString& text) = 0;
    virtual QString toolText(int id) const = 0;
    virtual void popToolTip() = 0;
    virtual int toolTipPops() const = 0;
};

// The rich controls of a dialog's view; null when the view has none.
RichControls* richControls(DialogContext& dialog);
const RichControls* richControls(const DialogContext& dialog);

}  // namespace qx::ui
