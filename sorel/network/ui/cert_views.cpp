/*
 * Connects the certificate dialogs, which know only abstract contexts, to real Qt forms.
 * Installation registers a factory that gives a dialog its tab page site, and a hook that moves
 * controls once their texts and visibility are known. The site creates the pages inside the tab
 * control, reports the user's tab changes to the dialog's procedure and sizes the window around
 * the pages. Tab names must be set before the pages are created, and the layout comes after both.
 * Contexts that are not Forms are left alone.
 */
#include "sorel/network/ui/cert_views.h"

#include <QTabWidget>
#include <QWidget>

#include <vector>

#include "platform/ui/form.h"
#include "platform/ui/host.h"
#include "sorel/network/cert_dialogs.h"
#include "sorel/network/cert_layout.h"

using qx::ui::Form;

namespace sorel::network {
namespace {

// Holds borrowed pointers only: the dialog owns the tab control, and each page belongs to its Qt
// parent.
class QtPageSite : public CertPageSite {
public:
    QtPageSite(Form& dialog, qx::ui::DialogProcedure& owner)
        : dialog_(dialog), owner_(owner), tabs_(dialog.control<QTabWidget>(1522)) {
        if (tabs_)
            QObject::connect(tabs_, &QTabWidget::currentChanged, &dialog_, [this](int) {
                // Changes made by the site itself are not reported; only those from outside it
                // count as a selection. The lambda uses this, so the site has to live as long as
                // the tabs can change.
                if (!selecting_) owner_.notify(dialog_, 1522, qx::ui::Notify::SelChange);
            });
    }
    qx::ui::DialogContext& CreatePage(qx::ui::DialogProcedure& page) override {
        auto* form = new Form(page.dialogId(), &page, tabs_ ? static_cast<QWidget*>(tabs_) : &dialog_);
        // The page's index is the count before it is added, and picks its name from names_: with
        // two names, the third page gets no tab.
        const int index = int(pages_.size());
        pages_.push_back(form);
        // Adding the first tab makes it current and emits currentChanged, which must not look like
        // a user's choice.
        selecting_ = true;
        if (tabs_ && index < names_.size())
            tabs_->addTab(form, names_[index]);
        else
            form->hide();  // a page without a tab
        selecting_ = false;
        return *form;
    }
    void SetTabs(const QStringList& names) override { names_ = names; }
    void SelectTab(int index) override {
        if (!tabs_) return;
        selecting_ = true;
        tabs_->setCurrentIndex(index);
        selecting_ = false;
    }
    int CurrentTab() const override { return tabs_ ? tabs_->currentIndex() : 0; }
    void ShowPage(int, bool) override {}  // the tab control shows the page of its tab
    // The tab control fits the largest page, one margin from the top left; the
    // close and help buttons sit in the bottom row, help at the right.
    void Layout() override {
        QWidget* close = dialog_.control(qx::ui::IDCANCEL);
        QWidget* help = dialog_.control(1670);
        if (!tabs_ || !close || !help) return;
        QSize page(0, 0);
        for (Form* f : pages_) page = page.expandedTo(f->sizeHint());
        const int margin = tabs_->x();
        // What the tab control needs around a page, such as the tab bar. A current page is
        // required here, so at least one tab must have been added. Negative differences are raised
        // to 0 below, which keeps the control no smaller than the largest page.
        const QSize frame = tabs_->sizeHint() - tabs_->currentWidget()->sizeHint();
        tabs_->resize(page + frame.expandedTo(QSize(0, 0)));
        QWidget* root = tabs_->parentWidget();
        const int width = tabs_->width() + 2 * margin;
        // Three margins: above the tabs, between tabs and buttons, and below the buttons. With
        // margin 10, tabs 300 high and buttons 25 high, the height is 355 and the button row
        // starts at 320.
        const int height = tabs_->height() + close->height() + 3 * margin;
        const int row = height - margin - close->height();
        help->move(width - margin - help->width(), row);
        close->move(help->x() - margin - close->width(), row);
        // The minimum is changed first because resize cannot go below it.
        root->setMinimumSize(width, height);
        root->resize(width, height);
        dialog_.adjustSize();
    }

private:
    Form& dialog_;
    qx::ui::DialogProcedure& owner_;
    QTabWidget* tabs_;
    QStringList names_;
    std::vector<Form*> pages_;
    bool selecting_ = false;
};

// Rows of a group by the template: the file name and the status take the
// subject row; the expiry goes one row below the issuer row.
void layoutGroup(Form& page, const CertGroupIds& g) {
    QWidget* subjectLabel = page.control(g.subjectLabel);
    QWidget* subject = page.control(g.subject);
    QWidget* issuerLabel = page.control(g.issuerLabel);
    if (!subjectLabel || !subject || !issuerLabel) return;
    const int row1 = subjectLabel->y(), row2 = issuerLabel->y(), spacing = row2 - row1;
    if (QWidget* fl = page.control(g.fileLabel)) fl->move(subjectLabel->pos());
    if (QWidget* f = page.control(g.file)) f->setGeometry(subject->geometry());
    // QRect::right() is x + width - 1, hence the + 1. With both labels at x 10 and a subject
    // covering 100 to 299, the status is 290 wide and spans both columns.
    if (QWidget* s = page.control(g.status))
        s->setGeometry(issuerLabel->x(), row1, subject->geometry().right() - subjectLabel->x() + 1,
                       subjectLabel->height());
    const bool issuerText = !page.text(g.issuerLabel).isEmpty();
    // With rows at 10 and 30 the expiry row is 50, or 30 when the issuer label is empty and its
    // row is free.
    const int expiryRow = issuerText ? row2 + spacing : row2;
    for (int id : {g.expiryLabel, g.expiry})
        if (QWidget* w = page.control(id)) w->move(w->x(), expiryRow + (w->y() - page.control(g.expiryLabel)->y()));
}

void moveUp(Form& d, std::initializer_list<int> ids, int by) {
    for (int id : ids)
        if (QWidget* w = d.control(id)) w->move(w->x(), w->y() - by);
}

// The PKCS#12 dialog closes the gap a hidden block leaves.
void compactInstallP12(Form& d) {
    QWidget* rootGroup = d.control(1655);
    QWidget* clientGroup = d.control(1656);
    QWidget* install = d.control(1602);
    if (!rootGroup || !clientGroup || !install) return;
    int by = 0;
    if (!d.isShown(1655)) {
        by = clientGroup->y() - rootGroup->y();
        // The client block moves with its contents and the two buttons below it. With the blocks
        // at 20 and 120, everything listed goes up by 100.
        moveUp(d, {1656, 1628, 1631, 1629, 1632, 1630, 1633, 1666, 1667, 1651, 1602, 2}, by);
    } else if (!d.isShown(1656)) {
        by = install->y() - clientGroup->y();
        moveUp(d, {1602, 2}, by);
    }
    // Also stops a second pass: after the first, the two positions compared above are equal, so by
    // is 0 and the window does not shrink again.
    if (by <= 0) return;
    // The form's top widget keeps its designed size as its minimum: shrink it.
    if (QWidget* root = install->parentWidget()) {
        root->setMinimumSize(root->width(), root->height() - by);
        root->resize(root->width(), root->height() - by);
    }
    d.adjustSize();
}

void layoutHook(qx::ui::DialogContext& context) {
    // The hook may be handed another host's context, which has no widgets to move.
    auto* form = dynamic_cast<Form*>(&context);
    if (!form) return;
    switch (form->dialogId()) {
    case kDlgCertHttps: layoutGroup(*form, CertGroupIdsOf(kItemHttpsRoot)); break;
    case kDlgCertIeee:
        for (int item : {kItemIeeeRoot, kItemClientCert, kItemClientKey}) layoutGroup(*form, CertGroupIdsOf(item));
        break;
    case kDlgCertInstallP12: compactInstallP12(*form); break;
    default: break;
    }
}

}  // namespace

void InstallCertificateViews() {
    SetCertPageSiteFactory([](qx::ui::DialogContext& dialog,
                              qx::ui::DialogProcedure& owner) -> std::unique_ptr<CertPageSite> {
        auto* form = dynamic_cast<Form*>(&dialog);
        // With no site returned, a dialog on another host goes without Qt pages.
        if (!form) return nullptr;
        return std::make_unique<QtPageSite>(*form, owner);
    });
    SetCertLayoutHook(layoutHook);
}

}  // namespace sorel::network
