#include "upgrade/upgrade_run.h"
