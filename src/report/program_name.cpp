#include "report.h"

const char program_name[] = "quenderbal_helper";
