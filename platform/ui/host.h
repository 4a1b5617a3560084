#pragma once
// The one door through which program code reaches the user outside its own
// windows: message boxes, file and folder dialogs, modal runs of dialog
// procedures, the desktop (URLs, folders) and the help pages. The Qt programs
// install the Qt host; tests install the scripted host.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace qx::ui {

class DialogProcedure;

// Message box styles, in the numbers the calling code has always used.
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_TYPEMASK = 0xF;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONHAND = MB_ICONERROR;
inline constexpr unsigned MB_ICONSTOP = MB_ICONERROR;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_ICONASTERISK = MB_ICONINFORMATION;
inline constexpr unsigned MB_ICONMASK = 0xF0;
inline constexpr unsigned MB_DEFBUTTON1 = 0x000;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_DEFMASK = 0xF00;

// Results of message boxes and modal dialogs; buttons 1 and 2 of a dialog are OK
// and Cancel.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The buttons of a style, in the order they appear; the default button is the
// one MB_DEFBUTTONn names (the first when n is past the end).
std::vector<int> messageBoxButtons(unsigned flags);
int messageBoxDefaultButton(unsigned flags);

struct MessageBoxRequest {
    QString text;
    QString caption;   // the program's name unless the caller gives one
    unsigned flags = MB_OK;
    int textId = 0;    // the string number the text came from; 0 for a composed text
};

// One entry of a filter "Text (*.txt)|*.txt|All (*.*)|*.*||": what the user
// sees, and the patterns (";" separated in the filter).
struct FileFilter {
    QString label;
    QStringList patterns;
};
// Splits a filter; a trailing label without patterns is dropped. Empty input
// gives no entries (every file is shown).
std::vector<FileFilter> parseFileFilter(const QString& filter);

struct FileDialogRequest {
    bool save = true;
    QString title;            // empty: the toolkit's own title
    QString filter;           // "label|patterns|...||"
    QString defaultExtension; // without the dot; added when the user typed none
    QString startFolder;
    QString fileName;         // proposed name
    bool overwritePrompt = true;  // save: ask before replacing a file
    bool mustExist = true;        // open: only existing files
};

class Host {
public:
    virtual ~Host() = default;
    // Returns IDOK, IDCANCEL, IDYES, IDNO... (one of messageBoxButtons(flags)).
    virtual int messageBox(const MessageBoxRequest& request) = 0;
    // The chosen path, or nullopt when cancelled.
    virtual std::optional<QString> fileDialog(const FileDialogRequest& request) = 0;
    // A folder picker limited to file-system folders; nullopt when cancelled.
    virtual std::optional<QString> browseForFolder(const QString& title, const QString& startFolder) = 0;
    // Runs the procedure's dialog modally; IDOK, IDCANCEL or what the
    // procedure ended it with; -1 when the dialog cannot be created (not in the
    // resource library).
    virtual int runModal(DialogProcedure& procedure) = 0;
    // Through the desktop; false when nothing could open it.
    virtual bool openUrl(const QString& url) = 0;
    virtual bool openFolder(const QString& folder) = 0;
    // Opens the help page of a map number (helpPagePath); false when the help
    // cannot be shown, so the caller can say so.
    virtual bool showHelp(const QString& helpFile, uint32_t mapNumber) = 0;
};

// The process-wide current host. host() throws std::logic_error when none is set,
// so a missing set-up is found at once instead of showing nothing.
Host* currentHost();
Host& host();
void setHost(Host* h);  // nullptr clears; the caller keeps ownership

// Sets a host for its lifetime and puts the previous one back.
class ScopedHost {
public:
    explicit ScopedHost(Host& h);
    ~ScopedHost();
    ScopedHost(const ScopedHost&) = delete;
    ScopedHost& operator=(const ScopedHost&) = delete;

private:
    Host* previous_;
};

// The caption of message boxes that give none: the program's name.
void setDefaultCaption(const QString& caption);
QString defaultCaption();

// Where texts by number come from (the program's string table); without a
// lookup every number gives an empty text.
using TextLookup = std::function<QString(int id)>;
void setTextLookup(TextLookup lookup);
QString lookupText(int id);

// Message boxes through the current host with the default caption.
int messageBox(const QString& text, unsigned flags = MB_OK, int textId = 0);
// The text of string textId, recorded with its number.
int messageBoxText(int textId, unsigned flags = MB_OK);

// The page that shows map number mapNumber of a help file: the help is a folder
// named like the file without its extension ("Sorel.chm" -> "Sorel/"), holding
// "<map number>.html" per topic and "index.html". Map number 0, or a topic
// without its own page, gives "index.html". Empty when the folder has neither.
QString helpPagePath(const QString& helpFile, uint32_t mapNumber);

}  // namespace qx::ui
