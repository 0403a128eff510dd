#include "upgrade/flash.h"
