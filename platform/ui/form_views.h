#pragma once
// Views of dialogs that need more than their form: a dialog number can have an
// installer that the dialog calls once its form is loaded, before the
// procedure starts, to wire the controls the form does not know (lists kept
// from a model, links, resizing). Whatever it makes should be a child of the
// dialog, so it goes with it.
#include <functional>

namespace qx::ui {

class DialogProcedure;
class Form;
class FormDialog;

using FormViewInstaller = std::function<void(FormDialog& dialog, DialogProcedure& procedure)>;
// Replaces the installer of that dialog number; an empty one removes it.
void registerFormView(int dialogId, FormViewInstaller installer);
// Runs the installer of the procedure's dialog, if there is one.
void installFormView(FormDialog& dialog, DialogProcedure& procedure);

// The dialog can be resized by the user, never below the size it was
// designed with.
void makeResizable(FormDialog& dialog);

// A label showing a link ("<a>text</a>") made clickable; the form reports a
// click on the link to the procedure as a click of that control.
void bindHelpLink(Form& form, int id);

}  // namespace qx::ui
