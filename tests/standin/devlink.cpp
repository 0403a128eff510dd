// SPDX-License-Identifier: GPL-2.0-or-later
// Stand-in for iproute2's devlink, bound over its installed path in the
// tests' private mount namespace. It answers from the simulated server
// description nic_fw/server.conf of the working directory and appends
// every argument list to nic_fw/devlink.calls.
//
//   devlink -j dev info pci/DDDD:BB:DD.F
//   devlink -j health show
//   devlink dev reload pci/DDDD:BB:DD.F action fw_activate [limit no_reset]

#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "card_activation.h"
#include "server_description.h"

namespace {

// SIGINT, SIGTERM and SIGHUP.
sigset_t interrupts() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&set, signal);
    return set;
}

int answer(const std::string &out, const std::string &err, int status) {
    // A signal held off while the kernel reloaded ends devlink here, on its
    // way back from the kernel and before it answers, as it ends the real
    // one: the reload was done all the same.
    const sigset_t held = interrupts();
    sigprocmask(SIG_UNBLOCK, &held, nullptr);
    std::fputs(out.c_str(), stdout);
    std::fputs(err.c_str(), stderr);
    return status;
}

// The function a "pci/..." handle names, if devlink knows it.
const sim::PciFunction *device(const sim::ServerDescription &d, const std::string &handle) {
    // Only the full form with the domain fits: "pci/" and the 12 characters of "0000:04:00.0" make
    // 16.
    if (handle.rfind("pci/", 0) != 0 || handle.size() != 16)
        return nullptr;
    const sim::PciFunction *f = d.find(handle.substr(4));
    // A virtual function, or one without the devlink flag, is answered like an address that does
    // not exist.
    return f && f->devlink && f->physfn.empty() ? f : nullptr;
}

std::string json_text(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 0x20) {
            out += sim::printed("\\u%04x", static_cast<unsigned>(c));
            continue;
        }
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

int info(const sim::PciFunction &f, const std::string &handle) {
    const std::string stored = f.fw.value_or("");
    const std::string running = f.running.value_or(stored);
    std::string versions = "\"fixed\":{\"fw.psid\":" + json_text(f.psid.value_or("")) + "}";
    versions += ",\"running\":{\"fw.version\":" + json_text(running) +
                ",\"fw\":" + json_text(running) + "}";
    versions +=
        ",\"stored\":{\"fw.version\":" + json_text(stored) + ",\"fw\":" + json_text(stored) + "}";
    const std::string json = "{\"info\":{" + json_text(handle) +
                             ":{\"driver\":\"mlx5_core\",\"versions\":{" + versions + "}}}}\n";
    // Garbled: the answer cut off half way.
    return answer(f.info_garbled ? json.substr(0, json.size() / 2) + "\n" : json, "", 0);
}

// Every device's health reporters (health=), as iproute2 prints them.
int health(const sim::ServerDescription &d) {
    std::string devices;
    for (const sim::PciFunction &f : d.functions) {
        if (!f.devlink || !f.physfn.empty())
            continue;
        // An iproute2 older than health reporters; a dump the kernel fails.
        if (f.health == "unsupported")
            return answer("", "Object \"health\" not found\n", 1);
        if (f.health == "fail")
            return answer("", "kernel answers: Input/output error\n", 1);
        std::string reporters;
        for (const sim::HealthReporter &r :
             sim::health_reporters(f.health).value_or(std::vector<sim::HealthReporter>{}))
            reporters += sim::printed(
                "%s{\"reporter\":%s,\"state\":%s,\"error\":%lu,\"recover\":%lu,"
                "\"grace_period\":500,\"auto_recover\":true,\"auto_dump\":true}",
                reporters.empty() ? "" : ",", json_text(r.name).c_str(), json_text(r.state).c_str(),
                r.errors, r.state == "healthy" ? r.errors : 0);
        // A device without reporters is left out of the object.
        const std::string handle = "pci/" + (f.domain == 0 ? "0000:" + f.address : f.address);
        if (!reporters.empty())
            devices += (devices.empty() ? "" : ",") + json_text(handle) + ":[" + reporters + "]";
    }
    return answer("{\"health\":{" + devices + "}}\n", "", 0);
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv, argv + argc);
    sim::record_tool_call("devlink", args);
    std::string text;
    const sim::ServerDescription d = sim::card_state(&text);
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    const std::string handle = rest.size() >= 4 ? rest[3 - (rest[0] == "-j" ? 0 : 1)] : "";
    const sim::PciFunction *f = device(d, handle);

    if (rest.size() == 4 && rest[0] == "-j" && rest[1] == "dev" && rest[2] == "info")
        return f ? info(*f, handle) : answer("", "kernel answers: No such device\n", 1);
    if (rest.size() == 3 && rest[0] == "-j" && rest[1] == "health" && rest[2] == "show")
        return health(d);
    // As Debian 12's iproute2 (6.1): a device only with a reporter's name.
    if (rest.size() == 4 && rest[0] == "-j" && rest[1] == "health" && rest[2] == "show")
        return answer("", "Reporter's name is expected.\n", 1);

    const bool reload = rest.size() >= 5 && rest[0] == "dev" && rest[1] == "reload" &&
                        rest[3] == "action" && rest[4] == "fw_activate";
    const bool live = reload && rest.size() == 7 && rest[5] == "limit" && rest[6] == "no_reset";
    if (!reload || (rest.size() != 5 && !live))
        return answer("", "Command \"" + sim::encode_call(rest) + "\" not found\n", 1);
    if (!f)
        return answer("", "kernel answers: No such device\n", 1);
    if (f->reload_delay_ms > 0) {
        // As the kernel does once it took the request: a signal does not
        // cut the reload, it waits for its end (answer()).
        const sigset_t held = interrupts();
        sigprocmask(SIG_BLOCK, &held, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(f->reload_delay_ms));
    }
    if (live) {
        if (f->live_refused)
            return answer("",
                          "Error: mlx5_core: Live patch is not possible for this firmware.\n"
                          "kernel answers: Operation not permitted\n",
                          1);
        if (!sim::activate_card(d, text, *f, false))
            return answer("", "stand-in: cannot write nic_fw/server.conf\n", 99);
        return answer("reload_actions_performed:\n  fw_activate\n", "", 0);
    }
    if (f->reset == "unsupported")
        return answer("",
                      "Error: devlink: Requested reload action is not supported by the driver.\n"
                      "kernel answers: Operation not supported\n",
                      1);
    // The firmware's reset level does not allow an activation without a
    // reboot, whatever errno the kernel gives with it.
    if (f->reset == "reboot")
        return answer("",
                      "Error: mlx5_core: FW activate requires reboot.\n"
                      "kernel answers: Operation not supported\n",
                      1);
    if (f->reset == "fail")
        return answer("",
                      "Error: mlx5_core: FW activate command failed.\n"
                      "kernel answers: Input/output error\n",
                      1);
    sim::bounce_links(d, *f);
    if (!sim::activate_card(d, text, *f, true))
        return answer("", "stand-in: cannot write nic_fw/server.conf\n", 99);
    return answer("reload_actions_performed:\n  driver_reinit fw_activate\n", "", 0);
}
