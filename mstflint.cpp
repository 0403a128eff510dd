// runpak: keeps the firmware of the server's network adapters up to date.
#include "cli/command_line.h"

int main(int argc, char **argv) {
    return runpak_main(argc, argv);
}
