#pragma once
// The device-names dialog (136): sends a group name, a device name and the two
// channel names to every selected logger and, after each logger took them,
// copies them into the logger's record of the main list. It stays open after
// sending; only "閉じる" ends it.
#include <QString>

#include <cstdint>

#include "platform/ui/dialog.h"

namespace sorel::recording {

class CSetKikiName : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialog = 136;
    static constexpr int kDeviceEdit = 1084;
    static constexpr int kGroupEdit = 1088;
    static constexpr int kCh1Edit = 1002;
    static constexpr int kCh2Edit = 1006;
    static constexpr int kSend = 1244;
    static constexpr int kClose = 2;
    static constexpr int kHelp = 1054;
    static constexpr int kHelpTopic = 1331220;
    // Byte limits of the edits (ANSI code page).
    static constexpr int kGroupBytes = 16;
    static constexpr int kDeviceBytes = 26;
    static constexpr int kChannelBytes = 16;

    CSetKikiName(uint16_t loggerCount);

    // The four texts; the caller presets them before the dialog runs.
    QString deviceName, groupName, ch1Name, ch2Name;

    bool WasSent() const { return sent_; }
    uint16_t loggerCount() const { return loggerCount_; }

    void exchange(qx::ui::DataExchange& dx) override;
    void onInit(qx::ui::DialogContext& dialog) override;
    // Only "閉じる" ends the dialog; Enter does not send.
    bool onOk(qx::ui::DialogContext&) override { return false; }
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

    void OnSend(qx::ui::DialogContext& dialog);
    void OnSendUsb(qx::ui::DialogContext& dialog);
    void OnSendBle(qx::ui::DialogContext& dialog);
    bool ValidateNames(qx::ui::DialogContext& dialog);
    void EnableSendButtons(qx::ui::DialogContext& dialog, bool on);

protected:
    // The view's edits get their byte limits here (nothing for a headless run).
    virtual void SetByteLimits(qx::ui::DialogContext&) {}

private:
    enum class Family { Ansi, Utf8Device16, Utf8Device26 };
    // The size check of one logger's family; false after its message.
    bool CheckFamilyLimits(qx::ui::DialogContext& dialog, Family family);

    bool sent_ = false;
    uint16_t loggerCount_;
};

}  // namespace sorel::recording
