// The extras of controls on a form's widgets.
#include "platform/ui/form.h"
#include "platform/ui/resources.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>

namespace qx::ui {

namespace {
constexpr int kLineEditMaximum = 32767;  // QLineEdit's own limit
constexpr char kImageProperty[] = "qxImageNumber";
}  // namespace

void Form::setCueBanner(int id, const QString& text) {
    if (auto* e = control<QLineEdit>(id)) e->setPlaceholderText(text);
}

QString Form::cueBanner(int id) const {
    auto* e = control<QLineEdit>(id);
    return e ? e->placeholderText() : QString();
}

void Form::setTextLimit(int id, int maxChars) {
    if (auto* e = control<QLineEdit>(id)) e->setMaxLength(maxChars > 0 ? maxChars : kLineEditMaximum);
}

int Form::textLimit(int id) const {
    auto* e = control<QLineEdit>(id);
    return e && e->maxLength() < kLineEditMaximum ? e->maxLength() : 0;
}

void Form::setMasked(int id, bool on) {
    if (auto* e = control<QLineEdit>(id)) e->setEchoMode(on ? QLineEdit::Password : QLineEdit::Normal);
}

bool Form::masked(int id) const {
    auto* e = control<QLineEdit>(id);
    return e && e->echoMode() == QLineEdit::Password;
}

void Form::setMarquee(int id, bool on) {
    auto* p = control<QProgressBar>(id);
    if (!p) return;
    // A range of 0 to 0 is Qt's busy indicator, which moves by itself.
    if (on) {
        p->setRange(0, 0);
    } else {
        p->setRange(0, 100);
        p->setValue(0);
    }
}

bool Form::marquee(int id) const {
    auto* p = control<QProgressBar>(id);
    return p && p->minimum() == 0 && p->maximum() == 0;
}

void Form::setButtonImage(int id, const QString& kind, int number) {
    auto* b = control<QAbstractButton>(id);
    if (!b) return;
    const QPixmap image(imageResourcePath(kind, number));
    if (image.isNull()) return;  // the text stays where the library lacks the image
    // The text stays for the accessible name, but only the image shows.
    b->setAccessibleName(b->text());
    b->setText(QString());
    b->setIcon(QIcon(image));
    b->setIconSize(image.size());
    b->setProperty(kImageProperty, number);
}

int Form::buttonImage(int id) const {
    auto* b = control<QAbstractButton>(id);
    return b ? b->property(kImageProperty).toInt() : 0;
}

}  // namespace qx::ui
