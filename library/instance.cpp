#include "instance.h"

TimeStretcher g_stretcher;
