#pragma once
// The combo box of the forms: it reports the opening and the closing of its
// list, the opening before the list is laid out (so a handler can refill it)
// and the closing once the list has gone and a row chosen with the mouse has
// become the selection (that selection change comes first, as on the old
// controls).
#include <QAbstractItemView>
#include <QComboBox>

#include <functional>

namespace qx::ui {

class RichComboBox : public QComboBox {
public:
    explicit RichComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}
    std::function<void()> onDropDown;
    std::function<void()> onCloseUp;
    void showPopup() override {
        if (onDropDown) onDropDown();
        QComboBox::showPopup();
    }
    void hidePopup() override {
        const bool wasOpen = view() && view()->isVisible();
        QComboBox::hidePopup();
        if (wasOpen)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (onCloseUp) onCloseUp();
                },
                Qt::QueuedConnection);
    }
};

}  // namespace qx::ui
