// The sample's default console: run as the golden run test runs it (no switch
// set), every line the runtime writes to standard error is one of the families
// printed without a switch, and no family prints more often than its first-N
// limit allows. A diagnostic that starts printing by default, or a limit that
// grows, fails here. Standard output is pinned byte for byte by the golden
// run test. Lines that do not start with a tag (the audio and graphics
// drivers' own) are not the runtime's and are left out.
#include "tests/kit/subprocess.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int k_unlimited = -1;

// A family of lines printed by default: the start of its lines (a regular
// expression) and how many of them a run may print at most (k_unlimited when
// every occurrence prints).
struct family {
    const char* pattern;
    int most;
};

const family k_families[] = {
    // Start-up and the loader.
    {R"(\[ppu\] PT_TLS template vaddr=)", 1},
    {R"(\[ppu\] primary thread priority )", 1},
    {R"(\[ppu\] loaded \d+ PT_LOAD segments, entry OPD )", 1},
    {R"(\[ppu\] TLS image )", 1},
    {R"(\[ppu\] argv\[\d+\] @)", 8},
    {R"(\[ppu\] argc=)", 1},
    {R"(\[ppu\] run: code )", 1},
    {R"(\[stdio\] stdout/stderr buffered )", 1},
    // Imports and system calls that stand in for ones still to come: once per name.
    {R"(\[hle\] \S+ is not implemented yet -- answering 0$)", 16},
    // The kernel.
    {R"(\[evt\] queue_create -> id=)", k_unlimited},
    {R"(\[evt\] queue_create_direct -> id=)", k_unlimited},
    {R"(\[evt\] port_create -> id=)", k_unlimited},
    {R"(\[evt\] port_connect\(port=)", k_unlimited},
    {R"(\[evt\] port_connect_local\(port=)", k_unlimited},
    {R"(\[evt\] flag_create id=)", k_unlimited},
    {R"(\[evt\] flag_set\(flag=)", 200},
    {R"(\[evt\] flag_wait flag=\d+ ACTIVE, pattern=)", 8},
    {R"(\[evt\] q=1 receive RETURNED to tid=)", 64},
    {R"(\[sem\] create id=)", 48},
    {R"(\[WAKE\] semaphore_post\(sem=)", 40},
    {R"(\[WAIT\] event_flag_wait\(flag=\d+ pat=)", 30},
    {R"(\[WAIT\] event_flag_wait\(flag=\d+ bits=)", 40},
    {R"(\[WAIT\] ppu_thread_join\(tid=)", 30},
    {R"(\[WAIT\] t=\d+us timer_usleep\()", 60},
    {R"(\[sc-caller\] port_send\(port=1\) from )", 4},
    {R"(\[SYS\] sys_ppu_thread_create tid=)", k_unlimited},
    {R"(\[SYS\] sys_ppu_thread_exit\(tid=)", k_unlimited},
    {R"(\[THREAD \d+\] host thread started, entry=)", k_unlimited},
    {R"(\[THREAD \d+\] unwound out of sys_ppu_thread_exit$)", k_unlimited},
    {R"(\[THREAD \d+\] entry RETURNED \(r3=)", k_unlimited},
    {R"(\[LWM-BLOCK\] tid=)", 40},
    {R"(\[LWM-GOT\] tid=)", 40},
    {R"(\[sys_memory\] allocate\(size=)", k_unlimited},
    // Files: the first 50 reads and the first read of each descriptor below 64.
    {R"(\[fs\] open ')", k_unlimited},
    {R"(\[fs\] read fd=)", 50 + 64},
    {R"(\[sys_fs\] open OK: )", k_unlimited},
    // Graphics: the library, the command processor and the renderer's start-up.
    {R"(\[HLE\] _cellGcmInitBody\(ctx_out=)", k_unlimited},
    {R"(\[RSX\] DRAW_ARRAYS prim=)", 32},
    {R"(\[RSX\] CLEAR_SURFACE mask=)", 12},
    {R"(\[RSX\] CLEAR_SURFACE new mask=)", 16},
    {R"(\[GET_REPORT\] type=)", 6},
    {R"(\[usercmd\] #)", 4},
    {R"(\[rsx\] D3D12 backend init OK -- window (hidden|open)$)", 1},
    {R"(\[rsx\] vblank ticker )", 1},
    // The graphics layer's offscreen window where there is no X display.
    {R"(\[gpu\] (no X display: DISPLAY is not set|cannot open X display ".*"), so the window is offscreen$)", 1},
    {R"(\[D3D12\] window on its own message thread )", 1},
    {R"(\[D3D12\] Window: )", 1},
    {R"(\[D3D12\] device \(d3d12 backend, )", 1},
    {R"(\[D3D12\] Depth buffer created )", 1},
    {R"(\[D3D12\] Pipeline state created \((triangle|line|point|textured) class\)$)", 4},
    {R"(\[D3D12\] Vertex buffer created )", 1},
    {R"(\[VPVB\] vertex packing (on|off) \(RSX_VB_PACK\)$)", 1},
    {R"(\[VPVB\] per-frame vertex buffer: )", 4},
    {R"(\[VPCB\] per-draw constant buffer: )", 1},
    {R"(\[D3D12\] VP path resources: )", 1},
    {R"(\[D3D12\] Initialization complete )", 1},
    {R"(\[D3D12\] Backend ready: )", 1},
    // The renderer's operations: five of each logging one, the vertex dumps
    // (five calls, one line per enabled array), draws 0 to 19.
    {R"(\[D3D12\] set_render_target\()", 5},
    {R"(\[D3D12\] set_blend\(enable=)", 5},
    {R"(\[D3D12\] set_depth_stencil\(depth=)", 5},
    {R"(\[D3D12\] set_shader: fp_addr=)", 5},
    {R"(\[D3D12\] set_vertex_attribs:$)", 5},
    {R"(  attrib\[\d+\]: )", 5 * 16},
    {R"(\[D3D12\] draw_arrays #)", 20},
    {R"(\[D3D12\] offscreen RT \d+: off=0x[0-9A-F]+ \d+x\d+ \(render-to-texture\)$)", 8},
    // The first fill of a target reading past what the title mapped.
    {R"(\[D3D12\] offscreen RT \d+: off=0x[0-9A-F]+ \d+x\d+ reaches outside mapped RSX memory: )", 4},
    {R"(\[COMPOSITE\] RT )", 3},
    // The depth scene's copies: of the display buffer, the display's depth and a kept display.
    {R"(\[DISPTEX\] op \d+ fp=0x[0-9A-F]+ samples display buffer \(units 0x[0-9A-F]+\) -> backbuffer copy$)", 3},
    {R"(\[D3D12\] display depth 0x[0-9A-F]+ read as a texture: (R32F|D24S8-bytes) copy \d+x\d+$)", 4},
    {R"(\[D3D12\] display depth copy [01] refreshed \(frame \d+, scale )", 4},
    {R"(\[D3D12\] depth bytes read through crossbar 0x[0-9A-F]+$)", 8},
    {R"(\[D3D12\] display 0x[0-9A-F]{8} kept across a frame with no colour clear$)", 4},
    // Shaders and pipelines.
    {R"(\[shader\] VS 0x[0-9A-F]+ slimmed: )", 4},
    {R"(\[shader\] missing pipelines are built on )", 1},
    {R"(\[shader\] pipeline fp=)", 40},
    {R"(\[shader\] parallel pipelines: )", 4},
    {R"(\[CUBE\] fp=0x[0-9A-F]+ compiled with cube units mask 0x[0-9A-F]+$)", 4},
    {R"(\[vscompile\] VS 0x)", 256},
    // Audio: the first 24 configuration reads, one warning per port.
    {R"(\[cellAudio\] GetPortConfig\(port=)", 24},
    {R"(\[cellAudio\] port \d+ HAS DATA but never started )", 8},
    // Tracks: every SetData prints what it found or why it refused; the ATRAC3plus
    // decoder's complaint about each frame it rejects prints as it comes.
    {R"(\[cellAtrac\] SetData handle=)", k_unlimited},
    {R"(\[cellAtrac\] SetData: not an ATRAC3plus file )", k_unlimited},
    {R"(\[cellAtrac\] Atrac3/3\+: )", k_unlimited},
    // The SPU scene: a line per system call on images, groups and threads, and
    // per thread run; the stalled DMA list's three lines.
    {R"(\[SPU\] image_open img=)", k_unlimited},
    {R"(\[SPU\] image_import img=)", k_unlimited},
    // The first three imports name the translated functions that asked for them.
    {R"(\[SPU\]   import bt:)", 3},
    {R"(\[SPU\] thread_group_create\(num=)", k_unlimited},
    {R"(\[SPU\] group_create -> id=)", k_unlimited},
    {R"(\[SPU\] thread_init group=)", k_unlimited},
    {R"(\[SPU\] thread_connect_event tid=)", k_unlimited},
    {R"(\[SPU\] thread_set_argument tid=)", k_unlimited},
    {R"(\[SPU\] group_start id=)", k_unlimited},
    {R"(\[SPU\] write_snr tid=)", k_unlimited},
    {R"(\[SPU\] write_spu_mb tid=)", k_unlimited},
    {R"(\[SPU\] tid=0x[0-9A-F]+ RUNNING lifted image entry=)", k_unlimited},
    {R"(\[SPU\] tid=0x[0-9A-F]+ stopped \(status=)", k_unlimited},
    {R"(\[SPU\] group_join id=)", k_unlimited},
    {R"(\[SPU\] group_destroy id=)", k_unlimited},
    {R"(\[mfc-list\] (ISSUE|STALL|RESUME) img=)", 3},
    // Its interpreted entry: the micro-step hands the first of its words outside
    // its set to the interpreter (the first 8 such hand-overs print).
    {R"(\[spu-smc\] microstep img=\d+ pc=0x[0-9A-F]{5} word 0x[0-9A-F]{8} not in the microstep set -- handing to )"
     R"(the interpreter \(steps=\d+\)$)", 8},
    // Every SPU image import offers its image to the raw SPUs and says what it found.
    {R"(\[spu-raw\] image_import src=)", k_unlimited},
    // The raw SPU scene: a line per create, image load, start and stop, and
    // the interrupt thread's binding, its first return and the deliveries.
    {R"(\[spu-raw\] create -> raw spu )", k_unlimited},
    {R"(\[spu-raw\] image_load spu)", k_unlimited},
    {R"(\[spu-raw\] spu\d START pc=)", k_unlimited},
    {R"(\[spu-raw\] spu\d stopped: )", k_unlimited},
    {R"(\[intr\] tag 0x[0-9A-F]+ -> ppu thread )", k_unlimited},
    {R"(\[intr\] thread \d+ is an interrupt handler)", k_unlimited},
    {R"(\[intr\] deliver tag )", 8},
    // The SPURS scene: the instance and its queue, the chain's creation, guard,
    // runs and first jobs, END, the end of the chain and of the instance.
    {R"(\[cellSpurs\] Initialize "[^"]*" ea=0x[0-9A-F]+ nSpus=)", k_unlimited},
    {R"(\[cellSpurs\] AttachLv2EventQueue\(queue=)", k_unlimited},
    {R"(\[cellSpurs\] CreateJobChain(\(jc=| chain@))", 6},
    {R"(\[cellSpurs\] JobGuardInitialize\(guard=)", k_unlimited},
    {R"(\[cellSpurs\] (Run|Kick)JobChain(\(jc=0x[0-9A-F]+\) run#| chain@))", k_unlimited},
    {R"(\[cellSpurs\] job chain lanes: )", 1},
    {R"(\[cellSpurs\]   job\[\d+\] @0x)", 8},
    {R"(\[spurs-job\] (job 0x[0-9A-F]+: bin |ENTER r3=))", 8},
    {R"(\[cellSpurs\] chain 0x[0-9A-F]+ job -?\d+ done -> event queue )", 8},
    {R"(\[cellSpurs\] JobGuardNotify\(0x[0-9A-F]+\) -> )", 8},
    {R"(\[cellSpurs\] chain 0x[0-9A-F]+: END after )", k_unlimited},
    {R"(\[cellSpurs\] (ShutdownJobChain|JoinJobChain)\(jc=0x[0-9A-F]+\)$)", 16},
    {R"(\[cellSpurs\] JoinJobChain\(jc=0x[0-9A-F]+\): slot \d+ freed)", 4},
    {R"(\[cellSpurs\] DetachLv2EventQueue\(port=)", k_unlimited},
    // Its job queue: creation, the port, the pushes through it (the first
    // twelve), the runs (the first six), the sync, the shutdown and the join.
    {R"(\[cellSpursJq\] cellSpursCreateJobQueue: jq=0x[0-9A-F]+ .* worker started$)", k_unlimited},
    {R"(\[cellSpursJq\] Port2Create\(port=0x[0-9A-F]+ jq=0x[0-9A-F]+\) -> port slot \d+$)", k_unlimited},
    {R"(\[cellSpursJq\] Port2PushJobBody\(port=0x[0-9A-F]+ job=0x[0-9A-F]+ )", 12},
    {R"(\[cellSpursJq\] run jq=0x[0-9A-F]+ job=0x[0-9A-F]+ bin=)", 6},
    {R"(\[cellSpursJq\] Port2Sync\(port=0x[0-9A-F]+\) returned: )", 12},
    {R"(\[cellSpursJq\] ShutdownJobQueue\(0x[0-9A-F]+\): \d+ job\(s\) still queued)", k_unlimited},
    {R"(\[cellSpursJq\] jq=0x[0-9A-F]+ worker exit: )", k_unlimited},
    {R"(\[cellSpursJq\] JoinJobQueue\(0x[0-9A-F]+\): joined)", k_unlimited},
    // Its workload: added, made ready (the first 32 stores), its policy module
    // resolved by fingerprint, removed.
    {R"(\[cellSpurs\] AddWorkload\(wid=\d+, pm=)", k_unlimited},
    {R"(\[cellSpurs\] ReadyCountStore\(wid=\d+, value=\d+\)$)", 32},
    {R"(\[cellSpurs\] wid=\d+ PM resolved \(fp=0x[0-9A-F]+ image=-?\d+\)$)", k_unlimited},
    {R"(\[cellSpurs\] RemoveWorkload\(wid=\d+\)$)", k_unlimited},
    // Its taskset: created, its tasks created and started (each on a thread
    // of its own, with its context), the title's signal, the tasks' taskset
    // calls (the first 24) and waits (the first 200), their ends and the joins.
    {R"(\[cellSpurs\] CreateTaskset\(\) ea=0x[0-9A-F]+ spurs=0x[0-9A-F]+ )", k_unlimited},
    {R"(\[cellSpurs\] CreateTask\(id=\d+, entry=0x[0-9a-f]+, arg=)", k_unlimited},
    {R"(\[spu_workload\] dispatch HIT \(async\) fp=0x[0-9A-F]+ args=0x[0-9A-F]+ image=-?\d+ -> spawning thread$)",
     k_unlimited},
    {R"(\[taskset\] built SpursTasksetContext image=-?\d+ taskset=0x[0-9A-F]+ task=\d+$)", k_unlimited},
    {R"(\[cellSpurs\] SendSignal\(taskset=0x[0-9A-F]+ id=\d+\)$)", k_unlimited},
    {R"(\[spu_workload\] signal task \d+ \(taskset 0x[0-9A-F]+\)$)", 24},
    {R"(\[spu\] SPURS taskset syscall num=\d+ )", 24},
    {R"(\[spu_workload\] WAIT_SIGNAL#\d+ enter task=\d+ )", 200},
    {R"(\[spu_workload\] async image=-?\d+ RETURNED rc=)", k_unlimited},
    {R"(\[cellSpurs\] JoinTask\(id=\d+\)$)", k_unlimited},
    // Its event flag (initialised, the title's sets, the title's wait ending
    // on the task's commit) and the queries after it.
    {R"(\[cellSpurs\] EventFlagInitialize\(clearMode=\d+, direction=\d+\) flagEA=0x[0-9A-F]+ taskset=0x[0-9A-F]+$)",
     k_unlimited},
    {R"(\[cellSpurs\] EventFlagSet#\d+ flagEA=0x[0-9A-F]+ bits=0x[0-9A-F]{4} events=0x[0-9A-F]{4} used=0x[0-9A-F]{4} )"
     R"(pend=0x[0-9A-F]{4} mode=0x[0-9A-F]{4}$)",
     k_unlimited},
    {R"(\[cellSpurs\] EventFlagWait WAKE tid=\d+ flagEA=0x[0-9A-F]+ pattern=0x[0-9A-F]{4} got=0x[0-9A-F]{4} \(waits=\d+\)$)",
     40},
    {R"(\[cellSpurs\] TaskGetReadOnlyAreaPattern\(elf=0x[0-9A-F]+\) -> [0-9A-F]{16} [0-9A-F]{16}$)", 8},
    {R"(\[cellSpurs\] TaskGetContextSaveAreaSize\(ls=[0-9A-F]{16} [0-9A-F]{16}, \d+ blocks\) -> \d+ \(0x[0-9A-F]+\)$)", 8},
    {R"(\[cellSpurs\] GetInfo\(spurs=0x[0-9A-F]+ info=0x[0-9A-F]+\)$)", 4},
    {R"(\[cellSpurs\] BarrierInitialize\(taskset=0x[0-9A-F]+, barrier=0x[0-9A-F]+, total=\d+\)$)", k_unlimited},
    {R"(\[cellSpurs\] _QueueInitialize\(taskset=0x[0-9A-F]+ q=0x[0-9A-F]+ buf=0x[0-9A-F]+ size=\d+ depth=\d+ dir=\d+\) )"
     R"(-> BE line written$)",
     8},
    {R"(\[cellSpurs\] QueueSize\(q=0x[0-9A-F]+\) -> \d+ \(pop=-?\d+ push=-?\d+ mod=-?\d+\)$)", 64},
    {R"(\[evt\] queue \d+ cancelled \(producer gone\))", k_unlimited},
    // The network scene's socket calls that the title port's offline answers
    // leave out (getsockname twice, listen, connect, accept, send).
    {R"(\[hle\] unresolved NID 0x[0-9A-F]{8}$)", 6},
    // The trophies, title user storage and score scenes add no family: offline
    // their libraries write only to standard output (the golden run's lines).
    // The end: the exit chain of a nonzero exit code and the exit trace.
    {R"(\[exit-chain\] code=)", 1},
    {R"(\[exit-chain\] codeptrs:)", 1},
    {R"(\[exit-chain\] HOST-bt rva:)", 1},
    {R"(\[exit-trace\] )", k_unlimited},
};

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The runtime's lines: a tag in brackets, or the indented vertex dump.
bool runtime_line(const std::string& line)
{
    return (!line.empty() && line[0] == '[') || line.rfind("  attrib[", 0) == 0;
}

TEST(SampleConsole, EveryDefaultLineIsOneThatPrintsWithoutASwitchWithinItsLimit)
{
    TempDir tmp;
    const std::string build = tmp.path() + "/build";
    fs::create_directories(build + "/game");
    fs::copy(std::string(TOVARIN_BIN_DIR) + "/game", build + "/game", fs::copy_options::recursive);
    // The firmware folder beside the game, as the golden run has it: the text-and-pictures scene opens its fonts.
    fs::create_directories(build + "/dev_flash");
    fs::copy(std::string(TOVARIN_BIN_DIR) + "/dev_flash", build + "/dev_flash", fs::copy_options::recursive);
    subprocess_options opt;
    opt.set_env = {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", tmp.path() + "/audio.raw"}};
    for (const char* v : {"PS3_VFS_ROOT", "PS3_HDD0_ROOT", "PS3_HDD1_ROOT", "PS3_SAVEDATA_ROOT", "PS3_GAMEDATA_ROOT",
                          "PS3_DEV_FLASH", "PS3_TITLE", "PS3_VERBOSE", "PS3_ARGV", "PS3_BOOT_PATH", "RT_EXIT_TRACE",
                          "PS3_NO_AUDIO", "PS3_MUTE", "AUDIO_WAV"})
        opt.unset_env.push_back(v);
    subprocess_result r = run_subprocess({std::string(TOVARIN_BIN_DIR) + "/TovarinRecomp", "--build-dir", build}, opt);
    ASSERT_EQ(r.exit_code, 7) << r.err;

    std::vector<std::regex> patterns;
    for (const family& f : k_families)
        patterns.emplace_back(std::string("^") + f.pattern);
    std::map<size_t, int> counts;
    std::string unknown;
    for (const std::string& line : lines_of(r.err)) {
        if (!runtime_line(line))
            continue;
        size_t k = 0;
        while (k < patterns.size() && !std::regex_search(line, patterns[k]))
            ++k;
        if (k == patterns.size())
            unknown += line + "\n";
        else
            ++counts[k];
    }
    EXPECT_EQ(unknown, "") << "lines printed by default that belong to no family printed without a switch";
    for (const auto& [k, n] : counts) {
        if (k_families[k].most != k_unlimited) {
            EXPECT_LE(n, k_families[k].most) << k_families[k].pattern;
        }
    }
    // The run reached the renderer and the end: the table is not passing on an empty console.
    EXPECT_GT(counts.size(), 40u) << r.err;
}

} // namespace
