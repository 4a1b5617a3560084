#pragma once
// The Qt side of the small device-setting dialogs (Bluetooth settings,
// temperature unit, graph start error, access-point search, application
// settings): their forms come from the resource library and run through the
// host; this adds what the forms cannot say alone (the passcode edit's focus
// notice, the access-point list, the progress bar, the wait cursor).
namespace sorel::recording {

void InstallSmallDialogViews();

}  // namespace sorel::recording
