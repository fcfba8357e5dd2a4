// The sample title's textures scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the finish
// function calls after the frames scene. It uses the graphics scene's ring and
// word copier, the files scene's cellFs stubs, the frames scene's flip stubs and
// wait functions and print_line of generated/sample_library.cpp. The guest's
// sync before the put store is a compiler fence: stores leave an x86-64 core in
// program order.
// The texture file's layout and the frame's commands are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00013E00(ppu_context* ctx);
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

// 0x13E00 textures scene: without the graphics scene's ring only the return;
// else the texture file read into RSX local memory at 0x02000000 and two frames,
// each with the file's commands copied into the ring and given the frame
// number, a ring flip of buffer 0, put advanced, the release and the flip waited
// for; between the frames the rewritten texture's 16 words copied over it; the
// report through print_line.
void func_00013E00(ppu_context* ctx)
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
    ctx->gpr[31] = 0x20000;                                                     // lis r31,2
    // the graphics scene's ring context, memory and control register; without a ring nothing is done
    ctx->gpr[29] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1484)); // lwz r29,0x1484(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00013F2C;                                // beq 0x13F2C
    ctx->gpr[30] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1480)); // lwz r30,0x1480(r31)
    ctx->gpr[27] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1490)); // lwz r27,0x1490(r31)
    // cellFsOpen (read-only) of the texture file, cellFsRead of all of it into local memory, cellFsClose
    ctx->gpr[3] = ctx->gpr[31] + 0x6040;                                        // addi r3,r31,0x6040
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x6000;                                        // addi r5,r31,0x6000
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x13E54;                                                          // bl 0x11DE0 (cellFsOpen)
    func_00011DE0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6004), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x6004(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6000)); // lwz r3,0x6000(r31)
    ctx->gpr[4] = 0xC2000000;                                                   // lis r4,0xC200
    ctx->gpr[5] = 0x9080;                                                       // li r5,0; ori r5,r5,0x9080
    ctx->gpr[6] = ctx->gpr[31] + 0x6008;                                        // addi r6,r31,0x6008
    ctx->lr = 0x13E70;                                                          // bl 0x11E00 (cellFsRead)
    func_00011E00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6000)); // lwz r3,0x6000(r31)
    ctx->lr = 0x13E78;                                                          // bl 0x11E40 (cellFsClose)
    func_00011E40(ctx);
    ppu_drain(ctx);
    // two frames, r28 = 1 and 2, each from a reset flip status
    ctx->gpr[28] = 1;                                                           // li r28,1
loc_00013E7C:
    ctx->lr = 0x13E80;                                                          // bl 0x12680 (cellGcmResetFlipStatus)
    func_00012680(ctx);
    ppu_drain(ctx);
    // the frame's commands from the file at current, the frame number in the release
    ctx->gpr[26] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8));   // lwz r26,8(r29)
    ctx->gpr[3] = ctx->gpr[26];                                                 // mr r3,r26
    ctx->gpr[4] = 0xC2000000;                                                   // lis r4,0xC200
    ctx->gpr[4] = ctx->gpr[4] + 0x40;                                           // addi r4,r4,0x40
    ctx->gpr[5] = 299;                                                          // li r5,299
    ctx->lr = 0x13E98;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 1192), static_cast<uint32_t>(ctx->gpr[28])); // stw r28,1192(r26)
    ctx->gpr[9] = ctx->gpr[26] + 1196;                                          // addi r9,r26,1196
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,8(r29)
    // the flip of buffer 0 through a marker in the ring
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x13EB0;                                                          // bl 0x126A0 (_cellGcmSetFlipCommand)
    func_000126A0(ctx);
    ppu_drain(ctx);
    // put = current's IO offset, written after a sync
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8));    // lwz r9,8(r29)
    ctx->gpr[9] = ctx->gpr[9] - ctx->gpr[30];                                   // subf r9,r30,r9
    std::atomic_signal_fence(std::memory_order_seq_cst);                        // sync
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[27]), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0(r27)
    // wait for the release into its label, then until the flip is done
    ctx->gpr[3] = ctx->gpr[27] - 0x1E90;                                        // addi r3,r27,-0x1E90
    ctx->gpr[4] = ctx->gpr[28];                                                 // mr r4,r28
    ctx->lr = 0x13ECC;                                                          // bl 0x12400 (wait_word)
    func_00012400(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6010)); // lwz r9,0x6010(r31)
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[3];                                    // add r9,r9,r3
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6010), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x6010(r31)
    ctx->lr = 0x13EDC;                                                          // bl 0x12480 (wait_flip)
    func_00012480(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6014)); // lwz r9,0x6014(r31)
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[3];                                    // add r9,r9,r3
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6014), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x6014(r31)
    // after the first frame the rewritten texture's next texels over the ones it sampled
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[28]), 1);             // cmpwi r28,1
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00013F04;                             // bne 0x13F04
    ctx->gpr[3] = 0xC2010000;                                                   // lis r3,0xC201
    ctx->gpr[3] = ctx->gpr[3] - 0x7000;                                         // addi r3,r3,-0x7000
    ctx->gpr[4] = ctx->gpr[3] + 0x40;                                           // addi r4,r3,0x40
    ctx->gpr[5] = 16;                                                           // li r5,16
    ctx->lr = 0x13F04;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
loc_00013F04:
    ctx->gpr[28] = ctx->gpr[28] + 1;                                            // addi r28,r28,1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[28]), 3);             // cmpwi r28,3
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00013E7C;                             // bne 0x13E7C
    // the report: the open, the bytes read, the releases and the frames presented
    ctx->gpr[3] = ctx->gpr[31] + 0x606C;                                        // addi r3,r31,0x606C
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6004)); // lwz r4,0x6004(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x600C)); // lwz r5,0x600C(r31)
    ctx->gpr[6] = 0x02000000;                                                   // lis r6,0x200
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6010)); // lwz r7,0x6010(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x6014)); // lwz r8,0x6014(r31)
    ctx->lr = 0x13F2C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
loc_00013F2C:
    ctx->gpr[26] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r26,112(r1)
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r27,120(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 128));  // ld r28,128(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 136));  // ld r29,136(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 144));  // ld r30,144(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 152));  // ld r31,152(r1)
    ctx->gpr[1] = ctx->gpr[1] + 160;                                            // addi r1,r1,160
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr
