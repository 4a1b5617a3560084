#pragma once
// The Qt views of the network and upload pages: the two pages as widgets of the
// settings sheet, their panels as child forms on the pages' placeholders, the
// password field's keyboard and mouse rules, and the widgets of the connection
// test and its debug dialog. User-interface thread.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/ui/form.h"
#include "sorel/core/controls/page_busy.h"
#include "sorel/network/pages/network_page.h"
#include "sorel/network/pages/upload_page.h"

class QTabBar;

namespace sorel::network {

// Installs the panel factory and the dialog decorator of the Qt views.
void InstallNetworkViews();

// Makes the password field an all-or-nothing field: every click and focus
// selects the whole text, the caret keys are swallowed.
class EdWlanPwdFilter : public QObject {
public:
    EdWlanPwdFilter(QWidget* edit, EdWlanPwd& model);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> edit_;
    EdWlanPwd& model_;
};

// What both pages share of their window.
class NetworkPageWindowBase : public QWidget, public PageWindows {
public:
    explicit NetworkPageWindowBase(QWidget* parent) : QWidget(parent) {}
    // The sheet tells how to enable its settings window.
    void SetFrameEnabler(std::function<void(bool)> f) { enableFrame_ = std::move(f); }

    void SetWaitCursor(bool wait) override;
    void EnableSettingsFrame(bool on) override;
    void GuardMainViewControls(bool disable) override;

private:
    std::function<void(bool)> enableFrame_;
    PageBusyState busy_;
};

class UploadPageWidget : public NetworkPageWindowBase {
public:
    explicit UploadPageWidget(QWidget* parent);
    ~UploadPageWidget() override;
    PageUpload& procedure() { return page_; }
    qx::ui::Form& form() { return *form_; }
    void LayoutPanels();

private:
    PageUpload page_;
    std::unique_ptr<qx::ui::Form> form_;
};

class NetworkPageWidget : public NetworkPageWindowBase {
public:
    explicit NetworkPageWidget(QWidget* parent);
    ~NetworkPageWidget() override;
    PageNetwork& procedure() { return page_; }
    qx::ui::Form& form() { return *form_; }
    QTabBar* tabBar() const { return tabs_; }

private:
    PageNetwork page_;
    std::unique_ptr<qx::ui::Form> form_;
    QTabBar* tabs_ = nullptr;
    bool settingTabs_ = false;
};

}  // namespace sorel::network
