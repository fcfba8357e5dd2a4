// The sample title's depth scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the two parts the
// finish function calls after the textures scene. They use the graphics
// scene's ring and word copier, the files scene's cellFs stubs, the frames
// scene's flip stubs and wait functions and print_line of
// generated/sample_library.cpp. The guest's sync before the put store is a
// compiler fence: stores leave an x86-64 core in program order.
// The guest instructions, the scene file's layout and the frames' commands are
// in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

#include <atomic>

void func_00014600(ppu_context* ctx);
void func_00014A00(ppu_context* ctx);
// generated/sample_library.cpp: print_line; generated/sample_graphics.cpp:
// copy_words and the cellFs stubs; generated/sample_frames.cpp: wait_word,
// wait_flip and the flip stubs
void func_00011000(ppu_context* ctx);
void func_00011700(ppu_context* ctx);
void func_00011DE0(ppu_context* ctx);
void func_00011E00(ppu_context* ctx);
void func_00011E40(ppu_context* ctx);
void func_00012400(ppu_context* ctx);
void func_00012480(ppu_context* ctx);
void func_00012680(ppu_context* ctx);
void func_000126A0(ppu_context* ctx);

// 0x14600 depth scene: without the graphics scene's ring only the return; else
// a hold of half a second (the textures' picture stays), the scene file read
// into RSX local memory at 0x02100000 and two frames, each with the file's
// commands copied into the ring and given the frame number, a ring flip of
// buffer 0, put advanced, the release and the flip waited for; the report
// through print_line.
void func_00014600(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-160(r1)
        const uint64_t ea = ctx->gpr[1] - 160;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112), ctx->gpr[26]);  // std r26,112(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120), ctx->gpr[27]);  // std r27,120(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 128), ctx->gpr[28]);  // std r28,128(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 136), ctx->gpr[29]);  // std r29,136(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 144), ctx->gpr[30]);  // std r30,144(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 152), ctx->gpr[31]);  // std r31,152(r1)
    ctx->gpr[31] = 0x20000;                                                     // lis r31,0x2
    // the graphics scene's ring context, memory and control register; without a ring nothing is done
    ctx->gpr[29] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1484)); // lwz r29,0x1484(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_0001471C;                                // beq 0x1471C
    ctx->gpr[30] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1480)); // lwz r30,0x1480(r31)
    ctx->gpr[27] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1490)); // lwz r27,0x1490(r31)
    // the picture on the display stays while the title waits (sys_timer_usleep)
    ctx->gpr[3] = 0x70000;                                                      // lis r3,0x7
    ctx->gpr[3] = ctx->gpr[3] | 0xA120;                                         // ori r3,r3,0xA120
    ctx->gpr[11] = 141;                                                         // li r11,141
    lv2_syscall(ctx);                                                           // sc
    // cellFsOpen (read-only) of the scene file, cellFsRead of all of it into local memory, cellFsClose
    ctx->gpr[3] = ctx->gpr[31] + 0x4040;                                        // addi r3,r31,0x4040
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x4000;                                        // addi r5,r31,0x4000
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x14664;                                                          // bl 0x11DE0 (cellFsOpen)
    func_00011DE0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4004), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4004(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4000)); // lwz r3,0x4000(r31)
    ctx->gpr[4] = 0xC2100000;                                                   // lis r4,0xC210
    ctx->gpr[5] = 4096;                                                         // li r5,4096
    ctx->gpr[6] = ctx->gpr[31] + 0x4008;                                        // addi r6,r31,0x4008
    ctx->lr = 0x1467C;                                                          // bl 0x11E00 (cellFsRead)
    func_00011E00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4000)); // lwz r3,0x4000(r31)
    ctx->lr = 0x14684;                                                          // bl 0x11E40 (cellFsClose)
    func_00011E40(ctx);
    ppu_drain(ctx);
    // two frames, r28 = 1 and 2, each from a reset flip status
    ctx->gpr[28] = 1;                                                           // li r28,1
loc_00014688:
    ctx->lr = 0x1468C;                                                          // bl 0x12680 (cellGcmResetFlipStatus)
    func_00012680(ctx);
    ppu_drain(ctx);
    // the frame's commands from the file at current, the frame number in the release
    ctx->gpr[26] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x8)); // lwz r26,0x8(r29)
    ctx->gpr[3] = ctx->gpr[26];                                                 // mr r3,r26
    ctx->gpr[4] = 0xC2100000;                                                   // lis r4,0xC210
    ctx->gpr[4] = ctx->gpr[4] + 0x80;                                           // addi r4,r4,0x80
    ctx->gpr[5] = 201;                                                          // li r5,201
    ctx->lr = 0x146A4;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 0x320), static_cast<uint32_t>(ctx->gpr[28])); // stw r28,0x320(r26)
    ctx->gpr[9] = ctx->gpr[26] + 0x324;                                         // addi r9,r26,0x324
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x8), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x8(r29)
    // the flip of buffer 0 through a marker in the ring
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x146BC;                                                          // bl 0x126A0 (_cellGcmSetFlipCommand)
    func_000126A0(ctx);
    ppu_drain(ctx);
    // put = current's IO offset, written after a sync
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x8));  // lwz r9,0x8(r29)
    ctx->gpr[9] = ctx->gpr[9] - ctx->gpr[30];                                   // subf r9,r30,r9
    std::atomic_signal_fence(std::memory_order_seq_cst);                        // sync
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[27]), static_cast<uint32_t>(ctx->gpr[9]));   // stw r9,0(r27)
    // wait for the release into its label, then until the flip is done
    ctx->gpr[3] = ctx->gpr[27] - 0x1E60;                                        // addi r3,r27,-0x1E60
    ctx->gpr[4] = ctx->gpr[28];                                                 // mr r4,r28
    ctx->lr = 0x146D8;                                                          // bl 0x12400 (wait_word)
    func_00012400(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4010)); // lwz r9,0x4010(r31)
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[3];                                    // add r9,r9,r3
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4010), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x4010(r31)
    ctx->lr = 0x146E8;                                                          // bl 0x12480 (wait_flip)
    func_00012480(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4014)); // lwz r9,0x4014(r31)
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[3];                                    // add r9,r9,r3
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4014), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x4014(r31)
    ctx->gpr[28] = ctx->gpr[28] + 0x1;                                          // addi r28,r28,0x1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[28]), 3);             // cmpwi r28,3
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00014688;                             // bne 0x14688
    // the report: the open, the bytes read, the releases and the frames presented
    ctx->gpr[3] = ctx->gpr[31] + 0x406B;                                        // addi r3,r31,0x406B
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4004)); // lwz r4,0x4004(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x400C)); // lwz r5,0x400C(r31)
    ctx->gpr[6] = 0x2100000;                                                    // lis r6,0x210
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4010)); // lwz r7,0x4010(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4014)); // lwz r8,0x4014(r31)
    ctx->lr = 0x1471C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
loc_0001471C:
    ctx->gpr[26] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r26,112(r1)
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r27,120(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 128));  // ld r28,128(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 136));  // ld r29,136(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 144));  // ld r30,144(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 152));  // ld r31,152(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0xA0;                                           // addi r1,r1,0xA0
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x14A00 the frame without a colour clear: without the ring, or when the scene
// file was not read, only the return; else another hold (the depth frame
// stays), then one frame of the file's second command list (one triangle,
// nothing cleared) as frame 3, its release and flip waited for, the report.
void func_00014A00(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-160(r1)
        const uint64_t ea = ctx->gpr[1] - 160;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112), ctx->gpr[26]);  // std r26,112(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120), ctx->gpr[27]);  // std r27,120(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 128), ctx->gpr[28]);  // std r28,128(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 136), ctx->gpr[29]);  // std r29,136(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 144), ctx->gpr[30]);  // std r30,144(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 152), ctx->gpr[31]);  // std r31,152(r1)
    ctx->gpr[31] = 0x20000;                                                     // lis r31,0x2
    // the graphics scene's ring context, memory and control register; without a ring nothing is done
    ctx->gpr[29] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1484)); // lwz r29,0x1484(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00014AC8;                                // beq 0x14AC8
    // nothing to draw when the first part could not read the scene file
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4004)); // lwz r9,0x4004(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00014AC8;                             // bne 0x14AC8
    ctx->gpr[30] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1480)); // lwz r30,0x1480(r31)
    ctx->gpr[27] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1490)); // lwz r27,0x1490(r31)
    // the picture on the display stays while the title waits (sys_timer_usleep)
    ctx->gpr[3] = 0x70000;                                                      // lis r3,0x7
    ctx->gpr[3] = ctx->gpr[3] | 0xA120;                                         // ori r3,r3,0xA120
    ctx->gpr[11] = 141;                                                         // li r11,141
    lv2_syscall(ctx);                                                           // sc
    // one frame, number 3, with no colour clear
    ctx->gpr[28] = 3;                                                           // li r28,3
    ctx->lr = 0x14A60;                                                          // bl 0x12680 (cellGcmResetFlipStatus)
    func_00012680(ctx);
    ppu_drain(ctx);
    // the frame's commands from the file at current, the frame number in the release
    ctx->gpr[26] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x8)); // lwz r26,0x8(r29)
    ctx->gpr[3] = ctx->gpr[26];                                                 // mr r3,r26
    ctx->gpr[4] = 0xC2100000;                                                   // lis r4,0xC210
    ctx->gpr[4] = ctx->gpr[4] + 0x700;                                          // addi r4,r4,0x700
    ctx->gpr[5] = 26;                                                           // li r5,26
    ctx->lr = 0x14A78;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 0x64), static_cast<uint32_t>(ctx->gpr[28])); // stw r28,0x64(r26)
    ctx->gpr[9] = ctx->gpr[26] + 0x68;                                          // addi r9,r26,0x68
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x8), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x8(r29)
    // the flip of buffer 0 through a marker in the ring
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x14A90;                                                          // bl 0x126A0 (_cellGcmSetFlipCommand)
    func_000126A0(ctx);
    ppu_drain(ctx);
    // put = current's IO offset, written after a sync
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x8));  // lwz r9,0x8(r29)
    ctx->gpr[9] = ctx->gpr[9] - ctx->gpr[30];                                   // subf r9,r30,r9
    std::atomic_signal_fence(std::memory_order_seq_cst);                        // sync
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[27]), static_cast<uint32_t>(ctx->gpr[9]));   // stw r9,0(r27)
    // wait for the release into its label, then until the flip is done
    ctx->gpr[3] = ctx->gpr[27] - 0x1E60;                                        // addi r3,r27,-0x1E60
    ctx->gpr[4] = ctx->gpr[28];                                                 // mr r4,r28
    ctx->lr = 0x14AAC;                                                          // bl 0x12400 (wait_word)
    func_00012400(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4018), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4018(r31)
    ctx->lr = 0x14AB4;                                                          // bl 0x12480 (wait_flip)
    func_00012480(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x401C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x401C(r31)
    // the report: the release and the frame presented
    ctx->gpr[3] = ctx->gpr[31] + 0x40E8;                                        // addi r3,r31,0x40E8
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4018)); // lwz r4,0x4018(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x401C)); // lwz r5,0x401C(r31)
    ctx->lr = 0x14AC8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
loc_00014AC8:
    ctx->gpr[26] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r26,112(r1)
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r27,120(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 128));  // ld r28,128(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 136));  // ld r29,136(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 144));  // ld r30,144(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 152));  // ld r31,152(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0xA0;                                           // addi r1,r1,0xA0
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr
