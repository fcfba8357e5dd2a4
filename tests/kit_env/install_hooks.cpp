// Compiled into every test binary of the runtime: the floors' hooks are
// installed before any test runs, as the launcher installs them at start-up.
#include "src/boot_hooks.h"

namespace {

struct install_hooks_t {
    install_hooks_t() { boot_install_hooks(); }
} s_install_hooks;

} // namespace
