#include "common/flash_query.h"
