/*
 * Runs a page's device work one job at a time and holds the hooks through which pages build panels
 * and open other dialogs. RunFramed is the path for device work: it locks the controls, asks for
 * the communication flag, finds the one target logger and then calls the body with its serial. The
 * hooks share one mutex-guarded struct; setters replace them there, and callers copy a hook out
 * under the mutex and call it after the release. The helpers at the end turn typed text into the
 * logger's ANSI form and into numbers.
 */
#include "sorel/network/pages/page_base.h"

#include <cstring>
#include <mutex>

#include "blecom/common/model_names.h"
#include "platform/text/text.h"
#include "platform/ui/host.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm/comm_ble.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/textconv.h"
#include "sorel/core/utility.h"
#include "sorel/network/pages/connection_test.h"

namespace sorel::network {

namespace {

constexpr int kTextNoUpload = 2214;

// An empty hook is a valid state: callers test their copy first and fall back to null, false,
// nullopt or doing nothing.
struct Entries {
    std::mutex m;
    PanelFactory panels;
    PanelShower shower;
    DialogDecorator decorator;
    SearchApEntry searchAp;
    TimeSettingsEntry time;
    TimeSettingsGalvoEntry timeGalvo;
};

Entries& entries() {
    static Entries e;
    return e;
}

}  // namespace

PageBase::~PageBase() = default;

// The body catches CommException itself, so RunFramed returns true even when the load failed. That
// is why a separate flag records success; it also stays false when the line is busy or there is no
// target.
bool PageBase::LoadConnectionTest(DlgConnectionTest& dialog) {
    bool loaded = false;
    RunFramed([&](uint32_t target) {
        try {
            dialog.LoadDevice(target);
            loaded = true;
        } catch (const CommException& e) {
            ShowCommError(e);
        }
    });
    if (!loaded) return false;
    if (dialog.UploadEnabled()) return true;
    qx::ui::messageBoxText(kTextNoUpload, qx::ui::MB_ICONWARNING);
    return false;
}
void PageBase::OnDeviceChanged(uint32_t) {}
void PageBase::SetControlsLocked(bool) {}

void PageBase::SetDevice(uint32_t serial) {
    deviceSerial = serial;
    // The serial is stored even while panels are missing, so a page can call
    // SetDevice(deviceSerial) again once it has created them.
    if (IsPanelsCreated()) OnDeviceChanged(serial);
}

void PageBase::SetBusy(bool busy) {
    if (!GetMainView()) return;
    if (windows_) {
        windows_->SetWaitCursor(busy);
        windows_->EnableSettingsFrame(!busy);
    }
    SetControlsLocked(busy);
}

bool PageBase::RunFramed(const std::function<void(uint32_t)>& body) {
    SetBusy(true);
    // The callback handed to the flag is the one place here that undoes SetBusy(true), so the
    // early returns below need no unlock of their own.
    Stuff::CommFlag flag([this] { SetBusy(false); });
    if (!flag.IsAcquired()) {
        ShowCommBusyMessage();
        return false;
    }
    const uint32_t target = GetSingleTargetSerial(true);
    // Serial 0 means no target. A true result says that the body ran, not that it succeeded.
    if (target == 0) return false;
    body(target);
    return true;
}

CommPtr PageBase::CommFor(uint32_t target) const {
    return CreateComm(modelCodeFromSerial(target), IsBleDevice(deviceSerial));
}

void SetPanelFactory(PanelFactory factory, PanelShower shower) {
    std::lock_guard lock(entries().m);
    entries().panels = std::move(factory);
    entries().shower = std::move(shower);
}

void ShowPanel(qx::ui::DialogContext* panel, bool show) {
    if (!panel) return;
    PanelShower f;
    {
        std::lock_guard lock(entries().m);
        // The hook is called after the mutex is released: std::mutex is not recursive, so a hook
        // that reached another function here would otherwise deadlock.
        f = entries().shower;
    }
    if (f) f(*panel, show);
}

qx::ui::DialogContext* CreatePanel(qx::ui::DialogContext& parent, qx::ui::DialogProcedure& panel) {
    PanelFactory f;
    {
        std::lock_guard lock(entries().m);
        f = entries().panels;
    }
    return f ? f(parent, panel) : nullptr;
}

void SetDialogDecorator(DialogDecorator decorator) {
    std::lock_guard lock(entries().m);
    entries().decorator = std::move(decorator);
}

void DecorateDialog(qx::ui::DialogContext& dialog, qx::ui::DialogProcedure& procedure) {
    DialogDecorator f;
    {
        std::lock_guard lock(entries().m);
        f = entries().decorator;
    }
    if (f) f(dialog, procedure);
}

void SetSearchApEntry(SearchApEntry entry) {
    std::lock_guard lock(entries().m);
    entries().searchAp = std::move(entry);
}
void SetTimeSettingsEntry(TimeSettingsEntry entry) {
    std::lock_guard lock(entries().m);
    entries().time = std::move(entry);
}
void SetTimeSettingsGalvoEntry(TimeSettingsGalvoEntry entry) {
    std::lock_guard lock(entries().m);
    entries().timeGalvo = std::move(entry);
}

std::optional<AccessPointChoice> RunSearchAp(int deviceIndex) {
    SearchApEntry f;
    {
        std::lock_guard lock(entries().m);
        f = entries().searchAp;
    }
    if (!f) return std::nullopt;
    return f(deviceIndex);
}

bool RunTimeSettings(int mode, int deviceIndex, int option) {
    TimeSettingsEntry f;
    {
        std::lock_guard lock(entries().m);
        f = entries().time;
    }
    if (!f) return false;
    f(mode, deviceIndex, option);
    return true;
}

bool RunTimeSettingsGalvo(int deviceIndex) {
    TimeSettingsGalvoEntry f;
    {
        std::lock_guard lock(entries().m);
        f = entries().timeGalvo;
    }
    if (!f) return false;
    f(deviceIndex);
    return true;
}

std::string TypedTexts::Convert(int controlId, const QString& text) {
    if (std::optional<std::string> ansi = TypedTextToAnsi(text.toStdU16String())) return *std::move(ansi);
    // The first refused control is kept for the error message, later ones do not replace it. 0
    // stands for no refusal, so control ids must not be 0.
    if (refused_ == 0) refused_ = controlId;
    return {};
}

std::string ToAnsi(const QString& text) { return qx::text::utf16ToAnsi(text.toStdU16String()); }
QString FromAnsi(const std::string& text) { return QString::fromStdU16String(qx::text::ansiToUtf16(text)); }

QString FormatResNumber(int textId, int value) {
    QString t = LoadResString(textId);
    // The first placeholder found is replaced by the plain number, without padding: 6 in "%0d"
    // gives "6". A text with neither form comes back unchanged.
    for (const char* format : {"%0d", "%d"}) {
        const int i = int(t.indexOf(QLatin1String(format)));
        if (i >= 0) return t.replace(i, int(strlen(format)), QString::number(value));
    }
    return t;
}

int LeadingInt(const QString& text) { return int(qx::text::leadingInt(text.toStdString())); }

std::optional<QString> ClampedPortText(const QString& text, int low, int high) {
    long long v = qx::text::leadingInt(text.toStdString());
    if (v < low) v = low;
    if (v > high) v = high;
    const QString t = QString::number(v);
    // No value means the edit already reads correctly and need not be rewritten. For 1 to 65535,
    // "70000" gives "65535", "0" gives "1" and "80" gives nothing.
    if (t == text) return std::nullopt;
    return t;
}

}  // namespace sorel::network
