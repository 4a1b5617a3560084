#pragma once
// Small helpers over a dialog's controls (addressed by number through the
// window layer's dialog context) and the resource library's images.
#include <QString>
#include <cstdint>

namespace qx::ui {
class DialogContext;
}

// Focus to the dialog's item with its whole text selected; nothing for a null
// dialog. (The view keeps the text where it is; noScroll is accepted for the
// callers that ask for it.)
void FocusDlgItemSelectAll(qx::ui::DialogContext* dialog, int itemId, bool noScroll);
// An OK message box, then the focus to the item with its text selected.
void ShowMessageAndFocus(qx::ui::DialogContext* dialog, const QString& text, int itemId);

// Enables or disables a control, or the whole dialog, for the length of an
// operation; on leaving it gets back the state it had.
class EnableWindowGuard {
public:
    EnableWindowGuard(qx::ui::DialogContext& dialog, int controlId, bool enable);
    EnableWindowGuard(qx::ui::DialogContext& dialog, bool enable);
    ~EnableWindowGuard();
    EnableWindowGuard(const EnableWindowGuard&) = delete;
    EnableWindowGuard& operator=(const EnableWindowGuard&) = delete;

private:
    qx::ui::DialogContext& dialog_;
    int controlId_;
    bool wasEnabled_;
};

// Check boxes and radio buttons by number.
bool IsDlgItemChecked(const qx::ui::DialogContext& dialog, int controlId);
void SetChecked(qx::ui::DialogContext& dialog, int controlId, bool checked);
void ShowControl(qx::ui::DialogContext& dialog, int controlId, bool show);

// The image of a bitmap number in the resource library (a PNG first, then a
// bitmap), as a resource path the views load; empty when there is none.
// Number 0 throws std::invalid_argument.
QString LoadBitmapResource(uint16_t id);
