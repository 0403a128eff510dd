// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/plan.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "common/atomic_file.h"
#include "fleet/text_out.h"
#include "report/xml_save.h"

namespace {

// A libxml2 tree has to be released with xmlFreeDoc rather than delete; as the deleter of Doc this
// covers each early return of write_plan.
struct DocFree {
    void operator()(xmlDocPtr doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// The element's name as the streaming reader gives it, prefix included.
std::string reader_name(xmlNodePtr node) {
    std::string name = reinterpret_cast<const char *>(node->name);
    // The tree keeps prefix and local name apart, so they are joined again: an action element with
    // the prefix x yields "x:action" and is not taken for "action".
    if (node->ns && node->ns->prefix)
        return reinterpret_cast<const char *>(node->ns->prefix) + (":" + name);
    return name;
}

// One Edit goes by reference through the whole recursion, so record keeps counting across levels.
// The list is only referenced and must outlive the walk.
struct Edit {
    const std::vector<DeviceEdit> &edits; // per record of the reader
    size_t record = 0;                    // as the reader counts: +1 at each device end
    bool empty_device = false;
};

// Walks the elements in document order, as the streaming reader meets them,
// and sets every attribute of the action (and the firmware item's version)
// elements of the records to change.
void cut_actions(xmlNodePtr node, Edit &edit) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        const std::string name = reader_name(node);
        // Once record has passed the last edit, change is null and the elements that follow keep
        // their values.
        const DeviceEdit *change =
            edit.record < edit.edits.size() ? &edit.edits[edit.record] : nullptr;
        const std::optional<std::string> *value = nullptr;
        if (change && name == "action")
            value = &change->action;
        else if (change && name == "version" && node->parent &&
                 node->parent->type == XML_ELEMENT_NODE && reader_name(node->parent) == "fw_item")
            value = &change->version;
        // Two tests in one: value is null for an element that is not editable, and *value is empty
        // when the edit keeps what the report says.
        if (value && *value)
            for (xmlAttrPtr a = node->properties; a; a = a->next)
                xmlNodeSetContent(reinterpret_cast<xmlNodePtr>(a), BAD_CAST(*value)->c_str());
        // The tree cannot tell <device/>, which the reader does not count as
        // an end, from <device></device>, which it does.
        if (name == "device" && !node->children)
            edit.empty_device = true;
        // The children come before the count goes up, because the number changes at a device's
        // end. Counting first would give the first device's action the edit of the second.
        cut_actions(node->children, edit);
        if (name == "device")
            edit.record++;
    }
}

// False means either that the tree could not be serialised or that the write failed; write_plan
// tells them apart by whether file.error() is empty.
bool save(xmlDocPtr doc, AtomicFile &file) {
    const char *encoding = doc->encoding ? reinterpret_cast<const char *>(doc->encoding) : nullptr;
    std::optional<std::string> text = saved_xml(doc, encoding);
    return text && file.write(*text);
}

// Returns the exit status 2, so that a caller can report and leave in one statement.
int fail(const std::string &path, const std::string &why) {
    fprintf(stderr, "runpak-fleet: %s: %s\n", printable(path).c_str(), printable(why).c_str());
    return 2;
}

} // namespace

FILE *plan_lines_stream(const std::string &out) {
    return out == "-" ? stderr : stdout;
}

// Keeps the order of devices: entry i of the plan belongs to devices[i], which run_plan relies on
// when it fills the edits by index.
std::vector<PlanDevice> plan_devices(const std::vector<FleetDevice> &devices,
                                     const ApplyList &list) {
    std::vector<PlanDevice> plan;
    for (const FleetDevice &d : devices)
        plan.push_back({d.address, d.action, effective_action(d.action, list)});
    return plan;
}

// Judges by the effective action, so a burn that the list cuts does not count; an empty plan burns
// nothing.
bool plan_burns(const std::vector<PlanDevice> &plan) {
    for (const PlanDevice &d : plan)
        if (action_burns(d.effective))
            return true;
    return false;
}

// The steps are parse, edit, write to a temporary file, read back, compare, commit. Both edits and
// effective are indexed by device without a check, so they need an entry for each of devices.
int write_plan(const std::string &report, const std::string &out,
               const std::vector<FleetDevice> &devices, const std::vector<DeviceEdit> &edits,
               const ApplyList &list, const std::vector<FleetAction> &effective,
               bool keep_unchanged) {
    // The parser may not fetch over the network and prints no messages of its own, so fail's line
    // is the one the user sees.
    Doc doc(xmlReadFile(report.c_str(), nullptr,
                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc)
        return fail(report, "not well-formed");
    Edit edit{edits};
    cut_actions(xmlDocGetRootElement(doc.get()), edit);
    // With an empty device the two counts part: for an empty device followed by a full one the
    // reader has one record, but the walk reaches the full one with record 1, past the single
    // edit, and would leave it uncut.
    if (edit.empty_device)
        return fail(report, "holds an empty device element; remove it or give it its fields");

    AtomicFile file(out, 0644, Dash::StandardOutput);
    if (!file.ok())
        return fail(out, file.error());
    if (keep_unchanged)
        file.keep_when_unchanged();
    if (!save(doc.get(), file))
        return fail(out, file.error().empty() ? "cannot serialise the plan" : file.error());

    // What runpak -u will read from the new file must be the plan, device
    // by device, before the file takes the place of out.
    std::vector<FleetDevice> written;
    std::string error;
    if (!read_fleet_report(file.temp_path(), &written, &error))
        return fail(out, "the written plan does not read back: " + error);
    // The sizes are compared first because the loop indexes devices, edits and effective by the
    // position in written; it stops at the first difference.
    bool same = written.size() == devices.size();
    for (size_t i = 0; same && i < written.size(); i++) {
        const DeviceEdit &e = edits[i];
        // The expected action is the edit's text put through fleet_action, as the reader's result
        // is an enum value; without an edit it is the action read before.
        FleetAction action = e.action ? fleet_action(*e.action) : devices[i].action;
        same = written[i].address == devices[i].address && written[i].psid == devices[i].psid &&
               written[i].action == action &&
               written[i].available == e.version.value_or(devices[i].available) &&
               effective_action(written[i].action, list) == effective[i];
    }
    if (!same)
        return fail(out, "the written plan reads back differently; nothing written");
    if (!file.commit())
        return fail(out, file.error());
    return 0;
}

// The report is read twice: here into records that decide the edits, and in write_plan as a tree
// that takes them.
int run_plan(const ApplyList &list, const std::string &report, const std::string &out) {
    std::vector<FleetDevice> devices;
    std::string error;
    if (!read_fleet_report(report, &devices, &error))
        return fail(report, error);
    const std::vector<PlanDevice> plan = plan_devices(devices, list);

    std::vector<DeviceEdit> edits(plan.size());
    std::vector<FleetAction> effective;
    for (size_t i = 0; i < plan.size(); i++) {
        // Only a burn that the list turns into something else is edited. Other actions, invalid
        // ones included, keep their text, and the version is not touched here.
        if (action_burns(plan[i].action) && plan[i].action != plan[i].effective)
            edits[i].action = "Nothing";
        effective.push_back(plan[i].effective);
    }
    // Device lines are printed only after the plan is in place, so a failed write yields its
    // message and no lines that suggest a plan.
    if (int written = write_plan(report, out, devices, edits, list, effective); written != 0)
        return written;

    for (size_t i = 0; i < plan.size(); i++) {
        const PlanDevice &d = plan[i];
        if (d.action == FleetAction::Invalid)
            fprintf(stderr,
                    "runpak-fleet: %s: device %zu: action \"%s\" is none that runpak -u burns "
                    "by; it is left alone\n",
                    printable(report).c_str(), i + 1, printable(devices[i].action_text).c_str());
        fprintf(plan_lines_stream(out), "%s %s -> %s\n",
                d.address.empty() ? "(none)" : printable(d.address).c_str(), action_name(d.action),
                action_name(d.effective));
    }
    return plan_burns(plan) ? 0 : 1;
}
