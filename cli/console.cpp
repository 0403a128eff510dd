#include "cli/console.h"
