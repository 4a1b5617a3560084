#pragma once
// A host for tests: it records every call (texts, text numbers, flags, dialog
// numbers) and answers from queues the test fills beforehand. A call that finds
// no queued answer throws ScriptError and is remembered; a host destroyed after
// such a call aborts the test program, so a caller that swallows the error
// cannot make a test pass by accident.
#include "platform/ui/control_extras.h"
#include "platform/ui/dialog.h"
#include "platform/ui/host.h"
#include "platform/ui/rich_controls.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace qx::ui {

struct ScriptError : std::logic_error {
    using std::logic_error::logic_error;
};

// A dialog without widgets: controls are values by number, created when first
// touched; a radio group is one value (the index) under its first button's
// number. Tests drive it like a user (click, type, pick) from a modal script.
class FakeDialog : public DialogContext, public ControlExtrasStore, public RichControls {
public:
    FakeDialog(DialogProcedure& procedure);

    int dialogId() const override { return id_; }
    bool hasControl(int id) const override { return controls_.count(id) != 0; }
    QString title() const override { return title_; }
    void setTitle(const QString& t) override { title_ = t; }
    QString text(int id) const override;
    void setText(int id, const QString& text) override;
    bool checked(int id) const override;
    void setChecked(int id, bool on) override;
    int radioIndex(int firstId) const override;
    void setRadioIndex(int firstId, int index) override;
    int comboIndex(int id) const override;
    void setComboIndex(int id, int index) override;
    QStringList comboItems(int id) const override;
    void setComboItems(int id, const QStringList& items) override;
    bool isEnabled(int id) const override;
    void enable(int id, bool on) override;
    bool isShown(int id) const override;
    void show(int id, bool on) override;
    void focus(int id, bool selectAll = false) override;
    void endDialog(int result) override;

    // As the user: each sends the notification a real control would.
    // Clicking a disabled or hidden control throws ScriptError.
    void click(int id);
    // A check box: flips it, then the click.
    void toggle(int id);
    // A radio button of the group named by firstId: it becomes the checked one
    // (index in the group), then its click.
    void chooseRadio(int firstId, int index, int buttonId);
    // The number of buttons of a radio group, as its form has them; an index
    // outside a declared group then checks none, as on the screen.
    void declareRadioGroup(int firstId, int buttons);
    // Typing stops at the control's text limit, as on the screen.
    void type(int id, const QString& text);
    void pick(int id, int index);
    void pressF1();

    // The procedure the dialog runs (a script reaches the dialog's models).
    DialogProcedure& procedure() { return procedure_; }
    // Rich controls (fake_rich.cpp). A control's rectangle is (10, 10, 120, 24)
    // until a test gives it another.
    QRect controlRect(int id) const override;
    void resizeControl(int id, int width, int height) override;
    void setControlRect(int id, const QRect& rect) { rects_[id] = rect; }
    QDateTime pickerValue(int id) const override;
    void setPickerValue(int id, const QDateTime& value) override;
    QString pickerFormat(int id) const override;
    void setPickerFormat(int id, const QString& format) override;
    void setPickerRange(int id, const QDateTime& earliest, const QDateTime& latest) override;
    std::pair<QDateTime, QDateTime> pickerRange(int id) const;
    void setToolText(int id, const QString& text) override;
    QString toolText(int id) const override;
    void popToolTip() override { ++toolTipPops_; }
    int toolTipPops() const override { return toolTipPops_; }

    // As the user on a combo box: opening its list; choosing a row with the
    // mouse (the selection change, then the close-up); moving to a row with a
    // key while the list is open (the selection change only); closing the list
    // without a choice. A picker the user sets (within its range).
    void dropDown(int id);
    void chooseRow(int id, int row);
    void moveToRow(int id, int row);
    void closeUp(int id);
    void setPicker(int id, const QDateTime& value);
    // A click on a link label.
    void clickLink(int id) { click(id); }

    bool ended() const { return result_.has_value(); }
    int result() const { return result_.value_or(0); }
    int focused() const { return focused_; }
    bool focusSelectedAll() const { return focusSelectAll_; }

private:
    struct Control {
        QString text;
        bool checked = false;
        int index = -1;
        QStringList items;
        bool enabled = true;
        bool shown = true;
    };
    Control& at(int id) { return controls_[id]; }
    const Control* find(int id) const;
    void requireUsable(int id) const;

    DialogProcedure& procedure_;
    int id_;
    QString title_;
    std::map<int, Control> controls_;
    std::map<int, int> radioGroups_;  // first button -> number of buttons
    std::optional<int> result_;
    int focused_ = 0;
    bool focusSelectAll_ = false;
    struct Picker {
        QDateTime value;
        QString format;
        QDateTime earliest, latest;
    };
    std::map<int, QRect> rects_;
    std::map<int, Picker> pickers_;
    std::map<int, QString> tools_;
    int toolTipPops_ = 0;
};

class ScriptedHost : public Host {
public:
    struct MessageBoxCall {
        MessageBoxRequest request;
        int answer = 0;
    };
    struct FileDialogCall {
        FileDialogRequest request;
        std::optional<QString> answer;
    };
    struct FolderCall {
        QString title;
        QString startFolder;
        std::optional<QString> answer;
    };
    struct ModalCall {
        int dialogId = 0;
        int result = 0;
        std::shared_ptr<FakeDialog> dialog;  // its controls as the dialog ended
    };
    enum class OpenKind { Url, Folder, Help };
    struct OpenCall {
        OpenKind kind;
        QString target;
        uint32_t mapNumber = 0;
        bool answer = false;
    };
    using ModalScript = std::function<void(FakeDialog&)>;

    ScriptedHost() = default;
    ~ScriptedHost() override;
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    // Answers, used in the order queued. A message box answer must be one of
    // the buttons of the box's style, or the call fails.
    void answerMessageBox(int result);
    void answerFileDialog(std::optional<QString> path);
    void answerFolder(std::optional<QString> folder);
    // The script runs after the dialog started and must end it (click 1 or 2,
    // or endDialog). The dialog number must match the dialog that is run.
    void answerModal(int dialogId, ModalScript script);
    // Shorthand: the user presses that button (1 OK, 2 Cancel).
    void answerModal(int dialogId, int button);
    // For openUrl, openFolder and showHelp alike.
    void answerOpen(bool ok);

    const std::vector<MessageBoxCall>& messageBoxes() const { return boxes_; }
    const std::vector<FileDialogCall>& fileDialogs() const { return files_; }
    const std::vector<FolderCall>& folderDialogs() const { return folders_; }
    const std::vector<ModalCall>& modals() const { return modals_; }
    const std::vector<OpenCall>& opens() const { return opens_; }
    // Calls that found no answer, and answers never used; empty when all went
    // as scripted.
    std::vector<std::string> problems() const;
    // The host's own tests provoke failures on purpose.
    void forgiveProblems();

    int messageBox(const MessageBoxRequest& request) override;
    std::optional<QString> fileDialog(const FileDialogRequest& request) override;
    std::optional<QString> browseForFolder(const QString& title, const QString& startFolder) override;
    int runModal(DialogProcedure& procedure) override;
    bool openUrl(const QString& url) override;
    bool openFolder(const QString& folder) override;
    bool showHelp(const QString& helpFile, uint32_t mapNumber) override;

private:
    struct ModalAnswer {
        int dialogId = 0;
        ModalScript script;
    };
    [[noreturn]] void unexpected(const std::string& what);
    bool openCall(OpenKind kind, const QString& target, uint32_t mapNumber);

    mutable std::mutex m_;
    std::deque<int> boxAnswers_;
    std::deque<std::optional<QString>> fileAnswers_;
    std::deque<std::optional<QString>> folderAnswers_;
    std::deque<ModalAnswer> modalAnswers_;
    std::deque<bool> openAnswers_;
    std::vector<MessageBoxCall> boxes_;
    std::vector<FileDialogCall> files_;
    std::vector<FolderCall> folders_;
    std::vector<ModalCall> modals_;
    std::vector<OpenCall> opens_;
    std::vector<std::string> unexpected_;
    bool forgiven_ = false;
};

}  // namespace qx::ui
