#include <QString>

#include <thread>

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
                 const qx::process::SpawnOptions& options) {
        const qx::process::SpawnResult r = qx::process::spawn(program, args, options);
        // The main program outlives its start; once it ends it is reaped, so
        // no zombie of it stays while this program runs on.
        if (r.error == 0 && r.pid > 0) std::thread([pid = r.pid] { qx::process::waitExit(pid); }).detach();
        return r;
    };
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
