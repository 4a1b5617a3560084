#pragma once
// The program's profile: one INI file per edition under the user's config
// folder (<company>/<product>.ini), shared with the tray program and the
// launchers. Every accessor takes a mode first: 'r' reads into the caller's
// variables (the default where a value is absent), 'w' writes them, any other
// mode does nothing. A write failure is not reported.
#include <QString>
#include <cstdint>

// The edition's company key and product name (texts 2618 and 57344 unless set).
void SetProfileKey(const QString& company, const QString& product);
QString ProfileCompany();
QString ProfileProduct();
// The INI file in use.
QString ProfileFilePath();

// Plain access by section and key, as the accessors use it.
int ProfileGetInt(const QString& section, const QString& key, int defaultValue);
void ProfileWriteInt(const QString& section, const QString& key, int value);
QString ProfileGetString(const QString& section, const QString& key, const QString& defaultValue);
void ProfileWriteString(const QString& section, const QString& key, const QString& value);

void ProfileActiveTab(char mode, int& activeTab);
void ProfileConnectOptions(char mode, int& whenConnectZel, int& showDataConnecting, uint16_t& showDataIntvl,
                           int& whenConnectExec, int& appOndoMode);

// The current-value monitor of one logger (section "CurrentMonitor" + serial).
struct CurrentMonitorProfile {
    uint16_t intvl = 60;          // read interval in seconds
    uint16_t viewDataNum = 20;    // values shown
    int graphOn = 0;              // trend graph shown
    int chDataColor = 0;          // colours as 0x00BBGGRR
    int chBackColor = 0;
    int graBackColor = 0;
    int graChan1Color = 0;
    int graChan2Color = 0;
};
// The system's button-face colour, the default background of the values.
inline constexpr int kButtonFaceColor = 0xF0F0F0;
void ProfileCurrentMonitor(char mode, uint32_t serial, CurrentMonitorProfile& values);

void ProfileDateForm(char mode, int& dateForm);
void ProfileGraphAndNaming(char mode, int& execGraph, int& downloadNameWay);
// The range in hours is held by the caller as decimal text.
void ProfileDownloadTerm(char mode, int& termWay, QString& termHours);
void ProfileFilenameRule(char mode, int& rule);
void ProfileReportOutput(char mode, int& outputReport, int& outputPdf, int& outputCh1, int& outputCh2,
                         QString& pdfTitle);
void ProfileSendToCloud(char mode, int& sendToCloud);
void ProfileListViewStyle(char mode, int& style);
void ProfileListHeight(char mode, int& height);
void ProfileFramePos(char mode, int& x, int& y);
// The logger's data folder; by default the default data folder followed by "/"
// and the serial as "%08X". At most 259 bytes in UTF-8.
void ProfileSaveFolder(char mode, uint32_t serial, QString& folder);
// Column widths: the value on entry is the default.
void ProfileDeviceColumn(char mode, const QString& column, int& width);
void ProfilePropColumn(char mode, const QString& column, int& width);
void ProfileFolderColumn(char mode, const QString& column, int& width);
