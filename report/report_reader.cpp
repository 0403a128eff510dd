// SPDX-License-Identifier: GPL-2.0-or-later
#include "report/report_reader.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <strings.h>

#include "cli/console.h"
#include "cli/event_log.h"
#include "cli/flags.h"
#include "common/flash_query.h"
#include "common/pci_address.h"
#include "common/run_lock.h"
#include "common/strict_modes.h"
#include "inventory/catalog.h"
#include "report/board_image.h"
#include "report/report_action.h"
#include "upgrade/burn_queue.h"
#include "upgrade/entry_choice.h"
#include "upgrade/flash.h"
#include "upgrade/version.h"

namespace {

struct ReaderFree {
    void operator()(xmlTextReaderPtr r) const { xmlFreeTextReader(r); }
};
using Reader = std::unique_ptr<xmlTextReader, ReaderFree>;

struct XmlFree {
    void operator()(xmlChar *p) const { xmlFree(p); }
};
using XmlText = std::unique_ptr<xmlChar, XmlFree>;

// Text of the latest "type" element, kept from node to node for a pass: the
// firmware item's type comes before its active_version.
std::string g_image_type;

// Inside a fw_item element: the header's own "version" is the report
// format's, not a firmware version, and must not land in the first record.
bool g_in_fw_item = false;

// A name the reader cannot give is taken as "--", which matches nothing.
std::string node_name(xmlTextReaderPtr reader) {
    XmlText name(xmlTextReaderName(reader));
    return name ? reinterpret_cast<const char *>(name.get()) : "--";
}

bool contains(const std::string &text, const char *word) {
    return text.find(word) != std::string::npos;
}

// Reads the whole report, handing every node to on_node. Returns 0, or 2
// after logging when the file cannot be opened or is not well-formed.
template <typename OnNode> int read_pass(const std::string &path, OnNode on_node) {
    // The parser would open a directory and fail on reading it, which
    // would read as a broken report rather than as no report file.
    std::error_code ec;
    Reader reader(std::filesystem::is_directory(path, ec) ? nullptr
                                                          : xmlNewTextReaderFilename(path.c_str()));
    if (!reader) {
        log_event(LOG_ERROR, format("read_discovery_report: Failed to open %s\n", path.c_str()));
        return 2;
    }
    int ret;
    while ((ret = xmlTextReaderRead(reader.get())) == 1)
        on_node(reader.get());
    reader.reset();
    if (ret != 0) {
        log_event(LOG_ERROR, format("read_discovery_report: Failed to parse %s\n", path.c_str()));
        return 2;
    }
    return 0;
}

// The address a report device is burnt through: bus, device and function of
// its three elements, in the domain its device_id names when that names one
// outside domain 0 and its own parts agree with the elements. A device_id
// that names a domain and disagrees gives an empty address, which the
// address check refuses.
std::string report_pci_address(const Text &device_id, const std::string &parts, int r) {
    const std::string &id = text_or_empty(device_id);
    if (!names_domain(id))
        return parts;
    size_t colon = id.find(':');
    if (strcasecmp(id.c_str() + colon + 1, parts.c_str()) != 0) {
        log_event(LOG_ERROR,
                  format("read_discovery_report: device_id \"%s\" of device %d disagrees with its "
                         "busnumber, devicenumber and funcnumber \"%s\"\n",
                         printable(id).c_str(), r, printable(parts).c_str()));
        return "";
    }
    const std::string domain = id.substr(0, colon);
    return domain == "0000" ? parts : domain + ":" + parts;
}

// Stores one attribute value V of element `name` into record R (index r).
void store_field(const std::string &name, const std::string &V, nic_info &R, int r) {
    if (name == "device_id") {
        R.pinterfacename = V;
    } else if (name == "venid") {
        R.ven_id = axtoi(V.c_str());
    } else if (name == "devid") {
        R.dev_id = axtoi(V.c_str());
    } else if (name == "subvenid") {
        R.sub_ven_id = axtoi(V.c_str());
    } else if (name == "subdevid") {
        R.sub_dev_id = axtoi(V.c_str());
    } else if (name == "macaddress") {
        R.pcurrent_mac = V;
    } else if (name == "product_id") {
        R.pxmlName[0] = V;
    } else if (name == "busnumber") {
        R.busnumber = V;
    } else if (name == "devicenumber") {
        R.devicenumber = V;
    } else if (name == "funcnumber") {
        R.funcnumber = V;
    } else if (name == "slotnumber") {
        R.pPort = V;
    } else if (name == "firmware_id") {
        if (r >= 0 && static_cast<size_t>(r) < firmware_id.size())
            firmware_id[r] = V;
    } else if (name == "active_version") {
        read_FW_cur_version(&R, g_image_type, V);
    } else if (name == "version") {
        if (g_in_fw_item)
            R.pversion = V;
    } else if (name == "action") {
        R.paction = V;
        if (report_action(V) == ReportAction::Burn)
            R.flags |= NIC_SELECTED;
        // Absent parts give empty ones, which the address check refuses
        // before the address is used.
        bus_info = text_or_empty(R.busnumber) + ":" + text_or_empty(R.devicenumber) + "." +
                   text_or_empty(R.funcnumber);
        R.pbus_info = report_pci_address(R.pinterfacename, bus_info, r);
    }
}

enum class Outcome {
    Done,     // burnt as asked, or left alone as asked
    Failed,   // counted as failed (the run's error count)
    NotBurnt, // asked to be burnt and not burnt; the reason is logged
    Abort,    // the run ends at once
    Burn,     // looked up and to be burnt
    Stale,    // not burnt: the adapter no longer runs what the report saw
};

// "device 3 (04:00.0)": how this mode's lines name a device.
std::string device_name(int d, const nic_info &R) {
    return format("device %d (%s)", d, printable(text_or_empty(R.pinterfacename)).c_str());
}

// Looks device d up in the catalog, resolves its image and hands it to the
// flash step.
Outcome update_device(int d, std::vector<XMLFW_INFO> &entry) {
    nic_info &R = g_ninfo[d];
    const bool asked = R.flags & NIC_SELECTED;
    if (R.paction && !asked && report_action(*R.paction) == ReportAction::Unknown)
        log_event(LOG_WARNING, format("read_discovery_report: %s left alone: unknown action "
                                      "\"%s\"\n",
                                      device_name(d, R).c_str(), printable(*R.paction).c_str()));

    // The address goes to the flash tool's arguments and into a shell command.
    const std::string &address = text_or_empty(R.pbus_info);
    if (!usable_pci_address(address)) {
        log_event(LOG_ERROR,
                  format("read_discovery_report: Unusable PCI address \"%s\" of device %d (%s)\n",
                         printable(address).c_str(), d,
                         printable(text_or_empty(R.pinterfacename)).c_str()));
        return asked ? Outcome::NotBurnt : Outcome::Failed;
    }

    std::string pciIdString =
        adapter_identity(R.ven_id, R.dev_id, R.sub_ven_id, R.sub_dev_id, firmware_id[d]);
    sub_dev_id_new = format("%04X", static_cast<unsigned>(R.sub_dev_id));
    sub_ven_id_new = format("%04X", static_cast<unsigned>(R.sub_ven_id));
    // Fresh entries, so that a match without "fwFile" cannot inherit the
    // image of the device before; room for every match, so that the one
    // with the report's version can be found among them.
    entry.assign(MAX_FW_ENTRIES, XMLFW_INFO{});
    if (read_NIC_FW_xml_file(pciIdString, entry) != 1) {
        if (!asked)
            return Outcome::Failed;
        log_event(LOG_ERROR, format("read_discovery_report: No catalog entry for %s, identity "
                                    "%s; not burnt\n",
                                    device_name(d, R).c_str(), printable(pciIdString).c_str()));
        return Outcome::NotBurnt;
    }
    // A device left alone needs no image: nothing about it may stop the run.
    if (!asked)
        return Outcome::Done;

    // The reviewed plan is the plan executed: the report's version, not
    // whichever entry the catalog lists first.
    std::vector<VersionTriple> versions;
    const size_t matches = std::min(static_cast<size_t>(std::max(R.fw_count, 0)), entry.size());
    for (size_t i = 0; i < matches; i++) {
        VersionTriple v;
        parseversions(text_or_empty(entry[i].pxmlRom), &v.major, &v.minor, &v.release);
        versions.push_back(v);
    }
    std::optional<size_t> chosen = entry_for_report_version(versions, text_or_empty(R.pversion));
    if (!chosen) {
        log_event(LOG_ERROR,
                  format("read_discovery_report: No catalog entry with version %s "
                         "for %s; not burnt\n",
                         printable(text_or_empty(R.pversion)).c_str(), device_name(d, R).c_str()));
        return Outcome::NotBurnt;
    }

    R.pxmlFwImage[0] = entry[*chosen].pxmlFwImage;
    if (R.pxmlFwImage[0] && resolved_by_board_image(*R.pxmlFwImage[0]) &&
        modify_imagename(&R, nullptr) != 0) {
        log_event(LOG_ERROR, format("read_discovery_report: Error in finding the image for "
                                    "Calvera/Dunmore2 of %s\n",
                                    device_name(d, R).c_str()));
        return Outcome::Abort;
    }
    // A selected device without an image name (none in the catalog, none in
    // the image tool's answer) is reported and counted by the flash step.
    // The version the image must hold.
    parseversions(text_or_empty(entry[*chosen].pxmlRom), &R.uFwROMmaj[0], &R.uFwROMmin[0],
                  &R.uFwROMrel[0]);
    return Outcome::Burn;
}

// What the adapter says right before its burn; nullopt (logged) when the
// query gave no version or PSID.
std::optional<PortQuery> query_device(int d, const nic_info &R) {
    int interrupted = 0;
    std::vector<PortQuery> q = query_ports({text_or_empty(R.pbus_info)}, 1, &interrupted);
    // An interrupt that reached the query is passed on: it ends the run
    // as it would have ended it anywhere else, or is held while burns run.
    if (interrupted != 0)
        raise(interrupted);
    if (q.empty() || !q[0].output.fw_version() || !q[0].output.psid()) {
        std::string first = q.empty() || q[0].output.first_lines().empty()
                                ? std::string("no answer")
                                : q[0].output.first_lines()[0];
        while (!first.empty() && (first.back() == '\n' || first.back() == '\r'))
            first.pop_back();
        log_event(LOG_ERROR, format("read_discovery_report: %s could not be queried before its "
                                    "burn (\"%s\"); not burnt\n",
                                    device_name(d, R).c_str(), printable(first).c_str()));
        return std::nullopt;
    }
    return std::move(q[0]);
}

// The plan holds only while the adapter still runs what the report saw:
// another PSID, or a version that is neither the recorded nor the target,
// means the report is stale for it; the target itself means it is done.
Outcome still_true(int d, nic_info &R, const PortQuery &q) {
    const std::string &psid = *q.output.psid();
    const std::string &now = *q.output.fw_version();
    if (psid != firmware_id[d]) {
        log_event(LOG_ERROR,
                  format("read_discovery_report: %s reports PSID %s, the report says %s; not "
                         "burnt\n",
                         device_name(d, R).c_str(), printable(psid).c_str(),
                         printable(firmware_id[d]).c_str()));
        return Outcome::NotBurnt;
    }
    VersionTriple current;
    parseversions(now, &current.major, &current.minor, &current.release);
    const VersionTriple target{R.uFwROMmaj[0], R.uFwROMmin[0], R.uFwROMrel[0]};
    const VersionTriple recorded{R.uCurROMmaj, R.uCurROMmin, R.uCurROMrel};
    // A rewrite asks for the version it already runs: that burn is the plan.
    if (version_equal(current, target) && !text_contains(R.paction, "rewrite")) {
        log_event(LOG_INFO, format("read_discovery_report: %s already runs %s, the version the "
                                   "report asks for; not burnt again\n",
                                   device_name(d, R).c_str(), printable(now).c_str()));
        return Outcome::Done;
    }
    if (!(R.flags & NIC_USABLE) || !version_equal(current, recorded)) {
        const std::string was = R.flags & NIC_USABLE
                                    ? version_text(recorded.major, recorded.minor, recorded.release)
                                    : std::string("n/a");
        log_event(LOG_ERROR,
                  format("read_discovery_report: The report is stale for %s: it "
                         "recorded %s as installed, the adapter runs %s now; not "
                         "burnt\n",
                         device_name(d, R).c_str(), was.c_str(), printable(now).c_str()));
        return Outcome::Stale;
    }
    R.psid = psid;
    return Outcome::Burn;
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Skips one or two hex digits at text[i] whose value is at most max; false
// when there is none or the value is larger.
bool skip_hex_pair(std::string_view text, size_t &i, int max) {
    if (i >= text.size() || !is_hex(text[i]))
        return false;
    int value = hex_value(text[i++]);
    if (i < text.size() && is_hex(text[i]))
        value = value * 16 + hex_value(text[i++]);
    return value <= max;
}

} // namespace

bool usable_pci_address(std::string_view text) {
    size_t i = 0;
    // An optional domain: four hex digits and ":".
    if (names_domain(text)) {
        for (; i < 4; i++)
            if (i >= text.size() || !is_hex(text[i]))
                return false;
        if (i >= text.size() || text[i++] != ':')
            return false;
    }
    if (!skip_hex_pair(text, i, 0xff) || i >= text.size() || text[i++] != ':')
        return false;
    // A device number above 1f names no PCI device (the enumeration's split refuses it too).
    if (!skip_hex_pair(text, i, 0x1f) || i >= text.size() || text[i++] != '.')
        return false;
    return i + 1 == text.size() && text[i] >= '0' && text[i] <= '7';
}

int32_t axtoi(const char *hexStg) {
    int32_t value = 0;
    for (int n = 0; hexStg && n < 4 && hexStg[n] != '\0'; n++) {
        unsigned char c = static_cast<unsigned char>(hexStg[n]);
        int digit;
        // From "*" to "?": the low four bits, so "0".."9" are themselves.
        if (c >= 0x2A && c <= 0x3F)
            digit = c & 0x0F;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        value = value * 16 + digit;
    }
    return value;
}

void read_FW_cur_version(nic_info *pCurNinfo, const std::string &pImageType,
                         const std::string &pVersion) {
    if (contains(pVersion, "n/a"))
        return;
    uint32_t major = 0, minor = 0, release = 0;
    parseversions(pVersion, &major, &minor, &release);
    if (!contains(pImageType, "ROM")) {
        log_event(LOG_ERROR, "read_FW_cur_version: Error Wrong image type\n");
        return;
    }
    pCurNinfo->uCurROMmaj = major;
    pCurNinfo->uCurROMmin = minor;
    pCurNinfo->uCurROMrel = release;
    pCurNinfo->flags |= NIC_USABLE;
}

void read_num_device_elements(xmlTextReaderPtr reader, int *deviceCnt) {
    if (node_name(reader) == "device" && xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT)
        ++*deviceCnt;
}

void process_node(xmlTextReaderPtr reader, nic_info *pCurNinfo, int *Idx) {
    const std::string name = node_name(reader);
    const int type = xmlTextReaderNodeType(reader);
    if (type == XML_READER_TYPE_END_ELEMENT) {
        if (name == "device")
            ++*Idx;
        if (name == "fw_item")
            g_in_fw_item = false;
        return;
    }
    if (type != XML_READER_TYPE_ELEMENT)
        return;
    if (name == "fw_item" && !xmlTextReaderIsEmptyElement(reader))
        g_in_fw_item = true;
    // Each attribute counts, whatever its name; a later one replaces.
    while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
        XmlText value(xmlTextReaderValue(reader));
        std::string V = value ? reinterpret_cast<const char *>(value.get()) : "";
        if (name == "type")
            g_image_type = V;
        else if (pCurNinfo)
            store_field(name, V, *pCurNinfo, *Idx);
    }
}

int load_discovery_report(const std::string &path, int *deviceCnt) {
    *deviceCnt = 0;
    if (read_pass(path, [&](xmlTextReaderPtr r) { read_num_device_elements(r, deviceCnt); }))
        return 2;
    // A record takes kilobytes: a few megabytes of empty device elements
    // would otherwise ask for more memory than the machine has.
    if (*deviceCnt > MAX_REPORT_DEVICES) {
        log_event(LOG_ERROR,
                  format("read_discovery_report: Too many devices in %s (%d, at most %d)\n",
                         path.c_str(), *deviceCnt, MAX_REPORT_DEVICES));
        return 2;
    }

    const size_t count = static_cast<size_t>(*deviceCnt);
    g_ninfo.assign(count, nic_info{});
    firmware_id.assign(count, std::string());
    int r = 0;
    g_image_type.clear();
    g_in_fw_item = false;
    // Fields after the last device end tag have no record to go to.
    auto fill = [&](xmlTextReaderPtr reader) {
        process_node(reader, r < *deviceCnt ? &g_ninfo[static_cast<size_t>(r)] : nullptr, &r);
    };
    return read_pass(path, fill);
}

namespace {

// -u prints nothing of its own, so the operator learns from the log that a
// burnt image waits for the next reboot, however the run ended.
void log_reboot_reminder() {
    if (g_iFlag & FLAG_FLASHED)
        log_event(LOG_INFO, "Please Reboot node for new image to be loaded into silicon\n");
}

// The devices of the report in order: each looked up and queried, the
// burns side by side, the outcomes written in report order.
class UpdateSteps : public BurnSteps {
  public:
    UpdateSteps(int devices, std::vector<XMLFW_INFO> &entry)
        : entry_(entry), outcome_(static_cast<size_t>(devices), Outcome::Done),
          own_failure_(static_cast<size_t>(devices), false), query_(static_cast<size_t>(devices)),
          jobs_(static_cast<size_t>(devices)) {}

    Considered consider(size_t i) override {
        Considered c;
        const int d = static_cast<int>(i);
        nic_count = d;
        Outcome o = update_device(d, entry_);
        outcome_[i] = o;
        if (o == Outcome::Abort) {
            c.stop = true;
            return c;
        }
        if (o != Outcome::Burn)
            return c;
        // Its answer names the card, so that devices sharing a flash are
        // not burnt at once.
        query_[i] = query_device(d, g_ninfo[i]);
        if (!query_[i]) {
            outcome_[i] = Outcome::NotBurnt;
            return c;
        }
        c.burn = true;
        c.card = query_[i]->output.card();
        g_ninfo[i].pcard = c.card;
        return c;
    }

    std::optional<BurnJob> start(size_t i, bool waited) override {
        const int d = static_cast<int>(i);
        nic_info &R = g_ninfo[i];
        // A burn of its card since the query may have changed its flash.
        if (waited)
            query_[i] = query_device(d, R);
        if (!query_[i]) {
            outcome_[i] = Outcome::NotBurnt;
            return std::nullopt;
        }
        outcome_[i] = still_true(d, R, *query_[i]);
        if (outcome_[i] != Outcome::Burn)
            return std::nullopt;
        // The failure bit stays set for the run; it is set aside for the
        // checks only to tell whether this device's own burn was refused.
        const int32_t failed_before = g_iFlag & FLAG_FLASH_FAILED;
        g_iFlag &= ~FLAG_FLASH_FAILED;
        int ignored = 0;
        jobs_[i] = prepare_burn(static_cast<unsigned>(i), &ignored);
        const bool refused = g_iFlag & FLAG_FLASH_FAILED;
        g_iFlag |= failed_before;
        if (refused)
            not_flashed(i);
        outcome_[i] = Outcome::Done;
        return jobs_[i];
    }

    void record(size_t i, const BurnJob &job, const BurnEnd &end) override {
        record_burn_outcome(job, end);
        if (!burn_succeeded(end.result))
            not_flashed(i);
    }

    // The run's status once every device was handled.
    int status(int deviceCnt) const {
        int read_discovery_error = 0;
        int not_burnt = 0;
        bool failed_before = false;
        for (size_t i = 0; i < outcome_.size(); i++) {
            if (outcome_[i] == Outcome::Abort)
                return 2;
            // Counted once, as the first failure of the run; once it is set
            // the run's result is 2 anyway.
            if (outcome_[i] == Outcome::Failed || (own_failure_[i] && !failed_before))
                read_discovery_error++;
            failed_before = failed_before || own_failure_[i];
            if (outcome_[i] == Outcome::NotBurnt || outcome_[i] == Outcome::Stale) {
                read_discovery_error++;
                not_burnt++;
            }
        }
        if (read_discovery_error >= deviceCnt) {
            log_event(LOG_ERROR, "read_discovery_report: Error at read_NIC_FW_xml_file\n");
            return 2;
        }
        // Any failed burn fails the run, whichever device it was, and so does
        // a device the report asked to burn that was not.
        return (g_iFlag & FLAG_FLASH_FAILED) || not_burnt > 0 ? 2 : 0;
    }

  private:
    void not_flashed(size_t i) {
        own_failure_[i] = true;
        log_event(LOG_ERROR, format("read_discovery_report: %s was not flashed\n",
                                    device_name(static_cast<int>(i), g_ninfo[i]).c_str()));
    }

    std::vector<XMLFW_INFO> &entry_;
    std::vector<Outcome> outcome_;
    std::vector<bool> own_failure_;
    std::vector<std::optional<PortQuery>> query_;
    std::vector<std::optional<BurnJob>> jobs_;
};

// Burns the devices of the report. Returns the run's status.
int update_devices(int deviceCnt, std::vector<XMLFW_INFO> &entry) {
    UpdateSteps steps(deviceCnt, entry);
    BurnQueueOptions options;
    options.jobs = burn_jobs();
    options.progress = true;
    // An interrupt was held off until the running burns ended; the devices
    // after them are left alone.
    if (run_burn_queue(static_cast<size_t>(deviceCnt), steps, options) != 0)
        return 2;
    return steps.status(deviceCnt);
}

} // namespace

int read_discovery_report() {
    std::vector<XMLFW_INFO> entry(1);
    silent = 2;
    open_event_log();
    // For the whole run, as the upgrade runs: a second -u ends before it
    // has read anything.
    if (!take_run_lock())
        return 1;

    // The report picks the addresses and versions root burns: one another
    // user could change is refused as one that cannot be opened, and both
    // passes read it by the name that was judged.
    const TrustedPath report = check_for_root(g_XMLDiscoveryReport);
    if (!report.trusted) {
        log_event(LOG_ERROR, format("read_discovery_report: Failed to open %s\n",
                                    g_XMLDiscoveryReport.c_str()));
        return 2;
    }
    int deviceCnt = 0;
    if (load_discovery_report(report.use, &deviceCnt) != 0)
        return 2;

    read_discovery = 1;
    int status = update_devices(deviceCnt, entry);
    log_reboot_reminder();
    return status;
}
