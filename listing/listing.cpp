#include "listing/listing.h"
