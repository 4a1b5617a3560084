/*
 * Edits the network settings of a logger, up to three slots, and moves them between the page and
 * the device. slots_ holds the settings, and the controls show the one at currentSlot_; edits stay
 * in the controls until BuildSettings collects them on a tab change or a send. A receive fills
 * slots_ from the logger and shows the current slot again. A send reads the upload settings,
 * checks and asks, writes, and then reads back, so the page ends up showing what the logger holds.
 * onInit has to create the Wi-Fi and proxy panels before it sets the device, because that fills
 * and arranges them.
 */
#include "sorel/network/pages/network_page.h"

#include <regex>

#include "blecom/common/model_names.h"
#include "platform/ui/host.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/controls/control_rules.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/dialog_helpers.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/utility.h"
#include "sorel/network/pages/connection_test.h"

using namespace qx::ui;

namespace sorel::network {

namespace {

constexpr int kTextNoTarget = 2126;
constexpr int kTextSent = 2149;
constexpr int kTextSendFailed = 2150;
constexpr int kTextReceived = 2153;
constexpr int kTextReceiveFailed = 2163;
constexpr int kTextCommFailed = 2070;
constexpr int kTextSendAll = 310;
constexpr int kTextNoWlan = 313;
constexpr int kTextProxyNoHttps = 2813;
constexpr int kTextCloudNeedsHttps = 2814;
constexpr int kTextUserNameCharacter = 2359;
constexpr int kTabTexts[3] = {2654, 2655, 2656};
constexpr int kEapTexts[2] = {2685, 2687};

// Models in these two ranges use the combo box for the network name and may search for access
// points from it.
bool IsNewFamilyCode(int code) { return (code >= 29 && code <= 31) || (code >= 85 && code <= 87); }

bool IsHex(const std::string& s) {
    // The plus sign asks for at least one digit, so an empty string is not hex.
    static const std::regex hex("^[0-9a-fA-F]+$", std::regex::ECMAScript);
    return std::regex_match(s, hex);
}

// A name with a character outside letters, digits, the space and the printable
// punctuation other than the double quote (the backslash is outside too). Each
// byte is looked at: a pattern with ".*" after the bad character would let a
// name pass whose bad character is followed, later, by CR or LF.
bool HasBadSsidCharacter(const std::string& ssid) {
    static constexpr std::string_view allowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !#$%&'()*+,-./:;<=>?@[]^_`{|}~";
    // An empty name passes; whether a name is needed is decided elsewhere.
    return ssid.find_first_not_of(allowed) != std::string::npos;
}

// A text that the exception already carries is kept, as it says more than the general one.
void DefaultText(CommException& e, int textId) {
    if (e.text.empty()) e.text = ToAnsi(LoadResString(textId));
}

WlanSettings ResetWlan() {
    WlanSettings w;
    // Security 2 passes both model checks in OnDeviceChanged, so a slot reset there is not reset
    // again by the next device.
    w.security = 2;
    return w;
}

}  // namespace

// ---- EdWlanPwd ----

QString EdWlanPwd::SetText(int security, const QString& text) {
    realText_ = text;
    security_ = security;
    edited_ = false;
    // Keys written as hex digits are shown at the length of the bytes they stand for: 10 digits
    // give 5 password characters and 26 give 13. The full key stays in realText_.
    if (security == 1 && (text.size() == 10 || text.size() == 26)) return QString(text.size() / 2, kPasswordChar);
    return text;
}

bool EdWlanPwd::SelectAllOnFocus(int selectionStart, int selectionEnd) const {
    // False only when the selection already runs from 0 to the length of the real text; an empty
    // or partial selection gives true.
    return !(selectionEnd > selectionStart && selectionStart == 0 && selectionEnd == realText_.size());
}

// ---- Wi-Fi panel ----

WlanSettings DlgCtrlWlanSettings::GetSettings(TypedTexts* typed) const {
    WlanSettings w;
    if (!dialog_) return w;
    TypedTexts local;
    // A caller that passes no object gets the converted texts but does not learn of refused
    // characters. OnTabChanged can do so because OnTabChanging has checked the same controls.
    TypedTexts& t = typed ? *typed : local;
    const int ssid = useScanCombo_ ? wlan::kSsidCombo : wlan::kSsidEdit;
    w.ssid = t.Convert(ssid, dialog_->text(ssid));
    w.security = SelectedSecurity();
    // Entry 1 gives method 1; entry 0 and no selection both give 0.
    w.eapMethod = dialog_->comboIndex(wlan::kEap) == 1 ? 1 : 0;
    w.userName = t.Convert(wlan::kUser, dialog_->text(wlan::kUser));
    // The control may hold the shortened row of password characters, so its text goes through
    // password_ to get the real one.
    w.password = t.Convert(wlan::kPassword, password_.GetText(dialog_->text(wlan::kPassword)));
    return w;
}

void DlgCtrlWlanSettings::SetSettings(const WlanSettings& w) {
    if (!dialog_) return;
    const QString ssid = FromAnsi(w.ssid);
    // Both name fields are filled, so the right name appears whichever of them is shown.
    dialog_->setText(wlan::kSsidCombo, ssid);
    dialog_->setText(wlan::kSsidEdit, ssid);
    SelectSecurity(w.security);
    dialog_->setComboIndex(wlan::kEap, w.eapMethod == 1 ? 1 : 0);
    dialog_->setText(wlan::kUser, FromAnsi(w.userName));
    dialog_->setText(wlan::kPassword, password_.SetText(w.security, FromAnsi(w.password)));
}

void DlgCtrlWlanSettings::SetModel(int modelCode) {
    model_ = modelCode;
    // Before the dialog exists just the codes can be kept. onInit calls SetModel again with model_
    // to fill the combo box.
    if (!dialog_) {
        codes_ = sorel::controls::WifiSecurityCodesOf(modelCode);
        return;
    }
    // Must be read before codes_ is replaced, because SelectedSecurity looks the combo index up in
    // codes_. Read later, the old index would point into the new list.
    const int previous = SelectedSecurity();
    const bool hadChoice = dialog_->comboIndex(wlan::kSecurity) >= 0;
    codes_ = sorel::controls::WifiSecurityCodesOf(modelCode);
    QStringList items;
    for (int c : codes_) items << LoadResString(sorel::controls::WifiSecurityTextId(c));
    dialog_->setComboItems(wlan::kSecurity, items);
    // The first entry is the fallback, and -1 clears the selection if the model has no codes. The
    // loop below keeps the user's earlier choice when the new list still has it.
    int index = codes_.empty() ? -1 : 0;
    for (size_t i = 0; hadChoice && i < codes_.size(); ++i)
        if (codes_[i] == previous) index = int(i);
    dialog_->setComboIndex(wlan::kSecurity, index);
}

int DlgCtrlWlanSettings::SelectedSecurity() const {
    if (!dialog_) return 0;
    const int i = dialog_->comboIndex(wlan::kSecurity);
    // Combo entries and codes_ share their order. No selection, or an index beyond the list,
    // counts as 0.
    return i >= 0 && i < int(codes_.size()) ? codes_[size_t(i)] : 0;
}

// A code the model does not offer leaves the current selection alone.
void DlgCtrlWlanSettings::SelectSecurity(int code) {
    if (!dialog_) return;
    for (size_t i = 0; i < codes_.size(); ++i)
        if (codes_[i] == code) {
            dialog_->setComboIndex(wlan::kSecurity, int(i));
            return;
        }
}

void DlgCtrlWlanSettings::UpdateLayout() {
    if (!dialog_) return;
    // The visibility is noted before it changes. The name is copied across only when a field has
    // just appeared, so a later call does not overwrite what was typed.
    const bool comboWasShown = dialog_->isShown(wlan::kSsidCombo);
    const bool editWasShown = dialog_->isShown(wlan::kSsidEdit);
    dialog_->show(wlan::kSsidCombo, useScanCombo_);
    dialog_->show(wlan::kSsidEdit, !useScanCombo_);
    if (useScanCombo_ && !comboWasShown) dialog_->setText(wlan::kSsidCombo, dialog_->text(wlan::kSsidEdit));
    if (!useScanCombo_ && !editWasShown) dialog_->setText(wlan::kSsidEdit, dialog_->text(wlan::kSsidCombo));
    const int security = SelectedSecurity();
    const bool showEap = security == 3, showUser = security == 3;
    // Security 3 needs a password for EAP entry 0 only. ValidateWlan follows the same rule, so a
    // hidden password is not demanded.
    const bool showPassword =
        security == 1 || security == 2 || (security == 3 && dialog_->comboIndex(wlan::kEap) == 0);
    std::vector<std::pair<int, int>> rows;
    const std::pair<std::pair<int, int>, bool> pairs[] = {{{wlan::kEapLabel, wlan::kEap}, showEap},
                                                          {{wlan::kUserLabel, wlan::kUser}, showUser},
                                                          {{wlan::kPasswordLabel, wlan::kPassword}, showPassword}};
    for (const auto& [ids, on] : pairs) {
        dialog_->show(ids.first, on);
        dialog_->show(ids.second, on);
        if (on) rows.push_back(ids);
    }
    // Just the visible label and field pairs are passed on, in display order. With security 2 that
    // is the password row alone.
    if (rows_) rows_(rows);
}

void DlgCtrlWlanSettings::OnSsidDropDown() {
    const std::vector<uint32_t> targets = GetSelectedSerials();
    if (targets.empty()) {
        messageBoxText(kTextNoTarget, MB_OK);
        return;
    }
    // The first selected logger decides; for other models the drop-down does nothing and no
    // message appears.
    if (!IsNewFamilyCode(modelCodeFromSerial(targets.front()))) return;
    if (auto choice = RunSearchAp(0)) {
        if (dialog_) dialog_->setText(wlan::kSsidCombo, FromAnsi(choice->ssid));
        // A security outside 1 to 3 is treated as 0.
        SelectSecurity(choice->security >= 1 && choice->security <= 3 ? choice->security : 0);
        UpdateLayout();
    }
}

void DlgCtrlWlanSettings::onInit(DialogContext& dialog) {
    dialog_ = &dialog;
    dialog.show(wlan::kCertLabel, false);
    dialog.show(wlan::kCertLink, false);
    // Comes after dialog_ is set, since otherwise the combo box would stay empty.
    SetModel(model_);
    dialog.setComboItems(wlan::kEap, {LoadResString(kEapTexts[0]), LoadResString(kEapTexts[1])});
    dialog.setComboIndex(wlan::kEap, 0);
    SetSettings(WlanSettings{});
    // The layout depends on the security and EAP choices, so it is done once both are set.
    UpdateLayout();
}

void DlgCtrlWlanSettings::onCommand(DialogContext& dialog, int id, Notify code) {
    dialog_ = &dialog;
    if ((id == wlan::kSecurity || id == wlan::kEap) && code == Notify::SelChange) UpdateLayout();
    if (id == wlan::kPassword && code == Notify::EditChange) password_.OnChanged();
}

// ---- proxy panel ----

ProxySettings DlgCtrlProxySettings::GetSettings(TypedTexts* typed) const {
    ProxySettings p;
    if (!dialog_) return p;
    TypedTexts local;
    p.useProxy = dialog_->checked(proxy::kUse) ? 1 : 0;
    p.address = (typed ? *typed : local).Convert(proxy::kAddress, dialog_->text(proxy::kAddress));
    // The cast keeps 16 bits, so 65536 would become 0. OnPortKillFocus brings the field into the
    // range 1 to 65535.
    p.port = uint16_t(LeadingInt(dialog_->text(proxy::kPort)));
    return p;
}

void DlgCtrlProxySettings::SetSettings(const ProxySettings& p) {
    if (!dialog_) return;
    dialog_->setChecked(proxy::kUse, p.useProxy != 0);
    dialog_->setText(proxy::kAddress, FromAnsi(p.address));
    dialog_->setText(proxy::kPort, QString::number(uint16_t(p.port)));
}

void DlgCtrlProxySettings::UpdateEnabling() {
    if (!dialog_) return;
    // Disabled fields keep their text, and GetSettings still reads it; useProxy tells whether it
    // counts.
    const bool on = dialog_->checked(proxy::kUse);
    for (int id : {proxy::kAddressLabel, proxy::kAddress, proxy::kPortLabel, proxy::kPort, proxy::kPortSpin})
        dialog_->enable(id, on);
}

void DlgCtrlProxySettings::OnPortKillFocus() {
    if (!dialog_) return;
    // No value comes back when there is nothing to replace, and the field is then left as typed.
    if (auto t = ClampedPortText(dialog_->text(proxy::kPort), 1, 65535)) dialog_->setText(proxy::kPort, *t);
}

void DlgCtrlProxySettings::onInit(DialogContext& dialog) {
    dialog_ = &dialog;
    UpdateEnabling();
}

void DlgCtrlProxySettings::onCommand(DialogContext& dialog, int id, Notify code) {
    dialog_ = &dialog;
    if (id == proxy::kUse && code == Notify::Clicked) UpdateEnabling();
}

// ---- the network page ----

int SlotCountOf(uint32_t serial) { return IsPimraCode(ModelCodeOfSerial(serial)) ? 1 : 3; }

PageNetwork::PageNetwork() : DialogProcedure(net::kDialog) {}
PageNetwork::~PageNetwork() = default;

bool PageNetwork::IsPanelsCreated() const { return wlanCreated_ && proxyCreated_; }

void PageNetwork::SetControlsLocked(bool locked) {
    if (!dialog_) return;
    for (int id : {net::kSend, net::kReceive, net::kTest}) dialog_->enable(id, !locked);
}

// Selects the first tab but leaves currentSlot_ alone. Refresh brings the two together afterwards.
void PageNetwork::RebuildTabs() {
    tabs_.clear();
    const int n = SlotCountOf(deviceSerial);
    for (int i = 0; i < n; ++i) tabs_ << LoadResString(kTabTexts[i]);
    selectedTab_ = 0;
    if (tabsListener_) tabsListener_(tabs_, selectedTab_);
}

void PageNetwork::UpdateDhcpEnabling() {
    if (!dialog_) return;
    // Radio index 0 is DHCP. The five address fields can be edited for a fixed address only.
    const bool fixed = dialog_->radioIndex(net::kDhcpOn) != 0;
    for (int i = 0; i < 5; ++i) {
        dialog_->enable(net::kAddress[i], fixed);
        dialog_->enable(net::kAddressLabel[i], fixed);
    }
}

void PageNetwork::Refresh() {
    // The number of tabs follows the model, for example from three down to one after a change of
    // device.
    if (tabs_.size() != SlotCountOf(deviceSerial)) {
        RebuildTabs();
        // The first tab is selected again; it must show its own slot, or a send
        // would write what the controls held for another one.
        if (currentSlot_ != 0) {
            // Set before ShowSlot, which calls Refresh again. By then the tab count matches, so
            // the nested call does the rest of the work and this one returns.
            currentSlot_ = 0;
            ShowSlot(0);
            return;
        }
    }
    UpdateDhcpEnabling();
    const bool wired = IsPimraModel(deviceSerial);
    if (IsPanelsCreated()) {
        if (!wired) wlan_.UpdateLayout();
        ShowPanel(wlan_.context(), !wired);
        // A wired model has no Wi-Fi panel on view, so the proxy panel moves up into its place.
        if (proxyPlace_) proxyPlace_(wired ? net::kWlanPlace : net::kProxyPlace);
        proxy_.UpdateEnabling();
    }
    if (dialog_) dialog_->show(net::kTest, IsOmvikSerial(deviceSerial) || IsLiskarDevice(deviceSerial));
}

void PageNetwork::OnDeviceChanged(uint32_t serial) {
    if (serial == 0) return;
    const int code = modelCodeFromSerial(serial);
    wlan_.SetUseScanCombo(IsNewFamilyCode(code));
    wlan_.SetModel(code);
    for (NetworkSettings& s : slots_) {
        // Models 29 to 31 accept security 2 alone, and the next line allows 3 for models 85 to 87
        // alone. For model 30 a slot with security 1 loses its name and password too, not just the
        // security.
        if (code >= 29 && code <= 31 && s.wlan.security != 2) s.wlan = ResetWlan();
        if (!(code >= 85 && code <= 87) && s.wlan.security == 3) s.wlan = ResetWlan();
    }
    Refresh();
}

// Reads the controls without changing slots_; the caller decides where the result goes. Both
// panels report into the same typed object, so one look at RefusedControl covers the page.
NetworkSettings PageNetwork::BuildSettings(TypedTexts* typed) const {
    NetworkSettings n;
    if (dialog_) {
        n.ip.dhcp = dialog_->radioIndex(net::kDhcpOn) == 0 ? 1 : 0;
        // The order has to match net::kAddress and the array in ShowSlot, or addresses would
        // change places.
        uint32_t* fields[5] = {&n.ip.ipAddress, &n.ip.subnetMask, &n.ip.gateway, &n.ip.dns1, &n.ip.dns2};
        for (int i = 0; i < 5; ++i) *fields[i] = ParseIPv4(dialog_->text(net::kAddress[i]).toStdString());
    }
    n.wlan = wlan_.GetSettings(typed);
    n.proxy = proxy_.GetSettings(typed);
    return n;
}

void PageNetwork::ShowSlot(int index) {
    if (index < 0 || index >= int(slots_.size())) return;
    const NetworkSettings& s = slots_[size_t(index)];
    if (dialog_) {
        dialog_->setRadioIndex(net::kDhcpOn, s.ip.dhcp ? 0 : 1);
        const uint32_t fields[5] = {s.ip.ipAddress, s.ip.subnetMask, s.ip.gateway, s.ip.dns1, s.ip.dns2};
        for (int i = 0; i < 5; ++i) dialog_->setText(net::kAddress[i], QString::fromStdString(FormatIpAddress(fields[i])));
    }
    wlan_.SetSettings(s.wlan);
    proxy_.SetSettings(s.proxy);
    int row = -1;
    {
        // The lock covers the lookup and the flag and is released before the redraw is posted. A
        // row of -1 means the device is not in the list and nothing is redrawn.
        std::lock_guard lock(DeviceListMutex());
        row = FindDeviceIndex(deviceSerial);
        if (DeviceEntry* e = FindDeviceEntry(deviceSerial)) e->wifiEnabled = wlanConfigured_ ? 1 : 0;
    }
    if (row >= 0) PostRedrawDevice(row);
    // Comes last, because enabling and layout follow the values just shown.
    Refresh();
}

void PageNetwork::ReadFromDevice(uint32_t serial) {
    CommPtr comm = CommFor(serial);
    const int n = SlotCountOf(deviceSerial);
    for (int i = 0; i < n; ++i) {
        // Each slot is read into a fresh object. If a read throws, that slot keeps its old
        // contents, while the slots before it are already new.
        NetworkSettings fresh;
        comm->GetNetworkSettings(serial, i, fresh);
        slots_[size_t(i)] = fresh;
    }
    // Indexing up to 2 relies on onInit having made three slots, even if the model uses one.
    wlanConfigured_ = !(slots_[0].wlan.ssid.empty() && slots_[1].wlan.ssid.empty() && slots_[2].wlan.ssid.empty());
}

void PageNetwork::WriteToDevice(uint32_t serial, const std::vector<NetworkSettings>& list) {
    CommPtr comm = CommFor(serial);
    // The position in the list is the slot number. An error stops the loop with the earlier slots
    // already written.
    for (size_t i = 0; i < list.size(); ++i) comm->SetNetworkSettings(serial, int(i), list[i]);
}

void PageNetwork::ReadUploadSettings(NetworkSendContext& c) {
    // For loggers outside the family nothing is read, and HTTPS then counts as off in the later
    // checks.
    c.upload.destination.https = 0;
    if (c.isOmvikFamily) CommFor(c.serial)->GetUploadSettings(c.serial, c.upload);
}

void PageNetwork::WriteUploadDestination(uint32_t serial, const UploadSettings& u) {
    CommFor(serial)->SetAutoSendAddress(serial, u);
}

// Returns 0 or the first problem found, as a code that Validate turns into a message. Without a
// context, as on a tab change, the check of proxy against HTTPS is left out.
int PageNetwork::ValidateWlan(const NetworkSettings& s, const NetworkSendContext* c) {
    const WlanSettings& w = s.wlan;
    if (w.ssid.size() > 32) return 2;
    if (HasBadSsidCharacter(w.ssid)) return 1;
    // A slot with neither name nor password is unused and passes. A password without a name is
    // still checked.
    const bool needsPassword = !(w.ssid.empty() && w.password.empty()) &&
                               (w.security == 1 || w.security == 2 || (w.security == 3 && w.eapMethod == 0));
    if (needsPassword) {
        const size_t n = w.password.size();
        if (n == 0) return 7;
        if (w.security == 1) {
            // Keys of 10 or 26 characters must be hex and those of 5 or 13 may be any text. Ten
            // characters with a "g" in them give code 5, and a length of 8 gives code 6.
            if (n == 10 || n == 26) {
                if (!IsHex(w.password)) return 5;
            } else if (n != 5 && n != 13) {
                return 6;
            }
        } else if (w.security == 2) {
            // From 8 to 63 characters any text will do; exactly 64 must be hex digits.
            if (n < 8 || n > 64) return 6;
            if (n == 64 && !IsHex(w.password)) return 5;
        } else if (n > 32) {
            // This branch is security 3 with EAP method 0, where up to 32 characters are accepted.
            return 6;
        }
    }
    if (!w.ssid.empty() && w.security == 3) {
        if (w.userName.empty()) return 4;
        if (w.userName.size() > 32) return 3;
    }
    if (s.proxy.useProxy && (s.proxy.address.empty() || s.proxy.address.size() > 126)) return 8;
    // A proxy together with HTTPS is refused except for models 29 to 31.
    if (c && s.proxy.useProxy && c->upload.destination.https && !c->isOmvik) return 9;
    return 0;
}

// Translates the control whose text could not be converted into a Validate code. Code 10 arises
// only here; 0 means no control was refused.
int PageNetwork::RefusedTextCode(int controlId) {
    switch (controlId) {
    case wlan::kSsidCombo:
    case wlan::kSsidEdit: return 1;
    case wlan::kUser: return 10;
    case wlan::kPassword: return 5;
    case proxy::kAddress: return 8;
    default: return 0;
    }
}

void PageNetwork::Validate(int code) {
    DialogContext* w = wlan_.context();
    DialogContext* p = proxy_.context();
    auto focusSsid = [&] {
        if (!w) return;
        // Focus goes to the name field that is on view, since the other one is hidden.
        w->focus(w->isShown(wlan::kSsidCombo) ? wlan::kSsidCombo : wlan::kSsidEdit);
    };
    switch (code) {
    case 1: messageBoxText(2169, MB_OK); focusSsid(); break;
    case 2: messageBoxText(2207, MB_OK); focusSsid(); break;
    case 3: ShowMessageAndFocus(w, LoadResString(2161), wlan::kUser); break;
    case 4: ShowMessageAndFocus(w, LoadResString(2205), wlan::kUser); break;
    case 5: ShowMessageAndFocus(w, LoadResString(2143), wlan::kPassword); break;
    case 6: ShowMessageAndFocus(w, LoadResString(2144), wlan::kPassword); break;
    case 7: ShowMessageAndFocus(w, LoadResString(2175), wlan::kPassword); break;
    case 8: ShowMessageAndFocus(p, LoadResString(2168), proxy::kAddress); break;
    // The problem lies in a combination of settings, so no single field gets the focus.
    case 9: messageBoxText(2815, MB_OK); break;
    case 10: ShowMessageAndFocus(w, LoadResString(kTextUserNameCharacter), wlan::kUser); break;
    default: break;
    }
}

bool PageNetwork::CheckBeforeSend(const std::vector<NetworkSettings>& list, const NetworkSendContext& c,
                                  int& httpsSwitch) {
    bool anyProxy = false;
    // One slot with a proxy is enough, because the upload destination is shared by all of them.
    for (const NetworkSettings& s : list) anyProxy = anyProxy || s.proxy.useProxy;
    const bool liskar = IsLiskarCode(c.modelCode);
    const DestinationSettings& d = c.upload.destination;
    // The user is asked to turn HTTPS off when a proxy is used and on when none is. httpsSwitch
    // becomes 0 or 1 on a yes; a no stops the send, and it stays as passed in when no question is
    // needed.
    if (liskar && d.isCloud && anyProxy && d.https) {
        if (messageBoxText(kTextProxyNoHttps, MB_YESNO) != IDYES) return false;
        httpsSwitch = 0;
    } else if (liskar && d.isCloud && !anyProxy && !d.https) {
        if (messageBoxText(kTextCloudNeedsHttps, MB_YESNO) != IDYES) return false;
        httpsSwitch = 1;
    }
    // The slots are checked against the destination as it will be written.
    NetworkSendContext checked = c;
    if (httpsSwitch == 0 || httpsSwitch == 1) checked.upload.destination.https = uint8_t(httpsSwitch);
    for (const NetworkSettings& s : list)
        if (const int code = ValidateWlan(s, &checked)) {
            Validate(code);
            return false;
        }
    return true;
}

bool PageNetwork::ConfirmSend(const NetworkSendContext& c, const std::vector<NetworkSettings>& list) {
    // This model has a single wired slot, so there is no Wi-Fi question to ask.
    if (IsPimraCode(c.modelCode)) return true;
    bool anyName = false;
    for (const NetworkSettings& s : list) anyName = anyName || !s.wlan.ssid.empty();
    wlanConfigured_ = anyName;
    return messageBoxText(anyName ? kTextSendAll : kTextNoWlan, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool PageNetwork::OnTabChanging() {
    TypedTexts typed;
    const NetworkSettings shown = BuildSettings(&typed);
    const int refused = RefusedTextCode(typed.RefusedControl());
    // A refused character is reported before the other checks, which would look at the converted
    // text and might accept it.
    if (const int code = refused ? refused : ValidateWlan(shown, nullptr)) {
        Validate(code);
        return false;
    }
    return true;
}

void PageNetwork::OnTabChanged(int index) {
    if (index < 0 || index >= int(slots_.size())) return;
    // The old slot has to be saved before currentSlot_ changes; otherwise its values would land in
    // the new one.
    slots_[size_t(currentSlot_)] = BuildSettings();
    currentSlot_ = index;
    selectedTab_ = index;
    ShowSlot(index);
}

void PageNetwork::OnDhcp() { UpdateDhcpEnabling(); }

void PageNetwork::OnSend() {
    RunFramed([this](uint32_t target) {
        NetworkSendContext c;
        c.serial = target;
        c.modelCode = modelCodeFromSerial(target);
        c.isOmvikFamily = IsOmvikFamilyCode(c.modelCode) ? 1 : 0;
        c.isOmvik = c.modelCode >= 29 && c.modelCode <= 31 ? 1 : 0;
        try {
            ReadUploadSettings(c);
        } catch (CommException& e) {
            DefaultText(e, kTextCommFailed);
            ShowCommError(e);
            return;
        }
        // A typed character the logger's code page cannot hold stops the send
        // here, before any question: it would arrive as "?".
        TypedTexts typed;
        // Work goes on in a copy, so a refused or cancelled send leaves slots_ as it was and the
        // edits stay in the controls.
        std::vector<NetworkSettings> copy = slots_;
        copy[size_t(currentSlot_)] = BuildSettings(&typed);
        if (typed.RefusedControl()) {
            Validate(RefusedTextCode(typed.RefusedControl()));
            return;
        }
        // Only the first slot exists on this model, so the other two must not be written.
        if (IsPimraCode(c.modelCode)) copy.resize(1);
        // -1 stands for no change to HTTPS.
        int httpsSwitch = -1;
        if (!CheckBeforeSend(copy, c, httpsSwitch)) return;
        // A user who has agreed to the HTTPS change is not asked a second time.
        if (httpsSwitch == -1 && !ConfirmSend(c, copy)) return;
        // The destructor releases the main view on every way out, also when an exception is
        // thrown. A null pointer turns the guard into a no-op.
        struct Guard {
            PageWindows* w;
            explicit Guard(PageWindows* w) : w(w) {
                if (w) w->GuardMainViewControls(true);
            }
            ~Guard() {
                if (w) w->GuardMainViewControls(false);
            }
        } guard(Windows());
        try {
            if (httpsSwitch == 0 || httpsSwitch == 1) {
                c.upload.destination.https = uint8_t(httpsSwitch);
                c.upload.destination.port = 80;  // the layer sends 443 whenever HTTPS is on
                // Written before the network settings: if this fails, the slots on the logger are
                // still untouched.
                WriteUploadDestination(target, c.upload);
            }
            WriteToDevice(target, copy);
            // Reading back replaces slots_, so the page shows what the logger holds and not merely
            // what was sent.
            ReadFromDevice(target);
            ShowSlot(currentSlot_);
            messageBoxText(kTextSent, MB_ICONINFORMATION);
        } catch (CommException& e) {
            DefaultText(e, kTextSendFailed);
            ShowCommError(e);
        }
    });
}

void PageNetwork::OnReceive() {
    RunFramed([this](uint32_t target) {
        try {
            // Edits that were not sent are lost here, as ShowSlot fills the controls from the
            // slots just read.
            ReadFromDevice(target);
            ShowSlot(currentSlot_);
            messageBoxText(kTextReceived, MB_ICONINFORMATION);
        } catch (CommException& e) {
            DefaultText(e, kTextReceiveFailed);
            ShowCommError(e);
        }
    });
}

void PageNetwork::OnConnectionTest() {
    DlgConnectionTest dialog(0);
    if (!LoadConnectionTest(dialog)) return;
    // The slot on view is selected in the test dialog in place of the one from the last result.
    dialog.SetPresetConnection(currentSlot_);
    dialog.Run();
}

void PageNetwork::onInit(DialogContext& dialog) {
    dialog_ = &dialog;
    // Without a device a serial is made from model code 11, so the tabs and panels have a model to
    // follow.
    if (deviceSerial == 0) deviceSerial = MakeSerialFromModelCode(11);
    // Three slots are made for any model, and the other methods index them on that basis.
    slots_.assign(3, NetworkSettings{});
    for (NetworkSettings& s : slots_) {
        s.ip.dhcp = 1;
        s.proxy.useProxy = 0;
    }
    dialog.show(net::kWlanPlace, false);
    dialog.show(net::kProxyPlace, false);
    RebuildTabs();
    dialog.setRadioIndex(net::kDhcpOn, 0);
    UpdateDhcpEnabling();
    wlanCreated_ = CreatePanel(dialog, wlan_) != nullptr;
    proxyCreated_ = CreatePanel(dialog, proxy_) != nullptr;
    if (proxyCreated_) ShowPanel(proxy_.context(), true);
    // Comes last, when the slots, tabs and panels that it updates all exist.
    SetDevice(deviceSerial);
}

void PageNetwork::onCommand(DialogContext& dialog, int id, Notify code) {
    dialog_ = &dialog;
    if (code != Notify::Clicked) return;
    switch (id) {
    case net::kDhcpOn:
    case net::kDhcpOff: OnDhcp(); break;
    case net::kSend: OnSend(); break;
    case net::kReceive: OnReceive(); break;
    case net::kTest: OnConnectionTest(); break;
    case net::kHelp: ShowHelp(net::kHelpTopic); break;
    default: break;
    }
}

bool PageNetwork::onHelp(DialogContext&) {
    ShowHelp(net::kHelpTopic);
    return true;
}

}  // namespace sorel::network
