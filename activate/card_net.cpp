// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/card_net.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Finds the network interfaces that depend on a card by reading sysfs directories and links. The
// list starts with the card's own functions and their virtual functions and then grows by whatever
// is stacked above them. Reads that fail give an empty result and no error.
constexpr const char *PCI_DEVICES = "/sys/bus/pci/devices";

// Sorted names of a directory's entries; none when it cannot be read.
std::vector<std::string> entries(const fs::path &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void add_once(std::vector<std::string> &list, const std::string &name) {
    if (std::find(list.begin(), list.end(), name) == list.end())
        list.push_back(name);
}

// The sysfs directories of the card's functions and of their virtual functions.
std::vector<fs::path> card_functions(const std::string &qualified) {
    const std::string card = card_of(qualified) + ".";
    std::vector<fs::path> functions;
    for (const std::string &function : entries(PCI_DEVICES)) {
        if (function.rfind(card, 0) != 0)
            continue;
        const fs::path dir = fs::path(PCI_DEVICES) / function;
        functions.push_back(dir);
        for (const std::string &link : entries(dir))
            if (link.rfind("virtfn", 0) == 0)
                functions.push_back(dir / link);
    }
    return functions;
}

} // namespace

std::string card_of(const std::string &qualified) {
    return qualified.substr(0, qualified.rfind('.'));
}

std::vector<std::string> card_function_interfaces(const std::string &qualified) {
    std::vector<std::string> names;
    for (const fs::path &function : card_functions(qualified))
        for (const std::string &name : entries(function / "net"))
            add_once(names, name);
    return names;
}

std::vector<std::string> card_interfaces(const std::string &qualified) {
    std::vector<std::string> names = card_function_interfaces(qualified);
    // Whatever is stacked on them goes down with them; so on upwards.
    for (size_t i = 0; i < names.size() && names.size() < 4096; ++i)
        for (const std::string &link : entries(fs::path("/sys/class/net") / names[i]))
            if (link.rfind("upper_", 0) == 0)
                add_once(names, link.substr(6));
    return names;
}

std::vector<std::string> functions_with_unseen_interfaces(const std::string &qualified) {
    std::vector<std::string> functions;
    for (const fs::path &function : card_functions(qualified)) {
        std::error_code ec;
        if (!fs::is_directory(function / "net", ec) || !entries(function / "net").empty())
            continue;
        const fs::path real = fs::canonical(function, ec);
        functions.push_back((ec ? function : real).filename().string());
    }
    return functions;
}

std::optional<int> sysfs_ifindex(const std::string &name) {
    std::ifstream in("/sys/class/net/" + name + "/ifindex");
    int index = 0;
    if (!(in >> index))
        return std::nullopt;
    return index;
}

std::string operstate(const std::string &name) {
    std::ifstream in("/sys/class/net/" + name + "/operstate");
    std::string state;
    if (!std::getline(in, state))
        return {};
    return state;
}
