#pragma once
// The download's result dialog (316) and its output-settings dialog (141).
#include <QString>
#include <QStringList>

#include <vector>

#include "platform/ui/dialog.h"
#include "sorel/recording/download_page.h"

namespace sorel::recording {

// A report-view list as a procedure fills it; the dialog's view shows it.
struct ReportListModel {
    struct Column {
        QString title;
        int width = 0;
    };
    std::vector<Column> columns;
    std::vector<QStringList> rows;
};

// "%d時間 %02d分 %02d秒"; all three 0 for 0 or fewer seconds.
QString WarnDurationText(int seconds);

class CWarnResult : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialog = 316;
    static constexpr int kList = 1478;
    // Below the list: what the download could not do for the loggers it read
    // (one line each); hidden when there is nothing to say.
    static constexpr int kNotes = 1481;
    explicit CWarnResult(std::vector<DownloadSuccess> loggers, QStringList notes = {});
    void onInit(qx::ui::DialogContext& dialog) override;
    const ReportListModel& list() const { return list_; }

private:
    std::vector<DownloadSuccess> loggers_;
    QStringList notes_;
    ReportListModel list_;
};

class CDetailDownload : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialog = 141;
    static constexpr int kExecGraph = 1141;
    static constexpr int kNameAsk = 1139;   // first of the radio group (1139, 1140)
    static constexpr int kNameAuto = 1140;
    static constexpr int kCsv = 1143;
    static constexpr int kPdf = 1145;
    static constexpr int kTitle = 1433;
    static constexpr int kCh1 = 1440;
    static constexpr int kCh2 = 1443;
    static constexpr int kHelp = 1054;
    static constexpr int kTitleMax = 30;

    CDetailDownload();
    void exchange(qx::ui::DataExchange& dx) override;
    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext& dialog) override;
    void onCommand(qx::ui::DialogContext& dialog, int id, qx::ui::Notify code) override;
    bool onHelp(qx::ui::DialogContext& dialog) override;

    int execGraph = 1, downloadNameWay = 0, outputReport = 0, outputPdf = 0, outputCh1 = 0, outputCh2 = 0;
    QString pdfTitle;
    bool ch1Check = false, ch2Check = false;
};

}  // namespace sorel::recording
