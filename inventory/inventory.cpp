// SPDX-License-Identifier: GPL-2.0-or-later
#include "inventory/inventory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "cli/console.h"
#include "cli/event_log.h"
#include "cli/exit_cause.h"
#include "common/command_set.h"
#include "common/flash_query.h"
#include "common/pci_address.h"
#include "common/pci_enum.h"
#include "common/subprocess.h"
#include "common/sysfs.h"
#include "inventory/catalog.h"
#include "inventory/diagnostics_file.h"
#include "inventory/nic_table.h"
#include "upgrade/version.h"

namespace {

// Accepts the vendor's name or its PCI id anywhere in the text, in upper or lower case, so "15b3"
// passes as well.
bool is_mellanox_vendor(const std::string &vendor) {
    return strcasestr(vendor.c_str(), "Mellanox") || strcasestr(vendor.c_str(), "15B3");
}

// Fills record i of a vendor port whose version and PSID are known.
void fill_usable_record(size_t i, const std::string &addr, const std::string &fw_ver,
                        const std::string &psid, std::vector<XMLFW_INFO> &pXmlFwinfo) {
    // i must equal nic_count: the catalog reader counts its matches in
    // g_ninfo[nic_count].fw_count, and the copy loop below reads the count back through nic.
    nic_info &nic = g_ninfo[i];
    std::string qualified = domain_qualified(addr);
    print_message(format("\nInfiniband card info for %s = FW_VERSION %s, BUS_INFO %s, PSID %s\n",
                         addr.c_str(), fw_ver.c_str(), qualified.c_str(), psid.c_str()));
    unsigned domain = 0, bus = 0, dev = 0, func = 0;
    // Only an echo of the address just made: a field it cannot read stays 0.
    static_cast<void>(sscanf(qualified.c_str(), "%x:%x:%x.%x", &domain, &bus, &dev, &func));
    print_message(format("%x:%x:%x.%x\n", domain, bus, dev, func));

    nic.pinterfacename = addr;
    nic.pfirmware_ver = fw_ver;
    // The short address in domain 0, the full one elsewhere: the address itself.
    nic.pbus_info = addr;

    int ven = 0, devid = 0, sub_ven = 0, sub_dev = 0;
    // A port whose identity cannot be read is not skipped like one whose query failed: the run is
    // ended with status 1, because without the four ids no catalog entry could be chosen.
    if (int rc = get_pci_info(qualified, &ven, &devid, &sub_ven, &sub_dev); rc != 0) {
        fprintf(stderr, "\n\nFWUPG_ERROR: RC = %d\n%s,%d\n\n", rc, source_name(__FILE__), __LINE__);
        exit_with_cause(1, "could not read the PCI identity of " + qualified + " from sysfs");
    }
    print_message(format("DEVICE INFO---------->%x %x %x %x\n", ven, devid, sub_ven, sub_dev));
    nic.ven_id = ven;
    nic.dev_id = devid;
    nic.sub_ven_id = sub_ven;
    nic.sub_dev_id = sub_dev;

    // For example 0x15b3, 0x1003, 0x15b3, 0x50 and "MT_1" give "15B3-1003-15B3-0050-MT_1".
    std::string pciIdString = adapter_identity(ven, devid, sub_ven, sub_dev, psid);
    print_message(format("pciIdString-------------->%s\n\n", pciIdString.c_str()));
    // Both texts must be set before the catalog is read, since the reader uses them in place of
    // each element's own subsystem values. Texts left from the previous port would keep a port
    // with another subsystem from matching.
    sub_dev_id_new = format("%04X", sub_dev);
    sub_ven_id_new = format("%04X", sub_ven);

    // The vector is shared by all ports. Clearing it keeps an entry without a name, rom or image
    // from showing the previous port's value; its size, which is the room for matches, stays the
    // same.
    std::fill(pXmlFwinfo.begin(), pXmlFwinfo.end(), XMLFW_INFO{});
    int dropped = 0;
    if (read_NIC_FW_xml_file(pciIdString, pXmlFwinfo, &dropped) == 1) {
        // fw_count was 0 before the read and cannot exceed the vector's size, so k stays inside
        // it.
        for (int k = 0; k < nic.fw_count; k++) {
            const XMLFW_INFO &entry = pXmlFwinfo[static_cast<size_t>(k)];
            nic.pxmlName[k] = entry.pxmlName;
            nic.pxmlFwImage[k] = entry.pxmlFwImage;
            parseversions(text_or_empty(entry.pxmlRom), &nic.uFwROMmaj[k], &nic.uFwROMmin[k],
                          &nic.uFwROMrel[k]);
        }
    } else {
        // This does not make the port unusable: it goes on with fw_count 0 and still gets its
        // current version and the NIC_USABLE flag.
        log_event(LOG_ERROR, format("For %s no matching firmware file in XML\n", addr.c_str()));
    }
    if (dropped > 0)
        log_event(LOG_WARNING,
                  format("For %s %d further matching firmware entries in XML were ignored; "
                         "only the first %d are used\n",
                         addr.c_str(), dropped, MAX_FW_ENTRIES));
    parseversions(fw_ver, &nic.uCurROMmaj, &nic.uCurROMmin, &nic.uCurROMrel);
    // Set last, so the flag is found just on records with a version, a PSID and PCI ids. Ports
    // that are skipped in build_NIC_list keep it clear.
    nic.flags |= NIC_USABLE;
}

// Why a port's query gave no version or no PSID: its address and command,
// how the tool ended and the first lines it printed.
std::string query_failure_details(const PortQuery &q) {
    // The order of the cases matters: a refused query is told apart before one that could not
    // start, and a signal before an exit status, which means something only after a normal exit.
    std::string text = "Query of " + q.address + ": " + q.command + "\n";
    if (q.refused)
        text += "It was not run: the flash tool is refused, as said on standard error and in "
                "the event log.\n";
    else if (!q.end.started)
        text += "It could not be started.\n";
    else if (q.end.signal != 0)
        text += format("It was ended by signal %d.\n", q.end.signal);
    else
        text += format("It ended with exit status %d.\n", q.end.exit_code);
    const std::vector<std::string> &lines = q.output.first_lines();
    if (lines.empty()) {
        text += "It printed nothing.\n";
        return text;
    }
    text += format("Its first lines of output (up to %zu):\n", QUERY_KEPT_LINES);
    for (const std::string &line : lines)
        text += line;
    // text is never empty here, so back() is valid. The kept lines carry their own line ends, and
    // one is added only when the last lacks it.
    if (text.back() != '\n')
        text += '\n';
    return text;
}

// The first line of the tool's answer that holds anything, bounded and
// printable; or how the query ended when it printed nothing.
std::string first_answer_line(const PortQuery &q) {
    // Goes on to the next kept line while a line holds nothing but blanks, tabs or carriage
    // returns.
    for (const std::string &line : q.output.first_lines()) {
        std::string text = line.substr(0, line.find('\n'));
        if (text.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        // The limit applies to the raw text, before it is made printable and quoted; the three
        // dots come on top of it.
        if (text.size() > QUERY_ANSWER_SHOWN_MAX)
            text = text.substr(0, QUERY_ANSWER_SHOWN_MAX) + "...";
        return quoted(printable(text));
    }
    // Also reached when the tool did print lines but all of them were blank, which counts as no
    // answer.
    if (q.refused)
        return "not run, the flash tool is refused";
    if (!q.end.started)
        return "the query could not be started";
    if (q.end.signal != 0)
        return format("no answer, ended by signal %d", q.end.signal);
    return format("no answer, exit status %d", q.end.exit_code);
}

// One [ERROR] line per port that could not be queried, so that neither the
// log nor the caller loses an adapter without a word.
void log_query_failure(const PortQuery &q) {
    // Expects a query for which query_failed is true: the last branch names the PSID without
    // testing it.
    const char *missing = !q.output.fw_version() && !q.output.psid() ? "FW Version and PSID"
                          : !q.output.fw_version()                   ? "FW Version"
                                                                     : "PSID";
    std::string answer = first_answer_line(q);
    log_event(LOG_ERROR,
              format("Could not query interface %s: no usable %s in the flash tool's answer; its "
                     "first line: %s\n",
                     q.address.c_str(), missing, answer.c_str()));
    note_exit_cause("could not query " + q.address + ": " + answer);
}

// Says once, before any query, what keeps the flash tool from running.
void check_flash_tool() {
    // An empty text means there is nothing to report. A problem does not end the run; the caller
    // goes on, and the ports' queries then show the outcome one by one.
    std::string problem = flash_tool_problem();
    if (problem.empty())
        return;
    // Standard output is buffered, so it is flushed first to keep the message behind what was
    // printed earlier when both streams go to the same place.
    fflush(stdout);
    fprintf(stderr, "runpak: %s", problem.c_str());
    fflush(stderr);
    log_event(LOG_ERROR, problem);
    note_exit_cause(problem);
}

// One missing value is enough, since a record needs both the version and the PSID; the loop in
// build_NIC_list skips a port on the same condition.
bool query_failed(const PortQuery &q) {
    return !q.output.fw_version() || !q.output.psid();
}

// Says once how many virtual functions were passed over, and names each
// vendor port the table had no room for.
void note_left_out(const LeftOut &left_out) {
    if (left_out.virtual_functions > 0)
        print_message(format("Left out %d SR-IOV virtual function(s): their firmware is their "
                             "physical function's.\n",
                             left_out.virtual_functions));
    // addresses and vendors run in parallel, one index per left-out port. Ports of other vendors
    // are passed over without a word, as they would not have been examined anyway.
    for (size_t k = 0; k < left_out.addresses.size(); k++) {
        if (!is_mellanox_vendor(left_out.vendors[k]))
            continue;
        g_nLeftOutPorts++;
        log_event(LOG_WARNING, format("Interface %s is not examined: more than %zu network "
                                      "adapters on this server\n",
                                      left_out.addresses[k].c_str(), MAX_INTERFACES));
    }
}

} // namespace

// Lists the ports, queries the vendor's ones together and then fills g_ninfo in table order.
// Returns 1 when there is no vendor port, 2 when every vendor port's query lacked a version or
// PSID, and 0 when at least one gave both.
int build_NIC_list() {
    std::vector<XMLFW_INFO> pXmlFwinfo(MAX_FW_ENTRIES);
    std::vector<std::string> ppif, vendor_name;
    LeftOut left_out;

    if (int rc = get_interface_list(ppif, vendor_name, class_code, g_nNics, &left_out); rc != 0)
        fprintf(stderr, "\n\nFWUPG_ERROR: get_interface_list filed RC = %d\n%s,%d\n\n", rc,
                source_name(__FILE__), __LINE__);

    // Keeps the table's order, which the loop below relies on when it pairs each vendor port with
    // its query by position.
    std::vector<std::string> vendor_ports;
    for (int i = 0; i < g_nNics; i++)
        if (is_mellanox_vendor(vendor_name[static_cast<size_t>(i)]))
            vendor_ports.push_back(ppif[static_cast<size_t>(i)]);
    // A server without the vendor's adapters gets no complaint about a tool it does not need.
    if (!vendor_ports.empty())
        check_flash_tool();

    fw_number.assign(static_cast<size_t>(g_nNics), 0);
    print_message("List of Network Adapters detected on the Server.................\n");
    for (int i = 0; i < g_nNics; i++)
        print_message(format("[%d] %s %s\n", i, ppif[i].c_str(), vendor_name[i].c_str()));
    note_left_out(left_out);

    // Sized once, before the loop takes references into it; growing it later would leave those
    // references dangling.
    g_ninfo.assign(static_cast<size_t>(g_nNics), nic_info{});

    std::string dataFileName = open_diagnostics_file();
    print_message(
        format("\nIf PSID or FW_Version is not found for some interfaces, please check %s\n\n",
               dataFileName.c_str()));

    // Every port's query runs at once; the ports are then taken in table
    // order, so that what is printed and written does not depend on which
    // query answered first.
    fflush(stdout);
    int interrupted = 0;
    std::vector<PortQuery> queries = query_ports(vendor_ports, query_jobs(), &interrupted);
    // interrupted holds the signal's number. Handlers registered for exit do not run when a
    // process dies of a signal, so the diagnostics file has to be closed before that.
    if (interrupted != 0) {
        close_diagnostics_file();
        die_of_signal(interrupted);
    }
    // The hint appears only when some query failed, so a run without root that got all its answers
    // stays quiet.
    if (geteuid() != 0 && std::any_of(queries.begin(), queries.end(), query_failed)) {
        fprintf(stderr, "runpak: not running as root; the flash tool normally needs root to open "
                        "the adapters\n");
        fflush(stderr);
    }

    nic_count = 0;
    int psid_fw_count = 0;
    size_t next_query = 0;
    for (int i = 0; i < g_nNics; i++) {
        // While the loop runs, nic_count is the index of the current record, which the catalog
        // reader depends on; it becomes the number of records only after the loop.
        nic_count = i;
        nic_info &nic = g_ninfo[static_cast<size_t>(i)];
        const std::string &addr = ppif[static_cast<size_t>(i)];
        nic.fw_count = 0;
        if (!is_mellanox_vendor(vendor_name[static_cast<size_t>(i)])) {
            print_message(format("Interface %s is not Mellanox one.\n", addr.c_str()));
            continue;
        }
        // Compared with the local psid_fw_count at the end, so it has to be 0 when this function
        // starts.
        g_nMellanoxPorts++;

        // next_query moves on for vendor ports only. With a vendor port, another make and a vendor
        // port in the table, i = 2 takes queries[1].
        const PortQuery &q = queries[next_query++];
        if (!q.end.started && !q.refused)
            for (int label = 0; label < 2; label++)
                fprintf(stderr, "\n In popen for mstflint fork(2) or pipe(2) calls fail, \t\t\t\t "
                                "or cannot allocate memory. \n\n");
        const std::optional<std::string> &fw_ver = q.output.fw_version();
        const std::optional<std::string> &psid = q.output.psid();
        if (!fw_ver)
            diagnose(format("\n\nFWUPG_ERROR: get_firmware_info filed RC = %d\n%s,%d\n\n", 1,
                            source_name(__FILE__), __LINE__));
        if (!psid)
            diagnose(format("\n\nFWUPG_ERROR: get_firmware_info filed RC = %d\n%s,%d\n\n", 1,
                            source_name(__FILE__), __LINE__));
        // Stored before the check below, so a port that is then skipped still keeps whichever of
        // the PSID and card the tool did give.
        nic.psid = psid;
        nic.pcard = q.output.card();
        if (!fw_ver || !psid) {
            diagnose(format("\n\nFWUPG_ERROR: PSID or FW_Version is not found for %s interface\n",
                            addr.c_str()));
            diagnose(query_failure_details(q));
            log_query_failure(q);
            psid_fw_count++;
            g_nUnqueriedPorts++;
            continue;
        }
        fill_usable_record(static_cast<size_t>(i), addr, *fw_ver, *psid, pXmlFwinfo);
    }
    nic_count = g_nNics;
    close_diagnostics_file();

    // Has to come before the next test: with no vendor port both counts are 0, and the equality
    // would return 2.
    if (g_nMellanoxPorts == 0) {
        note_exit_cause("no Mellanox adapter found");
        return 1;
    }
    // With two vendor ports, two failures return 2, while a single failure returns 0 and leaves
    // the other port to work with.
    if (g_nMellanoxPorts == psid_fw_count)
        return 2;
    return 0;
}
