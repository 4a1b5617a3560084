/*
 * Builds Mestra's dialogs from form resources and fills them with texts chosen by language.
 * LoadMestraForm makes the form a child of the dialog, and the constructors find its controls by
 * names made of "c" and the control's number. The error dialog needs a second stage, setup(),
 * which applies font, message and link and then places the controls by their measured sizes. The
 * choice dialog is complete after its constructor and keeps the accepted line for its caller.
 */
#include "launchers/mestra/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QUiLoader>
#include <QUrl>

#include <algorithm>

// Gives null when the resource cannot be opened or loaded. Otherwise the form belongs to parent,
// and callers do not delete it.
QWidget* LoadMestraForm(int id, QWidget* parent) {
    QFile f(QStringLiteral(":/mestra/dialogs/%1.ui").arg(id));
    if (!f.open(QIODevice::ReadOnly)) return nullptr;
    QUiLoader loader;
    QWidget* form = loader.load(&f, parent);
    // The form's top level becomes the client area of our own dialog.
    if (form) {
        form->setWindowFlags(Qt::Widget);
        form->move(0, 0);
    }
    return form;
}

QFont LauncherDialogFont(const QString& face) {
    QFont font = QApplication::font();
    font.setFamily(face);
    // pixelSize() is -1 for a font set in points, so the size then comes from the font actually
    // matched. A 9 point font at 96 dpi has 12 pixels and becomes 13.
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    font.setPixelSize(pixels + 1);
    return font;
}

DlgErrorMessage::DlgErrorMessage(QWidget* parent) : QDialog(parent) {
    form_ = LoadMestraForm(130, this);
    if (!form_) return;
    setWindowTitle(form_->windowTitle());
    resize(form_->size());
    // A control missing from the form leaves a null pointer, which the later steps check for.
    icon_ = form_->findChild<QLabel*>(QStringLiteral("c1002"));
    message_ = form_->findChild<QLabel*>(QStringLiteral("c1001"));
    link_ = form_->findChild<QLabel*>(QStringLiteral("c1000"));
    ok_ = form_->findChild<QPushButton*>(QStringLiteral("c1"));
    const QIcon icon = style()->standardIcon(QStyle::SP_MessageBoxWarning);
    setWindowIcon(icon);
    if (icon_) icon_->setPixmap(icon.pixmap(32, 32));
    if (link_) connect(link_, &QLabel::linkActivated, this, [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
    if (ok_) connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}

// Separate from the constructor because virtual calls there would reach the empty getters of the
// base class. The font comes first, since message and link are measured with it, and layout()
// last, since it uses their sizes.
void DlgErrorMessage::setup() {
    if (!form_) return;
    setupFont();
    setupMessage();
    setupLink();
    layout();
}

void DlgErrorMessage::setupFont() {
    const QString face = getFontName();
    if (face.isEmpty()) return;
    setFont(LauncherDialogFont(face));  // the children inherit it
}

void DlgErrorMessage::setupMessage() {
    if (!message_) return;
    const QString text = getMessage();
    message_->setText(text);
    // Line breaks honoured, no wrapping; 3 pixels more on every side.
    const QRect r = QFontMetrics(message_->font()).boundingRect(QRect(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
    message_->resize(r.width() + 6, r.height() + 6);
}

void DlgErrorMessage::setupLink() {
    if (!link_) return;
    const QString url = getLinkUrl();
    link_->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), url.toHtmlEscaped()));
    link_->adjustSize();
}

// QRect's bottom() and right() are the last pixel inside, hence each + 1. With the icon at x 12
// and the message ending at pixel 57, the link goes to y 57 + 1 + 12 = 70; a link 16 high ends at
// 85, which puts OK at 98.
void DlgErrorMessage::layout() {
    if (!icon_ || !message_ || !link_ || !ok_) return;
    const int margin = icon_->x();
    const int below = std::max(icon_->geometry().bottom(), message_->geometry().bottom()) + 1 + margin;
    // Always the margin below icon and message, so a long message never runs into the link.
    link_->move(link_->x(), below);
    ok_->move(ok_->x(), link_->geometry().bottom() + 1 + margin);
    // Measured before the link is centred, because centring changes its x.
    const int right = std::max(link_->geometry().right(), message_->geometry().right()) + 1 + margin;
    const int bottom = ok_->geometry().bottom() + 1 + margin;
    link_->move((right - link_->width()) / 2, link_->y());
    ok_->move((right - ok_->width()) / 2, ok_->y());
    form_->resize(right, bottom);
    setFixedSize(right, bottom);
}

// Keeps a reference, so texts must outlive the dialog.
DlgOpenError::DlgOpenError(const LauncherTexts& texts, int language, QWidget* parent)
    : DlgErrorMessage(parent), texts_(texts), language_(language) {}

// Text numbers are not form numbers: text 134 is a message, form 134 the graph choice. A language
// other than 1 takes the second number.
QString DlgOpenError::getFontName() const { return texts_.text(language_ == 1 ? 130 : 133); }
QString DlgOpenError::getMessage() const { return texts_.text(language_ == 1 ? 132 : 134); }
QString DlgOpenError::getLinkUrl() const { return texts_.text(language_ == 1 ? 131 : 135); }

DlgSelectGraph::DlgSelectGraph(const LauncherTexts& texts, int language, const QStringList& titles, QWidget* parent)
    : QDialog(parent) {
    form_ = LoadMestraForm(134, this);
    if (!form_) return;
    resize(form_->size());
    setWindowTitle(texts.text(language == 1 ? 139 : 140));
    setFont(LauncherDialogFont(texts.text(language == 1 ? 130 : 133)));
    list_ = form_->findChild<QListWidget*>(QStringLiteral("c1004"));
    auto* ok = form_->findChild<QPushButton*>(QStringLiteral("c1"));
    auto* cancel = form_->findChild<QPushButton*>(QStringLiteral("c2"));
    if (cancel) cancel->setText(texts.text(language == 1 ? 142 : 141));
    if (list_) {
        list_->addItems(titles);
        // Lets OK work without a click in the list first.
        if (!titles.isEmpty()) list_->setCurrentRow(0);
        // Goes through the OK button, so a double click stores the line in the same way.
        connect(list_, &QListWidget::itemDoubleClicked, this, [ok] { if (ok) ok->click(); });
    }
    if (ok) connect(ok, &QPushButton::clicked, this, [this] {
        // Stored before accept(), because the caller reads it once exec() has returned. The second
        // line gives 1, an empty list -1.
        selected_ = list_ ? list_->currentRow() : -1;
        accept();
    });
    if (cancel) connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}
