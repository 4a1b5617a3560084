#pragma once
// The file-name rule and data-folder dialog (139): the rule of the downloaded
// files' names with a live example, and each listed logger's data folder. It
// works on a copy of the logger list; on OK the caller copies the folders back.
#include <QString>
#include <QStringList>

#include <vector>

#include "platform/ui/dialog.h"
#include "sorel/core/device_entry.h"

class CFilenameRule : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialog = 139;
    static constexpr int kList = 1135;
    static constexpr int kExample = 1137;
    static constexpr int kSelectFolder = 1136;
    static constexpr int kHelp = 1054;
    static constexpr int kHelpTopic = 6574100;
    // The rule buttons, rules 0 to 5.
    static constexpr int kRuleButtons[6] = {1121, 1124, 1127, 1132, 1133, 1134};
    // A folder of this many characters or more is refused.
    static constexpr int kMaxFolderChars = 221;
    // What the record's field holds, in UTF-8 bytes.
    static constexpr int kMaxFolderBytes = 259;

    struct Column {
        QString title;
        int width = 0;
    };

    CFilenameRule();
    void SetDeviceList(const std::vector<DeviceEntry>& list) { list_ = list; }
    const std::vector<DeviceEntry>& GetDeviceList() const { return list_; }

    void exchange(qx::ui::DataExchange& dx) override;
    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

    void UpdateExample(qx::ui::DialogContext& dialog, int rule);
    void OnSelectFolder(qx::ui::DialogContext& dialog);

    // The folder list as the view shows it, and the rows the user selected.
    const std::vector<Column>& columns() const { return columns_; }
    const std::vector<QStringList>& rows() const { return rows_; }
    std::vector<bool> selection;
    // The widths the view's list reports now (written by the view).
    std::vector<int> columnWidths;

    int rule = -1;
    QString example;

private:
    void ShowRows(qx::ui::DialogContext& dialog);
    void ReadListState(const qx::ui::DialogContext& dialog);
    std::vector<DeviceEntry> list_;
    std::vector<Column> columns_;
    std::vector<QStringList> rows_;
};

// After OK: the chosen folders go into the current records, found by serial;
// nothing else of a record that a poll changed meanwhile is overwritten.
void ApplySaveFolders(const std::vector<DeviceEntry>& chosen, std::vector<DeviceEntry>& current);
