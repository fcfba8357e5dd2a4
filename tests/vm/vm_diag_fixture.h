#pragma once
// Fixture of the accessor diagnostics' tests: guest memory, switches set for
// one test and read anew by the diagnostics, and standard error of a block.

#include "runtime/vm/vm_diag.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

class VmDiagTest : public GuestMemoryTest {
protected:
    // Sets the switches (null unsets) and has the diagnostics read them anew.
    void with_env(std::initializer_list<std::pair<const char*, const char*>> vars)
    {
        env_.apply(vars);
        vm_diag_reset_for_tests();
    }
    static std::string err_of(const std::function<void()>& body) { return log_capture_run(LOG_CAPTURE_ERR, body).err; }

    EnvGuard env_;
};
