#include "runpak_main.h"

#include "cli/command_line.h"
#include "cli/flags.h"
#include "common/subprocess.h"
#include "listing/listing.h"
#include "report/report_reader.h"
#include "report/report_writer.h"
#include "upgrade/upgrade_run.h"

int runpak_main(int argc, char **argv) {
    prepare_process_signals();
    switch (verify_cmd_line_options(argc, argv)) {
    case PREPARSE_MALFORMED:
        usage();
        return 1;
    case PREPARSE_NOOP:
        return 0;
    default:
        break;
    }
    if (int status = parse_options(argc, argv); status >= 0)
        return status;
    print_banner();
    if (!check_exclusions())
        return 1;
    if (g_iFlag & FLAG_LIST)
        return show_current();
    if (g_iFlag & FLAG_DISCOVER)
        return discover_HW();
    if (g_iFlag & FLAG_UPDATE)
        return read_discovery_report();
    return fwupg();
}
