#include "cli/event_log.h"
