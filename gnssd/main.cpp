// gnssd: GNSS reader daemon.
#include "gnssd.h"

int main()
{
    gnssd_main();
}
