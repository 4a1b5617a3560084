#pragma once
// Qt's own texts (the titles and labels of its dialogs, the standard buttons
// of message boxes) in the language of a program's interface, from the
// system's Qt translations. Without them a Japanese interface would show
// "Yes", "No" and "Save As".
#include <QString>

namespace qx::ui {

// Installs the catalogue of the language (e.g. "ja") into the application
// object; once per application object. False, with a warning, when there is
// no application object or the system has no catalogue for the language:
// Qt's texts then stay English.
bool installQtTranslations(const QString& language);

}  // namespace qx::ui
