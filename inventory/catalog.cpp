#include "inventory/catalog.h"
