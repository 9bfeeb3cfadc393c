// The one stretcher of the process, behind the exported functions.
#pragma once

#include "time_stretcher.h"

// Constructed during the library's static initialisation, before any export
// can be called, and destroyed when the library is unloaded.
extern lentavo::TimeStretcher g_stretcher;
