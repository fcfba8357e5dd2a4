#pragma once
// The renderer's tests start it on the graphics layer's trace executor (or on
// the Vulkan executor) with no X display, so the window is the layer's
// offscreen one, and take everything down again between steps.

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

    void SetUp() override
    {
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

    EnvGuard env_{{"DISPLAY", nullptr}, {"RT_WINDOW_THREAD", nullptr}, {"D3D12_VSYNC", nullptr},
                  {"RSX_D3D12_WARP", nullptr}, {"RT_VB_GROW", nullptr}, {"RSX_VB_PACK", nullptr},
                  {"D3D12_DBG", nullptr}, {"D3D12_IQ", nullptr}, {"RENDERDOC_DLL", nullptr},
                  {"RSX_ASPECT", nullptr}};
    std::string err;
};
