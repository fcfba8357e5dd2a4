#pragma once
// The renderer's tests start it on the graphics layer's trace executor (or on
// the Vulkan executor) with no X display, so the window is the layer's
// offscreen one (or on the test's own X display when a suite asks for it), and
// take everything down again between steps.

#include "runtime/d3d12/d3d12_backend.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/host/gpu/gpu.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class d3d12_trace_test : public ::testing::Test {
protected:
    // The executor the renderer starts on.
    virtual gpu_executor executor() const { return gpu_executor::trace; }
    // Whether the window goes on an X display (the kit's Xvfb) instead of offscreen.
    virtual bool on_x_display() const { return false; }

    void SetUp() override
    {
        for (const char* v : {"RT_WINDOW_THREAD", "D3D12_VSYNC", "RSX_D3D12_WARP", "RT_VB_GROW", "RSX_VB_PACK",
                              "D3D12_DBG", "D3D12_IQ", "RENDERDOC_DLL", "RSX_ASPECT"})
            env_.unset(v);
        if (!on_x_display())
            env_.unset("DISPLAY");
        runtime_reset_for_tests();
        gpu_set_executor(executor());
    }
    void TearDown() override
    {
        stop();
        gpu_set_executor(gpu_executor::vulkan);
    }

    // Starts the renderer; its standard error lands in err.
    int start(uint32_t width, uint32_t height, const char* title = nullptr)
    {
        int r = -2;
        err = log_capture_run(LOG_CAPTURE_ERR, [&] {
                  r = rsx_d3d12_backend_init(static_cast<int>(width), static_cast<int>(height), title);
              }).err;
        return r;
    }
    // Takes down whatever start-up made, also after a failed start-up.
    void stop()
    {
        log_capture_run(LOG_CAPTURE_ERR, [] {
            rsx_d3d12_backend_shutdown();
            runtime_reset_for_tests();
        });
    }

    EnvGuard env_;
    std::string err;
};
