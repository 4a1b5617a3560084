// Sorel, the main program.
#include "sorel/shell/ui/run.h"

int main(int argc, char** argv) { return sorel::shell::RunSorel(argc, argv); }
