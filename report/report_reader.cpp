#include "report/report_reader.h"
