/*
 * Reads the certificates and the private key a logger holds, shows them on tab pages, and installs
 * or deletes them. DlgCertificateSettings loads its pages through SetDevice before DoModalFor
 * opens it, and the pages draw from those cached records. A page action locks the controls, takes
 * the CommFlag, asks the user, checks the target serial, sends, then reads the logger again and
 * redraws. A PKCS#12 file goes from the password dialog through Load, Run and Install of
 * DlgCertInstallP12, whose completion callback does the same re-read for the page.
 */
#include "sorel/network/cert_dialogs.h"

#include <QScopeGuard>

#include <algorithm>

#include "blecom/common/model_names.h"
#include "platform/crypto/certificates.h"
#include "platform/text/text.h"
#include "platform/ui/host.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm/comm_ble.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/textconv.h"
#include "sorel/core/utility.h"
#include "sorel/network/cert_layout.h"

using namespace qx::ui;
namespace CertUtil = corvane::CertUtil;

namespace sorel::network {
namespace {

// File names, paths and passwords travel as ANSI std::string while Qt holds Unicode, so both
// directions pass through UTF-8. A plain fromStdString would misread non-ASCII ANSI bytes.
QString fromAnsi(const std::string& s) { return QString::fromStdString(qx::text::ansiToUtf8(s)); }
std::string toAnsi(const QString& s) { return qx::text::utf8ToAnsi(s.toStdString()); }
QString fromWide(const std::u16string& s) { return QString::fromStdU16String(s); }
QString dateText(uint32_t t) { return fromAnsi(FormatDateText(int64_t(t))); }

// Covers the whole capacity, not just the current length, and comes before clear(), which resets
// the length but need not overwrite the old characters.
void wipeWide(std::u16string& s) {
    qx::crypto::wipe(s.data(), s.capacity() * sizeof(char16_t));
    s.clear();
}

// Derives both the model and the kind of link from the serial, so the callers run the same code
// for USB and Bluetooth LE loggers.
CommPtr commFor(uint32_t serial) { return CreateComm(modelCodeFromSerial(serial), IsBleDevice(serial)); }

void showSent() { messageBoxText(2054, MB_ICONINFORMATION); }

// A function-local static is built on first use, so a hook can be set before other statics of the
// program exist. An empty hook means no extra layout step.
CertLayoutHook& layoutHook() {
    static CertLayoutHook hook;
    return hook;
}
void runLayoutHook(DialogContext& dialog) {
    if (layoutHook()) layoutHook()(dialog);
}

CertPageSiteFactory& siteFactory() {
    static CertPageSiteFactory factory;
    return factory;
}

// Pages as control sets of their own, for runs without a Qt view.
class HeadlessPageSite : public CertPageSite {
public:
    explicit HeadlessPageSite(DialogContext& dialog) : dialog_(dialog) {}
    DialogContext& CreatePage(DialogProcedure& page) override {
        // Each page sits behind a unique_ptr, so the reference returned here stays valid when the
        // vector grows for the next page.
        pages_.push_back(std::make_unique<FakeDialog>(page));
        return *pages_.back();
    }
    void SetTabs(const QStringList& names) override { dialog_.setComboItems(1522, names); }
    void SelectTab(int index) override { dialog_.setComboIndex(1522, index); }
    int CurrentTab() const override { return dialog_.comboIndex(1522); }
    void ShowPage(int page, bool shown) override {
        // The cast turns a negative page into a huge number, so this one comparison rejects both
        // ends of the range.
        if (size_t(page) < pages_.size()) pages_[size_t(page)]->show(kDialogItself, shown);
    }

private:
    DialogContext& dialog_;
    std::vector<std::unique_ptr<FakeDialog>> pages_;
};

// The row is the item number and the columns follow the field order of CertGroupIds. Row 0 ends
// with 1602 and 1603, its install and remove buttons. Reordering the fields without reordering the
// rows would bind texts and buttons to the wrong controls.
const CertGroupIds kGroups[4] = {
    {1606, 1607, 1604, 1605, 1608, 1609, 1610, 1613, 1615, 1602, 1603},
    {1618, 1621, 1619, 1622, 1620, 1623, 1636, 1616, 1617, 1624, 1625},
    {1628, 1631, 1629, 1632, 1630, 1633, 1612, 1626, 1627, 1634, 1635},
    {1640, 1643, 1641, 1644, 1642, 1645, 1639, 1637, 1638, 1646, 1647},
};

// Whatever is not one of the three certificate items is sent as the client key, so a new item
// number needs a case here and in deleteItem.
void installItem(CommBase& comm, uint32_t serial, int item, const CertificateInfo& r) {
    switch (item) {
    case kItemHttpsRoot: comm.InstallRootCert(serial, r); break;
    case kItemIeeeRoot: comm.InstallIeeeRootCert(serial, r); break;
    case kItemClientCert: comm.InstallClientCert(serial, r); break;
    default: comm.InstallClientKey(serial, r); break;
    }
}

void deleteItem(CommBase& comm, uint32_t serial, int item) {
    switch (item) {
    case kItemHttpsRoot: comm.DeleteRootCert(serial); break;
    case kItemIeeeRoot: comm.DeleteIeeeRootCert(serial); break;
    case kItemClientCert: comm.DeleteClientCert(serial); break;
    default: comm.DeleteClientKey(serial); break;
    }
}

// The loggers take 1 to 2048 bytes; anything else is refused before it is offered.
bool fitsLogger(const CertificateInfo& r) { return !r.data.empty() && r.data.size() <= kMaxCertificateBytes; }

}  // namespace

void SetCertLayoutHook(CertLayoutHook hook) { layoutHook() = std::move(hook); }
void SetCertPageSiteFactory(CertPageSiteFactory factory) { siteFactory() = std::move(factory); }

// ---- shared actions ----

QString OpenCertificateFile(int item) {
    FileDialogRequest request;
    request.save = false;
    request.mustExist = true;
    request.overwritePrompt = false;
    request.filter = LoadResString(item == kItemClientKey ? 2688 : 2689) + LoadResString(2333);
    // Cancelling gives an empty string, which callers take as "nothing chosen" and return without
    // a message.
    return host().fileDialog(request).value_or(QString());
}

// Both kinds of root certificate share text 2339; the client certificate and the key have their
// own.
bool ConfirmDeleteCertificate(int item) {
    const int text = item == kItemClientCert ? 2340 : item == kItemClientKey ? 2341 : 2339;
    return messageBoxText(text, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool ConfirmInstallCertificate(int item, const CertificateInfo& record) {
    // A key has no subject, issuer or expiry to show, so it gets a plain yes/no question.
    // Certificates go through a dialog that ends with IDOK instead of IDYES.
    if (item == kItemClientKey) return messageBoxText(2338, MB_YESNO | MB_ICONQUESTION) == IDYES;
    DlgConfirmInsallRootCert dialog;
    return dialog.Run(item, record) == IDOK;
}

void ViewCertificateDetails(const CertContextPtr& c) {
    // A PKCS#12 file without a root or a client leaves that context null; the details dialog
    // dereferences its certificate, so null has to stop here.
    if (!c) return;
    DlgCertDetails details(c);
    host().runModal(details);
}

// ---- CertViewGroup ----

const CertGroupIds& CertGroupIdsOf(int item) { return kGroups[std::clamp(item, 0, 3)]; }

// Three cases: an empty slot shows just the status text 2336, an installed key just the status
// text 2335, and an installed certificate its expiry plus names (Liskar) or file name (Omvik) with
// the status hidden.
void CertViewGroup::Show(DialogContext& page, uint32_t serial, const CertificateInfo& r) const {
    const bool shown = r.installed && !r.isPrivateKey;
    const bool keyInstalled = r.installed && r.isPrivateKey;
    const bool liskar = IsLiskarDevice(serial);
    const bool omvik = IsOmvikSerial(serial);
    const bool names = shown && liskar;
    for (int id : {ids_.subjectLabel, ids_.subject, ids_.issuerLabel, ids_.issuer}) page.show(id, names);
    // Texts that do not apply are emptied as well as hidden, so nothing of a deleted certificate
    // stays in a control.
    page.setText(ids_.subject, names ? fromWide(r.subject) : QString());
    page.setText(ids_.issuer, names ? fromWide(r.issuer) : QString());
    page.show(ids_.expiryLabel, shown);
    page.show(ids_.expiry, shown);
    page.setText(ids_.expiry, shown ? dateText(r.notAfter) : QString());
    page.show(ids_.fileLabel, shown && omvik);
    page.show(ids_.file, shown && omvik);
    page.setText(ids_.file, shown && omvik ? fromAnsi(r.fileName) : QString());
    page.show(ids_.status, keyInstalled || !shown);
    page.setText(ids_.status, LoadResString(r.installed ? 2335 : 2336));
}

void CertViewGroup::EnableButtons(DialogContext& page, bool locked) const {
    page.enable(ids_.install, !locked);
    page.enable(ids_.remove, !locked);
}

// ---- the pages ----

void CertPageBase::onInit(DialogContext& page) {
    // Refresh decides which controls are visible, so the layout hook runs after it and sees the
    // final set.
    Refresh(page);
    runLayoutHook(page);
}

void CertPageBase::onCommand(DialogContext& page, int id, Notify code) {
    if (code != Notify::Clicked) return;
    if (id == 1665) {
        // The page decides what the file is used for: from the HTTPS page just the root
        // certificate is taken, from the other page root, client and key.
        InstallPkcs12(page, dialogId() == kDlgCertHttps);
        return;
    }
    for (const CertViewGroup& g : Groups()) {
        if (id == g.ids().install) InstallFromFile(page, g.item());
        if (id == g.ids().remove) Delete(page, g.item());
    }
}

// Locks this page's buttons together with the owner's tab control and Cancel, so the user can
// neither switch tabs nor close while an action runs. The owner may be null.
void CertPageBase::Lock(DialogContext& page, bool locked) {
    if (owner_) owner_->SetControlsLocked(locked);
    for (const CertViewGroup& g : Groups()) g.EnableButtons(page, locked);
}

void CertPageBase::InstallFromFile(DialogContext& page, int item) {
    const QString path = OpenCertificateFile(item);
    if (path.isEmpty()) return;
    CertificateInfo record;
    // Runs on each way out of the function, including the early returns, so the loaded key bytes
    // do not stay in freed memory.
    const auto wipeKey = qScopeGuard([&] { qx::crypto::wipe(record.data); });
    const std::string ansiPath = toAnsi(path);
    const int loaded = item == kItemClientKey ? CertUtil::LoadPrivateKeyFile(record, ansiPath)
                                              : CertUtil::LoadCertificateFile(record, ansiPath, true);
    // Refused here, before the lock and the question: a file that does not load, holds no data, or
    // exceeds the loggers' limit.
    if (loaded != 0 || !fitsLogger(record)) {
        messageBoxText(item == kItemClientCert ? 2349 : 2330, MB_OK);
        return;
    }
    Lock(page, true);
    // Unlocking belongs to the callback handed to the flag. The returns below therefore have no
    // Lock(page, false) of their own, and a new return needs none either.
    Stuff::CommFlag flag([&] { Lock(page, false); });
    if (!flag.IsAcquired()) {
        ShowCommBusyMessage();
        return;
    }
    if (!ConfirmInstallCertificate(item, record)) return;
    // Asked after the confirmation, so it judges the target at the moment of sending and not when
    // the question opened.
    if (!CheckTargetSerial(serial_, true)) return;
    try {
        installItem(*commFor(serial_), serial_, item, record);
        // Reads the logger again instead of showing the record just sent, so the page reflects
        // what the logger really holds. A CommException from this read also ends in the catch
        // below, after the install itself has gone through.
        SetDevice(serial_);
        Refresh(page);
        showSent();
    } catch (const CommException& e) {
        ShowCommError(e);
    }
}

// Same order as the install: lock, flag, question, target check, transfer, re-read. Nothing is
// sent unless the question is answered with yes.
void CertPageBase::Delete(DialogContext& page, int item) {
    Lock(page, true);
    Stuff::CommFlag flag([&] { Lock(page, false); });
    if (!flag.IsAcquired()) {
        ShowCommBusyMessage();
        return;
    }
    if (!ConfirmDeleteCertificate(item)) return;
    if (!CheckTargetSerial(serial_, true)) return;
    try {
        deleteItem(*commFor(serial_), serial_, item);
        SetDevice(serial_);
        Refresh(page);
        showSent();
    } catch (const CommException& e) {
        ShowCommError(e);
    }
}

void CertPageBase::InstallPkcs12(DialogContext& page, bool rootOnly) {
    const QString path = ChooseCertificateFile(nullptr);
    if (path.isEmpty()) return;
    DlgCertInputP12Pwd password;
    if (host().runModal(password) != IDOK) return;
    DlgCertInstallP12 install;
    const bool loaded = install.Load(toAnsi(path), password.Password());
    // Load has finished with the password, so it is wiped now rather than kept in memory for as
    // long as the install dialog is open.
    password.WipePassword();
    if (!loaded) return;
    // Capturing the page by reference works because Run is modal: install, and the callback with
    // it, is gone before this function returns to the page.
    install.SetCompletion([this, &page] {
        SetDevice(serial_);
        Refresh(page);
    });
    install.Run(serial_, rootOnly);
}

// The serial is stored last, so a read that throws leaves the former serial in place. Refresh uses
// it to choose between names and file name.
void DlgCertHttps::SetDevice(uint32_t serial) {
    CommPtr comm = commFor(serial);
    root_ = comm->GetRootCert(serial);
    UploadSettings u;
    comm->GetAutoSendAddress(serial, u);
    upload_ = u;
    serial_ = serial;
}

void DlgCertHttps::Refresh(DialogContext& page) {
    page.show(1665, false);  // the PKCS#12 road is the IEEE802.1X page's
    CertViewGroup(kItemHttpsRoot).Show(page, serial_, root_);
    page.setText(1611, fromAnsi(CertUtil::DestinationText(upload_.destination)));
}

// Slots 0 to 2 hold the IEEE root, the client certificate and the client key, each read from the
// logger by its own call.
void DlgCertIEEE::SetDevice(uint32_t serial) {
    CommPtr comm = commFor(serial);
    records_[0] = comm->GetIeeeRootCert(serial);
    records_[1] = comm->GetClientCert(serial);
    records_[2] = comm->GetClientKey(serial);
    serial_ = serial;
}

void DlgCertIEEE::Refresh(DialogContext& page) {
    for (const CertViewGroup& g : Groups()) g.Show(page, serial_, Record(g.item()));
}

// ---- DlgCertificateSettings ----

DlgCertificateSettings::DlgCertificateSettings()
    : DialogProcedure(kDlgCertificateSettings), https_(this), ieee_(this) {}

DlgCertificateSettings::~DlgCertificateSettings() = default;

void DlgCertificateSettings::SetDevice(uint32_t serial) {
    serial_ = serial;
    https_.SetDevice(serial);
    // Other loggers have no IEEE802.1X tab, so they are never asked for these three records.
    if (IsLiskarDevice(serial)) ieee_.SetDevice(serial);
}

// Does not read the logger. SetDevice must have run for the same serial, or the pages would open
// with records that do not belong to it.
int DlgCertificateSettings::DoModalFor(int initialTab, uint32_t serial) {
    initialTab_ = initialTab;
    serial_ = serial;
    const int result = host().runModal(*this);
    // The pages' controls went with the dialog.
    pageContexts_ = {};
    // The headless site owns the page contexts, so the pointers to them are cleared first. With
    // dialog_ null, SetControlsLocked does nothing after closing.
    site_.reset();
    dialog_ = nullptr;
    return result;
}

void DlgCertificateSettings::onInit(DialogContext& dialog) {
    dialog_ = &dialog;
    tabs_ = QStringList{LoadResString(2342)};
    if (IsLiskarDevice(serial_)) tabs_ << LoadResString(2343);
    site_ = siteFactory() ? siteFactory()(dialog, *this) : nullptr;
    // Covers both a missing factory and a factory that returns null, so site_ is set from here on.
    if (!site_) site_ = std::make_unique<HeadlessPageSite>(dialog);
    site_->SetTabs(tabs_);
    pageContexts_[0] = &site_->CreatePage(https_);
    pageContexts_[1] = &site_->CreatePage(ieee_);  // made also when it has no tab
    https_.start(*pageContexts_[0]);
    ieee_.start(*pageContexts_[1]);
    // Only a logger with the IEEE802.1X tab can open on it.
    selected_ = initialTab_ != 0 && tabs_.size() > 1 ? 1 : 0;
    // Asking for tab 1 on a logger with one tab has given selected_ 0 by now. Selecting and
    // showing follow the start of both pages, and Layout comes last, when visibility is settled.
    site_->SelectTab(selected_);
    ShowSelected();
    site_->Layout();
}

void DlgCertificateSettings::OnTabChanged(int index) {
    // Drops an index outside the tabs, such as -1 for "no selection", and leaves the current page
    // showing.
    if (index < 0 || index >= tabs_.size()) return;
    selected_ = index;
    ShowSelected();
}

void DlgCertificateSettings::ShowSelected() {
    if (!site_) return;
    site_->ShowPage(0, selected_ == 0);
    site_->ShowPage(1, selected_ == 1);
}

void DlgCertificateSettings::SetControlsLocked(bool locked) {
    if (!dialog_) return;
    dialog_->enable(1522, !locked);
    dialog_->enable(IDCANCEL, !locked);
}

void DlgCertificateSettings::onCommand(DialogContext& dialog, int id, Notify code) {
    if (id == 1670 && code == Notify::Clicked) onHelp(dialog);
    if (id == 1522 && code == Notify::SelChange && site_) OnTabChanged(site_->CurrentTab());
}

bool DlgCertificateSettings::onHelp(DialogContext&) {
    ShowHelp(selected_ == 0 ? kHelpCertHttps : kHelpCertIeee);
    return true;
}

bool DlgCertificateSettings::onCancel(DialogContext& dialog) {
    // No closing while an action runs.
    return dialog.isEnabled(IDCANCEL);
}

// ---- DlgCertInputP12Pwd ----

DlgCertInputP12Pwd::~DlgCertInputP12Pwd() { WipePassword(); }

void DlgCertInputP12Pwd::WipePassword() { qx::crypto::wipe(password_); }

bool DlgCertInputP12Pwd::onOk(DialogContext& dialog) {
    WipePassword();
    // Stored as ANSI because Load takes it that way and widens it again for the import.
    password_ = toAnsi(dialog.text(1555));
    dialog.setText(1555, QString());  // the edit keeps no copy
    return true;
}

// ---- DlgCertInstallP12 ----

DlgCertInstallP12::~DlgCertInstallP12() { WipeRecords(); }

// Only the key is secret, so just its bytes are overwritten; the certificates are simply reset.
// The bytes go first, since the assignment alone would free or reuse them unwiped.
void DlgCertInstallP12::WipeRecords() {
    qx::crypto::wipe(key_.data);
    root_ = client_ = key_ = CertificateInfo{};
    rootShown_.reset();
    clientShown_.reset();
}

bool DlgCertInstallP12::Load(const std::string& ansiPath, const std::string& ansiPassword) {
    // A second Load on the same object must not inherit a root, client or key from the file before
    // it.
    WipeRecords();
    std::u16string password = AnsiToWideCString(ansiPassword);
    const CertUtil::Result r = CertUtil::ImportPkcs12(store_, AnsiToWideCString(ansiPath), password);
    wipeWide(password);
    if (r.code != 0) {
        QString message = fromWide(r.message);
        int textId = 0;
        // The import's own message wins, then a text chosen by code, then the system error. textId
        // stays 0 when the text is not purely one resource string, as with 2059 followed by the
        // system's reason.
        if (message.isEmpty()) {
            if (r.code == CertUtil::kPkcs12CannotOpen) {
                message = LoadResString(2059) + "\n" + (r.systemError ? QString::fromUtf8(r.systemError->what()) : "");
            } else if (r.code == CertUtil::kPkcs12WrongPassword) {
                message = LoadResString(textId = 2067);
            } else if (r.code == CertUtil::kPkcs12NotPkcs12 || r.code == CertUtil::kPkcs12ImportFailed) {
                message = LoadResString(textId = 2059);
            } else if (r.code == CertUtil::kPkcs12TooMuchWork) {
                message = LoadResString(textId = 2358);
            }
        }
        if (message.isEmpty() && r.systemError) message = QString::fromUtf8(r.systemError->what());
        messageBox(message, MB_OK, textId);
        return false;
    }
    const std::vector<CertContextPtr> all = CertUtil::EnumStoreCertificates(store_);
    // An empty store counts as loaded. Nothing is marked installed, so a root-only Run then
    // answers with text 2344.
    if (all.empty()) return true;
    if (CertContextPtr root = CertUtil::FindRootCertificate(store_)) {
        root_ = CertUtil::MakeCertificateRecord(root, ansiPath);
        rootShown_ = root;
    }
    if (CertContextPtr client = CertUtil::FindClientCertificate(store_)) {
        client_ = CertUtil::MakeCertificateRecord(client, ansiPath);
        clientShown_ = client;
        key_.sourcePath = ansiPath;
        key_.context = client;
        try {
            key_.data = CertUtil::ExportPrivateKeyDer(store_, client);
        } catch (const CertUtil::Result&) {
            // A key the loggers cannot take (not RSA): nothing of this file is installed.
            WipeRecords();
            messageBoxText(2059, MB_OK);
            return false;
        }
        key_.isPrivateKey = 1;
        // A client certificate may come without its key. Empty data leaves the key marked absent,
        // so the dialog shows text 2346 and Install skips it.
        key_.installed = key_.data.empty() ? 0 : 1;
        key_.fileName = FileNameOfPath(ansiPath);
    }
    return true;
}

int DlgCertInstallP12::Run(uint32_t serial, bool rootOnly) {
    serial_ = serial;
    rootOnly_ = rootOnly;
    // Client and key play no part on the root-only road, so neither their presence nor their size
    // is looked at there.
    if (rootOnly && !root_.installed) {
        messageBoxText(2344, MB_OK);
        return IDCANCEL;
    }
    // What the loggers cannot take is refused before the dialog offers it.
    if (root_.installed && !fitsLogger(root_)) {
        messageBoxText(2330, MB_OK);
        return IDCANCEL;
    }
    if (!rootOnly && client_.installed && !fitsLogger(client_)) {
        messageBoxText(2349, MB_OK);
        return IDCANCEL;
    }
    if (!rootOnly && key_.installed && !fitsLogger(key_)) {
        messageBoxText(2330, MB_OK);
        return IDCANCEL;
    }
    return host().runModal(*this);
}

void DlgCertInstallP12::onInit(DialogContext& d) {
    if (root_.installed) {
        d.setText(1621, fromWide(root_.subject));
        d.setText(1622, fromWide(root_.issuer));
        d.setText(1623, dateText(root_.notAfter));
    }
    if (client_.installed) {
        d.setText(1631, fromWide(client_.subject));
        d.setText(1632, fromWide(client_.issuer));
        d.setText(1633, dateText(client_.notAfter));
        d.setText(1667, LoadResString(key_.installed ? 2345 : 2346));
    }
    const bool rootBlock = root_.installed;
    // The client texts are filled in above even for a root-only install; hiding the block is what
    // keeps them from the user.
    const bool clientBlock = client_.installed && !rootOnly_;
    for (int id : {1655, 1618, 1621, 1619, 1622, 1620, 1623, 1650}) d.show(id, rootBlock);
    for (int id : {1656, 1628, 1631, 1629, 1632, 1630, 1633, 1666, 1667, 1651}) d.show(id, clientBlock);
    runLayoutHook(d);
}

void DlgCertInstallP12::onCommand(DialogContext& d, int id, Notify code) {
    if (code != Notify::Clicked) return;
    if (id == 1650) ViewCertificateDetails(rootShown_);
    if (id == 1651) ViewCertificateDetails(clientShown_);
    if (id == 1602) Install(d);
}

// Buttons are disabled before the flag is taken and enabled again by its callback. Just the
// successful road ends the dialog, so after an error or a missing target the user can try again or
// cancel.
void DlgCertInstallP12::Install(DialogContext& d) {
    d.enable(1602, false);
    d.enable(IDCANCEL, false);
    Stuff::CommFlag flag([&] {
        d.enable(1602, true);
        d.enable(IDCANCEL, true);
    });
    if (!flag.IsAcquired()) {
        ShowCommBusyMessage();
        return;
    }
    if (!CheckTargetSerial(serial_, true)) return;
    try {
        CommPtr comm = commFor(serial_);
        // The same root record goes to a different slot on each road: HTTPS root when root-only,
        // IEEE root otherwise.
        if (rootOnly_) {
            if (root_.installed) comm->InstallRootCert(serial_, root_);
        } else {
            // Sent in the order root, client, key. A CommException at one step skips the later
            // ones, the completion and the success message.
            if (root_.installed) comm->InstallIeeeRootCert(serial_, root_);
            if (client_.installed) comm->InstallClientCert(serial_, client_);
            if (key_.installed) comm->InstallClientKey(serial_, key_);
        }
        // Runs inside the try, so an error while the page reads the logger again is shown like a
        // failed transfer and the dialog stays open.
        if (completion_) completion_();
        showSent();
        d.endDialog(IDOK);
    } catch (const CommException& e) {
        ShowCommError(e);
    }
}

// ---- DlgConfirmInsallRootCert ----

int DlgConfirmInsallRootCert::Run(int item, const CertificateInfo& record) {
    item_ = item;
    record_ = record;
    return host().runModal(*this);
}

void DlgConfirmInsallRootCert::onInit(DialogContext& d) {
    // The template's own heading suits a root certificate, so it is replaced just for a client
    // certificate.
    if (item_ == kItemClientCert) d.setText(1655, LoadResString(2350));
    d.setText(1621, fromWide(record_.subject));
    d.setText(1622, fromWide(record_.issuer));
    d.setText(1623, dateText(record_.notAfter));
}

void DlgConfirmInsallRootCert::onCommand(DialogContext&, int id, Notify code) {
    if (id == 1650 && code == Notify::Clicked) ViewCertificateDetails(record_.context);
}

// ---- DlgCertDetails ----

void DlgCertDetails::onInit(DialogContext& d) {
    // Needs a non-null certificate; ViewCertificateDetails checks that before it builds this
    // dialog.
    d.setText(1001, QString::fromStdString(qx::crypto::certificateText(*cert_)));
    d.setText(1002, QString::fromStdString(qx::crypto::sha256Fingerprint(*cert_)));
}

}  // namespace sorel::network
