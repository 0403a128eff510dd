#include "report/board_image.h"
