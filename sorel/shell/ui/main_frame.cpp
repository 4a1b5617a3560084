#include "sorel/shell/ui/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QWindow>

#include "platform/ui/context_help.h"
#include "platform/ui/form.h"
#include "platform/ui/help.h"
#include "platform/ui/menus.h"
#include "platform/ui/messages.h"
#include "platform/ui/presence.h"
#include "platform/ui/resources.h"
#include "sorel/core/controls/controls.h"
#include "sorel/core/launch/launch.h"
#include "sorel/core/profile.h"
#include "sorel/core/targets.h"
#include "sorel/core/utility.h"
#include "sorel/shell/app.h"
#include "sorel/shell/frame_logic.h"
#include "sorel/shell/ui/sorel_view.h"

using namespace sorel::shell;

namespace {

CMainFrame* g_frame = nullptr;

const QString kBarStateSection = QStringLiteral("ToolBar");
const QString kBarStateKey = QStringLiteral("State");

QSize screenSize(const QWidget* w) {
    const QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry().size() : DesktopSize();
}

}  // namespace

CMainFrame::CMainFrame(CSorelApp* app) : app_(app) {
    g_frame = this;
    onCommand(kIdShowGraph, [this] { OnShowGraph(); });
    onCommand(kIdHelpFinder, [this] { OnHelpFinder(); });
    onCommand(kIdContextHelp, [this] { OnContextHelp(); });
}

CMainFrame::~CMainFrame() {
    qx::ui::setHelpRequestHandler({});
    if (GetMainWindow() == this) SetMainWindow(nullptr);
    if (g_frame == this) g_frame = nullptr;
}

CMainFrame* GetMainFrame() { return g_frame; }

bool CMainFrame::Create() {
    // Opens where it was closed; cannot be resized or maximised, and its title
    // stays the program's.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(FrameTitle());
    const QPixmap icon(qx::ui::imageResourcePath(QStringLiteral("icons"), kFrameResourceId));
    if (!icon.isNull()) setWindowIcon(icon);
    try {
        view_ = new CSorelView(this);
    } catch (const qx::ui::FormError& e) {
        qWarning("%s", e.what());
        return false;
    }
    setCentralWidget(view_);
    router_.setTargets({&view_->commands(), this, app_});

    try {
        if (!qx::ui::fillMenuBar(menuBar(), kMainMenuId, router_)) return false;
    } catch (const qx::ui::MenuFormatError& e) {
        qWarning("%s", e.what());
        return false;
    }
    // The Debug menu, last, only with the debug marker beside the program.
    if (!CSorelApp::HasDebugMarker()) qx::ui::removeTopLevel(menuBar(), qx::ui::topLevelCount(menuBar()) - 1);

    if (!CreateToolBar()) return false;
    CreateStatusBar();
    LoadBarState();
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    PlaceAtSavedPosition();

    // Found by other programs under the class name; asked to, it comes to the
    // front (restored first when minimised).
    className_ = FrameWindowClassName();
    presence_ = std::make_unique<qx::ui::WindowPresence>(className_, windowTitle());
    presence_->onRaise([this] {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
    });
    if (!presence_->start()) qWarning("the main window cannot be found by other programs");

    qx::ui::setHelpRequestHandler([this](uint32_t context) { WinHelp(context); });
    SetMainWindow(this);
    return true;
}

bool CMainFrame::CreateToolBar() {
    toolBar_ = new qx::ui::CommandToolBar(router_, this);
    toolBar_->setObjectName(QStringLiteral("ToolBar"));
    toolBar_->setFloatable(false);
    toolBar_->setIconSize(kToolbarImageSize);
    toolBar_->setFixedHeight(kToolbarHeight);
    size_t image = 0;
    for (int id : kToolbarButtons) {
        if (id == 0) {
            toolBar_->addSeparator();
            continue;
        }
        const QPixmap pm = qx::ui::maskedPixmap(
            qx::ui::imageResourcePath(QStringLiteral("bitmaps"), kToolbarBitmaps.at(image++)), QColor(0, 0, 0));
        if (pm.isNull()) return false;
        toolBar_->addCommand(id, QIcon(pm));
    }
    toolBar_->setButtonSize(kToolbarButtonSize);
    addToolBar(Qt::TopToolBarArea, toolBar_);
    return true;
}

void CMainFrame::CreateStatusBar() {
    auto* bar = statusBar_ = new CMyStatusBar(this);
    bar->setObjectName(QStringLiteral("c%1").arg(kStatusBarId));
    setStatusBar(bar);
    bar->setSizeGripEnabled(false);
    for (int id : kStatusPanes) {
        auto* pane = new QLabel(bar);
        pane->setObjectName(QStringLiteral("c%1").arg(id));
        if (id == 0) {
            bar->addWidget(pane, 1);
        } else {
            pane->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            pane->setMinimumWidth(36);
            bar->addPermanentWidget(pane);
        }
        panes_.push_back(pane);
    }
}

void CMainFrame::PlaceAtSavedPosition() {
    // A position set before the window exists is that of its frame, until a
    // layout resizes the window: then it counts as the inside's, and every
    // start would open a title bar higher than the last close. So the layout
    // settles first.
    if (layout()) layout()->activate();
    move(RestoreFramePosition());
}

void CMainFrame::SaveBarState() {
    ProfileWriteString(kBarStateSection, kBarStateKey, QString::fromLatin1(saveState().toBase64()));
}

void CMainFrame::LoadBarState() {
    const QString state = ProfileGetString(kBarStateSection, kBarStateKey, QString());
    if (!state.isEmpty()) restoreState(QByteArray::fromBase64(state.toLatin1()));
}

QObject* CMainFrame::ActiveView() const { return view_; }

int CMainFrame::GetStatusBarHeight() const { return statusBar()->height(); }

CMyStatusBar* CMainFrame::GetStatusBar() const { return statusBar_; }

void CMainFrame::OnShowGraph() {
    if (!LaunchMestra({})) ShowGraphStartError();
}

void CMainFrame::OnHelpFinder() { ShowHelp(0); }

void CMainFrame::OnContextHelp() {
    if (IsDownloadInProgress()) return;
    qx::ui::enterContextHelpMode(qx::ui::kHelpResource + kFrameResourceId);
}

void CMainFrame::WinHelp(uint32_t helpContext) {
    // Whatever was in progress ends first: the context-help mode, an open
    // menu, a mouse capture.
    qx::ui::leaveContextHelpMode();
    while (QWidget* popup = QApplication::activePopupWidget()) {
        if (!popup->close()) break;
    }
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    ShowHelp(int(HelpMapNumber(helpContext)));
}

void CMainFrame::closeEvent(QCloseEvent* e) {
    if (!ConfirmFrameClose()) {
        e->ignore();
        return;
    }
    SaveWindowState();
    e->accept();
}

void CMainFrame::SaveWindowState() {
    // The frame as the window system tells it now: the widget's own copy is
    // updated only when the window moves, and may still lack the frame the
    // window manager put around it after the last move.
    const QRect frame = windowHandle() ? windowHandle()->frameGeometry() : frameGeometry();
    SaveFramePosition(FramePositionToSave(frame, screenSize(this)));
    SaveBarState();
}

void CMainFrame::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    if (view_) qx::ui::postMessage(view_, CSorelView::MoveMessage());
}
