#pragma once
// The certificate settings of the newer loggers: the dialog with its HTTPS and
// IEEE802.1X pages (dialogs 326, 327, 328), the PKCS#12 install (353) with its
// password dialog (361), the confirmation of a certificate loaded from a file
// (355) and a read-only details dialog (366) in place of the system's viewer.
// Procedures over their controls; the Qt views are in ui/.
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/dialog.h"
#include "sorel/core/certutil/cert_util.h"
#include "sorel/core/comm/comm_records.h"

namespace sorel::network {

// Items of the certificate pages.
enum CertItem { kItemHttpsRoot = 0, kItemIeeeRoot = 1, kItemClientCert = 2, kItemClientKey = 3 };

// What the loggers take in one certificate or key.
inline constexpr size_t kMaxCertificateBytes = 2048;

// Dialog numbers.
inline constexpr int kDlgCertificateSettings = 326;
inline constexpr int kDlgCertHttps = 327;
inline constexpr int kDlgCertIeee = 328;
inline constexpr int kDlgCertInstallP12 = 353;
inline constexpr int kDlgConfirmInstallRootCert = 355;
inline constexpr int kDlgCertInputP12Pwd = 361;
inline constexpr int kDlgCertDetails = 366;

// Help topics of the two tabs.
inline constexpr int kHelpCertHttps = 0x505016;
inline constexpr int kHelpCertIeee = 0x501E;

// ---- shared actions ----

// The open-file dialog of an item's certificate or key file; empty when cancelled.
QString OpenCertificateFile(int item);
// The item's delete question (Yes/No); true on Yes.
bool ConfirmDeleteCertificate(int item);
// Item 3 asks text 2338; the others run DlgConfirmInsallRootCert; true to go on.
bool ConfirmInstallCertificate(int item, const CertificateInfo& record);
// The read-only details of a certificate (text and SHA-256 fingerprint).
void ViewCertificateDetails(const CertContextPtr& c);

// ---- CertViewGroup ----

// The controls that show one item: subject, issuer and expiry rows, status,
// file name, install and delete buttons.
struct CertGroupIds {
    int subjectLabel, subject, issuerLabel, issuer, expiryLabel, expiry, status, fileLabel, file, install, remove;
};
const CertGroupIds& CertGroupIdsOf(int item);

class CertViewGroup {
public:
    explicit CertViewGroup(int item) : item_(item), ids_(CertGroupIdsOf(item)) {}
    int item() const { return item_; }
    const CertGroupIds& ids() const { return ids_; }
    // Shows the record: a certificate its rows, a key only the status line, a
    // missing item "インストールされていません".
    void Show(qx::ui::DialogContext& page, uint32_t serial, const CertificateInfo& record) const;
    // Disables both buttons while locked.
    void EnableButtons(qx::ui::DialogContext& page, bool locked) const;

private:
    int item_;
    CertGroupIds ids_;
};

class DlgCertificateSettings;

// What both pages share: the serial, the owner, the install-from-file and
// delete actions around their groups.
class CertPageBase : public qx::ui::DialogProcedure {
public:
    CertPageBase(int dialogId, DlgCertificateSettings* owner) : DialogProcedure(dialogId), owner_(owner) {}
    uint32_t Serial() const { return serial_; }
    virtual void SetDevice(uint32_t serial) = 0;
    virtual void Refresh(qx::ui::DialogContext& page) = 0;
    // The record an item shows, as last read.
    virtual const CertificateInfo& Record(int item) const = 0;
    virtual std::vector<CertViewGroup> Groups() const = 0;

    void onInit(qx::ui::DialogContext& page) override;
    void onCommand(qx::ui::DialogContext& page, int id, qx::ui::Notify code) override;

protected:
    void InstallFromFile(qx::ui::DialogContext& page, int item);
    void Delete(qx::ui::DialogContext& page, int item);
    void InstallPkcs12(qx::ui::DialogContext& page, bool rootOnly);
    void Lock(qx::ui::DialogContext& page, bool locked);

    DlgCertificateSettings* owner_;
    uint32_t serial_ = 0;
};

// Dialog 327: the HTTPS root certificate and the current upload destination.
class DlgCertHttps : public CertPageBase {
public:
    explicit DlgCertHttps(DlgCertificateSettings* owner) : CertPageBase(kDlgCertHttps, owner) {}
    void SetDevice(uint32_t serial) override;
    void Refresh(qx::ui::DialogContext& page) override;
    const CertificateInfo& Record(int) const override { return root_; }
    std::vector<CertViewGroup> Groups() const override { return {CertViewGroup(kItemHttpsRoot)}; }
    const UploadSettings& Upload() const { return upload_; }

private:
    CertificateInfo root_;
    UploadSettings upload_;
};

// Dialog 328: the IEEE802.1X root certificate, client certificate and key.
class DlgCertIEEE : public CertPageBase {
public:
    explicit DlgCertIEEE(DlgCertificateSettings* owner) : CertPageBase(kDlgCertIeee, owner) {}
    void SetDevice(uint32_t serial) override;
    void Refresh(qx::ui::DialogContext& page) override;
    const CertificateInfo& Record(int item) const override { return records_[size_t(item - 1)]; }
    std::vector<CertViewGroup> Groups() const override {
        return {CertViewGroup(kItemIeeeRoot), CertViewGroup(kItemClientCert), CertViewGroup(kItemClientKey)};
    }

private:
    std::array<CertificateInfo, 3> records_;
};

// Where the dialog's tab pages live: the Qt view puts page forms into tab
// control 1522; without one (headless runs) the pages are control sets of
// their own. One site per run of the dialog.
class CertPageSite {
public:
    virtual ~CertPageSite() = default;
    // Creates the page's controls in the tab control; the procedure is started
    // by the dialog.
    virtual qx::ui::DialogContext& CreatePage(qx::ui::DialogProcedure& page) = 0;
    virtual void SetTabs(const QStringList& names) = 0;
    virtual void SelectTab(int index) = 0;
    virtual int CurrentTab() const = 0;
    virtual void ShowPage(int page, bool shown) = 0;
    // After the pages started: the groups' layout and the dialog's size.
    virtual void Layout() {}
};
// The site of one run; `owner` is the dialog's procedure (for tab changes).
using CertPageSiteFactory =
    std::function<std::unique_ptr<CertPageSite>(qx::ui::DialogContext& dialog, qx::ui::DialogProcedure& owner)>;
// The Qt view installs its factory at start-up; none: the headless site.
void SetCertPageSiteFactory(CertPageSiteFactory factory);

// Dialog 326.
class DlgCertificateSettings : public qx::ui::DialogProcedure {
public:
    DlgCertificateSettings();
    ~DlgCertificateSettings() override;

    // Reads the logger's certificates into the pages (the IEEE802.1X page for
    // the Liskar family only). Throws the CommException of the reads.
    void SetDevice(uint32_t serial);
    // Runs the dialog; initial tab 0 selects HTTPS, any other the IEEE802.1X
    // tab when it exists.
    int DoModalFor(int initialTab, uint32_t serial);
    // The tab control and the close button, around every device action.
    void SetControlsLocked(bool locked);

    // The selected tab (0 HTTPS, 1 IEEE802.1X) and its change by the user.
    int SelectedTab() const { return selected_; }
    void OnTabChanged(int index);
    QStringList Tabs() const { return tabs_; }

    DlgCertHttps& Https() { return https_; }
    DlgCertIEEE& Ieee() { return ieee_; }
    // The pages' controls while the dialog runs (null otherwise).
    qx::ui::DialogContext* PageContext(int page) const { return pageContexts_[size_t(page)]; }

    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;
    bool onCancel(qx::ui::DialogContext& dialog) override;

private:
    void ShowSelected();

    int initialTab_ = 0;
    uint32_t serial_ = 0;
    int selected_ = 0;
    QStringList tabs_;
    DlgCertHttps https_;
    DlgCertIEEE ieee_;
    std::unique_ptr<CertPageSite> site_;
    qx::ui::DialogContext* dialog_ = nullptr;
    std::array<qx::ui::DialogContext*, 2> pageContexts_{};
};

// Dialog 361: the password of a PKCS#12 file. The edit is emptied as soon as
// its text was taken; the password is wiped with the dialog.
class DlgCertInputP12Pwd : public qx::ui::DialogProcedure {
public:
    DlgCertInputP12Pwd() : DialogProcedure(kDlgCertInputP12Pwd) {}
    ~DlgCertInputP12Pwd() override;
    const std::string& Password() const { return password_; }  // ANSI
    void WipePassword();
    bool onOk(qx::ui::DialogContext& dialog) override;

private:
    std::string password_;
};

// Dialog 353: the certificates and key of a PKCS#12 file, installed at once.
class DlgCertInstallP12 : public qx::ui::DialogProcedure {
public:
    DlgCertInstallP12() : DialogProcedure(kDlgCertInstallP12) {}
    ~DlgCertInstallP12() override;

    // Imports the file and picks its root certificate, client certificate and
    // key; false (after its message) when the import failed, or the key could
    // not be taken (nothing will be installed then).
    bool Load(const std::string& ansiPath, const std::string& ansiPassword);
    // rootOnly without a root certificate: text 2344 and IDCANCEL; else the modal run.
    int Run(uint32_t serial, bool rootOnly);
    void SetCompletion(std::function<void()> done) { completion_ = std::move(done); }

    const CertificateInfo& Root() const { return root_; }
    const CertificateInfo& Client() const { return client_; }
    const CertificateInfo& Key() const { return key_; }

    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

private:
    void Install(qx::ui::DialogContext& dialog);
    void WipeRecords();

    CertificateInfo root_, client_, key_;
    CertContextPtr rootShown_, clientShown_;
    std::function<void()> completion_;
    uint32_t serial_ = 0;
    bool rootOnly_ = false;
    corvane::CertUtil::Store store_;
};

// Dialog 355: a certificate loaded from a file, shown before it is installed.
class DlgConfirmInsallRootCert : public qx::ui::DialogProcedure {
public:
    DlgConfirmInsallRootCert() : DialogProcedure(kDlgConfirmInstallRootCert) {}
    int Run(int item, const CertificateInfo& record);
    void onInit(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

private:
    int item_ = 0;
    CertificateInfo record_;
};

// Dialog 366: the certificate's text (edit 1001) and its SHA-256 fingerprint (1002).
class DlgCertDetails : public qx::ui::DialogProcedure {
public:
    explicit DlgCertDetails(CertContextPtr c) : DialogProcedure(kDlgCertDetails), cert_(std::move(c)) {}
    void onInit(qx::ui::DialogContext& dialog) override;

private:
    CertContextPtr cert_;
};

}  // namespace sorel::network
