#include "common/sysfs.h"
