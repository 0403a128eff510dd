#include "cli/command_line.h"
int runpak_main(int, char **) { return 1; }
