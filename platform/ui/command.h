#pragma once
// Commands by number. Menus, toolbar buttons, accelerators and posted commands
// all end in CommandRouter::execute, which tries the targets in order (view,
// frame, application) and runs the first handler found. Update handlers decide
// the enable and check state of a command's items when a menu opens and, for
// toolbar buttons, when the program is idle.
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace qx::ui {

// The state of one command's item while it is being updated.
class CommandState {
public:
    CommandState(int id, bool enabled, bool checked) : id_(id), enabled_(enabled), checked_(checked) {}
    int id() const { return id_; }
    bool enabled() const { return enabled_; }
    bool checked() const { return checked_; }
    const std::optional<QString>& text() const { return text_; }
    bool enableSet() const { return enableSet_; }

    void enable(bool on = true) { enabled_ = on; enableSet_ = true; }
    void setCheck(bool on = true) { checked_ = on; checkSet_ = true; }
    bool checkSet() const { return checkSet_; }
    void setText(const QString& t) { text_ = t; }

private:
    int id_;
    bool enabled_;
    bool checked_;
    bool enableSet_ = false;
    bool checkSet_ = false;
    std::optional<QString> text_;
};

// The command and update handlers of one window or of the application.
class CommandTarget {
public:
    using Handler = std::function<void()>;
    using RangeHandler = std::function<void(int id)>;
    using UpdateHandler = std::function<void(CommandState&)>;

    void onCommand(int id, Handler h);
    void onCommandRange(int first, int last, RangeHandler h);
    void onUpdate(int id, UpdateHandler h);
    void onUpdateRange(int first, int last, UpdateHandler h);
    void removeCommand(int id);

    bool hasCommand(int id) const;
    bool hasUpdate(int id) const;
    // Runs the handler of id; false when this target has none.
    bool runCommand(int id) const;
    bool runUpdate(CommandState& state) const;

private:
    struct Range {
        int first, last;
        RangeHandler handler;
    };
    struct UpdateRange {
        int first, last;
        UpdateHandler handler;
    };
    std::map<int, Handler> commands_;
    std::vector<Range> ranges_;
    std::map<int, UpdateHandler> updates_;
    std::vector<UpdateRange> updateRanges_;
};

class CommandRouter {
public:
    // In routing order; null entries are skipped (a frame without a view).
    void setTargets(std::vector<CommandTarget*> targets) { targets_ = std::move(targets); }
    const std::vector<CommandTarget*>& targets() const { return targets_; }

    // Runs the first target's handler of id; false when no target has one.
    bool execute(int id) const;
    // A command as menus, toolbar buttons, shortcuts and posted commands give
    // it: refused (false) when its update handler disables it at this moment,
    // since the item the user saw may be out of date; otherwise execute.
    bool dispatch(int id) const;
    bool hasHandler(int id) const;

    // The state of an item whose own state (as the program last set it on the
    // item) is baseEnabled / baseChecked. The first target with an update
    // handler for id sets what it sets; the rest stays the item's own state.
    // A command that no target carries out is disabled unless its update
    // handler enabled it. The item's own state is what the program set on the
    // item, so a handler that disables only while something runs leaves the item
    // enabled again afterwards.
    CommandState update(int id, bool baseEnabled = true, bool baseChecked = false) const;

private:
    std::vector<CommandTarget*> targets_;
};

}  // namespace qx::ui
