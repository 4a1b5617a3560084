#pragma once
// A launcher's string table, compiled into the program: "number<TAB>text" lines
// in UTF-8, with the window layer's escapes for tab, line feed and backslash.
#include <QString>

#include <map>

class LauncherTexts {
public:
    // Reads the table at a resource path (":/ladro/strings.txt"); false when missing.
    bool load(const QString& resourcePath);
    // The text of a number; empty when the table has none.
    QString text(int id) const;

private:
    std::map<int, QString> texts_;
};

// Language 1 for Japanese ("jpn" in any letter case), 2 for every other.
int launcherLanguage(const std::u16string& lang, bool given);
