// The sample title's patches scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the later
// scenes' list calls, the callee of its four indirect calls, and the four
// call-site functions at the supported build's addresses, and the functions
// around the boot sequence's two guarded loads. It reuses the pads
// scene's and the frames scene's import stubs and the library scene's
// print_line. The guest instructions are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00044000(ppu_context* ctx);
void func_00044400(ppu_context* ctx);
void func_0001AFDC(ppu_context* ctx);
void func_0001B064(ppu_context* ctx);
void func_0001B090(ppu_context* ctx);
void func_009D58A8(ppu_context* ctx);
void func_0001C0C0(ppu_context* ctx);
void func_0001C4C0(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
// generated/sample_frames.cpp: _cellGcmSetFlipCommand
void func_000126A0(ppu_context* ctx);
// generated/sample_pads.cpp: cellPadInit, cellPadGetData, cellPadEnd
void func_00012A00(ppu_context* ctx);
void func_00012A20(ppu_context* ctx);
void func_00012A40(ppu_context* ctx);

// 0x44000 patches scene: cellPadInit(1); twelve frames, each a new flip word, a
// read of port 0, the phase advanced, the four calls and a flip of buffer 0;
// cellPadEnd; four console lines; the guarded loads and the k word on a fifth.
void func_00044000(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-160(r1)
        const uint64_t ea = ctx->gpr[1] - 160;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 152), ctx->gpr[31]);  // std r31,152(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 144), ctx->gpr[30]);  // std r30,144(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 136), ctx->gpr[29]);  // std r29,136(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 128), ctx->gpr[28]);  // std r28,128(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120), ctx->gpr[27]);  // std r27,120(r1)
    ctx->gpr[31] = 0x40000;                                                     // lis r31,0x4
    ctx->gpr[31] = ctx->gpr[31] | 0xA400;                                       // ori r31,r31,0xA400
    ctx->gpr[30] = 0xDC0000;                                                    // lis r30,0xDC
    ctx->gpr[30] = ctx->gpr[30] - 0x7280;                                       // addi r30,r30,-0x7280
    ctx->gpr[29] = 0xDA0000;                                                    // lis r29,0xDA
    ctx->gpr[29] = ctx->gpr[29] - 0x3E10;                                       // addi r29,r29,-0x3E10
    ctx->gpr[27] = 0x40000;                                                     // lis r27,0x4
    ctx->gpr[27] = ctx->gpr[27] | 0x4400;                                       // ori r27,r27,0x4400
    ctx->gpr[3] = 1;                                                            // li r3,1
    ctx->lr = 0x44048;                                                          // bl 0x12A00 (cellPadInit)
    func_00012A00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0(r31)
    ctx->gpr[28] = 12;                                                          // li r28,12
loc_00044050:
    // a frame: a new flip word, the pad read, the phase advanced
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]));        // lwz r9,0(r30)
    ctx->gpr[9] = ctx->gpr[9] + 1;                                              // addi r9,r9,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0(r30)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x40;                                          // addi r4,r31,0x40
    ctx->lr = 0x44068;                                                          // bl 0x12A20 (cellPadGetData)
    func_00012A20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,4(r31)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 8));    // lwz r9,8(r30)
    ctx->gpr[9] = ctx->gpr[9] + 1;                                              // addi r9,r9,1
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x20)); // lwz r10,0x20(r29)
    {                                                                           // divwu r11,r9,r10
        const uint32_t divisor = static_cast<uint32_t>(ctx->gpr[10]);
        ctx->gpr[11] = divisor ? static_cast<uint32_t>(ctx->gpr[9]) / divisor : 0;
    }
    ctx->gpr[11] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(ctx->gpr[11])) *
                                         static_cast<int32_t>(ctx->gpr[10]));   // mullw r11,r11,r10
    ctx->gpr[9] = ctx->gpr[9] - ctx->gpr[11];                                   // subf r9,r11,r9
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 8), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,8(r30)
    // the four calls, r4 = 1, r5 = the site's record
    ctx->gpr[3] = ctx->gpr[27];                                                 // mr r3,r27
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = ctx->gpr[31] + 0x10;                                          // addi r5,r31,0x10
    ctx->lr = 0x44098;                                                          // bl 0x1AFDC
    func_0001AFDC(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[27];                                                 // mr r3,r27
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = ctx->gpr[31] + 0x18;                                          // addi r5,r31,0x18
    ctx->lr = 0x440A8;                                                          // bl 0x1B064
    func_0001B064(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[27];                                                 // mr r3,r27
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = ctx->gpr[31] + 0x20;                                          // addi r5,r31,0x20
    ctx->lr = 0x440B8;                                                          // bl 0x1B090
    func_0001B090(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[27];                                                 // mr r3,r27
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = ctx->gpr[31] + 0x28;                                          // addi r5,r31,0x28
    ctx->lr = 0x440C8;                                                          // bl 0x9D58A8
    func_009D58A8(ctx);
    ppu_drain(ctx);
    // the flip of buffer 0, the next frame
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x440D4;                                                          // bl 0x126A0 (_cellGcmSetFlipCommand)
    func_000126A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,8(r31)
    ctx->gpr[28] = ctx->gpr[28] - 1;                                            // addi r28,r28,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[28]), 0);             // cmpwi r28,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00044050;                             // bne 0x44050
    ctx->lr = 0x440E8;                                                          // bl 0x12A40 (cellPadEnd)
    func_00012A40(ctx);
    ppu_drain(ctx);
    // the four lines
    ctx->gpr[3] = ctx->gpr[31] + 0x100;                                         // addi r3,r31,0x100
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r4,0(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 4));    // lwz r5,4(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 8));    // lwz r6,8(r31)
    ctx->lr = 0x440FC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x177;                                         // addi r3,r31,0x177
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x10)); // lwz r4,0x10(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x18)); // lwz r5,0x18(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x20)); // lwz r6,0x20(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28)); // lwz r7,0x28(r31)
    ctx->lr = 0x44114;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x1D6;                                         // addi r3,r31,0x1D6
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2C)); // lwz r4,0x2C(r31)
    ctx->lr = 0x44120;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x23A;                                         // addi r3,r31,0x23A
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29]));        // lwz r4,0(r29)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 4));    // lwz r5,4(r29)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0xC));  // lwz r6,0xC(r29)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x20)); // lwz r7,0x20(r29)
    ctx->lr = 0x44138;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // the boot sequence's loads and the k word
    ctx->gpr[3] = ctx->gpr[31] + 0x30;                                          // addi r3,r31,0x30
    ctx->lr = 0x44140;                                                          // bl 0x1C0C0
    func_0001C0C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x34;                                          // addi r3,r31,0x34
    ctx->lr = 0x44148;                                                          // bl 0x1C4C0
    func_0001C4C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x285;                                         // addi r3,r31,0x285
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x30)); // lwz r4,0x30(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x34)); // lwz r5,0x34(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8));    // lwz r6,8(r29)
    ctx->lr = 0x4415C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r27,120(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 128));  // ld r28,128(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 136));  // ld r29,136(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 144));  // ld r30,144(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 152));  // ld r31,152(r1)
    ctx->gpr[1] = ctx->gpr[1] + 160;                                            // addi r1,r1,160
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x44400 the callee (r4 = argument, r5 = its site's record): the calls + 1,
// the bits shifted with r4 in.
void func_00044400(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[5]));         // lwz r9,0(r5)
    ctx->gpr[9] = ctx->gpr[9] + 1;                                              // addi r9,r9,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[5]), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0(r5)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[5] + 4));     // lwz r9,4(r5)
    ctx->gpr[9] = static_cast<uint32_t>(ctx->gpr[9]) << 1 & 0xFFFFFFFEu;        // rlwinm r9,r9,1,0,30
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[4];                                    // add r9,r9,r4
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[5] + 4), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,4(r5)
}                                                                               // blr

// A call-site function: r3's code called with the caller's r4 and r5; the
// return address its bctrl leaves is the site the frame-rate patch knows.
static inline void call_site(ppu_context* ctx, uint32_t returns_to)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-112(r1)
        const uint64_t ea = ctx->gpr[1] - 112;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->ctr = ctx->gpr[3];                                                     // mtctr r3
    ctx->lr = returns_to;                                                       // bctrl
    ps3_indirect_call(ctx);
    ppu_drain(ctx);
    ctx->gpr[1] = ctx->gpr[1] + 112;                                            // addi r1,r1,112
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x1AFDC, 0x1B064, 0x1B090: the sites skipped on in-between frames.
void func_0001AFDC(ppu_context* ctx) { call_site(ctx, 0x1AFF0); }
void func_0001B064(ppu_context* ctx) { call_site(ctx, 0x1B078); }
void func_0001B090(ppu_context* ctx) { call_site(ctx, 0x1B0A4); }
// 0x9D58A8: the site that runs the pacer and has r4 cleared on in-between frames.
void func_009D58A8(ppu_context* ctx) { call_site(ctx, 0x9D58BC); }

// 0x1C0C0, 0x1C4C0: r4 = 0x36 stored where r3 points. The loads at 0x1C0C8 and
// 0x1C4C8 are translated with their patch lines: while the tweak file's guard
// is on, the load is that of 0x38800034.
void func_0001C0C0(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[9] = ctx->gpr[3];                                                  // mr r9,r3
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = g_zfl_tw_insn_0001C0C8.load(std::memory_order_relaxed) ? 0x34 : 0x36; // li r4,0x36 (guarded)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0(r9)
}                                                                               // blr

void func_0001C4C0(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[9] = ctx->gpr[3];                                                  // mr r9,r3
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = g_zfl_tw_insn_0001C4C8.load(std::memory_order_relaxed) ? 0x34 : 0x36; // li r4,0x36 (guarded)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0(r9)
}                                                                               // blr
