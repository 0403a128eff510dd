// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/fleet_report.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "cli/console.h"
#include "cli/event_log.h"
#include "inventory/nic_table.h"
#include "report/report_reader.h"

namespace {

// The reader reports its complaints to the event log; while the fleet tools
// read, that log is a memory stream whose text ends up in the error message.
class CapturedLog {
  public:
    CapturedLog() : saved_(pmstflint_fout) {
        stream_ = open_memstream(&text_, &size_);
        pmstflint_fout = stream_;
    }
    ~CapturedLog() {
        pmstflint_fout = saved_;
        if (stream_)
            fclose(stream_);
        free(text_);
    }
    CapturedLog(const CapturedLog &) = delete;
    CapturedLog &operator=(const CapturedLog &) = delete;

    // The captured lines without their severity tags and time stamps.
    std::string messages() {
        if (!stream_)
            return "";
        fflush(stream_);
        std::string all(text_, size_), out;
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find('\n', pos);
            if (end == std::string::npos)
                end = all.size();
            std::string line = all.substr(pos, end - pos);
            pos = end + 1;
            // The logged texts end in a line feed of their own.
            if (line.empty())
                continue;
            // "TAG [stamp] text": the tag is 11 characters wide.
            size_t stamp_end = line.find("] ", 11);
            if (!out.empty())
                out += "; ";
            out += stamp_end == std::string::npos ? line : line.substr(stamp_end + 2);
        }
        return out;
    }

  private:
    FILE *saved_;
    FILE *stream_ = nullptr;
    char *text_ = nullptr;
    size_t size_ = 0;
};

} // namespace

bool read_fleet_report(const std::string &path, std::vector<FleetDevice> *devices,
                       std::string *error) {
    devices->clear();
    error->clear();
    int count = 0;
    int result;
    std::string complaint;
    {
        CapturedLog log;
        result = load_discovery_report(path, &count);
        complaint = log.messages();
    }
    if (result != 0) {
        *error = complaint.empty() ? "cannot read the report" : complaint;
        g_ninfo.clear();
        firmware_id.clear();
        return false;
    }
    for (int d = 0; d < count; d++) {
        const nic_info &R = g_ninfo[static_cast<size_t>(d)];
        FleetDevice device;
        device.address = text_or_empty(R.pbus_info);
        device.product = text_or_empty(R.pxmlName[0]);
        device.psid = firmware_id[static_cast<size_t>(d)];
        device.identity = format(
            "%04X-%04X-%04X-%04X", static_cast<unsigned>(R.ven_id), static_cast<unsigned>(R.dev_id),
            static_cast<unsigned>(R.sub_ven_id), static_cast<unsigned>(R.sub_dev_id));
        device.installed = (R.flags & NIC_USABLE)
                               ? format("%u.%u.%u", R.uCurROMmaj, R.uCurROMmin, R.uCurROMrel)
                               : "n/a";
        device.available = text_or_empty(R.pversion);
        device.action_text = text_or_empty(R.paction);
        device.action = fleet_action(device.action_text);
        // The record's selection bit is what runpak -u burns by; the action
        // text only names which burn it is. Should they ever disagree, no
        // summary of this report can be trusted.
        if (action_burns(device.action) != bool(R.flags & NIC_SELECTED)) {
            *error = format("device %d: the action \"%s\" and the burn selection disagree", d + 1,
                            device.action_text.c_str());
            devices->clear();
            break;
        }
        devices->push_back(device);
    }
    g_ninfo.clear();
    firmware_id.clear();
    return error->empty();
}
