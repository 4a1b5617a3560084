/*
 * Passes the command line to RunSorelTsr and returns its exit code.
 */
#include "tray/ui/tray_app.h"

int main(int argc, char** argv) { return tsr::RunSorelTsr(argc, argv); }
