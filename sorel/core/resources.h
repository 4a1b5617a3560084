#pragma once
// The resource library: a Qt binary resource file beside the program, holding
// the string table (and, as the program grows, dialogs, menus and images).
// Every user-visible text is found by its number.
#include <QString>
#include <QStringList>
#include <map>

// The file name of the library beside the program.
inline constexpr char kSorelResourceFile[] = "Sorel.rcc";

// Registers a resource library file; false when it cannot be read. A library
// loaded earlier is released first. The library's texts become the window
// layer's texts by number too.
bool LoadResourceLibrary(const QString& path);
// The library beside the executable (start-up refuses to go on without it).
bool LoadResourceLibraryBesideProgram();
void UnloadResourceLibrary();
bool IsResourceLibraryLoaded();

// Text `id` of the library; empty when the library has no such text.
QString LoadResString(int id);

namespace sorel {

// Parses string-table lines "number<TAB>text" (escapes \t, \n and \\; blank
// lines and lines starting with '#' are skipped) into `table`. A line that is
// not of that form, or a number already present, is reported in `problems`
// and skipped.
void ParseStringTable(const QString& text, std::map<int, QString>& table, QStringList* problems = nullptr);

// The folder of the string tables inside the library.
inline constexpr char kStringTableFolder[] = ":/strings";

}  // namespace sorel
