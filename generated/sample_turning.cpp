// The sample title's turning-frames scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the last scene the
// later scenes' list calls. It uses the graphics scene's ring, word copier and
// print_line (generated/sample_library.cpp, generated/sample_graphics.cpp) and
// the frames scene's commands, import stubs and waits (generated/sample_frames.cpp).
// The guest's sync before the put store is a compiler fence: stores leave an
// x86-64 core in program order.
// The guest instructions are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00017C00(ppu_context* ctx);
// generated/sample_library.cpp: print_line; generated/sample_graphics.cpp: copy_words
void func_00011000(ppu_context* ctx);
void func_00011700(ppu_context* ctx);
// generated/sample_frames.cpp: wait_word, wait_flip, cellGcmResetFlipStatus, _cellGcmSetFlipCommand
void func_00012400(ppu_context* ctx);
void func_00012480(ppu_context* ctx);
void func_00012680(ppu_context* ctx);
void func_000126A0(ppu_context* ctx);

// 0x17C00 turning frames: 60 frames of the frames scene's commands, each in the
// slot of its parity behind a jump from where the last one ended (get waited
// for there), with a flip marker; the release and the flip waited for, then a
// pause of 50 ms; the frames and releases reported.
void func_00017C00(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,0x10(r1)
    {                                                                        // stdu r1,-0xB0(r1)
        const uint64_t ea = ctx->gpr[1] - 176;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x60), ctx->gpr[22]); // std r22,0x60(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x68), ctx->gpr[23]); // std r23,0x68(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70), ctx->gpr[24]); // std r24,0x70(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78), ctx->gpr[25]); // std r25,0x78(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x80), ctx->gpr[26]); // std r26,0x80(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x88), ctx->gpr[27]); // std r27,0x88(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x90), ctx->gpr[28]); // std r28,0x90(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x98), ctx->gpr[29]); // std r29,0x98(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xA0), ctx->gpr[30]); // std r30,0xA0(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xA8), ctx->gpr[31]); // std r31,0xA8(r1)
    // the graphics scene's ring context, memory and control register; without a ring nothing is done
    ctx->gpr[31] = 0x20000;                                                     // lis r31,2
    ctx->gpr[29] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1484));// lwz r29,0x1484(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00017D14;                                // beq 0x17D14
    ctx->gpr[30] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1480));// lwz r30,0x1480(r31)
    ctx->gpr[27] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1490));// lwz r27,0x1490(r31)
    // the ring's current: where the first jump goes; the two frame slots follow it 16 and 1040 bytes on
    ctx->gpr[25] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8));   // lwz r25,8(r29)
    ctx->gpr[24] = ctx->gpr[25] + 0x10;                                         // addi r24,r25,0x10
    ctx->gpr[23] = 0;                                                           // li r23,0
    ctx->gpr[28] = 1;                                                           // li r28,1
loc_00017C5C:
    // frame r28 = 1 to 60 from a reset flip status, in slot r28 & 1
    ctx->lr = 0x17C60;                                                          // bl 0x12680 (cellGcmResetFlipStatus)
    func_00012680(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = static_cast<uint32_t>(ctx->gpr[28]) << 10 & 0x400u;           // rlwinm r9,r28,10,21,21
    ctx->gpr[26] = ctx->gpr[24] + ctx->gpr[9];                                  // add r26,r24,r9
    // a jump from where the last frame ended (the GPU waits there) to the slot, put = the slot; wait until get is there
    ctx->gpr[9] = ctx->gpr[26] - ctx->gpr[30];                                  // subf r9,r30,r26
    ctx->gpr[10] = ctx->gpr[9] + 0x20000000;                                    // addis r10,r9,0x2000
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[25]), static_cast<uint32_t>(ctx->gpr[10]));// stw r10,0(r25)
    std::atomic_signal_fence(std::memory_order_seq_cst);                        // sync
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[27]), static_cast<uint32_t>(ctx->gpr[9]));// stw r9,0(r27)
    ctx->gpr[3] = ctx->gpr[27] + 4;                                             // addi r3,r27,4
    ctx->gpr[4] = ctx->gpr[9];                                                  // mr r4,r9
    ctx->lr = 0x17C88;                                                          // bl 0x12400 (wait_word)
    func_00012400(ctx);
    ppu_drain(ctx);
    // the frames scene's commands into the slot, given the frame's value 0x100 + r28
    ctx->gpr[3] = ctx->gpr[26];                                                 // mr r3,r26
    ctx->gpr[4] = ctx->gpr[31] + 0x3800;                                        // addi r4,r31,0x3800
    ctx->gpr[5] = 0x8C;                                                         // li r5,0x8C
    ctx->lr = 0x17C98;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = ctx->gpr[28] + 0x100;                                         // addi r9,r28,0x100
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 0x204), static_cast<uint32_t>(ctx->gpr[9]));// stw r9,0x204(r26)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 0x214), static_cast<uint32_t>(ctx->gpr[9]));// stw r9,0x214(r26)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 0x21C), static_cast<uint32_t>(ctx->gpr[9]));// stw r9,0x21C(r26)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 0x22C), static_cast<uint32_t>(ctx->gpr[9]));// stw r9,0x22C(r26)
    ctx->gpr[10] = ctx->gpr[26] + 0x230;                                        // addi r10,r26,0x230
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8), static_cast<uint32_t>(ctx->gpr[10]));// stw r10,8(r29)
    // the label the acquire waits for, released by the title
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[27] - 0x1EA0), static_cast<uint32_t>(ctx->gpr[9]));// stw r9,-0x1EA0(r27)
    // a flip marker of buffer r28 & 1 after the commands
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = static_cast<uint32_t>(ctx->gpr[28]) & 1u;                     // clrlwi r4,r28,31
    ctx->lr = 0x17CC4;                                                          // bl 0x126A0 (_cellGcmSetFlipCommand)
    func_000126A0(ctx);
    ppu_drain(ctx);
    // put = this frame's end, where the next frame's jump goes
    ctx->gpr[25] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8));   // lwz r25,8(r29)
    ctx->gpr[9] = ctx->gpr[25] - ctx->gpr[30];                                  // subf r9,r30,r25
    std::atomic_signal_fence(std::memory_order_seq_cst);                        // sync
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[27]), static_cast<uint32_t>(ctx->gpr[9]));// stw r9,0(r27)
    // wait for the release into its label, then for the flip
    ctx->gpr[3] = ctx->gpr[27] - 0x1EB0;                                        // addi r3,r27,-0x1EB0
    ctx->gpr[4] = ctx->gpr[28] + 0x100;                                         // addi r4,r28,0x100
    ctx->lr = 0x17CE0;                                                          // bl 0x12400 (wait_word)
    func_00012400(ctx);
    ppu_drain(ctx);
    ctx->gpr[23] = ctx->gpr[23] + ctx->gpr[3];                                  // add r23,r23,r3
    ctx->lr = 0x17CE8;                                                          // bl 0x12480 (wait_flip)
    func_00012480(ctx);
    ppu_drain(ctx);
    // a pause of 50 ms (sys_timer_usleep), so the frames last about three seconds
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[3] = ctx->gpr[3] | 50000u;                                         // ori r3,r3,50000
    ctx->gpr[11] = 0x8D;                                                        // li r11,0x8D
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[28] = ctx->gpr[28] + 1;                                            // addi r28,r28,1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[28]), 0x3D);          // cmpwi r28,0x3D
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00017C5C;                             // bne 0x17C5C
    // the report: frames turned and releases seen
    ctx->gpr[3] = ctx->gpr[31] + 0x7C00;                                        // addi r3,r31,0x7C00
    ctx->gpr[4] = 0x3C;                                                         // li r4,0x3C
    ctx->gpr[5] = ctx->gpr[23];                                                 // mr r5,r23
    ctx->lr = 0x17D14;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
loc_00017D14:
    ctx->gpr[22] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x60)); // ld r22,0x60(r1)
    ctx->gpr[23] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x68)); // ld r23,0x68(r1)
    ctx->gpr[24] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r24,0x70(r1)
    ctx->gpr[25] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r25,0x78(r1)
    ctx->gpr[26] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x80)); // ld r26,0x80(r1)
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x88)); // ld r27,0x88(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x90)); // ld r28,0x90(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x98)); // ld r29,0x98(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xA0)); // ld r30,0xA0(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xA8)); // ld r31,0xA8(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0xB0;                                           // addi r1,r1,0xB0
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,0x10(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr
