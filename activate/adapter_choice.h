// SPDX-License-Identifier: GPL-2.0-or-later
// Which of the server's adapters a run of runpak-activate or runpak-config
// looks at: every card of vendor 15b3, each by its first function, or
// those the command line names.
#pragma once

#include <string>
#include <vector>

// The domain-qualified form of an address as runpak writes it ("04:00.0"
// or "0001:04:00.0", with "0000:" allowed), or "" when it is none.
std::string qualified_address(const std::string &text);

// The vendor's cards in every PCI domain, each by its first function
// (domain-qualified), SR-IOV virtual functions left out. tell_none: say so
// on the console when the bus shows no network device.
std::vector<std::string> vendor_cards(bool tell_none);

// The cards the addresses name, each once, in the order given; false and a
// message "PROGRAM: ..." on standard error when one names a virtual
// function or none of them.
bool chosen_cards(const char *program, const std::vector<std::string> &given,
                  const std::vector<std::string> &cards, std::vector<std::string> *chosen);
