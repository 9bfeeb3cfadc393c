/* A host with a RATE_SPEED of its own turns the short rate names off. */
#define RATE_SPEED 99
#define LENTAVO_NO_SHORT_NAMES
#include "lentavo.h"

int main(void)
{
    return lentavo_version() == LENTAVO_VERSION && RATE_SPEED == 99 && LENTAVO_RATE_SPEED == 0 ? 0 : 1;
}
