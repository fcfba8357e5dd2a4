// The sample title's translation, written by hand in exactly the shape that
// translated code takes (runtime/ppu/ppu_recomp.h): one host function per guest
// function, the memory snapshot on entry, inline accesses through it, direct
// calls followed by the drain loop, indirect calls through ps3_indirect_call,
// tail branches through the trampoline, a lwarx/stwcx. loop, a system call and
// firmware imports through their stubs. The threads, library, files, graphics
// and frames scenes that the finish function calls are in
// generated/sample_threads.cpp, generated/sample_library.cpp,
// generated/sample_files.cpp, generated/sample_graphics.cpp and
// generated/sample_frames.cpp; the function table below lists the functions of
// all six files.
// The guest instructions are in samples/sample_title.h.
#include "generated/spu_units.h"
#include "runtime/ppu/ppu_recomp.h"

// Runs a small PS3 program as host code, with guest registers in ppu_context and guest memory
// reached at guest addresses. The entry sums eight words, squares the sum, increments a counter
// atomically and leaves the finish function pending; that one writes a marker, makes a system call
// and firmware calls, runs the scenes in a fixed order and exits with 7. Values pass between
// functions in r3, and results stay in the data area at 0x20000. A guest call sets lr, runs the
// callee, then drains the trampoline. The function table pairs guest addresses with host
// functions.
static void func_00010200(ppu_context* ctx);
// Internal linkage hides the name of a static function from other source files, not the function
// itself: its row in function_table still hands out its pointer, so it can be reached by guest
// address.
static void func_00010280(ppu_context* ctx);
// No line here calls this function by name. The entry reaches it through the descriptor at
// 0x20010, so without its row in function_table the guest address 0x10300 would have no host
// function to go with it.
static void func_00010300(ppu_context* ctx);
static void func_00010340(ppu_context* ctx);
// Needed ahead of the entry, which stores this function's pointer in g_trampoline_fn. It is
// started by the next drain and not by a call from the entry.
static void func_00010380(ppu_context* ctx);
static void func_00010500(ppu_context* ctx);
static void func_00010520(ppu_context* ctx);
// the lightweight mutex's stubs, which the library scene calls too
void func_00010540(ppu_context* ctx);
void func_00010560(ppu_context* ctx);
void func_00010580(ppu_context* ctx);
// generated/sample_threads.cpp
void func_00010600(ppu_context* ctx);
// The finish function calls the threads scene above by name. These four are used here for their
// table rows, and C++ lets the table take their addresses once they are declared.
void func_000108C0(ppu_context* ctx);
void func_00010980(ppu_context* ctx);
void func_00010A00(ppu_context* ctx);
void func_00010A80(ppu_context* ctx);
// generated/sample_library.cpp, generated/sample_files.cpp, generated/sample_graphics.cpp
void func_00010C00(ppu_context* ctx);
// By the order of calls in the finish function, 0x10C00 is the library scene, 0x11200 the files
// scene and 0x11480 the graphics scene. The others in this group are used here for their table
// rows.
void func_00011000(ppu_context* ctx);
void func_00011080(ppu_context* ctx);
void func_00011140(ppu_context* ctx);
void func_00011200(ppu_context* ctx);
void func_00011480(ppu_context* ctx);
void func_00011700(ppu_context* ctx);
// generated/sample_frames.cpp
void func_00012000(ppu_context* ctx);
// The finish function calls this one for the frames and 0x13E00 for the textures, with the
// resolution scene at 0x16200 between them, so neighbours in this list are not neighbours in
// running order.
void func_00013800(ppu_context* ctx);
void func_00013E00(ppu_context* ctx);
// generated/sample_depth.cpp
void func_00014600(ppu_context* ctx);
// The second of the two depth parts; the finish function runs it directly after 0x14600.
void func_00014A00(ppu_context* ctx);
// generated/sample_system.cpp
void func_00013000(ppu_context* ctx);
void func_00013200(ppu_context* ctx);
void func_00013280(ppu_context* ctx);
void func_000132C0(ppu_context* ctx);
void func_00013400(ppu_context* ctx);
void func_00013420(ppu_context* ctx);
void func_00013440(ppu_context* ctx);
void func_00013460(ppu_context* ctx);
void func_00013480(ppu_context* ctx);
void func_000134A0(ppu_context* ctx);
void func_000134C0(ppu_context* ctx);
void func_000134E0(ppu_context* ctx);
// generated/sample_save.cpp
void func_00013600(ppu_context* ctx);
void func_00013880(ppu_context* ctx);
void func_000138C0(ppu_context* ctx);
void func_00013900(ppu_context* ctx);
void func_00013A00(ppu_context* ctx);
void func_00013B00(ppu_context* ctx);
void func_00013B20(ppu_context* ctx);
void func_00013B40(ppu_context* ctx);
void func_00013B60(ppu_context* ctx);
// The addresses step back here from 0x13B60 to 0x12400. Two functions of this run are scenes that
// the finish function calls one straight after the other: 0x12800 for the pads and 0x12C00 for the
// audio.
void func_00012400(ppu_context* ctx);
void func_00012480(ppu_context* ctx);
void func_00012500(ppu_context* ctx);
void func_00012520(ppu_context* ctx);
void func_00012540(ppu_context* ctx);
void func_00012600(ppu_context* ctx);
void func_00012620(ppu_context* ctx);
void func_00012640(ppu_context* ctx);
void func_00012660(ppu_context* ctx);
void func_00012680(ppu_context* ctx);
void func_000126A0(ppu_context* ctx);
void func_000126C0(ppu_context* ctx);
void func_000126E0(ppu_context* ctx);
void func_00012700(ppu_context* ctx);
void func_00012800(ppu_context* ctx);
void func_00012A00(ppu_context* ctx);
void func_00012A20(ppu_context* ctx);
void func_00012A40(ppu_context* ctx);
void func_00012C00(ppu_context* ctx);
// generated/sample_svc.cpp
void func_00017C00(ppu_context* ctx);
void func_00018000(ppu_context* ctx);
void func_00018600(ppu_context* ctx);
void func_00018800(ppu_context* ctx);
void func_00018820(ppu_context* ctx);
void func_00018840(ppu_context* ctx);
void func_00018860(ppu_context* ctx);
void func_00018880(ppu_context* ctx);
void func_000188A0(ppu_context* ctx);
void func_000188C0(ppu_context* ctx);
void func_000188E0(ppu_context* ctx);
void func_00018900(ppu_context* ctx);
void func_00018920(ppu_context* ctx);
void func_00018940(ppu_context* ctx);
void func_00018960(ppu_context* ctx);
void func_00018980(ppu_context* ctx);
void func_000189A0(ppu_context* ctx);
void func_000189C0(ppu_context* ctx);
void func_000189E0(ppu_context* ctx);
void func_00018A00(ppu_context* ctx);
void func_00018A20(ppu_context* ctx);
void func_00018A40(ppu_context* ctx);
void func_00018A60(ppu_context* ctx);
// generated/sample_resc.cpp
void func_00016200(ppu_context* ctx);
void func_00016300(ppu_context* ctx);
void func_00016400(ppu_context* ctx);
void func_00016420(ppu_context* ctx);
void func_00016440(ppu_context* ctx);
void func_00016460(ppu_context* ctx);
void func_00016480(ppu_context* ctx);
// generated/sample_atrac.cpp
void func_00017000(ppu_context* ctx);
void func_00017400(ppu_context* ctx);
void func_00017420(ppu_context* ctx);
void func_00017440(ppu_context* ctx);
void func_00017460(ppu_context* ctx);
void func_00017480(ppu_context* ctx);
void func_000174A0(ppu_context* ctx);
void func_000174C0(ppu_context* ctx);
void func_000174E0(ppu_context* ctx);
void func_00017500(ppu_context* ctx);
void func_00017520(ppu_context* ctx);
void func_00017540(ppu_context* ctx);
void func_00017560(ppu_context* ctx);
void func_00017580(ppu_context* ctx);
// The AC-3 decoding scene, called directly after the ATRAC3plus one at 0x17000.
void func_00017600(ppu_context* ctx);
void func_00017700(ppu_context* ctx);
void func_00017800(ppu_context* ctx);
void func_00017820(ppu_context* ctx);
void func_00017840(ppu_context* ctx);
void func_00017860(ppu_context* ctx);
void func_00017880(ppu_context* ctx);
void func_000178A0(ppu_context* ctx);
void func_000178C0(ppu_context* ctx);
// generated/sample_movie.cpp
void func_00014E00(ppu_context* ctx);
void func_00015140(ppu_context* ctx);
void func_00015160(ppu_context* ctx);
void func_00015180(ppu_context* ctx);
void func_000151A0(ppu_context* ctx);
void func_00015200(ppu_context* ctx);
void func_00015220(ppu_context* ctx);
void func_00015240(ppu_context* ctx);
void func_00015260(ppu_context* ctx);
void func_00015280(ppu_context* ctx);
void func_000152A0(ppu_context* ctx);
void func_000152C0(ppu_context* ctx);
void func_000152E0(ppu_context* ctx);
void func_00015300(ppu_context* ctx);
void func_00015320(ppu_context* ctx);
void func_00015340(ppu_context* ctx);
void func_00015360(ppu_context* ctx);
void func_00015380(ppu_context* ctx);
void func_000153A0(ppu_context* ctx);
void func_000153C0(ppu_context* ctx);
void func_000153E0(ppu_context* ctx);
void func_00015400(ppu_context* ctx);
void func_00015420(ppu_context* ctx);
void func_00015440(ppu_context* ctx);
void func_00015460(ppu_context* ctx);
void func_00015480(ppu_context* ctx);
void func_000154A0(ppu_context* ctx);
void func_000154C0(ppu_context* ctx);
void func_000154E0(ppu_context* ctx);
void func_00015500(ppu_context* ctx);
void func_00015520(ppu_context* ctx);
void func_00015540(ppu_context* ctx);
void func_00015560(ppu_context* ctx);
void func_00015580(ppu_context* ctx);
void func_000155A0(ppu_context* ctx);
void func_000155C0(ppu_context* ctx);
void func_000155E0(ppu_context* ctx);
// generated/sample_outputs.cpp
void func_00015E00(ppu_context* ctx);
void func_00016100(ppu_context* ctx);
void func_00016120(ppu_context* ctx);
void func_00016140(ppu_context* ctx);
void func_00016160(ppu_context* ctx);
void func_00016180(ppu_context* ctx);
// generated/sample_spurs.cpp
void func_00016600(ppu_context* ctx);
void func_00016680(ppu_context* ctx);
void func_00016780(ppu_context* ctx);
void func_00016800(ppu_context* ctx);
void func_00016A00(ppu_context* ctx);
void func_00016C00(ppu_context* ctx);
void func_00016E00(ppu_context* ctx);
void func_00016E20(ppu_context* ctx);
void func_00016E40(ppu_context* ctx);
void func_00016E60(ppu_context* ctx);
void func_00016E80(ppu_context* ctx);
void func_00016EA0(ppu_context* ctx);
void func_00016EC0(ppu_context* ctx);
void func_00016EE0(ppu_context* ctx);
void func_00016F00(ppu_context* ctx);
void func_00016F20(ppu_context* ctx);
void func_00016F40(ppu_context* ctx);
void func_00016F60(ppu_context* ctx);
// generated/sample_spu_scene.cpp
void func_00015600(ppu_context* ctx);
void func_00042800(ppu_context* ctx);
// generated/sample_raw_spu.cpp
void func_00040000(ppu_context* ctx);
void func_00040800(ppu_context* ctx);
void func_00040F00(ppu_context* ctx);
// generated/sample_fonts.cpp
void func_00041000(ppu_context* ctx);
void func_00042400(ppu_context* ctx);
void func_00042420(ppu_context* ctx);
void func_00042440(ppu_context* ctx);
void func_00042460(ppu_context* ctx);
void func_00042480(ppu_context* ctx);
void func_000424A0(ppu_context* ctx);
void func_000424C0(ppu_context* ctx);
void func_000424E0(ppu_context* ctx);
void func_00042500(ppu_context* ctx);
void func_00042520(ppu_context* ctx);
void func_00042540(ppu_context* ctx);
void func_00042560(ppu_context* ctx);
void func_00042580(ppu_context* ctx);
void func_000425A0(ppu_context* ctx);
void func_000425C0(ppu_context* ctx);
void func_000425E0(ppu_context* ctx);
void func_00042600(ppu_context* ctx);
void func_00042620(ppu_context* ctx);
void func_00042640(ppu_context* ctx);
void func_00042660(ppu_context* ctx);
void func_00042680(ppu_context* ctx);
void func_000426A0(ppu_context* ctx);
void func_000426C0(ppu_context* ctx);
void func_000426E0(ppu_context* ctx);
void func_00042700(ppu_context* ctx);
// generated/sample_input.cpp
void func_00045000(ppu_context* ctx);
void func_00045800(ppu_context* ctx);
void func_00045820(ppu_context* ctx);
void func_00045840(ppu_context* ctx);
void func_00045860(ppu_context* ctx);
void func_00045880(ppu_context* ctx);
void func_000458A0(ppu_context* ctx);
void func_000458C0(ppu_context* ctx);
void func_000458E0(ppu_context* ctx);
void func_00045900(ppu_context* ctx);
void func_00045920(ppu_context* ctx);
void func_00045940(ppu_context* ctx);
void func_00045960(ppu_context* ctx);
void func_00045980(ppu_context* ctx);
void func_000459A0(ppu_context* ctx);
void func_000459C0(ppu_context* ctx);
void func_000459E0(ppu_context* ctx);
void func_00045A00(ppu_context* ctx);
// generated/sample_services.cpp
void func_00045C00(ppu_context* ctx);
void func_00046200(ppu_context* ctx);
void func_00046280(ppu_context* ctx);
void func_00046400(ppu_context* ctx);
void func_00046420(ppu_context* ctx);
void func_00046440(ppu_context* ctx);
void func_00046460(ppu_context* ctx);
void func_00046480(ppu_context* ctx);
void func_000464A0(ppu_context* ctx);
void func_000464C0(ppu_context* ctx);
void func_000464E0(ppu_context* ctx);
void func_00046500(ppu_context* ctx);
void func_00046520(ppu_context* ctx);
void func_00046540(ppu_context* ctx);
void func_00046560(ppu_context* ctx);
void func_00046580(ppu_context* ctx);
void func_000465A0(ppu_context* ctx);
void func_000465C0(ppu_context* ctx);
void func_000465E0(ppu_context* ctx);
void func_00046600(ppu_context* ctx);
void func_00046620(ppu_context* ctx);
void func_00046640(ppu_context* ctx);
void func_00046660(ppu_context* ctx);
void func_00046680(ppu_context* ctx);
// generated/sample_fonts_pictures.cpp
void func_00046800(ppu_context* ctx);
void func_00046840(ppu_context* ctx);
void func_00047000(ppu_context* ctx);
void func_00047020(ppu_context* ctx);
void func_00047040(ppu_context* ctx);
void func_00047060(ppu_context* ctx);
void func_00047080(ppu_context* ctx);
void func_000470A0(ppu_context* ctx);
void func_000470C0(ppu_context* ctx);
void func_000470E0(ppu_context* ctx);
void func_00047100(ppu_context* ctx);
void func_00047120(ppu_context* ctx);
void func_00047140(ppu_context* ctx);
void func_00047160(ppu_context* ctx);
void func_00047180(ppu_context* ctx);
void func_000471A0(ppu_context* ctx);
void func_000471C0(ppu_context* ctx);
void func_000471E0(ppu_context* ctx);
void func_00047200(ppu_context* ctx);
// generated/sample_later_scenes.cpp
void func_00047F00(ppu_context* ctx);
// generated/sample_network.cpp
void func_00050800(ppu_context* ctx);
void func_00051800(ppu_context* ctx);
void func_00051880(ppu_context* ctx);
void func_00051C00(ppu_context* ctx);
void func_00051C20(ppu_context* ctx);
void func_00051C40(ppu_context* ctx);
void func_00051C60(ppu_context* ctx);
void func_00051C80(ppu_context* ctx);
void func_00051CA0(ppu_context* ctx);
void func_00051CC0(ppu_context* ctx);
void func_00051CE0(ppu_context* ctx);
void func_00051D00(ppu_context* ctx);
void func_00051D20(ppu_context* ctx);
void func_00051D40(ppu_context* ctx);
void func_00051D60(ppu_context* ctx);
void func_00051D80(ppu_context* ctx);
void func_00051DA0(ppu_context* ctx);
void func_00051DC0(ppu_context* ctx);
void func_00051DE0(ppu_context* ctx);
void func_00051E00(ppu_context* ctx);
void func_00051E20(ppu_context* ctx);
void func_00051E40(ppu_context* ctx);
void func_00051E60(ppu_context* ctx);
void func_00051E80(ppu_context* ctx);
void func_00051EA0(ppu_context* ctx);
void func_00051EC0(ppu_context* ctx);
void func_00051EE0(ppu_context* ctx);
void func_00051F00(ppu_context* ctx);
void func_00051F20(ppu_context* ctx);
void func_00051F40(ppu_context* ctx);
void func_00051F60(ppu_context* ctx);
void func_00051F80(ppu_context* ctx);
void func_00051FA0(ppu_context* ctx);
void func_00051FC0(ppu_context* ctx);
// generated/sample_trophies.cpp
void func_00052000(ppu_context* ctx);
void func_00052400(ppu_context* ctx);
void func_00052600(ppu_context* ctx);
void func_00052C00(ppu_context* ctx);
void func_00053000(ppu_context* ctx);
void func_00053020(ppu_context* ctx);
void func_00053040(ppu_context* ctx);
void func_00053060(ppu_context* ctx);
void func_00053080(ppu_context* ctx);
void func_000530A0(ppu_context* ctx);
void func_000530C0(ppu_context* ctx);
void func_000530E0(ppu_context* ctx);
void func_00053100(ppu_context* ctx);
void func_00053120(ppu_context* ctx);
void func_00053140(ppu_context* ctx);
void func_00053160(ppu_context* ctx);
void func_00053180(ppu_context* ctx);
void func_000531A0(ppu_context* ctx);
void func_000531C0(ppu_context* ctx);
void func_000531E0(ppu_context* ctx);
void func_00053200(ppu_context* ctx);
void func_00053220(ppu_context* ctx);
void func_00053240(ppu_context* ctx);
void func_00053260(ppu_context* ctx);
void func_00053280(ppu_context* ctx);
void func_000532A0(ppu_context* ctx);
void func_000532C0(ppu_context* ctx);
void func_000532E0(ppu_context* ctx);
void func_00053300(ppu_context* ctx);
void func_00053320(ppu_context* ctx);
void func_00053340(ppu_context* ctx);
void func_00053360(ppu_context* ctx);
void func_00053380(ppu_context* ctx);
void func_000533A0(ppu_context* ctx);
void func_000533C0(ppu_context* ctx);
void func_000533E0(ppu_context* ctx);
void func_00053400(ppu_context* ctx);
void func_00053420(ppu_context* ctx);
// generated/sample_http.cpp
void func_00053800(ppu_context* ctx);
void func_00054380(ppu_context* ctx);
void func_000543A0(ppu_context* ctx);
void func_000543C0(ppu_context* ctx);
void func_000543E0(ppu_context* ctx);
void func_00054400(ppu_context* ctx);
void func_00054420(ppu_context* ctx);
void func_00054440(ppu_context* ctx);
void func_00054460(ppu_context* ctx);
void func_00054480(ppu_context* ctx);
void func_000544A0(ppu_context* ctx);
void func_000544C0(ppu_context* ctx);
void func_000544E0(ppu_context* ctx);
void func_00054500(ppu_context* ctx);
void func_00054520(ppu_context* ctx);
void func_00054540(ppu_context* ctx);
void func_00054560(ppu_context* ctx);
void func_00054580(ppu_context* ctx);
void func_000545A0(ppu_context* ctx);
void func_000545C0(ppu_context* ctx);
void func_000545E0(ppu_context* ctx);
void func_00054600(ppu_context* ctx);
void func_00054620(ppu_context* ctx);
void func_00054640(ppu_context* ctx);
void func_00054660(ppu_context* ctx);
void func_00054680(ppu_context* ctx);
void func_000546A0(ppu_context* ctx);
void func_000546C0(ppu_context* ctx);
void func_000546E0(ppu_context* ctx);
void func_00054700(ppu_context* ctx);
void func_00054720(ppu_context* ctx);
void func_00054740(ppu_context* ctx);
void func_00054760(ppu_context* ctx);
void func_00054780(ppu_context* ctx);
// generated/sample_rooms.cpp
void func_00056400(ppu_context* ctx);
void func_00056440(ppu_context* ctx);
void func_000564C0(ppu_context* ctx);
void func_00056540(ppu_context* ctx);
void func_00056580(ppu_context* ctx);
void func_00056600(ppu_context* ctx);
void func_00056700(ppu_context* ctx);
void func_00056900(ppu_context* ctx);
void func_00057300(ppu_context* ctx);
void func_00057320(ppu_context* ctx);
void func_00057340(ppu_context* ctx);
void func_00057360(ppu_context* ctx);
void func_00057380(ppu_context* ctx);
void func_000573A0(ppu_context* ctx);
void func_000573C0(ppu_context* ctx);
void func_000573E0(ppu_context* ctx);
void func_00057400(ppu_context* ctx);
void func_00057420(ppu_context* ctx);
void func_00057440(ppu_context* ctx);
void func_00057460(ppu_context* ctx);
void func_00057480(ppu_context* ctx);
void func_000574A0(ppu_context* ctx);
void func_000574C0(ppu_context* ctx);
void func_000574E0(ppu_context* ctx);
void func_00057500(ppu_context* ctx);
void func_00057520(ppu_context* ctx);
void func_00057540(ppu_context* ctx);
void func_00057560(ppu_context* ctx);
void func_00057580(ppu_context* ctx);
void func_000575A0(ppu_context* ctx);
void func_000575C0(ppu_context* ctx);
void func_000575E0(ppu_context* ctx);
void func_00057600(ppu_context* ctx);
void func_00057620(ppu_context* ctx);
void func_00057640(ppu_context* ctx);
void func_00057660(ppu_context* ctx);
void func_00057680(ppu_context* ctx);
void func_000576A0(ppu_context* ctx);
void func_000576C0(ppu_context* ctx);
void func_000576E0(ppu_context* ctx);
void func_00057700(ppu_context* ctx);
void func_00057720(ppu_context* ctx);
void func_00057740(ppu_context* ctx);
void func_00057760(ppu_context* ctx);
void func_00057780(ppu_context* ctx);
void func_000577A0(ppu_context* ctx);
void func_000577C0(ppu_context* ctx);
void func_000577E0(ppu_context* ctx);
// generated/sample_net_scenes.cpp
void func_00057F00(ppu_context* ctx);
// generated/sample_spurs_workload.cpp
void func_00050000(ppu_context* ctx);
void func_00050700(ppu_context* ctx);
void func_00050720(ppu_context* ctx);
void func_00050740(ppu_context* ctx);
// generated/sample_spurs_taskset.cpp
void func_00054800(ppu_context* ctx);
void func_00055700(ppu_context* ctx);
void func_00055720(ppu_context* ctx);
void func_00055740(ppu_context* ctx);
void func_00055760(ppu_context* ctx);
// generated/sample_spurs_event_flag.cpp
void func_00055800(ppu_context* ctx);
void func_00056280(ppu_context* ctx);
void func_000562A0(ppu_context* ctx);
void func_000562C0(ppu_context* ctx);
void func_000562E0(ppu_context* ctx);
void func_00056300(ppu_context* ctx);
void func_00056320(ppu_context* ctx);
void func_00056340(ppu_context* ctx);
void func_00056360(ppu_context* ctx);
void func_00056380(ppu_context* ctx);
void func_000563A0(ppu_context* ctx);
// generated/sample_patches.cpp
void func_0001AFDC(ppu_context* ctx);
void func_0001B064(ppu_context* ctx);
void func_0001B090(ppu_context* ctx);
void func_0001C0C0(ppu_context* ctx);
void func_0001C4C0(ppu_context* ctx);
void func_00043800(ppu_context* ctx);
void func_00043C00(ppu_context* ctx);
void func_00043C20(ppu_context* ctx);
void func_00043C40(ppu_context* ctx);
void func_00043C60(ppu_context* ctx);
void func_00043C80(ppu_context* ctx);
void func_00043CA0(ppu_context* ctx);
void func_00043CC0(ppu_context* ctx);
void func_00043CE0(ppu_context* ctx);
void func_00043D00(ppu_context* ctx);
void func_00043D20(ppu_context* ctx);
void func_00044000(ppu_context* ctx);
void func_00044400(ppu_context* ctx);
// Far above the other addresses, the next one down being 0x57F00. Table rows carry their own
// address, so such a gap costs nothing, whereas an array indexed by address would be mostly holes.
void func_009D58A8(ppu_context* ctx);
// The order of declarations has no effect on the table. These addresses from 0x12E00 have their
// rows between 0x12C00 and 0x13000, and the run from 0x11C00 below has its rows between 0x11700
// and 0x12000.
void func_00012E00(ppu_context* ctx);
void func_00012F00(ppu_context* ctx);
void func_00012F20(ppu_context* ctx);
void func_00012F40(ppu_context* ctx);
void func_00012F60(ppu_context* ctx);
void func_00012F80(ppu_context* ctx);
void func_00012FA0(ppu_context* ctx);
void func_00012FC0(ppu_context* ctx);
void func_00011C00(ppu_context* ctx);
void func_00011C20(ppu_context* ctx);
void func_00011C40(ppu_context* ctx);
void func_00011C60(ppu_context* ctx);
void func_00011C80(ppu_context* ctx);
void func_00011CA0(ppu_context* ctx);
void func_00011CC0(ppu_context* ctx);
void func_00011CE0(ppu_context* ctx);
void func_00011D00(ppu_context* ctx);
void func_00011D20(ppu_context* ctx);
void func_00011D40(ppu_context* ctx);
void func_00011D60(ppu_context* ctx);
void func_00011D80(ppu_context* ctx);
void func_00011DA0(ppu_context* ctx);
void func_00011DC0(ppu_context* ctx);
void func_00011DE0(ppu_context* ctx);
void func_00011E00(ppu_context* ctx);
void func_00011E20(ppu_context* ctx);
void func_00011E40(ppu_context* ctx);
void func_00011E60(ppu_context* ctx);
void func_00011E80(ppu_context* ctx);
void func_00011EA0(ppu_context* ctx);
void func_00011EC0(ppu_context* ctx);
void func_00011EE0(ppu_context* ctx);
void func_00011F00(ppu_context* ctx);

// Entry: sum = sum_words(0x20200, 8); square through its descriptor;
// atomic_inc(0x20308); then tail-branch to finish.
static void func_00010200(ppu_context* ctx)
{
    // The snapshot is taken once, before the first memory access, and serves the reads and writes
    // of this function to its end, those after the calls included. An access takes a 32-bit guest
    // address, so the 64-bit register value is cut to its low 32 bits each time.
    const ppu_mm mm = ppu_mm_take();
    // lr still holds the caller's return address here. It has to be saved before the first call
    // below overwrites it with 0x1021C, and it goes through r0 because PowerPC has no store from
    // lr.
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    // The slot lies in the caller's frame, since r1 has not moved yet. With r1 at 0x1000, for
    // example, the return address goes to 0x1010.
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        // The new frame address is kept apart from r1 so that the store below can still write the
        // old r1. The stack grows downwards: with r1 at 0x1000, ea is 0xF80.
        const uint64_t ea = ctx->gpr[1] - 128;
        // The lowest doubleword of the new frame points back to the caller's frame, here 0x1000
        // stored at 0xF80. Updating r1 before this store would make the frame point to itself and
        // break the chain.
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        // 128 is a multiple of 16, so r1 keeps the 16-byte alignment that the PowerPC ABI asks
        // for. Callees build their own frames below this address.
        ctx->gpr[1] = ea;
    }
    // lis puts its operand into the upper halfword, so 2 becomes 0x20000. With the addition below,
    // r3 is 0x20200, the address of the first word to sum.
    ctx->gpr[3] = 0x20000;                                                      // lis r3,2
    ctx->gpr[3] = ctx->gpr[3] + 0x200;                                          // addi r3,r3,0x200
    // Eight words of 4 bytes cover 0x20200 to 0x2021F.
    ctx->gpr[4] = 8;                                                            // li r4,8
    // A call leaves the address of the next guest instruction in lr: the bl is at 0x10218, so this
    // is 0x1021C. The C++ return comes back here whatever lr holds; the value matters to guest
    // code that reads lr, such as the mflr at the start of the finish function.
    ctx->lr = 0x1021C;                                                          // bl 0x10280
    // The target of a direct branch is known, so it needs no lookup and is a plain C++ call. The
    // arguments and the result travel in ctx: r3 and r4 going in, r3 coming out.
    func_00010280(ctx);
    // A callee that ends in a tail branch returns with a function still pending in
    // g_trampoline_fn, and this runs it before the code here goes on. sum_words leaves nothing
    // pending, but the calls in this file keep the same shape, so a callee can change its ending
    // without a change at the call.
    ppu_drain(ctx);
    // r9 is loaded afresh after a call because the PowerPC calling convention lets a callee change
    // r0 and r3 to r12.
    ctx->gpr[9] = 0x20000;                                                      // lis r9,2
    // The sum is stored at 0x20300 as 32 bits, while r3 keeps the full value. r3 is also the
    // argument of the indirect call below, so nothing between here and that call may change it.
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x300), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x300(r9)
    // r11 points at the function descriptor at 0x20010. A PS3 function pointer leads to such a
    // pair of 32-bit words, the code address and the value for r2, and not to the code itself.
    ctx->gpr[11] = ctx->gpr[9] + 0x10;                                          // addi r11,r9,0x10
    ctx->gpr[0] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[11]));        // lwz r0,0(r11)
    // r2 is the table-of-contents pointer, and a call through a descriptor loads the callee's
    // value before it jumps. The old r2 is not kept, and the rest of the entry does not use it.
    ctx->gpr[2] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[11] + 4));    // lwz r2,4(r11)
    // ps3_indirect_call is given nothing but ctx, so the target must be in ctr by then. It is a
    // guest address, 0x10300 for square, and function_table holds the pair that leads from it to
    // func_00010300.
    ctx->ctr = ctx->gpr[0];                                                     // mtctr r0
    ctx->lr = 0x10238;                                                          // bctrl
    // r3 goes in as the sum and comes back as its square; no other argument is set.
    ps3_indirect_call(ctx);
    // The callee comes from memory here, so this code cannot tell whether it ends in a plain
    // return or a tail branch. Draining covers both.
    ppu_drain(ctx);
    ctx->gpr[9] = 0x20000;                                                      // lis r9,2
    // The low 32 bits of the square go into the word after the sum. If the eight words add up to
    // 36, this stores 36 * 36 = 1296, or 0x510.
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x304), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x304(r9)
    // r3 turns from a value into an address again: 0x20308, the word after the square. atomic_inc
    // changes that word in place, so its result is already in memory and the entry does not read
    // what comes back in r3.
    ctx->gpr[3] = ctx->gpr[9] + 0x308;                                          // addi r3,r9,0x308
    ctx->lr = 0x10248;                                                          // bl 0x10340
    func_00010340(ctx);
    // This drain has to come before the tail branch below, which assigns g_trampoline_fn: a
    // function still pending from the call would be overwritten there and would not run.
    ppu_drain(ctx);
    // The frame is given up before the tail branch, so that the finish function starts with r1 and
    // lr as the entry received them and returns straight to the entry's caller.
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    // Read after r1 is back at the caller's value, because the slot was written relative to that
    // value: in the example, 0xF80 + 128 + 16 = 0x1010.
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    // The three calls above have overwritten lr, which last held 0x10248. A branch without link
    // leaves lr alone, so the address put back here is the one the finish function saves in its
    // turn.
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
    // Nothing is called here: the entry returns with the target pending, and the drain after the
    // call to the entry starts it. A direct C++ call would keep the entry's host frame alive for
    // as long as the finish function runs, and a chain of such branches would deepen the host
    // stack at each link.
    g_trampoline_fn = func_00010380;                                            // b 0x10380
}

// sum_words(r3 = words, r4 = count) -> r3
static void func_00010280(ppu_context* ctx)
{
    // A function that itself reads or writes guest memory takes its own snapshot and does not get
    // one from its caller. square and the import stubs make no such access and take none.
    const ppu_mm mm = ppu_mm_take();
    // The count moves to ctr, the register that bdnz counts down. This function calls nothing, so
    // it needs no stack frame and lr can stay where it is.
    ctx->ctr = ctx->gpr[4];                                                     // mtctr r4
    // The running sum is 64 bits wide, so the entry's eight words cannot overflow it: even 8 *
    // 0xFFFFFFFF is just 0x7FFFFFFF8. The entry then stores the low 32 bits.
    ctx->gpr[5] = 0;                                                            // li r5,0
    // The body runs before the test, as bdnz stands at the end of the guest loop. ctr is lowered
    // first and then compared, so a count of 1 gives one pass. A count of 0 would wrap to the
    // largest 64-bit value and go on, so the count must be at least 1.
    do {
        // lwz fills the upper half of the register with zeros, so a word of 0xFFFFFFFF adds
        // 4294967295 and not -1. The low 32 bits of the sum would come out the same either way,
        // the upper ones would not.
        ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[3]));     // lwz r6,0(r3)
        ctx->gpr[5] = ctx->gpr[5] + ctx->gpr[6];                                // add r5,r5,r6
        // r3 ends one word past the last one read, 0x20220 for the entry's call. The caller's
        // pointer is gone after the loop, which is no loss here because r3 is the result register
        // too.
        ctx->gpr[3] = ctx->gpr[3] + 4;                                          // addi r3,r3,4
    } while (--ctx->ctr != 0);                                                  // bdnz 0x10288
    // The sum has to wait in r5 until now, as r3 is the read pointer up to the last pass.
    ctx->gpr[3] = ctx->gpr[5];                                                  // mr r3,r5
}                                                                               // blr

// square(r3) -> r3
static void func_00010300(ppu_context* ctx)
{
    // mullw takes the low 32 bits of both operands as signed numbers and gives the full 64-bit
    // product. Widening one operand to int64_t first makes C++ multiply in 64 bits too: 100000
    // squared is 10000000000, which would overflow an int. The upper register bits do not count:
    // 0xFFFFFFFD is read as -3 and gives 9.
    ctx->gpr[3] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ctx->gpr[3])) *
                                        static_cast<int32_t>(ctx->gpr[3]));     // mullw r3,r3,r3
}                                                                               // blr

// atomic_inc(r3 = word) -> r3 = the new value
static void func_00010340(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    // The usual PowerPC retry loop: the load reserves the word, and the conditional store succeeds
    // only if the reservation still stands. If another thread has written the word in between, the
    // store leaves memory alone, the EQ bit of CR0 is clear and the loop starts again.
    do {
        // The word is read again on each pass, because repeating the store with the old r4 would
        // lose the other thread's change. Say the word is 41 and another thread makes it 42 before
        // the store: the store fails, the next pass reads 42 and stores 43.
        ctx->gpr[4] = ppu_lwarx(ctx, mm, static_cast<uint32_t>(ctx->gpr[3]));   // lwarx r4,0,r3
        // The new value is built in r4 so that r3 keeps the address, which the store and a
        // possible next pass still need.
        ctx->gpr[4] = ctx->gpr[4] + 1;                                          // addi r4,r4,1
        // The low 32 bits of r4 are stored, so a word of 0xFFFFFFFF becomes 0 in memory. The
        // outcome is left in CR0, and the loop condition reads it from ctx->cr, so nothing that
        // changes CR0 may come between the two.
        ppu_stwcx(ctx, static_cast<uint32_t>(ctx->gpr[3]), static_cast<uint32_t>(ctx->gpr[4])); // stwcx. r4,0,r3
    } while (!(ctx->cr & PPU_CR0_EQ));                                          // bne 0x10340
    // Taken after the loop, so r4 is from the pass whose store succeeded. It is the value this
    // call wrote, even if another thread has changed the word since.
    ctx->gpr[3] = ctx->gpr[4];                                                  // mr r3,r4
}                                                                               // blr

// finish: the marker, a console line, firmware calls, the threads, library,
// files, graphics, frames, resolution, textures, depth (two parts), system, pads, audio, audio-decoding
// (ATRAC3plus, AC-3), movie, outputs, save and SPU scenes, the later scenes' list, sys_process_exit(7)
static void func_00010380(ppu_context* ctx)
{
    // A pending function is given ctx and nothing else, so the entry's snapshot cannot be passed
    // on and a new one is taken.
    const ppu_mm mm = ppu_mm_take();
    // lr is the return address of the entry's caller, since the entry restored it before branching
    // here. The return at the end of this function therefore goes past the entry.
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    // r1 is the same as it was when the entry began, so this writes the same value to the same
    // slot the entry used.
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        // The new frame takes the very 128 bytes that the entry's frame took. The entry is done
        // with them: it took r1 back and read its return address before it left.
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->gpr[9] = 0x20000;                                                      // lis r9,2
    // lis also sign-extends its result to 64 bits, which would fill the upper half with ones for
    // an operand of 0x8000 or more. 0x600D is below that, so the plain constant is the exact
    // result.
    ctx->gpr[10] = 0x600D0000;                                                  // lis r10,0x600D
    // Fills the lower halfword: 0x600D0000 | 0x600D = 0x600D600D. ori does not sign-extend its
    // operand, unlike addi, so it is the usual partner of lis for building a 32-bit constant.
    ctx->gpr[10] = ctx->gpr[10] | 0x600D;                                       // ori r10,r10,0x600D
    // The marker goes to 0x2030C, the word after the atomic counter, before the system call and
    // the scenes. Once it is in memory, the entry has got through its three calls and its tail
    // branch.
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x30C), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x30C(r9)
    // r3 to r6 are the four arguments of the console write: 0 for the channel, the address of the
    // text, its length, and the address that receives the number of bytes written.
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[9] + 0x340;                                          // addi r4,r9,0x340
    // 51 bytes from 0x20340 end at 0x20372, clear of the count at 0x20380. The gap between the two
    // addresses is 64 bytes, so a text longer than that would run into the count.
    ctx->gpr[5] = 51;                                                           // li r5,51
    ctx->gpr[6] = ctx->gpr[9] + 0x380;                                          // addi r6,r9,0x380
    // The system call number goes into r11 on the PS3, and 403 is the console write. lv2_syscall
    // gets ctx alone, so the number and the arguments must be in the registers before it runs.
    ctx->gpr[11] = 403;                                                         // li r11,403
    // A system call sets no lr and enters no guest function, so no return address comes before it
    // and no drain after it. The lines below use r9 without loading it again, so they count on
    // this call leaving it at 0x20000.
    lv2_syscall(ctx);                                                           // sc
    // The tick function takes the result pointer first, then the source pointer, then the number
    // of weeks. The tick at 0x20390 is read and the later one is written to 0x20398, the next 8
    // bytes, so the source stays as it was.
    ctx->gpr[3] = ctx->gpr[9] + 0x398;                                          // addi r3,r9,0x398
    ctx->gpr[4] = ctx->gpr[9] + 0x390;                                          // addi r4,r9,0x390
    // One week is 604800 seconds, or 604800000000 ticks of a microsecond. That is more than 32
    // bits can hold, and a tick is a 64-bit value.
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->lr = 0x103C4;                                                          // bl 0x10520
    // The target is an import stub, but the call has the same three parts as one to guest code:
    // lr, the call, the drain. Nothing at the call depends on which kind it is.
    func_00010520(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = 0x20000;                                                      // lis r9,2
    // The first of three calls on the lightweight mutex at 0x203C0. Their order matters: lock
    // needs the object that create sets up, and unlock needs the calling thread to own it. r4
    // points at the attributes, which start 32 bytes after the mutex.
    ctx->gpr[3] = ctx->gpr[9] + 0x3C0;                                          // addi r3,r9,0x3C0
    ctx->gpr[4] = ctx->gpr[9] + 0x3E0;                                          // addi r4,r9,0x3E0
    ctx->lr = 0x103D4;                                                          // bl 0x10540
    func_00010540(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = 0x20000;                                                      // lis r9,2
    // The mutex address is built again for each of the three calls, because r3 comes back with the
    // firmware's return value in place of the pointer.
    ctx->gpr[3] = ctx->gpr[9] + 0x3C0;                                          // addi r3,r9,0x3C0
    // The second argument of lock is the timeout, and 0 means waiting without a limit.
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x103E4;                                                          // bl 0x10560
    func_00010560(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = 0x20000;                                                      // lis r9,2
    // The thread that took the lock releases it, as a lightweight mutex requires. This happens
    // before the first scene, so this mutex is not held while the scenes run.
    ctx->gpr[3] = ctx->gpr[9] + 0x3C0;                                          // addi r3,r9,0x3C0
    ctx->lr = 0x103F0;                                                          // bl 0x10580
    func_00010580(ctx);
    ppu_drain(ctx);
    // Nineteen scene calls start here, with no argument registers set up for them and no result
    // read. In the guest code their bl instructions stand back to back, so lr goes up by 4 from
    // one to the next, from 0x103F4 here to 0x1043C at the last.
    ctx->lr = 0x103F4;                                                          // bl 0x10600
    func_00010600(ctx);
    ppu_drain(ctx);
    // The library scene. An lr value is tied to the place of its bl in the guest code and not to
    // the number of calls made so far, so changing one scene's lines gives no reason to renumber
    // the lr values that follow.
    ctx->lr = 0x103F8;                                                          // bl 0x10C00
    func_00010C00(ctx);
    ppu_drain(ctx);
    // The files scene, followed by the graphics scene at 0x11480. The drain after each call means
    // that a scene's pending tail has run before the next scene begins.
    ctx->lr = 0x103FC;                                                          // bl 0x11200
    func_00011200(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x10400;                                                          // bl 0x11480
    func_00011480(ctx);
    ppu_drain(ctx);
    // The frames scene. The target addresses stop rising soon after this, with 0x16200 and then
    // 0x13E00. The running order is the order of the guest's bl instructions, which the lr values
    // show, and not the order of the functions in memory.
    ctx->lr = 0x10404;                                                          // bl 0x13800
    func_00013800(ctx);
    ppu_drain(ctx);
    // The resolution scene runs between the frames and the textures, although the functions of
    // those two are declared together.
    ctx->lr = 0x10408;                                                          // bl 0x16200
    func_00016200(ctx);
    ppu_drain(ctx);
    // The textures scene. The two addresses here mean different things: 0x13E00 is where the
    // branch goes, and 0x1040C is the instruction after the bl at 0x10408.
    ctx->lr = 0x1040C;                                                          // bl 0x13E00
    func_00013E00(ctx);
    ppu_drain(ctx);
    // The depth scene comes as two guest functions, 0x14600 and 0x14A00. The drain between them
    // finishes whatever tail the first leaves pending before the second starts.
    ctx->lr = 0x10410;                                                          // bl 0x14600
    func_00014600(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x10414;                                                          // bl 0x14A00
    func_00014A00(ctx);
    ppu_drain(ctx);
    // The system scene; the targets step back from 0x14A00 to 0x13000 here, and to 0x12800 for the
    // pads after it.
    ctx->lr = 0x10418;                                                          // bl 0x13000
    func_00013000(ctx);
    ppu_drain(ctx);
    // The pads scene, followed by the audio scene at 0x12C00.
    ctx->lr = 0x1041C;                                                          // bl 0x12800
    func_00012800(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x10420;                                                          // bl 0x12C00
    func_00012C00(ctx);
    ppu_drain(ctx);
    // Audio decoding is two scenes with a call each: ATRAC3plus here and AC-3 at 0x17600 next.
    ctx->lr = 0x10424;                                                          // bl 0x17000
    func_00017000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x10428;                                                          // bl 0x17600
    func_00017600(ctx);
    ppu_drain(ctx);
    // The movie scene, with the outputs scene at 0x15E00 after it.
    ctx->lr = 0x1042C;                                                          // bl 0x14E00
    func_00014E00(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x10430;                                                          // bl 0x15E00
    func_00015E00(ctx);
    ppu_drain(ctx);
    // The save scene. Its guest address, 0x13600, is below that of the frames scene at 0x13800,
    // yet it runs eleven calls later.
    ctx->lr = 0x10434;                                                          // bl 0x13600
    func_00013600(ctx);
    ppu_drain(ctx);
    // The SPU scene is the last one that this function calls on its own; those after it are
    // reached through the list at 0x47F00.
    ctx->lr = 0x10438;                                                          // bl 0x15600
    func_00015600(ctx);
    ppu_drain(ctx);
    // One call stands for several scenes here: 0x47F00 is the list of the later ones. A scene
    // added to that list runs without a change in this function.
    ctx->lr = 0x1043C;                                                          // bl 0x47F00
    func_00047F00(ctx);
    ppu_drain(ctx);
    // The exit status is set after the last drain, because r3 may hold anything when a scene comes
    // back.
    ctx->gpr[3] = 7;                                                            // li r3,7
    // The li above takes the guest address 0x1043C, so this bl is at 0x10440 and lr moves on by 8
    // instead of 4.
    ctx->lr = 0x10444;                                                          // bl 0x10500
    // The exit is a firmware call through a stub like the others. The guest function has its
    // regular ending after this bl, and the lines below keep it, so if the stub came back the
    // frame would be given up and the function would return.
    func_00010500(ctx);
    ppu_drain(ctx);
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    // Works as in the entry: r1 goes back up first, then the slot written at the start is read at
    // offset 16 from it.
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    // lr last held 0x10444 from the exit call; this puts back the address of the entry's caller.
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
    // Set this late because r3 carried the exit status into the stub. A caller that gets control
    // back finds 0 and not 7 or whatever the stub left there.
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
static void func_00010500(ppu_context* ctx) { ps3_hle_call(0xE6F2C1E7, ctx); } // sys_process_exit
// A stub passes ctx on as it is, so the registers the caller has set are the firmware function's
// arguments, and the result comes back through the same ctx. The NID alone picks the function; the
// name behind it is for the reader. The stub does not drain, which is left to its caller.
static void func_00010520(ppu_context* ctx) { ps3_hle_call(0x64C63FD5, ctx); } // cellRtcTickAddWeeks
// This stub and the two below have external linkage, so another source file can call them by name.
// In the guest code the stubs stand 0x20 bytes apart, room for eight instructions, and one host
// call does the work of each.
void func_00010540(ppu_context* ctx) { ps3_hle_call(0x2F85C0EF, ctx); } // sys_lwmutex_create
void func_00010560(ppu_context* ctx) { ps3_hle_call(0x1573DC3F, ctx); } // sys_lwmutex_lock
void func_00010580(ppu_context* ctx) { ps3_hle_call(0x1BC200F4, ctx); } // sys_lwmutex_unlock

// A row holds a guest address, the host function for it and that function's name as text. A new
// function that can be called by address needs a row here, and a declaration above if it is
// defined in another file. The rows do not rise strictly: 0x13600 to 0x13B60 come after 0x14A00,
// so a binary search would need them sorted first.
const ppu_function_entry function_table[] = {
    {0x00010200, func_00010200, "func_00010200"},
    {0x00010280, func_00010280, "func_00010280"},
    {0x00010300, func_00010300, "func_00010300"},
    {0x00010340, func_00010340, "func_00010340"},
    {0x00010380, func_00010380, "func_00010380"},
    {0x00010500, func_00010500, "func_00010500"},
    {0x00010520, func_00010520, "func_00010520"},
    {0x00010540, func_00010540, "func_00010540"},
    {0x00010560, func_00010560, "func_00010560"},
    {0x00010580, func_00010580, "func_00010580"},
    {0x00010600, func_00010600, "func_00010600"},
    {0x000108C0, func_000108C0, "func_000108C0"},
    {0x00010980, func_00010980, "func_00010980"},
    {0x00010A00, func_00010A00, "func_00010A00"},
    {0x00010A80, func_00010A80, "func_00010A80"},
    {0x00010C00, func_00010C00, "func_00010C00"},
    {0x00011000, func_00011000, "func_00011000"},
    {0x00011080, func_00011080, "func_00011080"},
    {0x00011140, func_00011140, "func_00011140"},
    {0x00011200, func_00011200, "func_00011200"},
    {0x00011480, func_00011480, "func_00011480"},
    {0x00011700, func_00011700, "func_00011700"},
    {0x00011C00, func_00011C00, "func_00011C00"},
    {0x00011C20, func_00011C20, "func_00011C20"},
    {0x00011C40, func_00011C40, "func_00011C40"},
    {0x00011C60, func_00011C60, "func_00011C60"},
    {0x00011C80, func_00011C80, "func_00011C80"},
    {0x00011CA0, func_00011CA0, "func_00011CA0"},
    {0x00011CC0, func_00011CC0, "func_00011CC0"},
    {0x00011CE0, func_00011CE0, "func_00011CE0"},
    {0x00011D00, func_00011D00, "func_00011D00"},
    {0x00011D20, func_00011D20, "func_00011D20"},
    {0x00011D40, func_00011D40, "func_00011D40"},
    {0x00011D60, func_00011D60, "func_00011D60"},
    {0x00011D80, func_00011D80, "func_00011D80"},
    {0x00011DA0, func_00011DA0, "func_00011DA0"},
    {0x00011DC0, func_00011DC0, "func_00011DC0"},
    {0x00011DE0, func_00011DE0, "func_00011DE0"},
    {0x00011E00, func_00011E00, "func_00011E00"},
    {0x00011E20, func_00011E20, "func_00011E20"},
    {0x00011E40, func_00011E40, "func_00011E40"},
    {0x00011E60, func_00011E60, "func_00011E60"},
    {0x00011E80, func_00011E80, "func_00011E80"},
    {0x00011EA0, func_00011EA0, "func_00011EA0"},
    {0x00011EC0, func_00011EC0, "func_00011EC0"},
    {0x00011EE0, func_00011EE0, "func_00011EE0"},
    {0x00011F00, func_00011F00, "func_00011F00"},
    {0x00012000, func_00012000, "func_00012000"},
    {0x00012400, func_00012400, "func_00012400"},
    {0x00012480, func_00012480, "func_00012480"},
    {0x00012500, func_00012500, "func_00012500"},
    {0x00012520, func_00012520, "func_00012520"},
    {0x00012540, func_00012540, "func_00012540"},
    {0x00012600, func_00012600, "func_00012600"},
    {0x00012620, func_00012620, "func_00012620"},
    {0x00012640, func_00012640, "func_00012640"},
    {0x00012660, func_00012660, "func_00012660"},
    {0x00012680, func_00012680, "func_00012680"},
    {0x000126A0, func_000126A0, "func_000126A0"},
    {0x000126C0, func_000126C0, "func_000126C0"},
    {0x000126E0, func_000126E0, "func_000126E0"},
    {0x00012700, func_00012700, "func_00012700"},
    {0x00012800, func_00012800, "func_00012800"},
    {0x00012A00, func_00012A00, "func_00012A00"},
    {0x00012A20, func_00012A20, "func_00012A20"},
    {0x00012A40, func_00012A40, "func_00012A40"},
    {0x00012C00, func_00012C00, "func_00012C00"},
    {0x00012E00, func_00012E00, "func_00012E00"},
    {0x00012F00, func_00012F00, "func_00012F00"},
    {0x00012F20, func_00012F20, "func_00012F20"},
    {0x00012F40, func_00012F40, "func_00012F40"},
    {0x00012F60, func_00012F60, "func_00012F60"},
    {0x00012F80, func_00012F80, "func_00012F80"},
    {0x00012FA0, func_00012FA0, "func_00012FA0"},
    {0x00012FC0, func_00012FC0, "func_00012FC0"},
    {0x00013000, func_00013000, "func_00013000"},
    {0x00013200, func_00013200, "func_00013200"},
    {0x00013280, func_00013280, "func_00013280"},
    {0x000132C0, func_000132C0, "func_000132C0"},
    {0x00013400, func_00013400, "func_00013400"},
    {0x00013420, func_00013420, "func_00013420"},
    {0x00013440, func_00013440, "func_00013440"},
    {0x00013460, func_00013460, "func_00013460"},
    {0x00013480, func_00013480, "func_00013480"},
    {0x000134A0, func_000134A0, "func_000134A0"},
    {0x000134C0, func_000134C0, "func_000134C0"},
    {0x000134E0, func_000134E0, "func_000134E0"},
    {0x00013800, func_00013800, "func_00013800"},
    {0x00013E00, func_00013E00, "func_00013E00"},
    {0x00014600, func_00014600, "func_00014600"},
    {0x00014A00, func_00014A00, "func_00014A00"},
    {0x00013600, func_00013600, "func_00013600"},
    {0x00013880, func_00013880, "func_00013880"},
    {0x000138C0, func_000138C0, "func_000138C0"},
    {0x00013900, func_00013900, "func_00013900"},
    {0x00013A00, func_00013A00, "func_00013A00"},
    {0x00013B00, func_00013B00, "func_00013B00"},
    {0x00013B20, func_00013B20, "func_00013B20"},
    {0x00013B40, func_00013B40, "func_00013B40"},
    {0x00013B60, func_00013B60, "func_00013B60"},
    {0x00014E00, func_00014E00, "func_00014E00"},
    {0x00015140, func_00015140, "func_00015140"},
    {0x00015160, func_00015160, "func_00015160"},
    {0x00015180, func_00015180, "func_00015180"},
    {0x000151A0, func_000151A0, "func_000151A0"},
    {0x00015200, func_00015200, "func_00015200"},
    {0x00015220, func_00015220, "func_00015220"},
    {0x00015240, func_00015240, "func_00015240"},
    {0x00015260, func_00015260, "func_00015260"},
    {0x00015280, func_00015280, "func_00015280"},
    {0x000152A0, func_000152A0, "func_000152A0"},
    {0x000152C0, func_000152C0, "func_000152C0"},
    {0x000152E0, func_000152E0, "func_000152E0"},
    {0x00015300, func_00015300, "func_00015300"},
    {0x00015320, func_00015320, "func_00015320"},
    {0x00015340, func_00015340, "func_00015340"},
    {0x00015360, func_00015360, "func_00015360"},
    {0x00015380, func_00015380, "func_00015380"},
    {0x000153A0, func_000153A0, "func_000153A0"},
    {0x000153C0, func_000153C0, "func_000153C0"},
    {0x000153E0, func_000153E0, "func_000153E0"},
    {0x00015400, func_00015400, "func_00015400"},
    {0x00015420, func_00015420, "func_00015420"},
    {0x00015440, func_00015440, "func_00015440"},
    {0x00015460, func_00015460, "func_00015460"},
    {0x00015480, func_00015480, "func_00015480"},
    {0x000154A0, func_000154A0, "func_000154A0"},
    {0x000154C0, func_000154C0, "func_000154C0"},
    {0x000154E0, func_000154E0, "func_000154E0"},
    {0x00015500, func_00015500, "func_00015500"},
    {0x00015520, func_00015520, "func_00015520"},
    {0x00015540, func_00015540, "func_00015540"},
    {0x00015560, func_00015560, "func_00015560"},
    {0x00015580, func_00015580, "func_00015580"},
    {0x000155A0, func_000155A0, "func_000155A0"},
    {0x000155C0, func_000155C0, "func_000155C0"},
    {0x000155E0, func_000155E0, "func_000155E0"},
    {0x00015600, func_00015600, "func_00015600"},
    {0x00015E00, func_00015E00, "func_00015E00"},
    {0x00016100, func_00016100, "func_00016100"},
    {0x00016120, func_00016120, "func_00016120"},
    {0x00016140, func_00016140, "func_00016140"},
    {0x00016160, func_00016160, "func_00016160"},
    {0x00016180, func_00016180, "func_00016180"},
    {0x00016200, func_00016200, "func_00016200"},
    {0x00016300, func_00016300, "func_00016300"},
    {0x00016400, func_00016400, "func_00016400"},
    {0x00016420, func_00016420, "func_00016420"},
    {0x00016440, func_00016440, "func_00016440"},
    {0x00016460, func_00016460, "func_00016460"},
    {0x00016480, func_00016480, "func_00016480"},
    {0x00016600, func_00016600, "func_00016600"},
    {0x00016680, func_00016680, "func_00016680"},
    {0x00016780, func_00016780, "func_00016780"},
    {0x00016800, func_00016800, "func_00016800"},
    {0x00016A00, func_00016A00, "func_00016A00"},
    {0x00016C00, func_00016C00, "func_00016C00"},
    {0x00016E00, func_00016E00, "func_00016E00"},
    {0x00016E20, func_00016E20, "func_00016E20"},
    {0x00016E40, func_00016E40, "func_00016E40"},
    {0x00016E60, func_00016E60, "func_00016E60"},
    {0x00016E80, func_00016E80, "func_00016E80"},
    {0x00016EA0, func_00016EA0, "func_00016EA0"},
    {0x00016EC0, func_00016EC0, "func_00016EC0"},
    {0x00016EE0, func_00016EE0, "func_00016EE0"},
    {0x00016F00, func_00016F00, "func_00016F00"},
    {0x00016F20, func_00016F20, "func_00016F20"},
    {0x00016F40, func_00016F40, "func_00016F40"},
    {0x00016F60, func_00016F60, "func_00016F60"},
    {0x00017000, func_00017000, "func_00017000"},
    {0x00017400, func_00017400, "func_00017400"},
    {0x00017420, func_00017420, "func_00017420"},
    {0x00017440, func_00017440, "func_00017440"},
    {0x00017460, func_00017460, "func_00017460"},
    {0x00017480, func_00017480, "func_00017480"},
    {0x000174A0, func_000174A0, "func_000174A0"},
    {0x000174C0, func_000174C0, "func_000174C0"},
    {0x000174E0, func_000174E0, "func_000174E0"},
    {0x00017500, func_00017500, "func_00017500"},
    {0x00017520, func_00017520, "func_00017520"},
    {0x00017540, func_00017540, "func_00017540"},
    {0x00017560, func_00017560, "func_00017560"},
    {0x00017580, func_00017580, "func_00017580"},
    {0x00017600, func_00017600, "func_00017600"},
    {0x00017700, func_00017700, "func_00017700"},
    {0x00017800, func_00017800, "func_00017800"},
    {0x00017820, func_00017820, "func_00017820"},
    {0x00017840, func_00017840, "func_00017840"},
    {0x00017860, func_00017860, "func_00017860"},
    {0x00017880, func_00017880, "func_00017880"},
    {0x000178A0, func_000178A0, "func_000178A0"},
    {0x000178C0, func_000178C0, "func_000178C0"},
    {0x00017C00, func_00017C00, "func_00017C00"},
    {0x00018000, func_00018000, "func_00018000"},
    {0x00018600, func_00018600, "func_00018600"},
    {0x00018800, func_00018800, "func_00018800"},
    {0x00018820, func_00018820, "func_00018820"},
    {0x00018840, func_00018840, "func_00018840"},
    {0x00018860, func_00018860, "func_00018860"},
    {0x00018880, func_00018880, "func_00018880"},
    {0x000188A0, func_000188A0, "func_000188A0"},
    {0x000188C0, func_000188C0, "func_000188C0"},
    {0x000188E0, func_000188E0, "func_000188E0"},
    {0x00018900, func_00018900, "func_00018900"},
    {0x00018920, func_00018920, "func_00018920"},
    {0x00018940, func_00018940, "func_00018940"},
    {0x00018960, func_00018960, "func_00018960"},
    {0x00018980, func_00018980, "func_00018980"},
    {0x000189A0, func_000189A0, "func_000189A0"},
    {0x000189C0, func_000189C0, "func_000189C0"},
    {0x000189E0, func_000189E0, "func_000189E0"},
    {0x00018A00, func_00018A00, "func_00018A00"},
    {0x00018A20, func_00018A20, "func_00018A20"},
    {0x00018A40, func_00018A40, "func_00018A40"},
    {0x00018A60, func_00018A60, "func_00018A60"},
    {0x0001AFDC, func_0001AFDC, "func_0001AFDC"},
    {0x0001B064, func_0001B064, "func_0001B064"},
    {0x0001B090, func_0001B090, "func_0001B090"},
    {0x0001C0C0, func_0001C0C0, "func_0001C0C0"},
    {0x0001C4C0, func_0001C4C0, "func_0001C4C0"},
    {0x00040000, func_00040000, "func_00040000"},
    {0x00040800, func_00040800, "func_00040800"},
    {0x00040F00, func_00040F00, "func_00040F00"},
    {0x00041000, func_00041000, "func_00041000"},
    {0x00042400, func_00042400, "func_00042400"},
    {0x00042420, func_00042420, "func_00042420"},
    {0x00042440, func_00042440, "func_00042440"},
    {0x00042460, func_00042460, "func_00042460"},
    {0x00042480, func_00042480, "func_00042480"},
    {0x000424A0, func_000424A0, "func_000424A0"},
    {0x000424C0, func_000424C0, "func_000424C0"},
    {0x000424E0, func_000424E0, "func_000424E0"},
    {0x00042500, func_00042500, "func_00042500"},
    {0x00042520, func_00042520, "func_00042520"},
    {0x00042540, func_00042540, "func_00042540"},
    {0x00042560, func_00042560, "func_00042560"},
    {0x00042580, func_00042580, "func_00042580"},
    {0x000425A0, func_000425A0, "func_000425A0"},
    {0x000425C0, func_000425C0, "func_000425C0"},
    {0x000425E0, func_000425E0, "func_000425E0"},
    {0x00042600, func_00042600, "func_00042600"},
    {0x00042620, func_00042620, "func_00042620"},
    {0x00042640, func_00042640, "func_00042640"},
    {0x00042660, func_00042660, "func_00042660"},
    {0x00042680, func_00042680, "func_00042680"},
    {0x000426A0, func_000426A0, "func_000426A0"},
    {0x000426C0, func_000426C0, "func_000426C0"},
    {0x000426E0, func_000426E0, "func_000426E0"},
    {0x00042700, func_00042700, "func_00042700"},
    {0x00042800, func_00042800, "func_00042800"},
    {0x00043800, func_00043800, "func_00043800"},
    {0x00043C00, func_00043C00, "func_00043C00"},
    {0x00043C20, func_00043C20, "func_00043C20"},
    {0x00043C40, func_00043C40, "func_00043C40"},
    {0x00043C60, func_00043C60, "func_00043C60"},
    {0x00043C80, func_00043C80, "func_00043C80"},
    {0x00043CA0, func_00043CA0, "func_00043CA0"},
    {0x00043CC0, func_00043CC0, "func_00043CC0"},
    {0x00043CE0, func_00043CE0, "func_00043CE0"},
    {0x00043D00, func_00043D00, "func_00043D00"},
    {0x00043D20, func_00043D20, "func_00043D20"},
    {0x00044000, func_00044000, "func_00044000"},
    {0x00044400, func_00044400, "func_00044400"},
    {0x00045000, func_00045000, "func_00045000"},
    {0x00045800, func_00045800, "func_00045800"},
    {0x00045820, func_00045820, "func_00045820"},
    {0x00045840, func_00045840, "func_00045840"},
    {0x00045860, func_00045860, "func_00045860"},
    {0x00045880, func_00045880, "func_00045880"},
    {0x000458A0, func_000458A0, "func_000458A0"},
    {0x000458C0, func_000458C0, "func_000458C0"},
    {0x000458E0, func_000458E0, "func_000458E0"},
    {0x00045900, func_00045900, "func_00045900"},
    {0x00045920, func_00045920, "func_00045920"},
    {0x00045940, func_00045940, "func_00045940"},
    {0x00045960, func_00045960, "func_00045960"},
    {0x00045980, func_00045980, "func_00045980"},
    {0x000459A0, func_000459A0, "func_000459A0"},
    {0x000459C0, func_000459C0, "func_000459C0"},
    {0x000459E0, func_000459E0, "func_000459E0"},
    {0x00045A00, func_00045A00, "func_00045A00"},
    {0x00045C00, func_00045C00, "func_00045C00"},
    {0x00046200, func_00046200, "func_00046200"},
    {0x00046280, func_00046280, "func_00046280"},
    {0x00046400, func_00046400, "func_00046400"},
    {0x00046420, func_00046420, "func_00046420"},
    {0x00046440, func_00046440, "func_00046440"},
    {0x00046460, func_00046460, "func_00046460"},
    {0x00046480, func_00046480, "func_00046480"},
    {0x000464A0, func_000464A0, "func_000464A0"},
    {0x000464C0, func_000464C0, "func_000464C0"},
    {0x000464E0, func_000464E0, "func_000464E0"},
    {0x00046500, func_00046500, "func_00046500"},
    {0x00046520, func_00046520, "func_00046520"},
    {0x00046540, func_00046540, "func_00046540"},
    {0x00046560, func_00046560, "func_00046560"},
    {0x00046580, func_00046580, "func_00046580"},
    {0x000465A0, func_000465A0, "func_000465A0"},
    {0x000465C0, func_000465C0, "func_000465C0"},
    {0x000465E0, func_000465E0, "func_000465E0"},
    {0x00046600, func_00046600, "func_00046600"},
    {0x00046620, func_00046620, "func_00046620"},
    {0x00046640, func_00046640, "func_00046640"},
    {0x00046660, func_00046660, "func_00046660"},
    {0x00046680, func_00046680, "func_00046680"},
    {0x00046800, func_00046800, "func_00046800"},
    {0x00046840, func_00046840, "func_00046840"},
    {0x00047000, func_00047000, "func_00047000"},
    {0x00047020, func_00047020, "func_00047020"},
    {0x00047040, func_00047040, "func_00047040"},
    {0x00047060, func_00047060, "func_00047060"},
    {0x00047080, func_00047080, "func_00047080"},
    {0x000470A0, func_000470A0, "func_000470A0"},
    {0x000470C0, func_000470C0, "func_000470C0"},
    {0x000470E0, func_000470E0, "func_000470E0"},
    {0x00047100, func_00047100, "func_00047100"},
    {0x00047120, func_00047120, "func_00047120"},
    {0x00047140, func_00047140, "func_00047140"},
    {0x00047160, func_00047160, "func_00047160"},
    {0x00047180, func_00047180, "func_00047180"},
    {0x000471A0, func_000471A0, "func_000471A0"},
    {0x000471C0, func_000471C0, "func_000471C0"},
    {0x000471E0, func_000471E0, "func_000471E0"},
    {0x00047200, func_00047200, "func_00047200"},
    {0x00047F00, func_00047F00, "func_00047F00"},
    {0x00050000, func_00050000, "func_00050000"},
    {0x00050700, func_00050700, "func_00050700"},
    {0x00050720, func_00050720, "func_00050720"},
    {0x00050740, func_00050740, "func_00050740"},
    {0x00050800, func_00050800, "func_00050800"},
    {0x00051800, func_00051800, "func_00051800"},
    {0x00051880, func_00051880, "func_00051880"},
    {0x00051C00, func_00051C00, "func_00051C00"},
    {0x00051C20, func_00051C20, "func_00051C20"},
    {0x00051C40, func_00051C40, "func_00051C40"},
    {0x00051C60, func_00051C60, "func_00051C60"},
    {0x00051C80, func_00051C80, "func_00051C80"},
    {0x00051CA0, func_00051CA0, "func_00051CA0"},
    {0x00051CC0, func_00051CC0, "func_00051CC0"},
    {0x00051CE0, func_00051CE0, "func_00051CE0"},
    {0x00051D00, func_00051D00, "func_00051D00"},
    {0x00051D20, func_00051D20, "func_00051D20"},
    {0x00051D40, func_00051D40, "func_00051D40"},
    {0x00051D60, func_00051D60, "func_00051D60"},
    {0x00051D80, func_00051D80, "func_00051D80"},
    {0x00051DA0, func_00051DA0, "func_00051DA0"},
    {0x00051DC0, func_00051DC0, "func_00051DC0"},
    {0x00051DE0, func_00051DE0, "func_00051DE0"},
    {0x00051E00, func_00051E00, "func_00051E00"},
    {0x00051E20, func_00051E20, "func_00051E20"},
    {0x00051E40, func_00051E40, "func_00051E40"},
    {0x00051E60, func_00051E60, "func_00051E60"},
    {0x00051E80, func_00051E80, "func_00051E80"},
    {0x00051EA0, func_00051EA0, "func_00051EA0"},
    {0x00051EC0, func_00051EC0, "func_00051EC0"},
    {0x00051EE0, func_00051EE0, "func_00051EE0"},
    {0x00051F00, func_00051F00, "func_00051F00"},
    {0x00051F20, func_00051F20, "func_00051F20"},
    {0x00051F40, func_00051F40, "func_00051F40"},
    {0x00051F60, func_00051F60, "func_00051F60"},
    {0x00051F80, func_00051F80, "func_00051F80"},
    {0x00051FA0, func_00051FA0, "func_00051FA0"},
    {0x00051FC0, func_00051FC0, "func_00051FC0"},
    {0x00052000, func_00052000, "func_00052000"},
    {0x00052400, func_00052400, "func_00052400"},
    {0x00052600, func_00052600, "func_00052600"},
    {0x00052C00, func_00052C00, "func_00052C00"},
    {0x00053000, func_00053000, "func_00053000"},
    {0x00053020, func_00053020, "func_00053020"},
    {0x00053040, func_00053040, "func_00053040"},
    {0x00053060, func_00053060, "func_00053060"},
    {0x00053080, func_00053080, "func_00053080"},
    {0x000530A0, func_000530A0, "func_000530A0"},
    {0x000530C0, func_000530C0, "func_000530C0"},
    {0x000530E0, func_000530E0, "func_000530E0"},
    {0x00053100, func_00053100, "func_00053100"},
    {0x00053120, func_00053120, "func_00053120"},
    {0x00053140, func_00053140, "func_00053140"},
    {0x00053160, func_00053160, "func_00053160"},
    {0x00053180, func_00053180, "func_00053180"},
    {0x000531A0, func_000531A0, "func_000531A0"},
    {0x000531C0, func_000531C0, "func_000531C0"},
    {0x000531E0, func_000531E0, "func_000531E0"},
    {0x00053200, func_00053200, "func_00053200"},
    {0x00053220, func_00053220, "func_00053220"},
    {0x00053240, func_00053240, "func_00053240"},
    {0x00053260, func_00053260, "func_00053260"},
    {0x00053280, func_00053280, "func_00053280"},
    {0x000532A0, func_000532A0, "func_000532A0"},
    {0x000532C0, func_000532C0, "func_000532C0"},
    {0x000532E0, func_000532E0, "func_000532E0"},
    {0x00053300, func_00053300, "func_00053300"},
    {0x00053320, func_00053320, "func_00053320"},
    {0x00053340, func_00053340, "func_00053340"},
    {0x00053360, func_00053360, "func_00053360"},
    {0x00053380, func_00053380, "func_00053380"},
    {0x000533A0, func_000533A0, "func_000533A0"},
    {0x000533C0, func_000533C0, "func_000533C0"},
    {0x000533E0, func_000533E0, "func_000533E0"},
    {0x00053400, func_00053400, "func_00053400"},
    {0x00053420, func_00053420, "func_00053420"},
    {0x00053800, func_00053800, "func_00053800"},
    {0x00054380, func_00054380, "func_00054380"},
    {0x000543A0, func_000543A0, "func_000543A0"},
    {0x000543C0, func_000543C0, "func_000543C0"},
    {0x000543E0, func_000543E0, "func_000543E0"},
    {0x00054400, func_00054400, "func_00054400"},
    {0x00054420, func_00054420, "func_00054420"},
    {0x00054440, func_00054440, "func_00054440"},
    {0x00054460, func_00054460, "func_00054460"},
    {0x00054480, func_00054480, "func_00054480"},
    {0x000544A0, func_000544A0, "func_000544A0"},
    {0x000544C0, func_000544C0, "func_000544C0"},
    {0x000544E0, func_000544E0, "func_000544E0"},
    {0x00054500, func_00054500, "func_00054500"},
    {0x00054520, func_00054520, "func_00054520"},
    {0x00054540, func_00054540, "func_00054540"},
    {0x00054560, func_00054560, "func_00054560"},
    {0x00054580, func_00054580, "func_00054580"},
    {0x000545A0, func_000545A0, "func_000545A0"},
    {0x000545C0, func_000545C0, "func_000545C0"},
    {0x000545E0, func_000545E0, "func_000545E0"},
    {0x00054600, func_00054600, "func_00054600"},
    {0x00054620, func_00054620, "func_00054620"},
    {0x00054640, func_00054640, "func_00054640"},
    {0x00054660, func_00054660, "func_00054660"},
    {0x00054680, func_00054680, "func_00054680"},
    {0x000546A0, func_000546A0, "func_000546A0"},
    {0x000546C0, func_000546C0, "func_000546C0"},
    {0x000546E0, func_000546E0, "func_000546E0"},
    {0x00054700, func_00054700, "func_00054700"},
    {0x00054720, func_00054720, "func_00054720"},
    {0x00054740, func_00054740, "func_00054740"},
    {0x00054760, func_00054760, "func_00054760"},
    {0x00054780, func_00054780, "func_00054780"},
    {0x00054800, func_00054800, "func_00054800"},
    {0x00055700, func_00055700, "func_00055700"},
    {0x00055720, func_00055720, "func_00055720"},
    {0x00055740, func_00055740, "func_00055740"},
    {0x00055760, func_00055760, "func_00055760"},
    {0x00055800, func_00055800, "func_00055800"},
    {0x00056280, func_00056280, "func_00056280"},
    {0x000562A0, func_000562A0, "func_000562A0"},
    {0x000562C0, func_000562C0, "func_000562C0"},
    {0x000562E0, func_000562E0, "func_000562E0"},
    {0x00056300, func_00056300, "func_00056300"},
    {0x00056320, func_00056320, "func_00056320"},
    {0x00056340, func_00056340, "func_00056340"},
    {0x00056360, func_00056360, "func_00056360"},
    {0x00056380, func_00056380, "func_00056380"},
    {0x000563A0, func_000563A0, "func_000563A0"},
    {0x00056400, func_00056400, "func_00056400"},
    {0x00056440, func_00056440, "func_00056440"},
    {0x000564C0, func_000564C0, "func_000564C0"},
    {0x00056540, func_00056540, "func_00056540"},
    {0x00056580, func_00056580, "func_00056580"},
    {0x00056600, func_00056600, "func_00056600"},
    {0x00056700, func_00056700, "func_00056700"},
    {0x00056900, func_00056900, "func_00056900"},
    {0x00057300, func_00057300, "func_00057300"},
    {0x00057320, func_00057320, "func_00057320"},
    {0x00057340, func_00057340, "func_00057340"},
    {0x00057360, func_00057360, "func_00057360"},
    {0x00057380, func_00057380, "func_00057380"},
    {0x000573A0, func_000573A0, "func_000573A0"},
    {0x000573C0, func_000573C0, "func_000573C0"},
    {0x000573E0, func_000573E0, "func_000573E0"},
    {0x00057400, func_00057400, "func_00057400"},
    {0x00057420, func_00057420, "func_00057420"},
    {0x00057440, func_00057440, "func_00057440"},
    {0x00057460, func_00057460, "func_00057460"},
    {0x00057480, func_00057480, "func_00057480"},
    {0x000574A0, func_000574A0, "func_000574A0"},
    {0x000574C0, func_000574C0, "func_000574C0"},
    {0x000574E0, func_000574E0, "func_000574E0"},
    {0x00057500, func_00057500, "func_00057500"},
    {0x00057520, func_00057520, "func_00057520"},
    {0x00057540, func_00057540, "func_00057540"},
    {0x00057560, func_00057560, "func_00057560"},
    {0x00057580, func_00057580, "func_00057580"},
    {0x000575A0, func_000575A0, "func_000575A0"},
    {0x000575C0, func_000575C0, "func_000575C0"},
    {0x000575E0, func_000575E0, "func_000575E0"},
    {0x00057600, func_00057600, "func_00057600"},
    {0x00057620, func_00057620, "func_00057620"},
    {0x00057640, func_00057640, "func_00057640"},
    {0x00057660, func_00057660, "func_00057660"},
    {0x00057680, func_00057680, "func_00057680"},
    {0x000576A0, func_000576A0, "func_000576A0"},
    {0x000576C0, func_000576C0, "func_000576C0"},
    {0x000576E0, func_000576E0, "func_000576E0"},
    {0x00057700, func_00057700, "func_00057700"},
    {0x00057720, func_00057720, "func_00057720"},
    {0x00057740, func_00057740, "func_00057740"},
    {0x00057760, func_00057760, "func_00057760"},
    {0x00057780, func_00057780, "func_00057780"},
    {0x000577A0, func_000577A0, "func_000577A0"},
    {0x000577C0, func_000577C0, "func_000577C0"},
    {0x000577E0, func_000577E0, "func_000577E0"},
    {0x00057F00, func_00057F00, "func_00057F00"},
    {0x009D58A8, func_009D58A8, "func_009D58A8"},
};
// Worked out at compile time from the size of the table, so a new row needs no change here: with
// rows of 24 bytes, a table of 240 bytes would give 10. It is the number of rows, so the last
// valid index is one less. The division needs the array itself, as sizeof on a pointer would give
// the pointer's size.
const uint32_t function_table_count = sizeof function_table / sizeof function_table[0];

// Links the translated SPU units' start-up registration into every program
// that links the title's PPU functions. Marked used: an unread static is
// dropped, and then nothing pulls the units out of the static library.
[[gnu::used]] static int (*const s_spu_units_anchor)() = port_spu_jobs_registered;
