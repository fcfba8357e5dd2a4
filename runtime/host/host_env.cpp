#include "runtime/host/host_env.h"

#include <cstdlib>

int host_setenv(const char* name, const char* value)
{
    if (!name || !*name || !value)
        return -1;
    return ::setenv(name, value, 1);
}

int host_unsetenv(const char* name)
{
    if (!name || !*name)
        return -1;
    return ::unsetenv(name);
}
