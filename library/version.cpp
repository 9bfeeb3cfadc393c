// The library's run-time version, from the header it was built with.
#include "lentavo.h"

#define LENTAVO_STRINGIZE_(x) #x
#define LENTAVO_STRINGIZE(x) LENTAVO_STRINGIZE_(x)

extern "C" {

int32_t lentavo_version(void)
{
    return LENTAVO_VERSION;
}

const char* lentavo_version_string(void)
{
    return LENTAVO_STRINGIZE(LENTAVO_VERSION_MAJOR) "." LENTAVO_STRINGIZE(LENTAVO_VERSION_MINOR) "." LENTAVO_STRINGIZE(
        LENTAVO_VERSION_PATCH);
}

}  // extern "C"
