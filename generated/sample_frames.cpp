// The sample title's frames scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the finish
// function calls after the graphics scene, its two wait functions, the vblank,
// flip and user-command handlers the graphics library calls back through their
// descriptors, and the scene's import stubs. It uses the graphics scene's ring,
// word copier and print_line of generated/sample_library.cpp. The guest's sync
// before the put store is a compiler fence: stores leave an x86-64 core in
// program order.
// The frames prologue that the finish function calls puts the frames' vertices
// and second fragment program into the vertex memory and relocates the frame's
// commands before it branches to the scene.
// The guest instructions and the frame's commands are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00012000(ppu_context* ctx);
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
void func_00013800(ppu_context* ctx);
// generated/sample_library.cpp: print_line; generated/sample_graphics.cpp: copy_words
void func_00011000(ppu_context* ctx);
void func_00011700(ppu_context* ctx);

// 0x12000 frames scene: two display buffers and the three handlers; seven frames,
// each with its commands copied into the ring and given the frame number, a ring
// flip (frames 1 to 6) or a direct one (frame 7), put advanced, the release, the
// fence and the flip waited for; the handlers uninstalled, the report read back;
// the report through print_line.
void func_00012000(ppu_context* ctx)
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
    if (ctx->cr & PPU_CR0_EQ) goto loc_00012218;                                // beq 0x12218
    ctx->gpr[30] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1480)); // lwz r30,0x1480(r31)
    ctx->gpr[27] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1490)); // lwz r27,0x1490(r31)
    // two display buffers (cellGcmSetDisplayBuffer: id, offset, pitch, width, height)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0x100000;                                                     // lis r4,0x10
    ctx->gpr[5] = 5120;                                                         // li r5,5120
    ctx->gpr[6] = 1280;                                                         // li r6,1280
    ctx->gpr[7] = 720;                                                          // li r7,720
    ctx->lr = 0x12054;                                                          // bl 0x12600 (cellGcmSetDisplayBuffer)
    func_00012600(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2000), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2000(r31)
    ctx->gpr[3] = 1;                                                            // li r3,1
    ctx->gpr[4] = 0xA00000;                                                     // lis r4,0xA0
    ctx->gpr[5] = 5120;                                                         // li r5,5120
    ctx->gpr[6] = 1280;                                                         // li r6,1280
    ctx->gpr[7] = 720;                                                          // li r7,720
    ctx->lr = 0x12070;                                                          // bl 0x12600 (cellGcmSetDisplayBuffer)
    func_00012600(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2004), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2004(r31)
    // the vblank, flip and user-command handlers
    ctx->gpr[3] = ctx->gpr[31] + 0x2048;                                        // addi r3,r31,0x2048
    ctx->lr = 0x1207C;                                                          // bl 0x12620 (cellGcmSetVBlankHandler)
    func_00012620(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x2050;                                        // addi r3,r31,0x2050
    ctx->lr = 0x12084;                                                          // bl 0x12640 (cellGcmSetFlipHandler)
    func_00012640(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x2058;                                        // addi r3,r31,0x2058
    ctx->lr = 0x1208C;                                                          // bl 0x12660 (cellGcmSetUserHandler)
    func_00012660(ctx);
    ppu_drain(ctx);
    // seven frames, r28 = 1 to 7, each from a reset flip status
    ctx->gpr[28] = 1;                                                           // li r28,1
loc_00012090:
    ctx->lr = 0x12094;                                                          // bl 0x12680 (cellGcmResetFlipStatus)
    func_00012680(ctx);
    ppu_drain(ctx);
    // the frame's commands at current, the frame number in the acquire, the reference, the user command and the release
    ctx->gpr[26] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8));   // lwz r26,8(r29)
    ctx->gpr[3] = ctx->gpr[26];                                                 // mr r3,r26
    ctx->gpr[4] = ctx->gpr[31] + 0x3800;                                        // addi r4,r31,0x3800
    ctx->gpr[5] = 165;                                                          // li r5,165
    ctx->lr = 0x120A8;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 516), static_cast<uint32_t>(ctx->gpr[28])); // stw r28,516(r26)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 532), static_cast<uint32_t>(ctx->gpr[28])); // stw r28,532(r26)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 540), static_cast<uint32_t>(ctx->gpr[28])); // stw r28,540(r26)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[26] + 556), static_cast<uint32_t>(ctx->gpr[28])); // stw r28,556(r26)
    ctx->gpr[9] = ctx->gpr[26] + 660;                                           // addi r9,r26,660
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,8(r29)
    // the label the acquire waits for, released by the title
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[27] - 0x1EA0), static_cast<uint32_t>(ctx->gpr[28])); // stw r28,-0x1EA0(r27)
    // frames 1 to 6 flip through a marker in the ring (buffers 1, 0, 1 ...), the last one directly
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[28]), 7);             // cmpwi r28,7
    if (ctx->cr & PPU_CR0_EQ) goto loc_000120DC;                                // beq 0x120DC
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = static_cast<uint32_t>(ctx->gpr[28]) & 1u;                     // clrlwi r4,r28,31
    ctx->lr = 0x120D8;                                                          // bl 0x126A0 (_cellGcmSetFlipCommand)
    func_000126A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2020), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2020(r31)
loc_000120DC:
    // put = current's IO offset, written after a sync
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8));    // lwz r9,8(r29)
    ctx->gpr[9] = ctx->gpr[9] - ctx->gpr[30];                                   // subf r9,r30,r9
    std::atomic_signal_fence(std::memory_order_seq_cst);                        // sync
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[27]), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0(r27)
    // wait for the release into its label, then for the frame's fence in the ref word
    ctx->gpr[3] = ctx->gpr[27] - 0x1EB0;                                        // addi r3,r27,-0x1EB0
    ctx->gpr[4] = ctx->gpr[28];                                                 // mr r4,r28
    ctx->lr = 0x120F8;                                                          // bl 0x12400 (wait_word)
    func_00012400(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2030)); // lwz r9,0x2030(r31)
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[3];                                    // add r9,r9,r3
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2030), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x2030(r31)
    ctx->gpr[3] = ctx->gpr[27] + 8;                                             // addi r3,r27,8
    ctx->gpr[4] = ctx->gpr[28];                                                 // mr r4,r28
    ctx->lr = 0x12110;                                                          // bl 0x12400 (wait_word)
    func_00012400(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x202C)); // lwz r9,0x202C(r31)
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[3];                                    // add r9,r9,r3
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x202C), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x202C(r31)
    // the last frame: a direct flip of buffer 1 (cellGcmSetFlipImmediate)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[28]), 7);             // cmpwi r28,7
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00012130;                             // bne 0x12130
    ctx->gpr[3] = 1;                                                            // li r3,1
    ctx->lr = 0x1212C;                                                          // bl 0x126C0 (cellGcmSetFlipImmediate)
    func_000126C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2024), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2024(r31)
loc_00012130:
    // wait until the flip is done, then the next frame
    ctx->lr = 0x12134;                                                          // bl 0x12480 (wait_flip)
    func_00012480(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2028)); // lwz r9,0x2028(r31)
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[3];                                    // add r9,r9,r3
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2028), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x2028(r31)
    ctx->gpr[28] = ctx->gpr[28] + 1;                                            // addi r28,r28,1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[28]), 8);             // cmpwi r28,8
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00012090;                             // bne 0x12090
    // the handlers uninstalled; the report, the last fence, the label and the flip status read back
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->lr = 0x12154;                                                          // bl 0x12620 (cellGcmSetVBlankHandler)
    func_00012620(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->lr = 0x1215C;                                                          // bl 0x12640 (cellGcmSetFlipHandler)
    func_00012640(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->lr = 0x12164;                                                          // bl 0x12660 (cellGcmSetUserHandler)
    func_00012660(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 1;                                                            // li r3,1
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x12170;                                                          // bl 0x12700 (cellGcmGetReport)
    func_00012700(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x203C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x203C(r31)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[27] + 8));    // lwz r9,8(r27)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2034), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x2034(r31)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[27] - 0x1EB0)); // lwz r9,-0x1EB0(r27)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2038), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x2038(r31)
    ctx->lr = 0x12188;                                                          // bl 0x126E0 (cellGcmGetFlipStatus)
    func_000126E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2040), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2040(r31)
    // the report: buffers and handlers, flips and frames, handler calls, fences and releases, the report value
    ctx->gpr[3] = ctx->gpr[31] + 0x2180;                                        // addi r3,r31,0x2180
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2000)); // lwz r4,0x2000(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2004)); // lwz r5,0x2004(r31)
    ctx->gpr[6] = ctx->gpr[31] + 0x2048;                                        // addi r6,r31,0x2048
    ctx->gpr[7] = ctx->gpr[31] + 0x2050;                                        // addi r7,r31,0x2050
    ctx->gpr[8] = ctx->gpr[31] + 0x2058;                                        // addi r8,r31,0x2058
    ctx->lr = 0x121A8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x2203;                                        // addi r3,r31,0x2203
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2020)); // lwz r4,0x2020(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2024)); // lwz r5,0x2024(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2028)); // lwz r6,0x2028(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2040)); // lwz r7,0x2040(r31)
    ctx->lr = 0x121C0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // the vblank handler's calls follow the display's timing: only whether it ran
    ctx->gpr[3] = ctx->gpr[31] + 0x227A;                                        // addi r3,r31,0x227A
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2010)); // lwz r4,0x2010(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2014)); // lwz r5,0x2014(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2018)); // lwz r6,0x2018(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x201C)); // lwz r7,0x201C(r31)
    ctx->gpr[8] = ctx->gpr[31] + 0x23BB;                                        // addi r8,r31,0x23BB
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2008)); // lwz r9,0x2008(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_000121E8;                                // beq 0x121E8
    ctx->gpr[8] = ctx->gpr[31] + 0x23B7;                                        // addi r8,r31,0x23B7
loc_000121E8:
    ctx->lr = 0x121EC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x2310;                                        // addi r3,r31,0x2310
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x202C)); // lwz r4,0x202C(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2034)); // lwz r5,0x2034(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2030)); // lwz r6,0x2030(r31)
    ctx->gpr[7] = 21;                                                           // li r7,21
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2038)); // lwz r8,0x2038(r31)
    ctx->lr = 0x12208;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x2390;                                        // addi r3,r31,0x2390
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x203C)); // lwz r5,0x203C(r31)
    ctx->lr = 0x12218;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
loc_00012218:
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

// 0x12400 wait_word(r3 = address, r4 = value) -> r3 = 1 once the word holds the
// value, 0 after kSampleFramesPolls polls 2 ms apart (sys_timer_usleep)
void func_00012400(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 104), ctx->gpr[29]);  // std r29,104(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112), ctx->gpr[30]);  // std r30,112(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120), ctx->gpr[31]);  // std r31,120(r1)
    ctx->gpr[31] = ctx->gpr[3];                                                 // mr r31,r3
    ctx->gpr[30] = ctx->gpr[4];                                                 // mr r30,r4
    ctx->gpr[29] = 15000;                                                       // li r29,15000
loc_00012424:
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r9,0(r31)
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[30])); // cmplw r9,r30
    if (ctx->cr & PPU_CR0_EQ) goto loc_00012450;                                // beq 0x12450
    ctx->gpr[3] = 2000;                                                         // li r3,2000
    ctx->gpr[11] = 141;                                                         // li r11,141
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[29] = ctx->gpr[29] - 1;                                            // addi r29,r29,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00012424;                             // bne 0x12424
    ctx->gpr[3] = 0;                                                            // li r3,0
    goto loc_00012454;                                                          // b 0x12454
loc_00012450:
    ctx->gpr[3] = 1;                                                            // li r3,1
loc_00012454:
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 104));  // ld r29,104(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x12480 wait_flip() -> r3 = 1 once cellGcmGetFlipStatus reads 0 (done), 0
// after the polls
void func_00012480(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120), ctx->gpr[31]);  // std r31,120(r1)
    ctx->gpr[31] = 15000;                                                       // li r31,15000
loc_00012494:
    ctx->lr = 0x12498;                                                          // bl 0x126E0 (cellGcmGetFlipStatus)
    func_000126E0(ctx);
    ppu_drain(ctx);
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_000124C0;                                // beq 0x124C0
    ctx->gpr[3] = 2000;                                                         // li r3,2000
    ctx->gpr[11] = 141;                                                         // li r11,141
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[31] = ctx->gpr[31] - 1;                                            // addi r31,r31,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[31]), 0);             // cmpwi r31,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00012494;                             // bne 0x12494
    ctx->gpr[3] = 0;                                                            // li r3,0
    goto loc_000124C4;                                                          // b 0x124C4
loc_000124C0:
    ctx->gpr[3] = 1;                                                            // li r3,1
loc_000124C4:
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x12500 vblank handler(r3 = the vblank count): counts its calls, keeps the count
void func_00012500(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[12] = 0x20000;                                                     // lis r12,2
    ctx->gpr[11] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x2008)); // lwz r11,0x2008(r12)
    ctx->gpr[11] = ctx->gpr[11] + 1;                                            // addi r11,r11,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x2008), static_cast<uint32_t>(ctx->gpr[11])); // stw r11,0x2008(r12)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x200C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x200C(r12)
}                                                                               // blr

// 0x12520 flip handler(r3 = 0 at the request, 1 from the pump): counts its calls
// in the word of its argument
void func_00012520(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[12] = 0x20000;                                                     // lis r12,2
    ctx->gpr[11] = static_cast<uint32_t>(ctx->gpr[3]) << 2 & 4u;                // rlwinm r11,r3,2,29,29
    ctx->gpr[12] = ctx->gpr[12] + ctx->gpr[11];                                 // add r12,r12,r11
    ctx->gpr[11] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x2010)); // lwz r11,0x2010(r12)
    ctx->gpr[11] = ctx->gpr[11] + 1;                                            // addi r11,r11,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x2010), static_cast<uint32_t>(ctx->gpr[11])); // stw r11,0x2010(r12)
}                                                                               // blr

// 0x12540 user-command handler(r3 = the command): counts its calls, keeps the command
void func_00012540(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[12] = 0x20000;                                                     // lis r12,2
    ctx->gpr[11] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x2018)); // lwz r11,0x2018(r12)
    ctx->gpr[11] = ctx->gpr[11] + 1;                                            // addi r11,r11,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x2018), static_cast<uint32_t>(ctx->gpr[11])); // stw r11,0x2018(r12)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x201C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x201C(r12)
}                                                                               // blr

// 0x13800 frames prologue: without the graphics scene's ring only the branch;
// else the frames' vertices and fragment program copied to the vertex memory
// at 0x100, the vertex memory's IO offset added to the frame's words that name
// it (the list at 0x22100); then a tail branch to the frames scene.
void func_00013800(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120), ctx->gpr[31]);  // std r31,120(r1)
    ctx->gpr[31] = 0x20000;                                                     // lis r31,2
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1484)); // lwz r9,0x1484(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00013868;                                // beq 0x13868
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1480)); // lwz r3,0x1480(r31)
    ctx->gpr[9] = 0x100000;                                                     // lis r9,0x10
    ctx->gpr[3] = ctx->gpr[3] + ctx->gpr[9];                                    // add r3,r3,r9
    ctx->gpr[3] = ctx->gpr[3] + 0x100;                                          // addi r3,r3,0x100
    ctx->gpr[4] = ctx->gpr[31] + 0x3C00;                                        // addi r4,r31,0x3C00
    ctx->gpr[5] = 56;                                                           // li r5,56
    ctx->lr = 0x1383C;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1488)); // lwz r8,0x1488(r31)
    ctx->gpr[7] = ctx->gpr[31] + 0x3800;                                        // addi r7,r31,0x3800
    ctx->gpr[9] = ctx->gpr[31] + 0x2100;                                        // addi r9,r31,0x2100
    ctx->gpr[10] = 4;                                                           // li r10,4
    ctx->ctr = ctx->gpr[10];                                                    // mtctr r10
loc_00013850:
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9]));        // lwz r10,0(r9)
    ctx->gpr[11] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[7] + ctx->gpr[10])); // lwzx r11,r7,r10
    ctx->gpr[11] = ctx->gpr[11] + ctx->gpr[8];                                  // add r11,r11,r8
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[7] + ctx->gpr[10]), static_cast<uint32_t>(ctx->gpr[11])); // stwx r11,r7,r10
    ctx->gpr[9] = ctx->gpr[9] + 4;                                              // addi r9,r9,4
    if (--ctx->ctr != 0) goto loc_00013850;                                     // bdnz 0x13850
loc_00013868:
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
    g_trampoline_fn = func_00012000;                                            // b 0x12000
}

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00012600(ppu_context* ctx) { ps3_hle_call(0xA53D12AE, ctx); } // cellGcmSetDisplayBuffer
void func_00012620(ppu_context* ctx) { ps3_hle_call(0xA91B0402, ctx); } // cellGcmSetVBlankHandler
void func_00012640(ppu_context* ctx) { ps3_hle_call(0xA41EF7E8, ctx); } // cellGcmSetFlipHandler
void func_00012660(ppu_context* ctx) { ps3_hle_call(0x06EDEA9E, ctx); } // cellGcmSetUserHandler
void func_00012680(ppu_context* ctx) { ps3_hle_call(0xB2E761D4, ctx); } // cellGcmResetFlipStatus
void func_000126A0(ppu_context* ctx) { ps3_hle_call(0x21397818, ctx); } // _cellGcmSetFlipCommand
void func_000126C0(ppu_context* ctx) { ps3_hle_call(0xACEE8542, ctx); } // cellGcmSetFlipImmediate
void func_000126E0(ppu_context* ctx) { ps3_hle_call(0x72A577CE, ctx); } // cellGcmGetFlipStatus
void func_00012700(ppu_context* ctx) { ps3_hle_call(0x99D397AC, ctx); } // cellGcmGetReport
