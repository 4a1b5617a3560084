/*
 * Carries the check box between each dialog and its check member, then stores it in the profile as
 * 0 or 1. The recording question stores it on OK; the alarm questions store it on either button.
 */
#include "sorel/shell/confirm_dialogs.h"

#include "sorel/core/profile.h"

namespace sorel::shell {

namespace {
const QString kSection = QStringLiteral("Settings");

void ExchangeCheck(qx::ui::DataExchange& dx, int& value) {
    bool on = value != 0;
    dx.check(kConfirmCheck, on);
    // Written back only while saving; filling the dialog leaves a value such as 2 as it is, shown
    // checked.
    if (dx.saving()) value = on ? 1 : 0;
}
}  // namespace

void CConfirmRecStart::exchange(qx::ui::DataExchange& dx) { ExchangeCheck(dx, check); }

void CConfirmRecStart::onInit(qx::ui::DialogContext& dialog) {
    // The form keeps the check box hidden; the question is asked every time.
    dialog.show(kConfirmCheck, false);
}

bool CConfirmRecStart::onOk(qx::ui::DialogContext& dialog) {
    // A failed exchange returns before the profile is touched.
    if (!updateData(dialog, true)) return false;
    WriteConfirmRecStartWarn(check ? 1 : 0);
    return true;
}

void CConfirmRecStart::WriteConfirmRecStartWarn(int value) {
    ProfileWriteInt(kSection, QString::fromLatin1(kProfileConfirmRecStartWarn), value);
}

void ConfirmAlarmBase::exchange(qx::ui::DataExchange& dx) { ExchangeCheck(dx, check); }

void ConfirmAlarmBase::Store(qx::ui::DialogContext& dialog) {
    updateData(dialog, true);
    // A tick in dialog 320 stores 1, which ReadConfirmSetWarn then also returns for dialog 321.
    ProfileWriteInt(kSection, QString::fromLatin1(kProfileConfirmSetWarn), check ? 1 : 0);
}

bool ConfirmAlarmBase::onOk(qx::ui::DialogContext& dialog) {
    Store(dialog);
    return true;
}

bool ConfirmAlarmBase::onCancel(qx::ui::DialogContext& dialog) {
    Store(dialog);
    return true;
}

int ConfirmAlarmBase::ReadConfirmSetWarn() {
    return ProfileGetInt(kSection, QString::fromLatin1(kProfileConfirmSetWarn), 0);
}

}  // namespace sorel::shell
