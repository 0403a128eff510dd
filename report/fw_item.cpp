#include "report/fw_item.h"
