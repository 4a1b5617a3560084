#include <QString>

#include "platform/ui/host.h"
#include "platform/ui/presence.h"
#include "tray/tsr.h"
#include "usbcom/QxSorelCom.h"

namespace tsr {

Services DefaultServices() {
    Services s;
    s.isConnect = [] { return QxSorelCom_IsConnect(); };
    s.identify = [](int index, uint32_t& serial, int timeoutSeconds) {
        uint16_t code = 0;
        char name[32] = {};
        char group[32] = {};
        return QxSorelCom_GetConctMachInfo(index, &serial, &code, name, group, uint32_t(timeoutSeconds));
    };
    s.windowExists = [](const QString& c) { return qx::ui::windowExists(c); };
    s.bringToFront = [](const QString& c) { return qx::ui::bringToFront(c); };
    s.spawn = [](const std::string& program, const std::vector<std::string>& args,
                 const qx::process::SpawnOptions& options) { return qx::process::spawn(program, args, options); };
    s.programFolder = [] { return qx::process::executableDir(); };
    s.launchFailedMessage = [] {
        // The caption is the window title, which this program leaves empty.
        qx::ui::MessageBoxRequest box;
        box.text = texts().launchFailed;
        box.caption = QString();
        box.flags = qx::ui::MB_OK;
        qx::ui::host().messageBox(box);
    };
    s.runModal = [](qx::ui::DialogProcedure& p) { qx::ui::host().runModal(p); };
    return s;
}

}  // namespace tsr
