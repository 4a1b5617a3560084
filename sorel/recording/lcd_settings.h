#pragma once
// Dialog 202: whether loggers show temperatures in Celsius or Fahrenheit. In
// USB mode the unit goes to every selected logger, in Bluetooth mode to the
// selected one; each logger that took it gets its channel types changed and
// the warning page its unit labels.
#include <cstdint>

#include "platform/ui/dialog.h"

class SettingsWindow;
struct DeviceEntry;

class CLcdSettings : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 202;
    static constexpr int kCelsius = 1247;
    static constexpr int kFahrenheit = 1248;
    static constexpr int kSend = 1210;
    static constexpr int kClose = 1;

    // firstIndex: the first selected logger in g_deviceList; count: how many
    // are selected. settings: the settings window whose warning page follows
    // the unit (null: none exists).
    CLcdSettings(int firstIndex, uint16_t count, SettingsWindow* settings);

    void exchange(qx::ui::DataExchange& dx) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;

    int Unit() const { return unit_; }
    void EnableButtons(qx::ui::DialogContext& dialog, bool on);

    // Loggers made for the Japanese market (the serial's top four bits other
    // than 3, 4 or 6) keep their unit.
    static bool AcceptsUnitChange(uint32_t serial);
    // The channel types of the entry after the unit was sent, and the kind of
    // channel 2 for the warning page (0 Celsius, 1 Fahrenheit, 2 percent).
    static int ApplyUnitToEntry(DeviceEntry& entry, int unit);

    void SendUnitUsb(qx::ui::DialogContext& dialog);
    void SendUnitBle(qx::ui::DialogContext& dialog);

private:
    void OnSend(qx::ui::DialogContext& dialog);
    void ApplyUnit(uint32_t serial);

    int unit_ = 0;
    uint16_t deviceCount_;
    SettingsWindow* settings_;
};

// Runs the dialog modally for the selected loggers.
void RunLcdSettingsDialog(int firstIndex, uint16_t count, SettingsWindow* settings);
