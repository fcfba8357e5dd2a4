// The sample's graphics and frames scenes through the draw engine with its pass
// dump armed: the command walker hands every decoded method to the engine,
// which draws on the recording back end (no GPU) and cuts the frames into
// passes. The pass index is compared with a golden text
// (TOVARIN_WRITE_GOLDEN=1 writes it instead).
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/rsx_alt/rsx_engine_state.h"
#include "samples/sample_title.h"
#include "src/boot_stages.h"
#include "src/frame_clock.h"
#include "tests/kit/eng_recording_backend.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<uint8_t> sample_elf()
{
    std::ifstream f(std::string(TOVARIN_BIN_DIR) + "/game/USRDIR/EBOOT.elf", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string read_text(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int headless_init(int, int, const char*)
{
    return 0;
}
// The frame clock presents the engine's flip, as a renderer triple that
// started the engine does; its presents without a flip of the title's (the
// window's keep-alive, a direct flip racing the walk) fall where the timing
// puts them, so frames without draws are not presented here.
void headless_present()
{
    if (eng_g().frame_draws > 0)
        rsx_draw_engine_present();
}
int headless_pump()
{
    return 0;
}

TEST(SamplePassDump, TheFramesScenesPassesThroughTheDrawEngineMatchTheGoldenIndex)
{
    const std::vector<uint8_t> elf = sample_elf();
    ASSERT_FALSE(elf.empty());
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    EnvGuard env({{"CORVANE_RSX_ENGINE", "dispatch"}, {"RSX_ENGINE_PASS_DUMP", dir.path().c_str()}});
    const log_capture_child child = log_capture_run_child([&] {
        if (!kit_guest_memory_ensure())
            return 10;
        if (ppu_load_elf_image(elf.data(), elf.size(), "EBOOT.elf") != kSampleEntryOpd)
            return 11;
        boot_register_handlers();
        static eng_recorder rec;
        eng_recorder_init(&rec);
        rsx_draw_engine_set_backend(&rec.table);   // before the frame clock's thread starts
        if (rsx_draw_engine_init(1280, 720) != 0 || !rsx_draw_engine_enabled())
            return 12;
        static frame_clock_loop loop{};
        frame_clock_begin(&loop, frame_clock_config{}, {headless_init, headless_present, headless_pump});
        static std::atomic<bool> stop{false};
        std::thread clock([] {
            while (!stop.load())
                frame_clock_wake(&loop);
        });
        ppu_guest_call_ct(kSampleGraphicsScene, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
        ppu_guest_call_ct(kSampleFramesPrepare, kSampleToc, 0, 0, 0, 0, 0, 0, 0, 0);
        stop.store(true);
        clock.join();
        for (int i = 0; i < 4; ++i)   // what the ring still holds
            frame_clock_wake(&loop);
        std::printf("[pass-dump test] %u frames\n", eng_g().frame);
        return eng_g().frame > 0 ? 0 : 13;
    }, false, 60000);
    ASSERT_TRUE(child.exited) << child.text.err;
    ASSERT_EQ(child.exit_code, 0) << child.text.out << child.text.err;
    const std::string text = read_text(dir.path() + "/passes.txt");
    const std::string golden = std::string(TOVARIN_SOURCE_DIR) + "/tests/launcher/golden/sample_engine_passes.txt";
    if (const char* w = std::getenv("TOVARIN_WRITE_GOLDEN"); w && std::string(w) == "1") {
        std::ofstream(golden, std::ios::binary) << text;
        GTEST_SKIP() << "wrote " << golden;
    }
    EXPECT_EQ(text, read_text(golden));
}

} // namespace
