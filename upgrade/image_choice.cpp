#include "upgrade/image_choice.h"
