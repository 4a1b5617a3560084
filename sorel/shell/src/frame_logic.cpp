/*
 * Holds the rules of the main frame: where it opens, which position is saved, what its title is,
 * whether it may close and which help topic belongs to a help context. A saved position is clamped
 * to the desktop when it is read back. FramePositionToSave only calculates; SaveFramePosition does
 * the writing.
 */
#include "sorel/shell/frame_logic.h"

#include <QStringList>

#include <algorithm>
#include <initializer_list>

#include "platform/ui/help.h"
#include "platform/ui/host.h"
#include "sorel/core/app_state.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/utility.h"
#include "sorel/shell/app.h"
#include "sorel/shell/edition.h"

namespace sorel::shell {

namespace {

constexpr int kTextWindowClass = 2604;
constexpr int kTextDocTemplate = 128;

// Command and resource numbers are kept in separate lists because HelpMapNumber looks up each kind
// on its own. Either list may be empty.
struct HelpTopic {
    uint32_t mapNumber;
    std::initializer_list<int> commands;
    std::initializer_list<int> resources;
};

// The topics of the help file and what leads to each.
const HelpTopic kHelpTopics[] = {
    {7884820, {32771}, {}},
    {6574100, {32774, 32781}, {94, 139, 141}},
    {2641940, {32775}, {93}},
    {1331220, {32777}, {136}},
    {675860,
     {32780, 32786, 32787, 32790, 32792, 32793, 32813, 32814, 32829, 32831, 32855, 32861, 32862, 32864, 40004, 57664,
      57665, 57667, 57669},
     {128, 138, 202}},
    {1372180, {32820}, {198}},
    {5263380, {32822}, {325}},
    {3993620, {32835}, {}},
    {3952660, {32840}, {98, 221}},
    {1986580, {32848}, {}},
    {4608020, {}, {324}},
};

bool contains(std::initializer_list<int> ids, uint32_t id) {
    return std::find(ids.begin(), ids.end(), int(id)) != ids.end();
}

}  // namespace

QString FrameWindowClassName() { return LoadResString(kTextWindowClass).left(kWindowClassMaxChars); }

QPoint RestoreFramePosition() {
    // 32, 32 is the start value handed to the profile read. The clamp must come after that read,
    // since a stored position may lie outside the present desktop.
    int x = 32, y = 32;
    ProfileFramePos('r', x, y);
    ClampWindowPosToDesktop(x, y);
    return {x, y};
}

// Moves a window that reaches past the bottom or right edge back inside: top 700 with height 400
// on a screen 1000 high gives 600. A window at most 100 high keeps its position on both axes.
QPoint FramePositionToSave(const QRect& window, const QSize& screen) {
    QPoint p = window.topLeft();
    if (window.height() > 100) {
        if (window.top() + window.height() > screen.height()) p.setY(screen.height() - window.height());
        if (window.left() + window.width() > screen.width()) p.setX(screen.width() - window.width());
    }
    return p;
}

void SaveFramePosition(const QPoint& topLeft) {
    int x = topLeft.x(), y = topLeft.y();
    ProfileFramePos('w', x, y);
}

QString FrameTitle() {
    // The resource text has several parts split by line feeds; only the first is the title.
    const QString title = LoadResString(kTextDocTemplate).section(u'\n', 0, 0);
    return title.isEmpty() ? QString::fromUtf8(kApplicationName) : title;
}

bool ConfirmFrameClose() {
    if (IsDownloadInProgress()) {
        qx::ui::messageBoxText(kTextCannotCloseDownloading, qx::ui::MB_ICONINFORMATION);
        return false;
    }
    // A Bluetooth exchange pumps this thread's events while its worker runs;
    // the frame stays until it ended. Its own dialogs tell the user what runs,
    // so no message names a download that is not there.
    if (IsBleOperationRunning()) return false;
    // A running poll does not refuse the close; it only gets this wait first.
    if (g_pollRunning) WaitPumpingMessages(50);
    return true;
}

// Takes the base off the context and searches the list of that kind: kHelpResource + 324 gives
// 4608020. A context outside both ranges, or one that no topic lists, gives 0.
uint32_t HelpMapNumber(uint32_t helpContext) {
    const bool command = helpContext >= qx::ui::kHelpCommand && helpContext < qx::ui::kHelpResource;
    const bool resource = helpContext >= qx::ui::kHelpResource && helpContext < qx::ui::kHelpResource + 0x10000;
    for (const HelpTopic& t : kHelpTopics) {
        if (command && contains(t.commands, helpContext - qx::ui::kHelpCommand)) return t.mapNumber;
        if (resource && contains(t.resources, helpContext - qx::ui::kHelpResource)) return t.mapNumber;
    }
    return 0;
}

}  // namespace sorel::shell
