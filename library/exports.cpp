// The exported C functions; each forwards to the process-wide stretcher.
// Their declarations in lentavo.h carry the export attributes and the
// calling convention.
#include "lentavo.h"

#include "instance.h"

extern "C" {

void DllZo_SetRate(double value, int32_t mode)
{
    g_stretcher.SetRate(value, mode);
}

int32_t DllZo_Calc(const void* src, int32_t srcBytes, void* dst, int32_t* pDstBytes)
{
    return g_stretcher.Calc(static_cast<const std::uint8_t*>(src), srcBytes, static_cast<std::uint8_t*>(dst),
                            pDstBytes);
}

}  // extern "C"
