// The sample's frames through the register-file draw engine on the layer back
// end (Vulkan executor, lavapipe in CI), started by the tests' fixture as the
// frame clock's renderer: in a child, the graphics scene and the frames, whose
// inset reaches the display through the blit's coherence hooks; the last
// picture the engine presented is compared with the main renderer's golden
// frame within its tolerance, with no error from the validation layer.
#include "runtime/host/gpu/gpu.h"
#include "runtime/rsx_alt/rsx_engine_gpu.h"
#include "runtime/ppu/ppu_loader.h"
#include "samples/sample_title.h"
#include "src/boot_stages.h"
#include "src/frame_clock.h"
#include "tests/kit/draw_engine_renderer.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/rgb_picture.h"
#include "tests/kit/sample_frames_run.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> sample_elf()
{
    std::ifstream f(std::string(TOVARIN_BIN_DIR) + "/game/USRDIR/EBOOT.elf", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The end of the run on the frame clock's thread: keeps the last presented
// picture at `out_path`, counts the validation layer's errors and stops the
// renderer.
bool keep_picture(const std::string& out_path)
{
    std::vector<uint8_t> rgba;
    rgb_picture p;
    bool ok = draw_engine_renderer_picture(&rgba, &p.w, &p.h);
    p.px.resize(size_t(p.w) * p.h * 3);
    for (size_t i = 0; ok && i < size_t(p.w) * p.h; ++i)
        for (int c = 0; c < 3; ++c)
            p.px[3 * i + c] = rgba[4 * i + c];
    ok = ok && write_png(out_path, p);
    std::printf("[engine test] %s, %llu presents\n", ok ? "picture kept" : "no picture",
                static_cast<unsigned long long>(g_frames_presented.load()));
    // The validation layer's errors, when it is installed.
    uint32_t errors = 0;
    gpu_info_queue* info = nullptr;
    if (const eng_backend* be = draw_engine_renderer_backend();
        be && gpu_succeeded(rsx_engine_gpu_device(be)->query_info_queue(&info)) && info) {
        for (uint64_t i = 0; i < info->get_num_stored_messages(); i++) {
            size_t n = 0;
            info->get_message(i, nullptr, &n);
            std::vector<unsigned char> buf(n);
            auto* m = reinterpret_cast<gpu_message*>(buf.data());
            if (info->get_message(i, m, &n) == gpu_ok && m->severity <= gpu_message_severity_error) {
                if (errors++ < 4)
                    std::printf("[engine test] %s\n", m->description);
            }
        }
        info->release();
    }
    std::printf("[engine test] %u validation errors\n", errors);
    draw_engine_renderer_stop();
    return ok;
}

TEST(SampleEnginePicture, TheLastFrameMatchesTheMainRenderersGoldenFrame)
{
    const std::vector<uint8_t> elf = sample_elf();
    ASSERT_FALSE(elf.empty());
    EnvGuard env({{"RSX_ENGINE", nullptr}, {"RSX_ENGINE_PASS_DUMP", nullptr}});
    const std::string shot = log_capture_temp_path("sample_engine") + ".png";
    const log_capture_child child = log_capture_run_child([&] {
        if (!kit_guest_memory_ensure())
            return 10;
        if (ppu_load_elf_image(elf.data(), elf.size(), "EBOOT.elf") != kSampleEntryOpd)
            return 11;
        gpu_set_executor(gpu_executor::vulkan);
        gpu_enable_debug_layer();
        boot_register_handlers();
        return kit_sample_frames_through(draw_engine_renderer(), [&] { return keep_picture(shot); });
    }, false, 60000);
    ASSERT_TRUE(child.exited) << child.text.err;
    if (child.exit_code == 12 && !std::getenv("CI"))
        GTEST_SKIP() << "no Vulkan device\n" << child.text.err;
    ASSERT_EQ(child.exit_code, 0) << child.text.out << child.text.err;
    EXPECT_NE(child.text.out.find("[engine test] 0 validation errors\n"), std::string::npos) << child.text.out;
    EXPECT_NE(child.text.out.find("[sample] frames: 6 ring flips (the last returned 0) and 1 direct flip (0); 7 of 7 "
                                  "frames presented, flip status 0\n"),
              std::string::npos)
        << child.text.out;
    const std::string golden = std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/sample_frames_1280x720.png";
    expect_shot_matches_golden(shot, golden, 2);   // drivers may round a little differently
}

} // namespace
