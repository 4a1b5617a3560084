#include "platform/ui/qt_host.h"

#include "platform/ui/form.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>

namespace qx::ui {

namespace {

// Runs f on the GUI thread and waits for it: dialogs exist only there.
template <class F>
auto onGuiThread(F&& f) -> decltype(f()) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return f();
    decltype(f()) result{};
    QMetaObject::invokeMethod(app, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

QMessageBox::StandardButton standardButton(int id) {
    switch (id) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    default: return QMessageBox::NoButton;
    }
}

QMessageBox::Icon icon(unsigned flags) {
    switch (flags & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

int messageBoxTitleWidth(const QMessageBox& box) {
    // The window manager draws the title, usually in a bold face of about the
    // desktop's font, beside its icon and buttons, which grow with that font.
    QFont bold = box.font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    return fm.horizontalAdvance(box.windowTitle()) + 8 * fm.height();
}

void fitTitle(QMessageBox& box) {
    // A box sizes itself to its text and buttons; a short text would leave
    // its title cut. A spacer as wide as the title widens it.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    grid->addItem(new QSpacerItem(messageBoxTitleWidth(box), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

QStringList qtNameFilters(const QString& filter) {
    QStringList out;
    for (const FileFilter& f : parseFileFilter(filter)) {
        const QString patterns = f.patterns.join(QLatin1Char(' '));
        // The dialog reads the patterns from the last parentheses of the text;
        // a label that already ends with them is shown as it is.
        const QString tail = QStringLiteral("(") + patterns + QStringLiteral(")");
        out << (f.label.endsWith(tail) ? f.label : f.label + QStringLiteral(" (") + patterns + QStringLiteral(")"));
    }
    return out;
}

QtHost::QtHost(Opener opener) : opener_(std::move(opener)) {
    if (!opener_) opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

void QtHost::setOwner(QWidget* owner) { owner_ = owner; }

QWidget* QtHost::owner() const { return owner_ ? owner_ : QApplication::activeWindow(); }

int QtHost::messageBox(const MessageBoxRequest& request) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Before the program's application object exists (a start-up failure):
        // a short-lived one carries the box. A program without a GUI writes it.
        if (QCoreApplication::instance()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(request.caption), qPrintable(request.text));
            return messageBoxDefaultButton(request.flags);
        }
        static int argc = 1;
        static char name[] = "qx";
        static char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        return showMessageBox(request);
    }
    return onGuiThread([&] { return showMessageBox(request); });
}

int QtHost::showMessageBox(const MessageBoxRequest& request) {
    {
        QMessageBox box(owner());
        box.setTextFormat(Qt::PlainText);  // our texts are never markup
        box.setText(request.text);
        box.setWindowTitle(request.caption.isEmpty() ? defaultCaption() : request.caption);
        box.setIcon(icon(request.flags));
        const auto ids = messageBoxButtons(request.flags);
        std::map<QAbstractButton*, int> byButton;
        for (int id : ids) byButton[box.addButton(standardButton(id))] = id;
        const int def = messageBoxDefaultButton(request.flags);
        for (auto& [button, id] : byButton)
            if (id == def) box.setDefaultButton(qobject_cast<QPushButton*>(button));
        fitTitle(box);
        box.exec();
        if (auto it = byButton.find(box.clickedButton()); it != byButton.end()) return it->second;
        // Closed without a button: the box's way out, as the style has it.
        for (int id : {IDCANCEL, IDNO, IDOK})
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) return id;
        return ids.back();
    }
}

std::optional<QString> QtHost::fileDialog(const FileDialogRequest& request) {
    return onGuiThread([&]() -> std::optional<QString> {
        QFileDialog dlg(owner(), request.title, request.startFolder);
        dlg.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dlg.setFileMode(request.save || !request.mustExist ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        const QStringList filters = qtNameFilters(request.filter);
        if (!filters.isEmpty()) dlg.setNameFilters(filters);
        if (!request.defaultExtension.isEmpty()) dlg.setDefaultSuffix(request.defaultExtension);
        dlg.setOption(QFileDialog::DontConfirmOverwrite, !request.overwritePrompt);
        if (!request.fileName.isEmpty()) dlg.selectFile(request.fileName);
        if (dlg.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList files = dlg.selectedFiles();
        if (files.isEmpty()) return std::nullopt;
        return files.front();
    });
}

std::optional<QString> QtHost::browseForFolder(const QString& title, const QString& startFolder) {
    return onGuiThread([&]() -> std::optional<QString> {
        const QString dir = QFileDialog::getExistingDirectory(owner(), title, startFolder, QFileDialog::ShowDirsOnly);
        if (dir.isEmpty()) return std::nullopt;
        return dir;
    });
}

int QtHost::runModal(DialogProcedure& procedure) {
    return onGuiThread([&] {
        try {
            FormDialog dlg(procedure, owner());
            return dlg.run();
        } catch (const FormError& e) {
            qWarning("%s", e.what());
            return -1;
        }
    });
}

bool QtHost::openUrl(const QString& url) {
    QUrl u(url, QUrl::TolerantMode);
    if (u.scheme().isEmpty()) u = QUrl::fromLocalFile(url);
    if (!u.isValid()) return false;
    return onGuiThread([&] { return opener_(u); });
}

bool QtHost::openFolder(const QString& folder) {
    if (!QFileInfo(folder).isDir()) return false;
    return onGuiThread([&] { return opener_(QUrl::fromLocalFile(folder)); });
}

bool QtHost::showHelp(const QString& helpFile, uint32_t mapNumber) {
    const QString page = helpPagePath(helpFile, mapNumber);
    if (page.isEmpty()) return false;
    return onGuiThread([&] { return opener_(QUrl::fromLocalFile(page)); });
}

}  // namespace qx::ui
