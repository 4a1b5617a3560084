/*
 * Lets the user choose one of six file naming rules and a save folder for each logger. onInit
 * turns the device entries into text rows, and a folder choice then changes both the rows and the
 * entries in memory. The rule, the folders and the column widths are written to the profile in
 * onOk, after the controls were read. ApplySaveFolders carries the chosen folders into another
 * device list, matched by serial.
 */
#include "sorel/shell/filename_rule.h"

#include <cstring>

#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "platform/ui/report_list.h"
#include "sorel/core/format.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/textconv.h"
#include "sorel/core/utility.h"

using namespace qx::ui;

namespace {

const char* kColumnKeys[3] = {"cw01", "cw02", "cw03"};

// strnlen ends at the array's size, so a folder that fills every byte without a terminator is
// still read within bounds.
QString Folder(const DeviceEntry& e) { return QString::fromUtf8(e.saveFolder, int(strnlen(e.saveFolder, sizeof e.saveFolder))); }

// Zeroes the whole array first and copies at most size - 1 bytes, so the text stays terminated and
// nothing of a longer old folder remains behind it.
void SetFolder(DeviceEntry& e, const QString& folder) {
    const QByteArray b = folder.toUtf8();
    std::memset(e.saveFolder, 0, sizeof e.saveFolder);
    std::memcpy(e.saveFolder, b.constData(), size_t(std::min<qsizetype>(b.size(), sizeof e.saveFolder - 1)));
}

}  // namespace

CFilenameRule::CFilenameRule() : DialogProcedure(kDialog) {
    example.clear();
    ProfileFilenameRule('r', rule);
}

void CFilenameRule::exchange(DataExchange& dx) {
    dx.radio(kRuleButtons[0], rule);
    dx.text(kExample, example);
}

void CFilenameRule::onInit(DialogContext& dialog) {
    UpdateExample(dialog, rule);
    columns_.clear();
    const int ids[3] = {2170, 2171, 2172};
    const int defaults[3] = {68, 224, 64};
    for (int i = 0; i < 3; ++i) {
        int w = defaults[i];
        // w goes in with the default width and comes back with the width to use.
        ProfileFolderColumn('r', kColumnKeys[i], w);
        columns_.push_back({LoadResString(ids[i]), w});
    }
    rows_.clear();
    for (const DeviceEntry& e : list_) {
        const QString name = QString::fromStdU16String(
            AnsiToWideCString(std::string_view(e.deviceName, strnlen(e.deviceName, sizeof e.deviceName))));
        // The serial's hex text is also the key by which OnSelectFolder finds the entry of a row,
        // so both places must format it alike.
        rows_.push_back({name, Folder(e), QString::fromStdString(FormatSerialHex(e.serial))});
    }
    selection.assign(rows_.size(), false);
    columnWidths.clear();
    for (const auto& c : columns_) columnWidths.push_back(c.width);
    ShowRows(dialog);
}

void CFilenameRule::ShowRows(DialogContext& dialog) {
    qx::ui::ReportListContent content;
    for (const auto& c : columns_) content.columns.push_back({c.title, c.width});
    content.rows = rows_;
    qx::ui::fillReportList(dialog, kList, content);
}

void CFilenameRule::ReadListState(const DialogContext& dialog) {
    auto sel = qx::ui::reportListSelection(dialog, kList);
    // Taken over only when it has one flag per row; otherwise the indexes would no longer match
    // rows_.
    if (sel.size() == rows_.size()) selection = sel;
    auto widths = qx::ui::reportListWidths(dialog, kList);
    if (widths.size() == 3) columnWidths = widths;
}

void CFilenameRule::UpdateExample(DialogContext& dialog, int r) {
    updateData(dialog, true);
    example = MakeDataFileName(r, LoadResString(2611), LoadResString(2612), qx::time::clock().wallSeconds());
    updateData(dialog, false);
}

void CFilenameRule::onCommand(DialogContext& dialog, int id, Notify) {
    // A button's position in kRuleButtons is its rule number: the third button gives rule 2.
    for (int r = 0; r < 6; ++r)
        if (id == kRuleButtons[r]) {
            UpdateExample(dialog, r);
            return;
        }
    if (id == kSelectFolder) OnSelectFolder(dialog);
    else if (id == kHelp) ShowHelp(kHelpTopic);
}

bool CFilenameRule::onHelp(DialogContext&) {
    ShowHelp(kHelpTopic);
    return true;
}

void CFilenameRule::OnSelectFolder(DialogContext& dialog) {
    ReadListState(dialog);
    std::vector<size_t> rows;
    // A list with a single row needs no selection; that row always counts as chosen.
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_.size() == 1 || (i < selection.size() && selection[i])) rows.push_back(i);
    if (rows.empty()) {
        messageBoxText(2174);
        return;
    }
    QString start = rows.size() > 1 ? QString() : rows_[rows.back()][1];
    auto chosen = host().browseForFolder(QString(), start);
    if (!chosen) return;
    QString folder = *chosen;
    // "/data/" becomes "/data", while the root "/" keeps its only character.
    if (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
    // The first limit counts UTF-16 units and the second UTF-8 bytes: "é" is one unit but two
    // bytes. The check comes before the loop, so a refused folder changes no row.
    if (folder.size() >= kMaxFolderChars || folder.toUtf8().size() > kMaxFolderBytes) {
        messageBoxText(2173);
        return;
    }
    for (size_t i : rows) {
        rows_[i][1] = folder;
        for (DeviceEntry& e : list_)
            if (FormatSerialHex(e.serial) == rows_[i][2].toStdString()) SetFolder(e, folder);
    }
    ShowRows(dialog);
}

bool CFilenameRule::onOk(DialogContext& dialog) {
    if (!updateData(dialog, true)) return false;
    ReadListState(dialog);
    ProfileFilenameRule('w', rule);
    for (const DeviceEntry& e : list_) {
        QString f = Folder(e);
        ProfileSaveFolder('w', e.serial, f);
    }
    for (size_t i = 0; i < 3 && i < columnWidths.size(); ++i) {
        int w = columnWidths[i];
        ProfileFolderColumn('w', kColumnKeys[i], w);
    }
    return true;
}

// Entries without a match keep their folder. If a serial occurs twice in chosen, the later one
// wins.
void ApplySaveFolders(const std::vector<DeviceEntry>& chosen, std::vector<DeviceEntry>& current) {
    for (const DeviceEntry& c : chosen)
        for (DeviceEntry& e : current)
            if (e.serial == c.serial) std::memcpy(e.saveFolder, c.saveFolder, sizeof e.saveFolder);
}
