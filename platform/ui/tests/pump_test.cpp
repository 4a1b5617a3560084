#include "platform/ui/messages.h"
#include "platform/ui/pump.h"
#include "platform/ui/scripted_host.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"

#include <QObject>
#include <gtest/gtest.h>

#include <string>

using namespace qx::ui;

TEST(GuiPump, WaitsDispatchPostedMessagesAndCommands) {
    QObject view;
    MessageMap map(&view);
    const int redraw = registerMessage(QStringLiteral("QxRecSorel_RedrawZelProperty"));
    std::string log;
    map.on(redraw, [&](uintptr_t w, intptr_t) { log += "redraw" + std::to_string(w) + " "; });

    // Without the hook a wait pumps nothing.
    postMessage(&view, redraw, 1);
    qx::sync::pump();
    EXPECT_EQ(log, "");

    installGuiPumpHook();
    qx::sync::pump();
    EXPECT_EQ(log, "redraw1 ");

    // A command posted while a handler waits runs inside the wait, and may show
    // a message box: the re-entry the pumped waits allow.
    ScriptedHost fake;
    ScopedHost scope(fake);
    fake.answerMessageBox(IDOK);
    map.onCommand([&](int id) {
        log += "cmd" + std::to_string(id) + " ";
        messageBox(QStringLiteral("inside"), MB_ICONINFORMATION);
    });
    qx::time::ScopedFakeTime fakeTime;
    postCommand(&view, 1696);
    EXPECT_FALSE(qx::sync::pumpingWait(50, 1));
    EXPECT_EQ(log, "redraw1 cmd1696 ");
    EXPECT_EQ(fake.messageBoxes().size(), 1u);
    EXPECT_GE(fakeTime.fake().totalSleptMs(), 50);
    removeGuiPumpHook();
    postMessage(&view, redraw, 2);
    qx::sync::pump();
    EXPECT_EQ(log, "redraw1 cmd1696 ");
}
