// The developer keys, without and with the DevTools marker beside the program.
// This program runs alone in its folder, so the marker it writes is its own.
#include "web_support.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace webtest;

namespace {

// Keyboard input of a web view is handled by its focus proxy, so the keys go there when one
// exists. sendEvent delivers both events before it returns.
void press(qx::browser::PageView* v, int key, Qt::KeyboardModifiers mods) {
    QWidget* target = v->focusProxy() ? v->focusProxy() : v;
    QKeyEvent down(QEvent::KeyPress, key, mods);
    QCoreApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, mods);
    QCoreApplication::sendEvent(target, &up);
}

}  // namespace

TEST(WebDevTools, KeysWithoutAndWithTheMarker) {
    std::string marker = varnik::ToFsPath(varnik::GetModuleFolder() + u"/devtools_resources.pak");
    // A marker left by an interrupted run would enable the keys during the first half.
    std::filesystem::remove(marker);
    Frame frame;
    frame.show();
    auto w = openWindow(&frame, startUrl());
    ASSERT_TRUE(w);
    auto* v = w->View();
    // Before the proxy exists press would fall back to the view itself, and the keys might do
    // nothing for the wrong reason.
    ASSERT_TRUE(waitUntil([&] { return v->focusProxy() != nullptr; }));
    int loads = 0;
    Scoped scoped0{QObject::connect(v, &QWebEngineView::loadStarted, v, [&] { ++loads; })};
    // The value lives in the current document, so a reload would lose it.
    js(v, "window.mark = 7;");
    press(v, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    press(v, Qt::Key_F5, Qt::NoModifier);
    // A full round trip through the page gives the key presses time to take effect before the
    // checks that nothing happened.
    js(v, "window.flushed = false; app.echo(1, function(){ window.flushed = true; });");
    ASSERT_TRUE(jsTrue(v, "window.flushed"));
    EXPECT_TRUE(w->Popups().empty());
    EXPECT_EQ(loads, 0);
    EXPECT_EQ(js(v, "window.mark").toInt(), 7);

    // The temporary stream is closed at the end of this statement, so the marker exists before the
    // next key press. The window is already open, which shows that the keys heed a marker added
    // later.
    std::ofstream(marker) << "marker";
    press(v, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return w->Popups().size() == 1; }));
    auto* tools = w->Popups()[0];
    EXPECT_EQ(tools->windowTitle(), QStringLiteral("DevTools"));
    EXPECT_TRUE(tools->isWindow());
    ASSERT_TRUE(waitUntil([&] { return tools->url().scheme() == QStringLiteral("devtools"); }));
    tools->close();
    ASSERT_TRUE(waitUntil([&] { return w->Popups().empty(); }));
    // Opening and closing the tools must leave the inspected page alone: same document, same
    // address, and queries still answered.
    EXPECT_EQ(js(v, "window.mark").toInt(), 7);
    EXPECT_EQ(v->url().toString(), startUrl());
    js(v, "window.after = false; app.echo(2, function(){ window.after = true; });");
    EXPECT_TRUE(jsTrue(v, "window.after"));
    // With the marker F5 reloads.
    press(v, Qt::Key_F5, Qt::NoModifier);
    // The earlier F5 left loads at 0, so exactly one load must come from this press.
    EXPECT_TRUE(waitUntil([&] { return loads == 1; }));
    std::filesystem::remove(marker);
}
