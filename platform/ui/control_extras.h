#pragma once
// What some controls take beyond text, checks and enabling: a cue banner (the
// grey hint an empty edit shows), a length limit, password-style masking, a
// busy (marquee) progress bar, and an image instead of a button's text. The Qt
// form applies them to its widgets, the scripted fake keeps them for tests to
// read; on a dialog context that has neither they do nothing.
#include <QString>

#include <map>

#include "platform/ui/dialog.h"

namespace qx::ui {

class ControlExtras {
public:
    virtual ~ControlExtras() = default;
    virtual void setCueBanner(int id, const QString& text) = 0;
    virtual QString cueBanner(int id) const = 0;
    // At most that many characters; 0 is the control's own maximum.
    virtual void setTextLimit(int id, int maxChars) = 0;
    virtual int textLimit(int id) const = 0;
    // The characters are shown as bullets.
    virtual void setMasked(int id, bool on) = 0;
    virtual bool masked(int id) const = 0;
    // A progress bar that runs on its own while something of unknown length
    // goes on.
    virtual void setMarquee(int id, bool on) = 0;
    virtual bool marquee(int id) const = 0;
    // The button shows the image of that kind and number ("bitmaps", "icons").
    virtual void setButtonImage(int id, const QString& kind, int number) = 0;
    virtual int buttonImage(int id) const = 0;
};

// Through the context's extras, when it has them.
ControlExtras* extrasOf(DialogContext& dialog);
const ControlExtras* extrasOf(const DialogContext& dialog);
void setCueBanner(DialogContext& dialog, int id, const QString& text);
void setTextLimit(DialogContext& dialog, int id, int maxChars);
void setMasked(DialogContext& dialog, int id, bool on);
void setMarquee(DialogContext& dialog, int id, bool on);
void setButtonImage(DialogContext& dialog, int id, const QString& kind, int number);

// Keeps the values by control number (for contexts without widgets).
class ControlExtrasStore : public ControlExtras {
public:
    void setCueBanner(int id, const QString& text) override { at(id).cue = text; }
    QString cueBanner(int id) const override { return find(id).cue; }
    void setTextLimit(int id, int maxChars) override { at(id).limit = maxChars < 0 ? 0 : maxChars; }
    int textLimit(int id) const override { return find(id).limit; }
    void setMasked(int id, bool on) override { at(id).masked = on; }
    bool masked(int id) const override { return find(id).masked; }
    void setMarquee(int id, bool on) override { at(id).marquee = on; }
    bool marquee(int id) const override { return find(id).marquee; }
    void setButtonImage(int id, const QString&, int number) override { at(id).image = number; }
    int buttonImage(int id) const override { return find(id).image; }

private:
    struct Values {
        QString cue;
        int limit = 0;
        bool masked = false;
        bool marquee = false;
        int image = 0;
    };
    Values& at(int id);
    const Values& find(int id) const;
    std::map<int, Values> values_;
};

}  // namespace qx::ui
