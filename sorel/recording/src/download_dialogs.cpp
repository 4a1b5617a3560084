/*
 * Holds the two dialogs around a download. CWarnResult only shows what it was given: each logger's
 * alarm seconds as a table row, plus notes. CDetailDownload edits options kept in the profile:
 * onInit loads them into the members, exchange carries members to controls and back, and onOk
 * stores them only after checking that a wanted report has a channel. Changes left without OK
 * never reach the profile.
 */
#include "sorel/recording/download_dialogs.h"

#include "platform/ui/host.h"
#include "platform/ui/report_list.h"
#include "sorel/core/format.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/core/utility.h"

namespace sorel::recording {

// Zero and negative seconds both give zero in each part: 3661 gives 1時間 01分 01秒 and -5 gives 0時間
// 00分 00秒.
QString WarnDurationText(int s) {
    const int h = s > 0 ? s / 3600 : 0, m = s > 0 ? s % 3600 / 60 : 0, sec = s > 0 ? s % 60 : 0;
    return QString::asprintf("%d", h) + QString::fromUtf8("時間 ") + QString::asprintf("%02d", m) +
           QString::fromUtf8("分 ") + QString::asprintf("%02d", sec) + QString::fromUtf8("秒");
}

CWarnResult::CWarnResult(std::vector<DownloadSuccess> loggers, QStringList notes)
    : DialogProcedure(kDialog), loggers_(std::move(loggers)), notes_(std::move(notes)) {}

void CWarnResult::onInit(qx::ui::DialogContext& dialog) {
    list_ = {};
    const std::pair<int, int> cols[] = {{2170, 100}, {2114, 80}, {174, 140}, {175, 140}, {176, 120}, {177, 120}};
    for (auto [text, width] : cols) list_.columns.push_back({LoadResString(text).left(39), width});
    for (const auto& l : loggers_) {
        QStringList row;
        row << l.name << QString::fromStdString(FormatSerialHex(l.serial));
        // Cells follow the column order above. An empty cell means the alarm was off; an alarm
        // that was on but never fired shows a zero duration.
        row << (l.ch1LimitOn ? WarnDurationText(l.ch1Limit) : QString());
        row << (l.ch2LimitOn ? WarnDurationText(l.ch2Limit) : QString());
        row << (l.ch1SensorOn ? WarnDurationText(l.ch1Sensor) : QString());
        row << (l.ch2SensorOn ? WarnDurationText(l.ch2Sensor) : QString());
        list_.rows.push_back(row);
    }
    qx::ui::ReportListContent content;
    for (const auto& c : list_.columns) content.columns.push_back({c.title, c.width});
    content.rows = list_.rows;
    qx::ui::fillReportList(dialog, kList, content);
    dialog.setText(kNotes, notes_.join(u'\n'));
    dialog.show(kNotes, !notes_.isEmpty());
}

CDetailDownload::CDetailDownload() : DialogProcedure(kDialog) {}

void CDetailDownload::exchange(qx::ui::DataExchange& dx) {
    bool graph = execGraph == 1, csv = outputReport == 1, pdf = outputPdf == 1;
    // Any stored value but 0 or 1 selects neither button; if none is chosen, saving turns it into
    // 0.
    int way = downloadNameWay == 0 || downloadNameWay == 1 ? downloadNameWay : -1;
    dx.check(kExecGraph, graph);
    dx.radio(kNameAsk, way);
    dx.check(kCsv, csv);
    dx.check(kPdf, pdf);
    dx.text(kTitle, pdfTitle);
    dx.check(kCh1, ch1Check);
    dx.check(kCh2, ch2Check);
    if (dx.saving()) {
        execGraph = graph ? 1 : 0;
        downloadNameWay = way < 0 ? 0 : way;
        outputReport = csv ? 1 : 0;
        outputPdf = pdf ? 1 : 0;
        if (pdfTitle.size() > kTitleMax) pdfTitle = pdfTitle.left(kTitleMax);
    }
}

void CDetailDownload::onInit(qx::ui::DialogContext& dialog) {
    ProfileGraphAndNaming('r', execGraph, downloadNameWay);
    ProfileReportOutput('r', outputReport, outputPdf, outputCh1, outputCh2, pdfTitle);
    ch1Check = outputCh1 != 0;
    ch2Check = outputCh2 != 0;
    dialog.enable(kTitle, outputPdf != 0);
    updateData(dialog, false);
}

void CDetailDownload::onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify) {
    if (id == kPdf) {
        // The controls are read first so that outputPdf holds the new tick before it decides
        // whether the title can be edited.
        updateData(dialog, true);
        dialog.enable(kTitle, outputPdf != 0);
        updateData(dialog, false);
    } else if (id == kHelp) {
        ShowHelp(page2::kHelpTopic);
    }
}

bool CDetailDownload::onHelp(qx::ui::DialogContext&) {
    ShowHelp(page2::kHelpTopic);
    return true;
}

bool CDetailDownload::onOk(qx::ui::DialogContext& dialog) {
    if (!updateData(dialog, true)) return false;
    // A channel is demanded only while CSV or PDF is on; returning false keeps the dialog open
    // with nothing written.
    if ((outputReport == 1 || outputPdf == 1) && !ch1Check && !ch2Check) {
        qx::ui::messageBoxText(2092, qx::ui::MB_ICONINFORMATION);
        return false;
    }
    ProfileGraphAndNaming('w', execGraph, downloadNameWay);
    outputCh1 = ch1Check ? 1 : 0;
    outputCh2 = ch2Check ? 1 : 0;
    ProfileReportOutput('w', outputReport, outputPdf, outputCh1, outputCh2, pdfTitle);
    return true;
}

}  // namespace sorel::recording
