/*
 * Plays the user's part without a screen: answers are queued beforehand, and each host call takes
 * the front one of its kind, records it with the request and returns it. A call with no fitting
 * answer is noted and throws ScriptError, and the destructor aborts the program over such notes
 * unless they were forgiven. For a modal dialog the procedure first starts a FakeDialog, then the
 * queued script works its controls, and those actions notify the procedure in turn. One mutex
 * guards queues and records, but is not held while dialog handlers run.
 */
#include "platform/ui/scripted_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace qx::ui {

// --- FakeDialog --------------------------------------------------------------

FakeDialog::FakeDialog(DialogProcedure& procedure) : procedure_(procedure), id_(procedure.dialogId()) {}

const FakeDialog::Control* FakeDialog::find(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : &it->second;
}

QString FakeDialog::text(int id) const {
    const Control* c = find(id);
    if (!c) return {};
    // A drop-down list shows its selected item.
    if (c->index >= 0 && c->index < c->items.size()) return c->items[c->index];
    return c->text;
}

void FakeDialog::setText(int id, const QString& text) {
    Control& c = at(id);
    c.text = text;
    // Selects the first equal item. With items A and B, setting "B" gives index 1; setting "X"
    // gives -1, and text() then returns the stored "X".
    if (!c.items.isEmpty()) c.index = int(c.items.indexOf(text));
}

bool FakeDialog::checked(int id) const {
    const Control* c = find(id);
    return c && c->checked;
}

void FakeDialog::setChecked(int id, bool on) { at(id).checked = on; }

// A radio group's choice is kept in the index field of its first button, the field a combo box
// uses for its selection.
int FakeDialog::radioIndex(int firstId) const {
    const Control* c = find(firstId);
    return c ? c->index : -1;
}

void FakeDialog::setRadioIndex(int firstId, int index) {
    auto group = radioGroups_.find(firstId);
    // A declared group of 3 accepts 0 to 2, and anything else clears the choice; an undeclared
    // group accepts every index from 0 up.
    const bool inside = index >= 0 && (group == radioGroups_.end() || index < group->second);
    at(firstId).index = inside ? index : -1;
}

void FakeDialog::declareRadioGroup(int firstId, int buttons) { radioGroups_[firstId] = buttons; }

int FakeDialog::comboIndex(int id) const {
    const Control* c = find(id);
    return c ? c->index : -1;
}

void FakeDialog::setComboIndex(int id, int index) {
    Control& c = at(id);
    // As a real combo box: an index past the items selects nothing, and no
    // selection shows no text.
    c.index = (index >= 0 && index < c.items.size()) ? index : -1;
    if (c.index < 0) c.text.clear();
}

QStringList FakeDialog::comboItems(int id) const {
    const Control* c = find(id);
    return c ? c->items : QStringList();
}

void FakeDialog::setComboItems(int id, const QStringList& items) {
    Control& c = at(id);
    c.items = items;
    c.index = -1;
    c.text.clear();
}

// An id with no stored control counts as enabled, and as shown in isShown, so a script can use
// controls the procedure never touched.
bool FakeDialog::isEnabled(int id) const {
    const Control* c = find(id);
    return !c || c->enabled;
}

void FakeDialog::enable(int id, bool on) { at(id).enabled = on; }

bool FakeDialog::isShown(int id) const {
    const Control* c = find(id);
    return !c || c->shown;
}

void FakeDialog::show(int id, bool on) { at(id).shown = on; }

void FakeDialog::focus(int id, bool selectAll) {
    focused_ = id;
    focusSelectAll_ = selectAll;
}

void FakeDialog::endDialog(int result) {
    // The first result stands; later calls are ignored.
    if (!result_) result_ = result;
}

// Guards the simulated user actions only; the procedure's own setters skip it. Disabling
// kDialogItself blocks every control at once.
void FakeDialog::requireUsable(int id) const {
    if (ended()) throw ScriptError("dialog " + std::to_string(id_) + " has already ended");
    if (!isEnabled(kDialogItself) || !isEnabled(id) || !isShown(id))
        throw ScriptError("control " + std::to_string(id) + " of dialog " + std::to_string(id_) +
                          " is disabled or hidden");
}

void FakeDialog::click(int id) {
    requireUsable(id);
    procedure_.notify(*this, id, Notify::Clicked);
}

void FakeDialog::toggle(int id) {
    requireUsable(id);
    // The state changes before the notification, as in the other actions, so the handler already
    // reads the new value.
    setChecked(id, !checked(id));
    procedure_.notify(*this, id, Notify::Clicked);
}

// The choice is stored under the group's first button, while the check and the notification
// concern the button actually pressed.
void FakeDialog::chooseRadio(int firstId, int index, int buttonId) {
    requireUsable(buttonId);
    setRadioIndex(firstId, index);
    procedure_.notify(*this, buttonId, Notify::Clicked);
}

void FakeDialog::type(int id, const QString& text) {
    requireUsable(id);
    const int limit = textLimit(id);
    // Only typing is cut to the limit: with a limit of 3, "abcd" becomes "abc". A limit of 0 or
    // less means none.
    setText(id, limit > 0 ? text.left(limit) : text);
    procedure_.notify(*this, id, Notify::EditChange);
}

void FakeDialog::pick(int id, int index) {
    requireUsable(id);
    // Checked here because setComboIndex would quietly turn a wrong index into no selection.
    if (index < 0 || index >= comboItems(id).size())
        throw ScriptError("combo box " + std::to_string(id) + " has no item " + std::to_string(index));
    setComboIndex(id, index);
    procedure_.notify(*this, id, Notify::SelChange);
}

void FakeDialog::pressF1() { procedure_.help(*this); }

// --- ScriptedHost ------------------------------------------------------------

ScriptedHost::~ScriptedHost() {
    std::lock_guard lock(m_);
    // Unused answers do not abort; they show up only in problems().
    if (forgiven_ || unexpected_.empty()) return;
    std::fprintf(stderr, "ScriptedHost: calls without a scripted answer:\n");
    for (const auto& u : unexpected_) std::fprintf(stderr, "  %s\n", u.c_str());
    std::abort();
}

// Does not return, so callers may read the front of a queue right after their empty check. The
// note outlasts the exception, so code that swallows the ScriptError still fails in the
// destructor.
void ScriptedHost::unexpected(const std::string& what) {
    // Called with m_ held.
    unexpected_.push_back(what);
    throw ScriptError("ScriptedHost: " + what);
}

void ScriptedHost::forgiveProblems() {
    std::lock_guard lock(m_);
    forgiven_ = true;
}

std::vector<std::string> ScriptedHost::problems() const {
    std::lock_guard lock(m_);
    std::vector<std::string> out = unexpected_;
    auto left = [&out](size_t n, const char* what) {
        if (n) out.push_back(std::to_string(n) + " unused " + what + " answer(s)");
    };
    left(boxAnswers_.size(), "message box");
    left(fileAnswers_.size(), "file dialog");
    left(folderAnswers_.size(), "folder dialog");
    left(modalAnswers_.size(), "modal dialog");
    left(openAnswers_.size(), "open");
    return out;
}

void ScriptedHost::answerMessageBox(int result) {
    std::lock_guard lock(m_);
    boxAnswers_.push_back(result);
}

void ScriptedHost::answerFileDialog(std::optional<QString> path) {
    std::lock_guard lock(m_);
    fileAnswers_.push_back(std::move(path));
}

void ScriptedHost::answerFolder(std::optional<QString> folder) {
    std::lock_guard lock(m_);
    folderAnswers_.push_back(std::move(folder));
}

void ScriptedHost::answerModal(int dialogId, ModalScript script) {
    std::lock_guard lock(m_);
    modalAnswers_.push_back({dialogId, std::move(script)});
}

// The single click has to end the dialog, or runModal reports it as left open.
void ScriptedHost::answerModal(int dialogId, int button) {
    answerModal(dialogId, [button](FakeDialog& d) { d.click(button); });
}

void ScriptedHost::answerOpen(bool ok) {
    std::lock_guard lock(m_);
    openAnswers_.push_back(ok);
}

int ScriptedHost::messageBox(const MessageBoxRequest& request) {
    std::lock_guard lock(m_);
    const std::string what = "message box (text " + std::to_string(request.textId) + ", flags " +
                             std::to_string(request.flags) + "): " + request.text.toStdString();
    if (boxAnswers_.empty()) unexpected(what);
    const int answer = boxAnswers_.front();
    const auto buttons = messageBoxButtons(request.flags);
    // Checked before the pop, so an answer the box does not offer stays in the queue and is
    // counted as unused too.
    if (std::find(buttons.begin(), buttons.end(), answer) == buttons.end())
        unexpected(what + " answered " + std::to_string(answer) + ", which it does not offer");
    boxAnswers_.pop_front();
    boxes_.push_back({request, answer});
    return answer;
}

std::optional<QString> ScriptedHost::fileDialog(const FileDialogRequest& request) {
    std::lock_guard lock(m_);
    if (fileAnswers_.empty()) unexpected("file dialog: " + request.title.toStdString());
    auto answer = fileAnswers_.front();
    fileAnswers_.pop_front();
    files_.push_back({request, answer});
    return answer;
}

std::optional<QString> ScriptedHost::browseForFolder(const QString& title, const QString& startFolder) {
    std::lock_guard lock(m_);
    if (folderAnswers_.empty()) unexpected("folder dialog: " + title.toStdString());
    auto answer = folderAnswers_.front();
    folderAnswers_.pop_front();
    folders_.push_back({title, startFolder, answer});
    return answer;
}

int ScriptedHost::runModal(DialogProcedure& procedure) {
    ModalAnswer answer;
    {
        std::lock_guard lock(m_);
        const std::string what = "modal dialog " + std::to_string(procedure.dialogId());
        if (modalAnswers_.empty()) unexpected(what);
        if (modalAnswers_.front().dialogId != procedure.dialogId())
            unexpected(what + " where dialog " + std::to_string(modalAnswers_.front().dialogId) + " was scripted");
        // Taken off the queue before the dialog runs, so a dialog opened from one of its handlers
        // gets the next answer. That inner dialog finishes first and so comes first in modals_.
        answer = std::move(modalAnswers_.front());
        modalAnswers_.pop_front();
    }
    // The dialog runs without the lock: its handlers may call the host again.
    auto dialog = std::make_shared<FakeDialog>(procedure);
    procedure.start(*dialog);
    // Starting may already end the dialog; its script is then skipped, though the answer is used
    // up.
    if (!dialog->ended()) answer.script(*dialog);
    std::lock_guard lock(m_);
    if (!dialog->ended()) unexpected("the script left dialog " + std::to_string(procedure.dialogId()) + " open");
    modals_.push_back({procedure.dialogId(), dialog->result(), dialog});
    return dialog->result();
}

bool ScriptedHost::openCall(OpenKind kind, const QString& target, uint32_t mapNumber) {
    std::lock_guard lock(m_);
    // Indexed by the value of OpenKind, so the order must follow that enum.
    static const char* const names[] = {"open URL", "open folder", "help"};
    if (openAnswers_.empty())
        unexpected(std::string(names[int(kind)]) + ": " + target.toStdString() + " " + std::to_string(mapNumber));
    const bool answer = openAnswers_.front();
    openAnswers_.pop_front();
    opens_.push_back({kind, target, mapNumber, answer});
    return answer;
}

bool ScriptedHost::openUrl(const QString& url) { return openCall(OpenKind::Url, url, 0); }
bool ScriptedHost::openFolder(const QString& folder) { return openCall(OpenKind::Folder, folder, 0); }
bool ScriptedHost::showHelp(const QString& helpFile, uint32_t mapNumber) {
    return openCall(OpenKind::Help, helpFile, mapNumber);
}

}  // namespace qx::ui
