#pragma once
// The network page (dialog 324) with its Wi-Fi panel (330) and proxy panel
// (337), and the password field of the Wi-Fi panel. The page keeps the three
// connection slots, shows one per tab, checks and sends them.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/dialog.h"
#include "sorel/core/comm/comm_records.h"
#include "sorel/network/pages/page_base.h"

namespace sorel::network {

// ---- the password field ----

// What the password edit keeps beside its window text: the password as the
// program gave it, and whether the user changed the text since. Untouched, the
// field returns the given password whatever it shows.
class EdWlanPwd {
public:
    // The display text: for WEP with a 10- or 26-digit key, as many "*" as
    // the key has bytes (5 or 13); otherwise the text itself.
    QString SetText(int security, const QString& text);
    QString GetText(const QString& windowText) const { return edited_ ? windowText : realText_; }
    void OnChanged() { edited_ = true; }
    bool Edited() const { return edited_; }
    int Security() const { return security_; }
    const QString& RealText() const { return realText_; }
    // Focus rule: the whole text is selected unless the selection already runs
    // from 0 to the length of the given password.
    bool SelectAllOnFocus(int selectionStart, int selectionEnd) const;
    static constexpr char16_t kPasswordChar = u'*';

private:
    QString realText_;
    bool edited_ = false;
    int security_ = 0;
};

// ---- Wi-Fi panel, dialog 330 ----
namespace wlan {
inline constexpr int kDialog = 330;
inline constexpr int kGroup = 1557;
inline constexpr int kSsidLabel = 1556;
inline constexpr int kSsidCombo = 1547;
inline constexpr int kSsidEdit = 1559;
inline constexpr int kSecurityLabel = 1550;
inline constexpr int kSecurity = 1548;
inline constexpr int kEapLabel = 1350;
inline constexpr int kEap = 1549;
inline constexpr int kUserLabel = 1551;
inline constexpr int kUser = 1554;
inline constexpr int kPasswordLabel = 1553;
inline constexpr int kPassword = 1555;
inline constexpr int kCertLabel = 1360;
inline constexpr int kCertLink = 1411;
}  // namespace wlan

class DlgCtrlWlanSettings : public PanelProcedure {
public:
    DlgCtrlWlanSettings() : PanelProcedure(wlan::kDialog) {}
    // The texts go through typed (a local one when none is given).
    WlanSettings GetSettings(TypedTexts* typed = nullptr) const;
    void SetSettings(const WlanSettings& w);
    // Shows and hides the rows; the view places the shown ones (label and
    // control ids, in row order) under the security row.
    void UpdateLayout();
    void SetUseScanCombo(bool on) { useScanCombo_ = on; }
    bool UseScanCombo() const { return useScanCombo_; }
    // Rebuilds the security choices for the model (the codes it offers).
    void SetModel(int modelCode);
    int Model() const { return model_; }
    int SelectedSecurity() const;
    void SelectSecurity(int code);
    // The network-name list opened: the access-point search (the view closes
    // the list and moves the focus on afterwards).
    void OnSsidDropDown();
    EdWlanPwd& password() { return password_; }

    void SetRowListener(std::function<void(const std::vector<std::pair<int, int>>& rows)> l) {
        rows_ = std::move(l);
    }
    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

private:
    bool useScanCombo_ = false;
    int model_ = 0;
    std::vector<int> codes_;  // the security code of each item
    EdWlanPwd password_;
    std::function<void(const std::vector<std::pair<int, int>>&)> rows_;
};

// ---- proxy panel, dialog 337 ----
namespace proxy {
inline constexpr int kDialog = 337;
inline constexpr int kUse = 1560;
inline constexpr int kAddressLabel = 1562;
inline constexpr int kAddress = 1356;
inline constexpr int kPortLabel = 1563;
inline constexpr int kPort = 1365;
inline constexpr int kPortSpin = 1561;
}  // namespace proxy

class DlgCtrlProxySettings : public PanelProcedure {
public:
    DlgCtrlProxySettings() : PanelProcedure(proxy::kDialog) {}
    ProxySettings GetSettings(TypedTexts* typed = nullptr) const;
    void SetSettings(const ProxySettings& p);
    void UpdateEnabling();
    void OnPortKillFocus();
    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

};

// ---- the network page, dialog 324 ----
namespace net {
inline constexpr int kDialog = 324;
inline constexpr int kTabs = 1522;
inline constexpr int kDhcpOn = 1574;
inline constexpr int kDhcpOff = 1575;
inline constexpr int kAddress[5] = {1569, 1570, 1571, 1572, 1573};
inline constexpr int kAddressLabel[5] = {1566, 1565, 1564, 1567, 1568};
inline constexpr int kWlanPlace = 1557;
inline constexpr int kProxyPlace = 1558;
inline constexpr int kSend = 1544;
inline constexpr int kReceive = 1540;
inline constexpr int kTest = 1578;
inline constexpr int kHelp = 1054;
inline constexpr int kIcon = 364;
inline constexpr int kHelpTopic = 4608020;
}  // namespace net

struct NetworkSendContext {
    uint32_t serial = 0;
    int modelCode = 0;
    uint8_t isOmvikFamily = 0;
    uint8_t isOmvik = 0;
    UploadSettings upload;
};

// The number of connection slots of a logger: 1 for the wired-LAN family.
int SlotCountOf(uint32_t serial);

class PageNetwork : public qx::ui::DialogProcedure, public PageBase {
public:
    PageNetwork();
    ~PageNetwork() override;

    bool IsPanelsCreated() const override;
    void OnDeviceChanged(uint32_t serial) override;
    void SetControlsLocked(bool locked) override;

    // typed learns which field, if any, holds a character the ANSI code page
    // cannot hold.
    NetworkSettings BuildSettings(TypedTexts* typed = nullptr) const;
    void ShowSlot(int index);
    void ReadFromDevice(uint32_t serial);
    void WriteToDevice(uint32_t serial, const std::vector<NetworkSettings>& list);
    void ReadUploadSettings(NetworkSendContext& c);
    void WriteUploadDestination(uint32_t serial, const UploadSettings& u);
    static int ValidateWlan(const NetworkSettings& s, const NetworkSendContext* c);
    // The check code of a field whose typed text cannot be sent: 1 network
    // name, 10 user name, 5 password, 8 proxy address; 0 for none.
    static int RefusedTextCode(int controlId);
    void Validate(int code);
    bool CheckBeforeSend(const std::vector<NetworkSettings>& list, const NetworkSendContext& c, int& httpsSwitch);
    bool ConfirmSend(const NetworkSendContext& c, const std::vector<NetworkSettings>& list);

    // Tabs: the view asks before a change (false refuses it) and reports it after.
    bool OnTabChanging();
    void OnTabChanged(int index);
    QStringList Tabs() const { return tabs_; }
    int SelectedTab() const { return selectedTab_; }
    void SetTabListener(std::function<void(const QStringList& tabs, int selected)> l) { tabsListener_ = std::move(l); }
    // The view places the proxy panel on group box 1558 (Wi-Fi) or 1557 (wired LAN).
    void SetProxyPlaceListener(std::function<void(int placeholder)> l) { proxyPlace_ = std::move(l); }

    void OnSend();
    void OnReceive();
    void OnConnectionTest();
    void OnDhcp();

    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

    DlgCtrlWlanSettings& wlanPanel() { return wlan_; }
    DlgCtrlProxySettings& proxyPanel() { return proxy_; }
    const std::vector<NetworkSettings>& Slots() const { return slots_; }
    int CurrentSlot() const { return currentSlot_; }
    bool WlanConfigured() const { return wlanConfigured_; }
    qx::ui::DialogContext* context() const { return dialog_; }

private:
    void RebuildTabs();
    void Refresh();
    void UpdateDhcpEnabling();

    qx::ui::DialogContext* dialog_ = nullptr;
    std::vector<NetworkSettings> slots_;
    int currentSlot_ = 0;
    bool wlanConfigured_ = false;
    DlgCtrlWlanSettings wlan_;
    DlgCtrlProxySettings proxy_;
    bool wlanCreated_ = false, proxyCreated_ = false;
    QStringList tabs_;
    int selectedTab_ = 0;
    std::function<void(const QStringList&, int)> tabsListener_;
    std::function<void(int)> proxyPlace_;
};

}  // namespace sorel::network
