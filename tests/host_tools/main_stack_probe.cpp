// Asks for a 256 MiB main stack, then recurses on the main thread through
// 64 KiB frames to the depth in MiB given as the first argument (default 200)
// and prints the stack limit it runs with, whether the restart marker is still
// in its environment, and "ok".
#include "runtime/host/host_main_stack.h"

#include <sys/resource.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr size_t kFrameBytes = 64 * 1024;

// noinline and a volatile array that is written and read: every level keeps a
// real 64 KiB frame and touches each of its pages.
__attribute__((noinline)) unsigned recurse(unsigned levels)
{
    volatile unsigned char frame[kFrameBytes];
    for (size_t i = 0; i < kFrameBytes; i += 4096)
        frame[i] = static_cast<unsigned char>(levels + i);
    unsigned below = levels > 1 ? recurse(levels - 1) : 0;
    return below + frame[levels % kFrameBytes];
}

} // namespace

int main(int argc, char** argv)
{
    const bool ensured = host_main_stack_ensure(size_t{256} << 20, argc, argv);
    const unsigned mib = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 200;

    rlimit lim{};
    getrlimit(RLIMIT_STACK, &lim);
    std::printf("ensured=%d\n", ensured ? 1 : 0);
    if (lim.rlim_cur == RLIM_INFINITY)
        std::printf("limit=unlimited\n");
    else
        std::printf("limit=%llu\n", static_cast<unsigned long long>(lim.rlim_cur));
    std::printf("marker=%s\n", std::getenv(HOST_MAIN_STACK_MARKER) ? "set" : "unset");
    std::fflush(stdout);

    volatile unsigned sink = recurse(static_cast<unsigned>(mib * (1024 * 1024 / kFrameBytes)));
    (void)sink;
    std::printf("ok\n");
    return 0;
}
