#include "upgrade/version.h"
