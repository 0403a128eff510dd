#include "common/pci_enum.h"
