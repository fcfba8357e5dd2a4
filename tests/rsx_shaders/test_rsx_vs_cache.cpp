// The vertex-shader cache: misses and hits, what an entry learns from its
// text and code (constant rows of the position, input masks), the program
// start, eviction with ids that recorded draws keep, compiles queued for the
// workers, and the input signature reader.
#include "runtime/rsx_shaders/rsx_vs_cache.h"

#include "runtime/gcm/rsx_state.h"
#include "runtime/rsx_shaders/rsx_pipeline_jobs.h"
#include "runtime/rsx_shaders/rsx_shaders_probe.h"
#include "runtime/rsx_shaders/rsx_vp_default.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/temp_dir.h"
#include "tests/kit/vp_asm.h"
#include "tests/rsx_shaders/rsx_gpu_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <vector>

namespace {

// o[0] = (dot(v0, c[r]), dot(v0, c[r+1]), dot(v0, c[r+2]), dot(v0, c[r+3])),
// o[1] = v[colour_input].
vp_program position_program(uint32_t row, uint32_t colour_input = 3)
{
    vp_program p;
    const char* m[] = {"x", "y", "z", "w"};
    for (uint32_t c = 0; c < 4; c++)
        p.add(vp_ins().vec(VP_DP4, m[c]).out(0).src(0, vp_in()).input(0).src(1, vp_const()).constant(row + c));
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(1).src(0, vp_in()).input(colour_input));
    return p;
}

// o[0] = c[k]: a distinct program for every k.
vp_program constant_program(uint32_t k)
{
    vp_program p;
    p.add(vp_ins().vec(VP_MOV, "xyzw").out(0).src(0, vp_const()).constant(k));
    return p;
}

uint32_t program_hash(const vp_program& p)
{
    const std::vector<uint32_t> w = p.words();
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < w.size() * 4; i++)
        h = (h ^ reinterpret_cast<const uint8_t*>(w.data())[i]) * 0x01000193u;
    return h ? h : 1;
}

class VsCache : public RsxGpuTest {
protected:
    EnvGuard env{{"RSX_SHADER_CACHE", "0"}, {"RSX_SHADER_PAR", "0"}};
    std::unique_ptr<rsx_state> st = std::make_unique<rsx_state>();

    void SetUp() override
    {
        RsxGpuTest::SetUp();
        memset(st.get(), 0, sizeof(rsx_state));
        // The default pipelines are not what these tests look at.
        rsx_gpu_context no_root = rsx_gpu();
        no_root.vp_root_sig = nullptr;
        rsx_gpu_set_context(no_root);
    }
    void load(const std::vector<uint32_t>& words, uint32_t at_slot = 0)
    {
        memcpy(st->program + at_slot * 4, words.data(), words.size() * 4);
        st->program_size = std::max(st->program_size, uint32_t((at_slot * 16) + words.size() * 4));
        st->transform_start = at_slot;
    }
    int get(const vp_program& p)
    {
        memset(st.get(), 0, sizeof(rsx_state));
        load(p.words());
        return vp_get_vs(st.get());
    }
    void use_counting_compiler()
    {
        counting_compiler::install(
            compile_container("float4 main(float4 a : ATTR0) : SV_Position { return a; }\n", "vs_5_0"));
    }
};

TEST_F(VsCache, AMissBuildsAnEntryAndTheSameProgramHitsIt)
{
    log_capture cap;
    log_capture_start(&cap, LOG_CAPTURE_OUT);
    const int a = get(position_program(4));
    const uint32_t compiles = rsx_sbc_compiles();
    const int again = get(position_program(4));
    const uint32_t compiles_after_hit = rsx_sbc_compiles();
    const int b = get(position_program(8, 5));
    const std::string out = log_capture_stop(&cap).out;
    ASSERT_EQ(a, 0);
    EXPECT_EQ(again, 0);
    EXPECT_EQ(compiles_after_hit, compiles) << "a hit compiles nothing";
    EXPECT_EQ(b, 1);
    EXPECT_EQ(vp_vs_count(), 2);
    const vs_cache_entry* e = vp_vs_entry(a);
    ASSERT_NE(e, nullptr);
    EXPECT_NE(e->blob, nullptr);
    EXPECT_EQ(e->job, nullptr);
    EXPECT_EQ(e->pos_x_row, 4);
    EXPECT_EQ(e->pos_w_row, 7);
    EXPECT_EQ(e->reads_c0_3, 0);
    EXPECT_EQ(e->analysis_mask, 0x9);
    EXPECT_EQ(e->reads_mask, 0x9) << "inputs 0 and 3, from the compiled code";
    EXPECT_EQ(vp_vs_input_mask(b), 0x21u);
    EXPECT_EQ(vp_vs_entry(b)->pos_x_row, 8);
    EXPECT_NE(out.find("[VP] per-draw VS cached (hash=0x"), std::string::npos) << out;
    EXPECT_NE(out.find(", 5 instrs, slot 1)\n"), std::string::npos) << out;
}

TEST_F(VsCache, TheProgramHashIsFnv1aOverTheInstructionsUpToTheEnd)
{
    use_counting_compiler();
    const vp_program p = position_program(0);
    std::vector<uint32_t> w = p.words();
    const uint32_t h = program_hash(p);
    // Words after the end instruction are not part of the program.
    w.insert(w.end(), {1, 2, 3, 4});
    memset(st.get(), 0, sizeof(rsx_state));
    load(w);
    const int id = vp_get_vs(st.get());
    ASSERT_GE(id, 0);
    EXPECT_EQ(vp_vs_entry(id)->hash, h);
    EXPECT_EQ(vp_vs_entry(id)->reads_c0_3, 1) << "rows 0..3";
}

TEST_F(VsCache, ShortProgramsAndTheProgramStart)
{
    use_counting_compiler();
    memset(st.get(), 0, sizeof(rsx_state));
    st->program_size = 15;
    EXPECT_EQ(vp_get_vs(st.get()), -1);
    EXPECT_EQ(vp_get_vs(nullptr), -1);
    EXPECT_EQ(vp_vs_count(), 0);

    // The program at slot 2 is read from there; a start at or past the length
    // reads from byte 0.
    memset(st.get(), 0, sizeof(rsx_state));
    load(constant_program(7).words(), 0);
    load(constant_program(9).words(), 2);
    const int at2 = vp_get_vs(st.get());
    st->transform_start = 3;
    const int at0 = vp_get_vs(st.get());
    EXPECT_EQ(at2, 0);
    EXPECT_EQ(at0, 1);
    st->transform_start = 2;
    EXPECT_EQ(vp_get_vs(st.get()), at2) << "the memo or the table finds it again";
    EnvGuard g{{"VP_START_OFF", "1"}};
    runtime_reset_for_tests();
    use_counting_compiler();
    EXPECT_EQ(vp_get_vs(st.get()), 0);
    EXPECT_EQ(vp_vs_entry(0)->hash, program_hash(constant_program(7)));
    st->transform_start = 0;
    EXPECT_EQ(vp_get_vs(st.get()), 0) << "with VP_START_OFF both starts name the program at byte 0";
}

TEST_F(VsCache, APositionWrittenFiveTimesHasNoRows)
{
    use_counting_compiler();
    vp_program p = position_program(4);
    p.add(vp_ins().vec(VP_MOV, "x").out(0).src(0, vp_in()).input(1));
    const int id = get(p);
    ASSERT_GE(id, 0);
    EXPECT_EQ(vp_vs_entry(id)->pos_x_row, -1);
    EXPECT_EQ(vp_vs_entry(id)->pos_w_row, -1);
}

// The 129th program evicts the oldest. Ids stay with their shaders: a draw
// recorded before the eviction (in the same batch) still reads its own
// entry, also the evicted one, until the batch has been replayed.
TEST_F(VsCache, EvictionKeepsTheIdsThatDrawsRecorded)
{
    use_counting_compiler();
    log_capture cap;
    log_capture_start(&cap, LOG_CAPTURE_ERR);
    std::vector<uint32_t> hash;
    for (uint32_t k = 0; k < 128; k++) {
        ASSERT_EQ(get(constant_program(k)), int(k));
        hash.push_back(vp_vs_entry(int(k))->hash);
    }
    const int recorded_first = 0, recorded_second = 1;
    const int newest = get(constant_program(300));
    const std::string err = log_capture_stop(&cap).err;
    EXPECT_NE(err.find("[VPEVICT] VS cache full (128): evicting slot 0\n"), std::string::npos);
    EXPECT_EQ(newest, 128);
    EXPECT_EQ(vp_vs_count(), 128);
    EXPECT_EQ(rsx_vs_cache_view().vs_cache[0].hash, hash[1]) << "the table moved down";
    ASSERT_NE(vp_vs_entry(recorded_second), nullptr);
    EXPECT_EQ(vp_vs_entry(recorded_second)->hash, hash[1]) << "the draw still reads its own shader";
    ASSERT_NE(vp_vs_entry(recorded_first), nullptr) << "evicted, but its batch is not replayed yet";
    EXPECT_EQ(vp_vs_entry(recorded_first)->hash, hash[0]);
    EXPECT_NE(vp_vs_entry(recorded_first)->blob, nullptr);
    // Program 0 again is a new entry with a new id; the shader that held
    // id 1 is evicted now but still readable.
    EXPECT_EQ(get(constant_program(0)), 129);
    EXPECT_EQ(vp_vs_entry(recorded_second)->hash, hash[1]);
    EXPECT_EQ(rsx_vs_cache_view().retired_n, 2);
    // Once the batch has been replayed the evicted entries go.
    fake_renderer::frames = 1;
    get(constant_program(5));
    EXPECT_EQ(vp_vs_entry(recorded_first), nullptr);
    EXPECT_EQ(rsx_vs_cache_view().retired_n, 0);
    EXPECT_EQ(vp_vs_input_mask(recorded_first), 0xFFFFu);
}

// Programs are found by hash alone: two whose bytes differ but whose hashes
// are equal share a slot (the collision is made by hand here).
TEST_F(VsCache, EqualHashesShareASlot)
{
    use_counting_compiler();
    const int a = get(constant_program(1));
    ASSERT_EQ(a, 0);
    EXPECT_EQ(vp_vs_entry(a)->hash, program_hash(constant_program(1)));
    rsx_vs_cache_probe().vs_cache[0].hash = program_hash(constant_program(2));
    EXPECT_EQ(get(constant_program(2)), a);
    EXPECT_EQ(vp_vs_count(), 1);
}

// With workers a miss queues the compile: the entry has a job and an unknown
// mask until vs_finish collects it.
TEST_F(VsCache, ACompileQueuedForTheWorkersIsCollectedByVsFinish)
{
    EnvGuard g{{"RSX_SHADER_PAR", "2"}};
    runtime_reset_for_tests();
    const int id = get(position_program(4));
    ASSERT_GE(id, 0);
    const vs_cache_entry* e = vp_vs_entry(id);
    EXPECT_NE(e->job, nullptr);
    EXPECT_EQ(e->blob, nullptr);
    EXPECT_EQ(e->reads_mask, 0xFFFF);
    log_capture cap;
    log_capture_start(&cap, LOG_CAPTURE_ERR);
    vs_finish(id);
    const std::string err = log_capture_stop(&cap).err;
    EXPECT_EQ(e->job, nullptr);
    EXPECT_NE(e->blob, nullptr);
    EXPECT_EQ(e->reads_mask, 0x9);
    EXPECT_NE(err.find("[vscompile] VS 0x"), std::string::npos) << err;
}

// The text compiled is the flatter form unless RSX_VS_SLIM is below 1; the
// entry's rows come from the translation either way.
TEST_F(VsCache, TheFlatterFormIsCompiledUnlessSwitchedOff)
{
    // A set but empty value reads as 0, as atoi has it.
    for (const char* slim : {static_cast<const char*>(nullptr), "0", ""}) {
        EnvGuard g{{"RSX_VS_SLIM", slim}};
        runtime_reset_for_tests();
        std::string compiled;
        use_counting_compiler();
        counting_compiler::hook = [&](const std::string& text) { compiled = text; };
        log_capture cap;
        log_capture_start(&cap, LOG_CAPTURE_ERR);
        const int id = get(position_program(4));
        const std::string err = log_capture_stop(&cap).err;
        ASSERT_GE(id, 0);
        EXPECT_EQ(vp_vs_entry(id)->pos_x_row, 4);
        if (slim) {
            EXPECT_EQ(err.find("slimmed"), std::string::npos);
            EXPECT_NE(compiled.find("o[0].x = _v.x;"), std::string::npos);
        } else {
            EXPECT_NE(err.find(" slimmed: loop kept, arrays split ("), std::string::npos) << err;
            EXPECT_NE(compiled.find("o_0.x = _v.x;"), std::string::npos) << compiled;
        }
    }
}

std::string file_text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream t;
    t << in.rdbuf();
    return t.str();
}

// The diagnostic switches: translations into folders, the VP_INFO line, the
// packing statistics, and the speed check of memo hits.
TEST_F(VsCache, DiagnosticSwitches)
{
    TempDir tmp;
    const std::string dumps = tmp.path() + "/dumps", cap_dir = tmp.path() + "/cap";
    EnvGuard g{{"VP_DUMP_DIR", dumps.c_str()},
               {"VP_INFO", "1"},
               {"RSX_CAP_DIR", cap_dir.c_str()},
               {"RSX_VB_PACK_STATS", "1"},
               {"RSX_SPEED_CHECK", "30"}};
    runtime_reset_for_tests();
    use_counting_compiler();
    vp_program p = position_program(4);
    p.ins[0].sca(VP_BRA, "").target(1);   // one flow instruction
    memset(st.get(), 0, sizeof(rsx_state));
    load(p.words());
    st->reg_1ff0 = 0x9;
    log_capture cap;
    log_capture_start(&cap, LOG_CAPTURE_ERR);
    const int id = vp_get_vs(st.get());
    const int hit = vp_get_vs(st.get());   // the table's hit fills the memo
    const int memo_hit = vp_get_vs(st.get());
    const std::string err = log_capture_stop(&cap).err;
    ASSERT_EQ(id, 0);
    EXPECT_EQ(hit, 0);
    EXPECT_EQ(memo_hit, 0);
    char name[32];
    snprintf(name, sizeof name, "/vs_%08X.hlsl", vp_vs_entry(id)->hash);
    const std::string dumped = file_text(dumps + name);
    EXPECT_NE(dumped.find("o[0].x = _v.x;"), std::string::npos) << "the translation, not the flatter form";
    EXPECT_EQ(file_text(cap_dir + name), dumped);
    char info[128];
    snprintf(info, sizeof info, "[VPINFO] n=0 hash=0x%08X start=0 instrs=5 flow=1 brb=0 bits=0x9 frame=0\n",
             vp_vs_entry(id)->hash);
    EXPECT_NE(err.find(info), std::string::npos) << err;
    EXPECT_NE(err.find(" reads 0x0001 (analysis 0x0009)\n"), std::string::npos) << err;
    EXPECT_EQ(rsx_vs_cache_totals().speed_checks, 1u);
    EXPECT_EQ(rsx_vs_cache_totals().speed_mismatches, 0u);
}

struct sig_case {
    const char* text;
    int mask;
};

TEST_F(VsCache, InputSignatureMasks)
{
    const sig_case cases[] = {
        {"float4 main(float4 a : ATTR0, float4 b : ATTR3) : SV_Position { return a + b; }\n", 0x9},
        {"float4 main(float4 a : ATTR0, float4 b : ATTR15) : SV_Position { return a; }\n", 0x1},
        {"float4 main(float4 a : ATTR2, uint id : SV_VertexID) : SV_Position { return a * id; }\n", -1},
        {"float4 main(float4 a : POSITION) : SV_Position { return a; }\n", -1},
    };
    for (const sig_case& c : cases) {
        const std::string code = compile_container(c.text, "vs_5_0");
        EXPECT_EQ(dxbc_attr_mask(code.data(), code.size()), c.mask) << c.text;
        // Cut containers are refused.
        EXPECT_EQ(dxbc_attr_mask(code.data(), 31), -1);
    }
    EXPECT_EQ(dxbc_attr_mask(nullptr, 100), -1);
    const char not_dxbc[40] = "DXBD";
    EXPECT_EQ(dxbc_attr_mask(not_dxbc, sizeof not_dxbc), -1);
}

} // namespace
