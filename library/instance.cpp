/*
 * Holds the default-constructed stretcher whose state DllZo_SetRate and DllZo_Calc share.
 */
#include "instance.h"

lentavo::TimeStretcher g_stretcher;
