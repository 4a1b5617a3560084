#pragma once
// Helpers the time dialogs share (not part of their interface).
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>

namespace qx::ui {
class DialogContext;
class RichControls;
}  // namespace qx::ui

namespace sorel::recording::timedetail {

// The time server's address held a character the logger's code page lacks.
inline constexpr int kTextSntpCharacter = 2361;

// Local date-time fields <-> time values, the daylight-saving state decided by
// the system (the local time of the TZ setting).
int64_t LocalSeconds(const QDateTime& local);
QDateTime LocalDateTime(int64_t seconds);
// The controls' text of a narrow logger text in the ANSI code page, and back
// (for measuring; a typed text is sent through TypedTextToAnsi).
QString FromAnsi(const char* text);
std::string ToAnsi(const QString& text);
// The text of a number with one printf argument.
QString FormatText(int textId, uint32_t value);
void InfoText(int textId);
void InfoMessage(int textId, const QString& text);
void WaitCursor(bool wait);
// Writes the state, hour and minute of one Max/Min reset record of the logger
// at that index (timer 1 or 2); nothing for an index off the list.
void SetMaxMinRecord(int index, int timer, int state, int hour, int minute, bool keepTime);
qx::ui::RichControls* Rich(qx::ui::DialogContext& d);
// A send or receive of the SNTP and Max/Min dialogs begins: their buttons off
// and the communication lock taken; false (the busy message shown, the buttons
// back on) when the lock stays taken for a second.
bool BeginLockedCommand(qx::ui::DialogContext& d);

}  // namespace sorel::recording::timedetail
