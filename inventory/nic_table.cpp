#include "inventory/nic_table.h"
