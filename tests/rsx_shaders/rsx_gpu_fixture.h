#pragma once
// The shader code's view of a renderer for tests: a trace-executor device and
// a root signature in the shader code's context, a frame counter the test advances and a GPU
// wait whose answer the test chooses; and a stand-in compiler that counts its
// calls and answers with one real vertex shader container.

#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_shader.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "runtime/rsx_shaders/rsx_shader_cache.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

struct fake_renderer {
    static inline std::atomic<uint64_t> frames{0};
    static inline std::atomic<bool> wait_ok{true};
    static inline std::atomic<uint32_t> waits{0};
    static uint64_t frame_count() { return frames.load(); }
    static bool wait_for_gpu()
    {
        waits++;
        return wait_ok.load();
    }
};

// Compiles a text with the real compiler; the container's bytes.
inline std::string compile_container(const std::string& text, const char* profile)
{
    gpu_blob* code = nullptr;
    gpu_blob* errors = nullptr;
    const gpu_result r =
        gpu_compile(text.data(), text.size(), "test", nullptr, nullptr, "main", profile, 0, 0, &code, &errors);
    std::string out;
    if (r == gpu_ok && code)
        out.assign(static_cast<const char*>(code->get_buffer_pointer()), code->get_buffer_size());
    else
        ADD_FAILURE() << (errors ? static_cast<const char*>(errors->get_buffer_pointer()) : "compile failed");
    if (code)
        code->release();
    if (errors)
        errors->release();
    return out;
}

// A compiler that answers every call with one container (after an optional
// hook, which may block), counting calls.
struct counting_compiler {
    static inline std::string container;
    static inline std::atomic<uint32_t> calls{0};
    static inline std::function<void(const std::string& text)> hook;
    static gpu_result compile(const void* src, size_t size, const char*, const gpu_shader_macro*, gpu_include*,
                              const char*, const char*, uint32_t, uint32_t, gpu_blob** code, gpu_blob** errors)
    {
        calls++;
        if (errors)
            *errors = nullptr;
        if (hook)
            hook(std::string(static_cast<const char*>(src), size));
        if (gpu_failed(gpu_create_blob(container.size(), code)))
            return gpu_e_outofmemory;
        memcpy((*code)->get_buffer_pointer(), container.data(), container.size());
        return gpu_ok;
    }
    static void install(const std::string& c)
    {
        container = c;
        calls = 0;
        hook = nullptr;
        rsx_sbc_set_compiler_for_tests(&compile);
    }
};

class RsxGpuTest : public RuntimeTest {
protected:
    gpu_device* dev = nullptr;
    gpu_root_signature* root = nullptr;

    void SetUp() override
    {
        RuntimeTest::SetUp();
        fake_renderer::frames = 0;
        fake_renderer::wait_ok = true;
        fake_renderer::waits = 0;
        gpu_set_executor(gpu_executor::trace);
        ASSERT_EQ(gpu_create_device(nullptr, gpu_feature_level_11_0, &dev), gpu_ok);
        gpu_root_signature_desc rsd;
        rsd.flags = gpu_root_signature_flag_allow_input_assembler_input_layout;
        gpu_blob* blob = nullptr;
        ASSERT_EQ(gpu_serialize_root_signature(rsd, gpu_root_signature_version_1, &blob, nullptr), gpu_ok);
        ASSERT_EQ(dev->create_root_signature(0, blob->get_buffer_pointer(), blob->get_buffer_size(), &root), gpu_ok);
        blob->release();
        rsx_gpu_set_context({dev, root, &fake_renderer::wait_for_gpu, &fake_renderer::frame_count});
    }
    void TearDown() override
    {
        // The shader code lets go of the device's objects before the device goes.
        RuntimeTest::TearDown();
        counting_compiler::hook = nullptr;
        rsx_gpu_set_context({});
        if (root)
            root->release();
        if (dev)
            dev->release();
        gpu_set_executor(gpu_executor::vulkan);
    }
};
