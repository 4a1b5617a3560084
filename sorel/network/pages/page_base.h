#pragma once
// What the network and upload pages share: the mix-in PageBase (the page's
// logger, the busy state and the frame of every device operation), the door
// through which a page or dialog creates its child panels, and the entry points
// of the dialogs of other modules that the pages open. User-interface thread.
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "sorel/core/comm/comm_base.h"

namespace sorel::network {

class DlgConnectionTest;

// What a page needs of its window beyond its controls. The Qt page implements
// it; tests record the calls.
class PageWindows {
public:
    virtual ~PageWindows() = default;
    virtual void SetWaitCursor(bool wait) = 0;
    // The settings window (the mini frame around the sheet).
    virtual void EnableSettingsFrame(bool on) = 0;
    // The main view's USB radio 1696, Bluetooth radio 1698 and logger-select
    // button 1515: disables them; false puts back the states they had.
    virtual void GuardMainViewControls(bool disable) = 0;
};

class PageBase {
public:
    virtual ~PageBase();
    virtual bool IsPanelsCreated() const = 0;
    virtual void OnDeviceChanged(uint32_t serial);
    virtual void SetControlsLocked(bool locked);

    // The settings sheet calls this when its logger changes.
    void SetDevice(uint32_t serial);
    uint32_t DeviceSerial() const { return deviceSerial; }
    // Wait cursor, settings window and the page's buttons, only while the main
    // view exists.
    void SetBusy(bool busy);
    void SetPageWindows(PageWindows* w) { windows_ = w; }
    PageWindows* Windows() const { return windows_; }

protected:
    // The frame of a device command: busy state, the communication lock for up
    // to 1000 ms (2066 when it is taken), the single target logger; then body
    // (target). The lock and the busy state end when body returns or throws.
    // False when the command ended before its body.
    bool RunFramed(const std::function<void(uint32_t target)>& body);
    // A communication object for the target's model and the page logger's road.
    CommPtr CommFor(uint32_t target) const;
    // The connection test's start on both pages: the target logger's settings
    // loaded into the dialog under the frame (a failure shown); false when
    // that failed or the logger does not upload (text 2214 then).
    bool LoadConnectionTest(DlgConnectionTest& dialog);

    uint32_t deviceSerial = 0;

private:
    PageWindows* windows_ = nullptr;
};

// ---- child panels ----

// A child panel of a page or dialog: Enter and Esc inside it do nothing (the
// parent's buttons act); it keeps the context it was started in.
class PanelProcedure : public qx::ui::DialogProcedure {
public:
    using DialogProcedure::DialogProcedure;
    bool onOk(qx::ui::DialogContext&) override { return false; }
    bool onCancel(qx::ui::DialogContext&) override { return false; }
    qx::ui::DialogContext* context() const { return dialog_; }

protected:
    qx::ui::DialogContext* dialog_ = nullptr;
};

// Creates a panel (a modeless child dialog of its own form) inside a page or
// dialog and starts its procedure; the returned context lives until the parent
// goes. The Qt views install a factory that makes child forms; tests install
// one that makes scripted dialogs. Without one, panels cannot be created.
using PanelFactory =
    std::function<qx::ui::DialogContext*(qx::ui::DialogContext& parent, qx::ui::DialogProcedure& panel)>;
// Shows or hides a panel made by the factory.
using PanelShower = std::function<void(qx::ui::DialogContext& panel, bool show)>;
void SetPanelFactory(PanelFactory factory, PanelShower shower);
qx::ui::DialogContext* CreatePanel(qx::ui::DialogContext& parent, qx::ui::DialogProcedure& panel);
void ShowPanel(qx::ui::DialogContext* panel, bool show);

// What a modal dialog of these pages needs of its window beyond its controls
// (the marquee, the up-down controls): the Qt views install a decorator that
// the dialogs call at the start; tests need none.
using DialogDecorator = std::function<void(qx::ui::DialogContext& dialog, qx::ui::DialogProcedure& procedure)>;
void SetDialogDecorator(DialogDecorator decorator);
void DecorateDialog(qx::ui::DialogContext& dialog, qx::ui::DialogProcedure& procedure);

// ---- dialogs of other modules that the pages open ----

// The access-point search (CSearchAP) for a device-list index: the chosen
// network name and its security (1, 2 or 3, else 0) after OK, nullopt otherwise.
struct AccessPointChoice {
    std::string ssid;  // ANSI code page
    int security = 0;
};
using SearchApEntry = std::function<std::optional<AccessPointChoice>(int deviceIndex)>;
// The clock dialog (CTimeSettings) with (mode, device index, option).
using TimeSettingsEntry = std::function<void(int mode, int deviceIndex, int option)>;
// The Galvo time-difference dialog (CTimeSettingsGALVO) for a device index.
using TimeSettingsGalvoEntry = std::function<void(int deviceIndex)>;

// Set by whoever installs those dialogs; unset, the command does nothing more.
void SetSearchApEntry(SearchApEntry entry);
void SetTimeSettingsEntry(TimeSettingsEntry entry);
void SetTimeSettingsGalvoEntry(TimeSettingsGalvoEntry entry);
std::optional<AccessPointChoice> RunSearchAp(int deviceIndex);
bool RunTimeSettings(int mode, int deviceIndex, int option);
bool RunTimeSettingsGalvo(int deviceIndex);

// ---- small shared rules ----

// The texts a page or panel reads from its controls for a logger, converted
// to the ANSI code page (TypedTextToAnsi). The first control whose text the
// code page cannot hold is kept, so that the page refuses that field before
// anything is sent; such a text converts to nothing.
class TypedTexts {
public:
    std::string Convert(int controlId, const QString& text);
    int RefusedControl() const { return refused_; }

private:
    int refused_ = 0;
};

// A QString as ANSI bytes, and back. ToAnsi is for the program's own texts;
// what the user typed goes through TypedTexts.
std::string ToAnsi(const QString& text);
QString FromAnsi(const std::string& text);
// Texts of the resource library with one "%d" (or "%0d") filled.
QString FormatResNumber(int textId, int value);
// atoi on a control's text.
int LeadingInt(const QString& text);
// An up-down range clamp as the port fields apply it when they lose the focus:
// the clamped value's "%d" text, or nullopt when the text already says it.
std::optional<QString> ClampedPortText(const QString& text, int low, int high);

}  // namespace sorel::network
