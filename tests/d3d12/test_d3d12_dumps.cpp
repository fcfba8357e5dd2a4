// Back-buffer dumps, the readback writer and RenderDoc captures on the trace
// executor: which replays dump under the dump switches, the files' names and
// sizes, nothing read after a GPU wait that failed, and the RenderDoc calls
// through a stand-in library.
#include "runtime/d3d12/d3d12_dumps.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_replay.h"
#include "runtime/host/host_dynlib.h"
#include "runtime/rsx_shaders/rsx_bmp.h"
#include "runtime/rsx_shaders/rsx_gpu_context.h"
#include "tests/d3d12/d3d12_replay_fixture.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The directory iterator gives no fixed order, so the names are sorted. Dump numbers are padded
// with zeros (frame_000, frame_001), which makes name order the same as number order.
std::vector<std::string> files_in(const std::string& dir)
{
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// A file that cannot be opened gives an empty vector, not an error, so a caller must check the
// size before it indexes the bytes.
std::vector<uint8_t> read_file(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class D3d12Dumps : public D3d12ReplayTest {
protected:
    // One replay of `records` legacy draws; its standard error.
    std::string replay_of(uint32_t records)
    {
        for (uint32_t i = 0; i < records; ++i)
            add_legacy();
        return replay();
    }
};

} // namespace

TEST_F(D3d12Dumps, TheDumpSwitchesChooseWhichReplaysDump)
{
    struct row {
        const char* name;
        const char* dump;
        const char* skip;
        const char* every;
        const char* mindraws;
        std::vector<uint32_t> records;   // per replay
        std::vector<std::string> files;  // dumps written, in order
    };
    // The mindraws row traced: of the batches 1, 2, 1, 1, 2, 2 only the second, fifth and sixth
    // have two draws. Skip 2 starts at the second of these, so the fifth and sixth replays dump,
    // two files. Had the small batches counted, the second replay would have dumped too, making
    // three. In the every row, replays 1, 3 and 5 of the five dump.
    const row cases[] = {
        {"every replay", "3", nullptr, nullptr, nullptr, {1, 1, 1, 1}, {"frame_000.bmp", "frame_001.bmp", "frame_002.bmp"}},
        {"a value below 2 means 24", "1", nullptr, nullptr, nullptr, {1, 1}, {"frame_000.bmp", "frame_001.bmp"}},
        {"skip 0 and 1 start at once", "1", "1", nullptr, nullptr, {1}, {"frame_000.bmp"}},
        {"skip 3: the third replay", "1", "3", nullptr, nullptr, {1, 1, 1, 1}, {"frame_000.bmp", "frame_001.bmp"}},
        {"every 3: each second replay", "9", nullptr, "3", nullptr, {1, 1, 1, 1, 1}, {"frame_000.bmp", "frame_001.bmp", "frame_002.bmp"}},
        {"mindraws: small batches neither dump nor count", "9", "2", nullptr, "2", {1, 2, 1, 1, 2, 2},
         {"frame_000.bmp", "frame_001.bmp"}},
        {"unset: none", nullptr, nullptr, nullptr, nullptr, {1, 1}, {}},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        EnvGuard env({{"DRAVELIN_DUMP", c.dump}, {"DRAVELIN_DUMP_SKIP", c.skip}, {"DRAVELIN_DUMP_EVERY", c.every},
                      {"DRAVELIN_DUMP_MINDRAWS", c.mindraws}, {"DRAVELIN_DUMP_DIR", dir.path().c_str()}});
        // Each row sets its switches, then resets the runtime, then starts the renderer. File
        // numbers begin at 000 again in every row, so no dump state may carry over from the row
        // before.
        runtime_reset_for_tests();
        started(320, 180);
        std::string err_all;
        for (uint32_t n : c.records)
            err_all += replay_of(n);
        // The whole folder listing is compared, so a dump too many fails as well as a missing one.
        // For the unset row this is the only check, since the loop below has no names to visit.
        EXPECT_EQ(files_in(dir.path()), c.files) << err_all;
        for (const std::string& f : c.files) {
            EXPECT_EQ(read_file(dir.path() + "/" + f).size(), rsx_bmp_file_bytes(320, 180));
            EXPECT_NE(err_all.find("[D3D12] dumped " + dir.path() + "/" + f + " (320x180)\n"), std::string::npos);
        }
        stop();
    }
}

TEST_F(D3d12Dumps, ADumpShowsTheBackBufferAndGoesToTheWorkingFolderWithoutADumpFolder)
{
    TempDir dir;
    // The working folder belongs to the whole process, so it is put back right after the replay
    // and before the checks, where a failing ASSERT would leave the test early.
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EnvGuard env({{"DRAVELIN_DUMP", "2"}});
    runtime_reset_for_tests();
    started(64, 32);
    const std::string e = replay_of(1);
    std::filesystem::current_path(was);
    EXPECT_NE(e.find("[D3D12] dumped frame_000.bmp (64x32)\n"), std::string::npos) << e;
    const std::vector<uint8_t> bmp = read_file(dir.path() + "/frame_000.bmp");
    // Guards the indexing below. Pixel data starts at byte 54, after the 14-byte file header and
    // the 40-byte info header, and is stored blue first, so the clear colour's 26 is expected at
    // offset 0 and red at offset 2.
    ASSERT_EQ(bmp.size(), rsx_bmp_file_bytes(64, 32));
    // The back buffer starts each frame as the renderer's clear colour (0, 0, 26).
    EXPECT_EQ(bmp[54 + 0], 26);
    EXPECT_EQ(bmp[54 + 1], 0);
    EXPECT_EQ(bmp[54 + 2], 0);
    EXPECT_EQ(d3d12_rd().d3d.dumps_left, 1);
}

TEST_F(D3d12Dumps, AfterAFailedGpuWaitNoReadbackIsReadAndNoFileWritten)
{
    TempDir dir;
    // Skip 9 keeps the single replay below from dumping, so a file in the folder could only come
    // from the failed attempt. The limit of 5 is what the last check counts down from.
    EnvGuard env({{"DRAVELIN_DUMP", "5"}, {"DRAVELIN_DUMP_SKIP", "9"}, {"DRAVELIN_DUMP_DIR", dir.path().c_str()}});
    runtime_reset_for_tests();
    started(64, 32);
    replay_of(1);   // makes the dump buffer without dumping
    ASSERT_NE(d3d12_rd().d3d.dump_readback, nullptr);
    // A short step lets the wait on the held fence give up quickly. The normal step is put back
    // below, once the fence is released.
    d3d12_fence_wait_step_ms(1);
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, true);
    gpu_trace_clear_calls(dev);
    log_capture_run(LOG_CAPTURE_ERR, [] {
        d3d12_dump_after_exec(true);
        EXPECT_FALSE(d3d12_cap_readback_write(d3d12_rd().d3d.back_buffers[0], 64, 32, gpu_format_r8g8b8a8_unorm,
                                              gpu_state_present, 0, "never.bmp"));
    });
    gpu_trace_hold_fence(d3d12_rd().d3d.fence, false);
    d3d12_fence_wait_step_ms(D3D12_FENCE_WAIT_STEP_MS);
    EXPECT_TRUE(files_in(dir.path()).empty());
    EXPECT_FALSE(std::filesystem::exists("never.bmp"));
    // While the wait has failed the GPU may still be running the earlier list, and an allocator
    // must not be reset until its lists have finished.
    EXPECT_EQ(count(gpu_trace_op::allocator_reset), 0u);
    EXPECT_EQ(count(gpu_trace_op::copy_texture_region), 0u);
    EXPECT_EQ(d3d12_rd().d3d.dumps_left, 4);   // the attempt is counted
}

TEST_F(D3d12Dumps, TheReadbackWriterCopiesTheTargetOnAListOfItsOwn)
{
    TempDir dir;
    started(48, 16);
    replay_of(1);
    gpu_trace_clear_calls(dev);
    const std::string path = dir.path() + "/bb.bmp";
    bool wrote = false;
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        wrote = d3d12_cap_readback_write(d3d12_rd().d3d.back_buffers[0], 48, 16, gpu_format_r8g8b8a8_unorm,
                                         gpu_state_present, 0, path.c_str());
    });
    ASSERT_TRUE(wrote);
    EXPECT_EQ(read_file(path).size(), rsx_bmp_file_bytes(48, 16));
    EXPECT_EQ(count(gpu_trace_op::allocator_reset), 1u);
    EXPECT_EQ(count(gpu_trace_op::copy_texture_region), 1u);
    // One barrier takes the back buffer out of the present state passed in, the other returns it.
    EXPECT_EQ(count(gpu_trace_op::resource_barrier), 2u);
    EXPECT_EQ(count(gpu_trace_op::execute_command_lists), 1u);
    // Nothing to copy: no file and no list.
    gpu_trace_clear_calls(dev);
    // The file from the first write is still at this path, so these calls are judged by their
    // result and by the list count, not by a missing file.
    EXPECT_FALSE(d3d12_cap_readback_write(nullptr, 48, 16, gpu_format_r8g8b8a8_unorm, 0, 0, path.c_str()));
    EXPECT_FALSE(d3d12_cap_readback_write(d3d12_rd().d3d.back_buffers[0], 0, 16, gpu_format_r8g8b8a8_unorm, 0, 0,
                                          path.c_str()));
    EXPECT_EQ(count(gpu_trace_op::execute_command_lists), 0u);
}

#ifdef TOVARIN_FAKE_RENDERDOC
namespace {

// Opens the same library that RENDERDOC_DLL names for the renderer, so both handles reach one
// loaded module and the log read here holds the calls the renderer made.
struct fake_rdoc {
    host_dynlib* lib = host_dynlib_open(TOVARIN_FAKE_RENDERDOC);
    std::string log() const
    {
        auto f = reinterpret_cast<const char* (*)()>(host_dynlib_symbol(lib, "fake_rdoc_log"));
        return f ? f() : "";
    }
    void end_result(uint32_t r) const
    {
        reinterpret_cast<void (*)(uint32_t)>(host_dynlib_symbol(lib, "fake_rdoc_end_result"))(r);
    }
    void clear() const { reinterpret_cast<void (*)()>(host_dynlib_symbol(lib, "fake_rdoc_clear"))(); }
    ~fake_rdoc() { host_dynlib_close(lib); }
};

} // namespace

TEST_F(D3d12Dumps, RenderDocCapturesFollowTheDumpsUpToTheirLimit)
{
    fake_rdoc fake;
    ASSERT_NE(fake.lib, nullptr);
    fake.clear();
    TempDir dir;
    // The dump limit of 9 outlasts the seven replays of this test, so when captures stop it is
    // RENDERDOC_MAX that stopped them.
    env_.apply({{"RENDERDOC_DLL", TOVARIN_FAKE_RENDERDOC}, {"RENDERDOC_DIR", "caps"}, {"RENDERDOC_MAX", "2"},
                {"DRAVELIN_DUMP", "9"}, {"DRAVELIN_DUMP_DIR", dir.path().c_str()}});
    runtime_reset_for_tests();
    started(64, 32);
    EXPECT_EQ(fake.log(), "get_api 10600\ntemplate caps/gcm\n");
    fake.clear();

    // A dump makes a capture pending; the next replay is captured, and its own
    // dump cannot ask for another while it runs.
    std::string e = replay_of(1);
    EXPECT_EQ(fake.log(), "");
    e += replay_of(1);
    EXPECT_EQ(fake.log(), "start\nend\n");
    EXPECT_NE(e.find("[rdoc] capture 1 written\n"), std::string::npos) << e;
    // The log is not cleared here, so the unchanged text means that this third replay was not
    // captured. Its dump does ask for a capture, which the fourth replay then makes.
    e = replay_of(1);
    EXPECT_EQ(fake.log(), "start\nend\n");
    // The second capture fails: it is reported and counts.
    fake.end_result(0);
    e = replay_of(1);
    EXPECT_EQ(fake.log(), "start\nend\nstart\nend\n");
    EXPECT_NE(e.find("[rdoc] capture 2 FAILED\n"), std::string::npos) << e;
    // RENDERDOC_MAX reached: dumps go on, captures stop.
    fake.clear();
    // One replay would prove nothing, because a dump only affects the replay after it. With three,
    // a capture wrongly asked for by the first would show up in the second.
    e = replay_of(1) + replay_of(1) + replay_of(1);
    EXPECT_EQ(fake.log(), "");
    EXPECT_EQ(d3d12_occurrences(e, "[D3D12] dumped "), 3u);
    EXPECT_EQ(d3d12_occurrences(e, "[rdoc] capture"), 0u);
}

namespace {

// Lives on the stack, so the reference calls return a constant and never delete it. The starting
// name shows whether set_name was called at all.
struct named_object : gpu_object {
    std::string name = "(none)";
    uint32_t add_ref() override { return 1; }
    uint32_t release() override { return 1; }
    void set_name(const char* utf8) override { name = utf8; }
};

} // namespace

TEST_F(D3d12Dumps, ObjectsGetNamesOnlyWhileRenderDocIsLoaded)
{
    started(64, 32);
    // The hook is null without RenderDoc, so code that names objects through it must test it
    // first.
    EXPECT_EQ(rsx_gpu().rdoc_name, nullptr);
    named_object o;
    d3d12_rdoc_name(&o, "plain %d", 1);
    EXPECT_EQ(o.name, "(none)");
    stop();

    fake_rdoc fake;
    env_.apply({{"RENDERDOC_DLL", TOVARIN_FAKE_RENDERDOC}});
    runtime_reset_for_tests();
    started(64, 32);
    ASSERT_NE(rsx_gpu().rdoc_name, nullptr);
    d3d12_rdoc_name(&o, "rt %08X %s", 0x1234u, "x");
    EXPECT_EQ(o.name, "rt 00001234 x");
    // The hook must reach set_name on the object just as the direct call does.
    rsx_gpu().rdoc_name(&o, "from the shader floor");
    EXPECT_EQ(o.name, "from the shader floor");
    // At most 159 bytes of text.
    d3d12_rdoc_name(&o, "%s", std::string(300, 'n').c_str());
    EXPECT_EQ(o.name, std::string(159, 'n'));
    // A null object must be accepted quietly; the test passes here by not crashing.
    d3d12_rdoc_name(nullptr, "ignored");
}
#endif
