// Stand-in of the title port's sysPrxForUser registration.
#include "runtime/lv2/sysprx_port.h"

void ppu_sysprx_register()
{
}

