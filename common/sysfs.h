// SPDX-License-Identifier: GPL-2.0-or-later
// PCI identity numbers from /sys/bus/pci/devices.
#pragma once

#include <string>

// Reads vendor, device, subsystem vendor and subsystem device of the function
// named by its domain-qualified address. Returns 0 on success; 1 for an empty
// address or after "ERROR: could not open ..." on standard error.
int get_pci_info(const std::string &pbus_info, int *ppci_ven, int *ppci_dev, int *ppci_sub_ven,
                 int *ppci_sub_dev);

// True when the function's sysfs directory (named by its domain-qualified
// address) holds the "physfn" link that the kernel gives an SR-IOV virtual
// function to its physical function.
bool has_physfn_link(const std::string &qualified);
