#include "runtime/host/host_main_stack.h"
#include "src/launcher.h"

#include <cstddef>

// The title's primary thread runs on this thread; translated code nests deeply.
constexpr size_t kMainStackBytes = size_t{256} << 20;

int main(int argc, char** argv)
{
    host_main_stack_ensure(kMainStackBytes, argc, argv);
    return launcher_main(argc, argv);
}
