// The sample title's rooms scene and the score scene's two-player lines,
// translated by hand in the shape of generated/sample_functions.cpp
// (runtime/ppu/ppu_recomp.h): the scene the network scenes' list calls at its
// rooms place, the score lines its score place calls (which call the score
// scene first), the callbacks that record events, the two waits and the import
// stubs. They reuse the library scene's print_line and the system scene's
// cellSysutilCheckCallback stub. The guest instructions are in
// samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00056400(ppu_context* ctx);
void func_00056440(ppu_context* ctx);
void func_000564C0(ppu_context* ctx);
void func_00056540(ppu_context* ctx);
void func_00056580(ppu_context* ctx);
void func_00056600(ppu_context* ctx);
void func_00056700(ppu_context* ctx);
void func_00056900(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
// generated/sample_system.cpp: cellSysutilCheckCallback
void func_00013480(ppu_context* ctx);
// generated/sample_trophies.cpp: the score scene
void func_00052C00(ppu_context* ctx);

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

// 0x56400 the request and room event callback (r5 = event, r6 = key, r7 = error, r8 = size): counts the event in its entry
void func_00056400(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[11] = 0x2A40000;                                                   // lis r11,0x2A4
    ctx->gpr[12] = ((static_cast<uint32_t>(ctx->gpr[5]) << 28) | (static_cast<uint32_t>(ctx->gpr[5]) >> 4)) & 0xF00u; // rlwinm r12,r5,28,20,23
    ctx->gpr[10] = ((static_cast<uint32_t>(ctx->gpr[5]) << 4) | (static_cast<uint32_t>(ctx->gpr[5]) >> 28)) & 0xF0u; // rlwinm r10,r5,4,24,27
    ctx->gpr[12] = ctx->gpr[12] + ctx->gpr[10];                                 // add r12,r12,r10
    ctx->gpr[12] = ctx->gpr[12] + ctx->gpr[11];                                 // add r12,r12,r11
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x1000)); // lwz r10,0x1000(r12)
    ctx->gpr[10] = ctx->gpr[10] + 1;                                            // addi r10,r10,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x1000), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x1000(r12)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x1004), static_cast<uint32_t>(ctx->gpr[6])); // stw r6,0x1004(r12)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x1008), static_cast<uint32_t>(ctx->gpr[7])); // stw r7,0x1008(r12)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x100C), static_cast<uint32_t>(ctx->gpr[8])); // stw r8,0x100C(r12)
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// 0x56440 the room message and signaling callback (r6 = event, r7 = key, r8 = error, r9 = size)
void func_00056440(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[5] = ctx->gpr[6];                                                  // mr r5,r6
    ctx->gpr[6] = ctx->gpr[7];                                                  // mr r6,r7
    ctx->gpr[7] = ctx->gpr[8];                                                  // mr r7,r8
    ctx->gpr[8] = ctx->gpr[9];                                                  // mr r8,r9
    ctx->gpr[11] = 0x2A40000;                                                   // lis r11,0x2A4
    ctx->gpr[12] = ((static_cast<uint32_t>(ctx->gpr[5]) << 28) | (static_cast<uint32_t>(ctx->gpr[5]) >> 4)) & 0xF00u; // rlwinm r12,r5,28,20,23
    ctx->gpr[10] = ((static_cast<uint32_t>(ctx->gpr[5]) << 4) | (static_cast<uint32_t>(ctx->gpr[5]) >> 28)) & 0xF0u; // rlwinm r10,r5,4,24,27
    ctx->gpr[12] = ctx->gpr[12] + ctx->gpr[10];                                 // add r12,r12,r10
    ctx->gpr[12] = ctx->gpr[12] + ctx->gpr[11];                                 // add r12,r12,r11
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x1000)); // lwz r10,0x1000(r12)
    ctx->gpr[10] = ctx->gpr[10] + 1;                                            // addi r10,r10,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x1000), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x1000(r12)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x1004), static_cast<uint32_t>(ctx->gpr[6])); // stw r6,0x1004(r12)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x1008), static_cast<uint32_t>(ctx->gpr[7])); // stw r7,0x1008(r12)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x100C), static_cast<uint32_t>(ctx->gpr[8])); // stw r8,0x100C(r12)
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// 0x564C0 the context callback (r4 = event, r6 = error)
void func_000564C0(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[5] = ctx->gpr[4];                                                  // mr r5,r4
    ctx->gpr[7] = ctx->gpr[6];                                                  // mr r7,r6
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[8] = 0;                                                            // li r8,0
    ctx->gpr[11] = 0x2A40000;                                                   // lis r11,0x2A4
    ctx->gpr[12] = ((static_cast<uint32_t>(ctx->gpr[5]) << 28) | (static_cast<uint32_t>(ctx->gpr[5]) >> 4)) & 0xF00u; // rlwinm r12,r5,28,20,23
    ctx->gpr[10] = ((static_cast<uint32_t>(ctx->gpr[5]) << 4) | (static_cast<uint32_t>(ctx->gpr[5]) >> 28)) & 0xF0u; // rlwinm r10,r5,4,24,27
    ctx->gpr[12] = ctx->gpr[12] + ctx->gpr[10];                                 // add r12,r12,r10
    ctx->gpr[12] = ctx->gpr[12] + ctx->gpr[11];                                 // add r12,r12,r11
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x1000)); // lwz r10,0x1000(r12)
    ctx->gpr[10] = ctx->gpr[10] + 1;                                            // addi r10,r10,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x1000), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x1000(r12)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x1004), static_cast<uint32_t>(ctx->gpr[6])); // stw r6,0x1004(r12)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x1008), static_cast<uint32_t>(ctx->gpr[7])); // stw r7,0x1008(r12)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[12] + 0x100C), static_cast<uint32_t>(ctx->gpr[8])); // stw r8,0x100C(r12)
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// 0x56540 the signaling context handler
void func_00056540(ppu_context* ctx)
{
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// 0x56580 wait_event(r3 = an entry, r4 = a count): 1 once the count is reached, 0 after 30 s
void func_00056580(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,0x10(r1)
    {                                                                           // stdu r1,-0x80(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78), ctx->gpr[29]); // std r29,0x78(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70), ctx->gpr[28]); // std r28,0x70(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x68), ctx->gpr[27]); // std r27,0x68(r1)
    ctx->gpr[29] = ctx->gpr[3];                                                 // mr r29,r3
    ctx->gpr[28] = ctx->gpr[4];                                                 // mr r28,r4
    ctx->gpr[27] = 0xBB8;                                                       // li r27,0xBB8
loc_000565A4:
    ctx->lr = 0x565A8;                                                          // bl 0x13480 (cellSysutilCheckCallback)
    func_00013480(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29]));        // lwz r9,0(r29)
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[28])); // cmplw r9,r28
    if (!(ctx->cr & PPU_CR0_LT)) goto loc_000565D4;                             // bge 0x565D4
    ctx->gpr[3] = 0x2710;                                                       // li r3,0x2710
    ctx->gpr[11] = 0x8D;                                                        // li r11,0x8D
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[27] = ctx->gpr[27] - 1;                                            // addi r27,r27,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[27]), 0);             // cmpwi r27,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000565A4;                             // bne 0x565A4
    ctx->gpr[3] = 0;                                                            // li r3,0
    goto loc_000565D8;                                                          // b 0x565D8
loc_000565D4:
    ctx->gpr[3] = 1;                                                            // li r3,1
loc_000565D8:
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r29,0x78(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r28,0x70(r1)
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x68)); // ld r27,0x68(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,0x10(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x56600 wait_board(r3 = a transaction, r4 = a board, r5 = records): the records held, after 60 s at most
void func_00056600(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,0x10(r1)
    {                                                                           // stdu r1,-0x100(r1)
        const uint64_t ea = ctx->gpr[1] - 256;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xF8), ctx->gpr[30]); // std r30,0xF8(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xF0), ctx->gpr[29]); // std r29,0xF0(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xE8), ctx->gpr[28]); // std r28,0xE8(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xE0), ctx->gpr[27]); // std r27,0xE0(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xD8), ctx->gpr[26]); // std r26,0xD8(r1)
    ctx->gpr[30] = 0x2A40000;                                                   // lis r30,0x2A4
    ctx->gpr[29] = ctx->gpr[3];                                                 // mr r29,r3
    ctx->gpr[28] = ctx->gpr[4];                                                 // mr r28,r4
    ctx->gpr[26] = ctx->gpr[5];                                                 // mr r26,r5
    ctx->gpr[27] = 0x258;                                                       // li r27,0x258
loc_00056634:
    ctx->gpr[9] = 0;                                                            // li r9,0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70), ctx->gpr[9]);  // std r9,0x70(r1)
    ctx->gpr[9] = 0xA;                                                          // li r9,0xA
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78), ctx->gpr[9]);  // std r9,0x78(r1)
    ctx->gpr[9] = ctx->gpr[30] + 0x220;                                         // addi r9,r30,0x220
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x80), ctx->gpr[9]);  // std r9,0x80(r1)
    ctx->gpr[9] = ctx->gpr[30] + 0x218;                                         // addi r9,r30,0x218
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x88), ctx->gpr[9]);  // std r9,0x88(r1)
    ctx->gpr[9] = 0;                                                            // li r9,0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x90), ctx->gpr[9]);  // std r9,0x90(r1)
    ctx->gpr[3] = ctx->gpr[29];                                                 // mr r3,r29
    ctx->gpr[4] = ctx->gpr[28];                                                 // mr r4,r28
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->gpr[6] = ctx->gpr[30] + 0x3000;                                        // addi r6,r30,0x3000
    ctx->gpr[7] = 0x500;                                                        // li r7,0x500
    ctx->gpr[8] = ctx->gpr[30] + 0x3800;                                        // addi r8,r30,0x3800
    ctx->gpr[9] = 0x280;                                                        // li r9,0x280
    ctx->gpr[10] = 0;                                                           // li r10,0
    ctx->lr = 0x56680;                                                          // bl 0x577C0 (sceNpScoreGetRankingByRange)
    func_000577C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x214), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x214(r30)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x218)); // lwz r9,0x218(r30)
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[26])); // cmplw r9,r26
    if (!(ctx->cr & PPU_CR0_LT)) goto loc_000566AC;                             // bge 0x566AC
    ctx->gpr[3] = 0x10000;                                                      // lis r3,1
    ctx->gpr[3] = ctx->gpr[3] | 0x86A0;                                         // ori r3,r3,0x86A0
    ctx->gpr[11] = 0x8D;                                                        // li r11,0x8D
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[27] = ctx->gpr[27] - 1;                                            // addi r27,r27,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[27]), 0);             // cmpwi r27,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00056634;                             // bne 0x56634
loc_000566AC:
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x218)); // lwz r3,0x218(r30)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xF8)); // ld r30,0xF8(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xF0)); // ld r29,0xF0(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xE8)); // ld r28,0xE8(r1)
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xE0)); // ld r27,0xE0(r1)
    ctx->gpr[26] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xD8)); // ld r26,0xD8(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x100;                                          // addi r1,r1,0x100
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,0x10(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x56700 the score lines: the score scene, then online a record on board 2 and both players records
void func_00056700(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,0x10(r1)
    {                                                                           // stdu r1,-0x100(r1)
        const uint64_t ea = ctx->gpr[1] - 256;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xF8), ctx->gpr[31]); // std r31,0xF8(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xF0), ctx->gpr[30]); // std r30,0xF0(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xE8), ctx->gpr[29]); // std r29,0xE8(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xE0), ctx->gpr[28]); // std r28,0xE0(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xD8), ctx->gpr[27]); // std r27,0xD8(r1)
    ctx->lr = 0x56724;                                                          // bl 0x52C00 (the score scene)
    func_00052C00(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = 0x50000;                                                     // lis r31,5
    ctx->gpr[31] = ctx->gpr[31] | 0xB400;                                       // ori r31,r31,0xB400
    ctx->gpr[30] = 0x2A40000;                                                   // lis r30,0x2A4
    ctx->gpr[29] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xF0)); // lwz r29,0xF0(r30)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if ((ctx->cr & PPU_CR0_EQ)) goto loc_000568A0;                              // beq 0x568A0
    // online (r29: 1 the host, 2 the guest): NP, its score library, a context and a transaction
    ctx->gpr[3] = 0x10000;                                                      // lis r3,1
    ctx->gpr[4] = 0x2A50000;                                                    // lis r4,0x2A5
    ctx->lr = 0x56748;                                                          // bl 0x57300 (sceNpInit)
    func_00057300(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x5674C;                                                          // bl 0x576E0 (sceNpScoreInit)
    func_000576E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0xC0;                                          // addi r3,r31,0xC0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x5675C;                                                          // bl 0x57720 (sceNpScoreCreateTitleCtx)
    func_00057720(ctx);
    ppu_drain(ctx);
    ctx->gpr[28] = ctx->gpr[3];                                                 // mr r28,r3
    ctx->lr = 0x56764;                                                          // bl 0x57760 (sceNpScoreCreateTransactionCtx)
    func_00057760(ctx);
    ppu_drain(ctx);
    ctx->gpr[27] = ctx->gpr[3];                                                 // mr r27,r3
    // the record on board 2: the host 500, the guest 700, each with its comment
    ctx->gpr[3] = ctx->gpr[27];                                                 // mr r3,r27
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[29]) * 0xC8); // mulli r5,r29,0xC8
    ctx->gpr[5] = ctx->gpr[5] + 0x12C;                                          // addi r5,r5,0x12C
    ctx->gpr[9] = ctx->gpr[29] - 1;                                             // addi r9,r29,-1
    ctx->gpr[9] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[9]) * 0x10); // mulli r9,r9,0x10
    ctx->gpr[6] = ctx->gpr[31] + ctx->gpr[9];                                   // add r6,r31,r9
    ctx->gpr[6] = ctx->gpr[6] + 0x2AC;                                          // addi r6,r6,0x2AC
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->gpr[8] = ctx->gpr[30] + 0x210;                                         // addi r8,r30,0x210
    ctx->lr = 0x56794;                                                          // bl 0x577A0 (sceNpScoreRecordScore)
    func_000577A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x20C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x20C(r30)
    // both players' records by range, once the board holds both
    ctx->gpr[3] = ctx->gpr[27];                                                 // mr r3,r27
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = 2;                                                            // li r5,2
    ctx->lr = 0x567A8;                                                          // bl 0x56600 (wait_board)
    func_00056600(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xBA2A;                                         // ori r3,r3,0xBA2A
    ctx->gpr[9] = 2;                                                            // li r9,2
    ctx->gpr[9] = ctx->gpr[9] - ctx->gpr[29];                                   // subf r9,r29,r9
    ctx->gpr[9] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[9]) * 0x24); // mulli r9,r9,0x24
    ctx->gpr[4] = ctx->gpr[31] + ctx->gpr[9];                                   // add r4,r31,r9
    ctx->gpr[4] = ctx->gpr[4] + 0xE0;                                           // addi r4,r4,0xE0
    ctx->gpr[5] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[29]) * 0xC8); // mulli r5,r29,0xC8
    ctx->gpr[5] = ctx->gpr[5] + 0x12C;                                          // addi r5,r5,0x12C
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x20C)); // lwz r6,0x20C(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x210)); // lwz r7,0x210(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x218)); // lwz r8,0x218(r30)
    ctx->lr = 0x567DC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xBA82;                                         // ori r3,r3,0xBA82
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3058)); // lwz r4,0x3058(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x3000;                                        // addi r5,r30,0x3000
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x306C)); // lwz r6,0x306C(r30)
    ctx->gpr[7] = ctx->gpr[30] + 0x3800;                                        // addi r7,r30,0x3800
    ctx->lr = 0x567F8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xBA82;                                         // ori r3,r3,0xBA82
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30D8)); // lwz r4,0x30D8(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x3080;                                        // addi r5,r30,0x3080
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30EC)); // lwz r6,0x30EC(r30)
    ctx->gpr[7] = ctx->gpr[30] + 0x3840;                                        // addi r7,r30,0x3840
    ctx->lr = 0x56814;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // and by NP ID: the guest, then the host
    ctx->gpr[9] = 0;                                                            // li r9,0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70), ctx->gpr[9]);  // std r9,0x70(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78), ctx->gpr[9]);  // std r9,0x78(r1)
    ctx->gpr[9] = 2;                                                            // li r9,2
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x80), ctx->gpr[9]);  // std r9,0x80(r1)
    ctx->gpr[9] = ctx->gpr[30] + 0x220;                                         // addi r9,r30,0x220
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x88), ctx->gpr[9]);  // std r9,0x88(r1)
    ctx->gpr[9] = ctx->gpr[30] + 0x218;                                         // addi r9,r30,0x218
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x90), ctx->gpr[9]);  // std r9,0x90(r1)
    ctx->gpr[9] = 0;                                                            // li r9,0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x98), ctx->gpr[9]);  // std r9,0x98(r1)
    ctx->gpr[3] = ctx->gpr[27];                                                 // mr r3,r27
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = ctx->gpr[31] + 0xE0;                                          // addi r5,r31,0xE0
    ctx->gpr[6] = 0x48;                                                         // li r6,0x48
    ctx->gpr[7] = ctx->gpr[30] + 0x3C00;                                        // addi r7,r30,0x3C00
    ctx->gpr[8] = 0x110;                                                        // li r8,0x110
    ctx->gpr[9] = ctx->gpr[30] + 0x3E00;                                        // addi r9,r30,0x3E00
    ctx->gpr[10] = 0x80;                                                        // li r10,0x80
    ctx->lr = 0x56864;                                                          // bl 0x577E0 (sceNpScoreGetRankingByNpId)
    func_000577E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x228), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x228(r30)
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xBAB1;                                         // ori r3,r3,0xBAB1
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x228)); // lwz r4,0x228(r30)
    ctx->gpr[5] = ctx->gpr[31] + 0xE0;                                          // addi r5,r31,0xE0
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3C60)); // lwz r6,0x3C60(r30)
    ctx->gpr[7] = ctx->gpr[31] + 0x104;                                         // addi r7,r31,0x104
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3CE8)); // lwz r8,0x3CE8(r30)
    ctx->lr = 0x56888;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[27];                                                 // mr r3,r27
    ctx->lr = 0x56890;                                                          // bl 0x57780 (sceNpScoreDestroyTransactionCtx)
    func_00057780(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->lr = 0x56898;                                                          // bl 0x57740 (sceNpScoreDestroyTitleCtx)
    func_00057740(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x5689C;                                                          // bl 0x57700 (sceNpScoreTerm)
    func_00057700(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x568A0;                                                          // bl 0x57320 (sceNpTerm)
    func_00057320(ctx);
    ppu_drain(ctx);
loc_000568A0:
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xF8)); // ld r31,0xF8(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xF0)); // ld r30,0xF0(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xE8)); // ld r29,0xE8(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xE0)); // ld r28,0xE0(r1)
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xD8)); // ld r27,0xD8(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x100;                                          // addi r1,r1,0x100
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,0x10(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x56900 the rooms scene: r31 = its data, r30 = its scratch, r29 = 1 for the guest, r28 = the context
void func_00056900(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,0x10(r1)
    {                                                                           // stdu r1,-0x100(r1)
        const uint64_t ea = ctx->gpr[1] - 256;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xF8), ctx->gpr[31]); // std r31,0xF8(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xF0), ctx->gpr[30]); // std r30,0xF0(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xE8), ctx->gpr[29]); // std r29,0xE8(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xE0), ctx->gpr[28]); // std r28,0xE0(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xD8), ctx->gpr[27]); // std r27,0xD8(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xD0), ctx->gpr[26]); // std r26,0xD0(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xC8), ctx->gpr[25]); // std r25,0xC8(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xC0), ctx->gpr[24]); // std r24,0xC0(r1)
    ctx->gpr[31] = 0x50000;                                                     // lis r31,5
    ctx->gpr[31] = ctx->gpr[31] | 0xB400;                                       // ori r31,r31,0xB400
    ctx->gpr[30] = 0x2A40000;                                                   // lis r30,0x2A4
    ctx->gpr[29] = 0;                                                           // li r29,0
    ctx->gpr[9] = 0;                                                            // li r9,0
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xF0), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0xF0(r30)
    // NP and the player's NP ID: TovarinGuest plays the guest, anyone else the host
    ctx->gpr[3] = 0x10000;                                                      // lis r3,1
    ctx->gpr[4] = 0x2A50000;                                                    // lis r4,0x2A5
    ctx->lr = 0x56950;                                                          // bl 0x57300 (sceNpInit)
    func_00057300(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x110;                                         // addi r3,r30,0x110
    ctx->lr = 0x5695C;                                                          // bl 0x57340 (sceNpManagerGetNpId)
    func_00057340(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,4(r30)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x110)); // lwz r9,0x110(r30)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xE0)); // lwz r10,0xE0(r31)
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[10])); // cmplw r9,r10
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000569A4;                             // bne 0x569A4
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x114)); // lwz r9,0x114(r30)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xE4)); // lwz r10,0xE4(r31)
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[10])); // cmplw r9,r10
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000569A4;                             // bne 0x569A4
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x118)); // lwz r9,0x118(r30)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xE8)); // lwz r10,0xE8(r31)
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[10])); // cmplw r9,r10
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000569A4;                             // bne 0x569A4
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x11C)); // lwz r9,0x11C(r30)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xEC)); // lwz r10,0xEC(r31)
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[10])); // cmplw r9,r10
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000569A4;                             // bne 0x569A4
    ctx->gpr[29] = 1;                                                           // li r29,1
loc_000569A4:
    // r24 = the other player's NP ID
    ctx->gpr[9] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[29]) * 0x24); // mulli r9,r29,0x24
    ctx->gpr[24] = ctx->gpr[31] + ctx->gpr[9];                                  // add r24,r31,r9
    ctx->gpr[24] = ctx->gpr[24] + 0xE0;                                         // addi r24,r24,0xE0
    // signaling, Matching2, a context and its callbacks
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x569C4;                                                          // bl 0x57360 (sceNpSignalingInit)
    func_00057360(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,8(r30)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0xB8;                                          // addi r4,r31,0xB8
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[30] + 0x104;                                         // addi r6,r30,0x104
    ctx->lr = 0x569DC;                                                          // bl 0x573A0 (sceNpSignalingCreateCtx)
    func_000573A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x569EC;                                                          // bl 0x57400 (sceNpMatching2Init)
    func_00057400(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xC(r30)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0xC0;                                          // addi r4,r31,0xC0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[30] + 0x100;                                         // addi r6,r30,0x100
    ctx->lr = 0x56A04;                                                          // bl 0x57440 (sceNpMatching2CreateContext)
    func_00057440(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x10), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x10(r30)
    ctx->gpr[28] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x100)); // lhz r28,0x100(r30)
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0xB0;                                          // addi r4,r31,0xB0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x56A1C;                                                          // bl 0x57480 (sceNpMatching2RegisterContextCallback)
    func_00057480(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0xA0;                                          // addi r4,r31,0xA0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x56A2C;                                                          // bl 0x574A0 (sceNpMatching2RegisterRoomEventCallback)
    func_000574A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0xA8;                                          // addi r4,r31,0xA8
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x56A3C;                                                          // bl 0x574C0 (sceNpMatching2RegisterRoomMessageCallback)
    func_000574C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0xA8;                                          // addi r4,r31,0xA8
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x56A4C;                                                          // bl 0x574E0 (sceNpMatching2RegisterSignalingCallback)
    func_000574E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0xD0;                                          // addi r4,r31,0xD0
    ctx->lr = 0x56A58;                                                          // bl 0x57500 (sceNpMatching2SetDefaultRequestOptParam)
    func_00057500(ctx);
    ppu_drain(ctx);
    // the P2P datagram socket on virtual port 1, bound before the start
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->lr = 0x56A60;                                                          // bl 0x57620 (sys_net_initialize_network_ex)
    func_00057620(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 2;                                                            // li r3,2
    ctx->gpr[4] = 6;                                                            // li r4,6
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x56A70;                                                          // bl 0x57640 (socket)
    func_00057640(ctx);
    ppu_drain(ctx);
    ctx->gpr[26] = ctx->gpr[3];                                                 // mr r26,r3
    ctx->gpr[3] = ctx->gpr[26];                                                 // mr r3,r26
    ctx->gpr[4] = ctx->gpr[31] + 0x29C;                                         // addi r4,r31,0x29C
    ctx->gpr[5] = 0x10;                                                         // li r5,0x10
    ctx->lr = 0x56A84;                                                          // bl 0x57660 (bind)
    func_00057660(ctx);
    ppu_drain(ctx);
    // the start, and its event at the next pumps
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->lr = 0x56A8C;                                                          // bl 0x57520 (sceNpMatching2ContextStart)
    func_00057520(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x14), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x14(r30)
    ctx->gpr[27] = 0x64;                                                        // li r27,0x64
loc_00056A94:
    ctx->lr = 0x56A98;                                                          // bl 0x13480 (cellSysutilCheckCallback)
    func_00013480(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1620)); // lwz r9,0x1620(r30)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1610)); // lwz r10,0x1610(r30)
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[10];                                   // add r9,r9,r10
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00056AC4;                             // bne 0x56AC4
    ctx->gpr[3] = 0x2710;                                                       // li r3,0x2710
    ctx->gpr[11] = 0x8D;                                                        // li r11,0x8D
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[27] = ctx->gpr[27] - 1;                                            // addi r27,r27,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[27]), 0);             // cmpwi r27,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00056A94;                             // bne 0x56A94
loc_00056AC4:
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1620)); // lwz r9,0x1620(r30)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00056AE8;                             // bne 0x56AE8
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xB6CC;                                         // ori r3,r3,0xB6CC
    ctx->gpr[4] = 0x6F01;                                                       // li r4,0x6F01
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1618)); // lwz r5,0x1618(r30)
    ctx->lr = 0x56AE4;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    goto loc_000570B0;                                                          // b 0x570B0
loc_00056AE8:
    ctx->gpr[9] = ctx->gpr[29] + 1;                                             // addi r9,r29,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xF0), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0xF0(r30)
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xB713;                                         // ori r3,r3,0xB713
    ctx->gpr[9] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[29]) * 8); // mulli r9,r29,8
    ctx->gpr[4] = ctx->gpr[31] + ctx->gpr[9];                                   // add r4,r31,r9
    ctx->gpr[4] = ctx->gpr[4] + 0x128;                                          // addi r4,r4,0x128
    ctx->gpr[5] = ctx->gpr[28];                                                 // mr r5,r28
    ctx->lr = 0x56B0C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00056BD8;                             // bne 0x56BD8
    // the host: a room with an integer and a binary attribute, then the guest
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0x148;                                         // addi r4,r31,0x148
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x56B28;                                                          // bl 0x57540 (sceNpMatching2CreateJoinRoom)
    func_00057540(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x18), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x18(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x1010;                                        // addi r3,r30,0x1010
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x56B38;                                                          // bl 0x56580 (wait_event)
    func_00056580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1014)); // lwz r4,0x1014(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x2000;                                        // addi r5,r30,0x2000
    ctx->gpr[6] = 0x1000;                                                       // li r6,0x1000
    ctx->lr = 0x56B4C;                                                          // bl 0x57600 (sceNpMatching2GetEventData)
    func_00057600(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2000)); // lwz r9,0x2000(r30)
    ctx->gpr[10] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x10)); // ld r10,0x10(r9)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x220), ctx->gpr[10]); // std r10,0x220(r31)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x228), ctx->gpr[10]); // std r10,0x228(r31)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x248), ctx->gpr[10]); // std r10,0x248(r31)
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xB747;                                         // ori r3,r3,0xB747
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x14));  // lwz r4,0x14(r9)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1018)); // lwz r5,0x1018(r30)
    ctx->lr = 0x56B74;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[30] + 0x1110;                                        // addi r3,r30,0x1110
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x56B80;                                                          // bl 0x56580 (wait_event)
    func_00056580(ctx);
    ppu_drain(ctx);
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if ((ctx->cr & PPU_CR0_EQ)) goto loc_00056B98;                              // beq 0x56B98
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xB79D;                                         // ori r3,r3,0xB79D
    ctx->lr = 0x56B94;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    goto loc_00056CA8;                                                          // b 0x56CA8
    // nobody joined in 30 s: the host leaves its room, and the score lines have no one to wait for
loc_00056B98:
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0x220;                                         // addi r4,r31,0x220
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x56BAC;                                                          // bl 0x575A0 (sceNpMatching2LeaveRoom)
    func_000575A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x28(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x1030;                                        // addi r3,r30,0x1030
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x56BBC;                                                          // bl 0x56580 (wait_event)
    func_00056580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xB7BE;                                         // ori r3,r3,0xB7BE
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1038)); // lwz r4,0x1038(r30)
    ctx->lr = 0x56BCC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = 0;                                                            // li r9,0
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xF0), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0xF0(r30)
    goto loc_000570B0;                                                          // b 0x570B0
loc_00056BD8:
    // the guest: searches by the attribute until the room is listed, then joins it
    ctx->gpr[27] = 0;                                                           // li r27,0
loc_00056BDC:
    ctx->gpr[27] = ctx->gpr[27] + 1;                                            // addi r27,r27,1
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0x1C0;                                         // addi r4,r31,0x1C0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x56BF4;                                                          // bl 0x57560 (sceNpMatching2SearchRoom)
    func_00057560(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[30] + 0x1060;                                        // addi r3,r30,0x1060
    ctx->gpr[4] = ctx->gpr[27];                                                 // mr r4,r27
    ctx->lr = 0x56C00;                                                          // bl 0x56580 (wait_event)
    func_00056580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1064)); // lwz r4,0x1064(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x2000;                                        // addi r5,r30,0x2000
    ctx->gpr[6] = 0x1000;                                                       // li r6,0x1000
    ctx->lr = 0x56C14;                                                          // bl 0x57600 (sceNpMatching2GetEventData)
    func_00057600(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2008)); // lwz r9,0x2008(r30)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00056C50;                             // bne 0x56C50
    ctx->gpr[3] = 0;                                                            // lis r3,0
    ctx->gpr[3] = ctx->gpr[3] | 0xC350;                                         // ori r3,r3,0xC350
    ctx->gpr[11] = 0x8D;                                                        // li r11,0x8D
    lv2_syscall(ctx);                                                           // sc
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[27]), 0x258);         // cmpwi r27,0x258
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00056BDC;                             // bne 0x56BDC
    // no room in 600 searches: nothing to join, and the score lines have no one to wait for
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xB7F5;                                         // ori r3,r3,0xB7F5
    ctx->lr = 0x56C44;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = 0;                                                            // li r9,0
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xF0), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0xF0(r30)
    goto loc_000570B0;                                                          // b 0x570B0
loc_00056C50:
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x200C)); // lwz r9,0x200C(r30)
    ctx->gpr[10] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x18)); // ld r10,0x18(r9)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x208), ctx->gpr[10]); // std r10,0x208(r31)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x220), ctx->gpr[10]); // std r10,0x220(r31)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x228), ctx->gpr[10]); // std r10,0x228(r31)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x248), ctx->gpr[10]); // std r10,0x248(r31)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x20), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x20(r30)
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0x208;                                         // addi r4,r31,0x208
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x56C80;                                                          // bl 0x57580 (sceNpMatching2JoinRoom)
    func_00057580(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x18), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x18(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x1020;                                        // addi r3,r30,0x1020
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x56C90;                                                          // bl 0x56580 (wait_event)
    func_00056580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xB814;                                         // ori r3,r3,0xB814
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2008)); // lwz r4,0x2008(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x20)); // lwz r5,0x20(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1028)); // lwz r6,0x1028(r30)
    ctx->lr = 0x56CA8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
loc_00056CA8:
    ctx->gpr[3] = ctx->gpr[30] + 0x1520;                                        // addi r3,r30,0x1520
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x56CB4;                                                          // bl 0x56580 (wait_event)
    func_00056580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xB860;                                         // ori r3,r3,0xB860
    ctx->gpr[4] = ctx->gpr[24];                                                 // mr r4,r24
    ctx->lr = 0x56CC4;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // a room message each way, the host's first
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00056CF8;                             // bne 0x56CF8
    ctx->gpr[9] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[29]) * 0x10); // mulli r9,r29,0x10
    ctx->gpr[9] = ctx->gpr[31] + ctx->gpr[9];                                   // add r9,r31,r9
    ctx->gpr[9] = ctx->gpr[9] + 0x26C;                                          // addi r9,r9,0x26C
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x23C), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x23C(r31)
    ctx->gpr[9] = 0x10;                                                         // li r9,0x10
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x240), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x240(r31)
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0x228;                                         // addi r4,r31,0x228
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x56CF8;                                                          // bl 0x575C0 (sceNpMatching2SendRoomMessage)
    func_000575C0(ctx);
    ppu_drain(ctx);
loc_00056CF8:
    ctx->gpr[3] = ctx->gpr[30] + 0x1220;                                        // addi r3,r30,0x1220
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x56D04;                                                          // bl 0x56580 (wait_event)
    func_00056580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1224)); // lwz r4,0x1224(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x2000;                                        // addi r5,r30,0x2000
    ctx->gpr[6] = 0x1000;                                                       // li r6,0x1000
    ctx->lr = 0x56D18;                                                          // bl 0x57600 (sceNpMatching2GetEventData)
    func_00057600(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xB88F;                                         // ori r3,r3,0xB88F
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2008)); // lwz r4,0x2008(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x200C)); // lwz r5,0x200C(r30)
    ctx->lr = 0x56D2C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if ((ctx->cr & PPU_CR0_EQ)) goto loc_00056D60;                              // beq 0x56D60
    ctx->gpr[9] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[29]) * 0x10); // mulli r9,r29,0x10
    ctx->gpr[9] = ctx->gpr[31] + ctx->gpr[9];                                   // add r9,r31,r9
    ctx->gpr[9] = ctx->gpr[9] + 0x26C;                                          // addi r9,r9,0x26C
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x23C), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x23C(r31)
    ctx->gpr[9] = 0x10;                                                         // li r9,0x10
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x240), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x240(r31)
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0x228;                                         // addi r4,r31,0x228
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x56D60;                                                          // bl 0x575C0 (sceNpMatching2SendRoomMessage)
    func_000575C0(ctx);
    ppu_drain(ctx);
loc_00056D60:
    // three P2P datagrams each way to the address of the other's signaling connection; each
    // side sends its three every 100 ms until the other says (by a room message) it holds them
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x104)); // lwz r3,0x104(r30)
    ctx->gpr[4] = ctx->gpr[24];                                                 // mr r4,r24
    ctx->gpr[5] = ctx->gpr[30] + 0x108;                                         // addi r5,r30,0x108
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x56D78;                                                          // bl 0x573C0 (sceNpSignalingGetConnectionFromNpId)
    func_000573C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x104)); // lwz r3,0x104(r30)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x108)); // lwz r4,0x108(r30)
    ctx->gpr[5] = 4;                                                            // li r5,4
    ctx->gpr[6] = ctx->gpr[30] + 0x150;                                         // addi r6,r30,0x150
    ctx->lr = 0x56D8C;                                                          // bl 0x573E0 (sceNpSignalingGetConnectionInfo)
    func_000573E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[10] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x154)); // lhz r10,0x154(r30)
    ctx->gpr[9] = 0x10020000;                                                   // lis r9,0x1002
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[10];                                   // add r9,r9,r10
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x160), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x160(r30)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x150)); // lwz r9,0x150(r30)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x164), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x164(r30)
    ctx->gpr[9] = 0;                                                            // li r9,0
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x168), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x168(r30)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x16C), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x16C(r30)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1E0), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x1E0(r30)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1E4), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x1E4(r30)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1F0), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x1F0(r30)
    ctx->gpr[25] = 0;                                                           // li r25,0
    ctx->gpr[27] = 0xBB8;                                                       // li r27,0xBB8
loc_00056DC4:
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[25]), 0);             // cmpwi r25,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00056E60;                             // bne 0x56E60
    ctx->gpr[9] = 0x54560000;                                                   // lis r9,0x5456
    ctx->gpr[9] = ctx->gpr[9] | 0x524E;                                         // ori r9,r9,0x524E
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x190), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x190(r30)
    ctx->gpr[9] = 1;                                                            // li r9,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x194), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x194(r30)
    ctx->gpr[3] = ctx->gpr[26];                                                 // mr r3,r26
    ctx->gpr[4] = ctx->gpr[30] + 0x190;                                         // addi r4,r30,0x190
    ctx->gpr[5] = 8;                                                            // li r5,8
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = ctx->gpr[30] + 0x160;                                         // addi r7,r30,0x160
    ctx->gpr[8] = 0x10;                                                         // li r8,0x10
    ctx->lr = 0x56DFC;                                                          // bl 0x57680 (sendto)
    func_00057680(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = 0x54560000;                                                   // lis r9,0x5456
    ctx->gpr[9] = ctx->gpr[9] | 0x524E;                                         // ori r9,r9,0x524E
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x190), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x190(r30)
    ctx->gpr[9] = 2;                                                            // li r9,2
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x194), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x194(r30)
    ctx->gpr[3] = ctx->gpr[26];                                                 // mr r3,r26
    ctx->gpr[4] = ctx->gpr[30] + 0x190;                                         // addi r4,r30,0x190
    ctx->gpr[5] = 8;                                                            // li r5,8
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = ctx->gpr[30] + 0x160;                                         // addi r7,r30,0x160
    ctx->gpr[8] = 0x10;                                                         // li r8,0x10
    ctx->lr = 0x56E2C;                                                          // bl 0x57680 (sendto)
    func_00057680(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = 0x54560000;                                                   // lis r9,0x5456
    ctx->gpr[9] = ctx->gpr[9] | 0x524E;                                         // ori r9,r9,0x524E
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x190), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x190(r30)
    ctx->gpr[9] = 3;                                                            // li r9,3
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x194), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x194(r30)
    ctx->gpr[3] = ctx->gpr[26];                                                 // mr r3,r26
    ctx->gpr[4] = ctx->gpr[30] + 0x190;                                         // addi r4,r30,0x190
    ctx->gpr[5] = 8;                                                            // li r5,8
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = ctx->gpr[30] + 0x160;                                         // addi r7,r30,0x160
    ctx->gpr[8] = 0x10;                                                         // li r8,0x10
    ctx->lr = 0x56E5C;                                                          // bl 0x57680 (sendto)
    func_00057680(ctx);
    ppu_drain(ctx);
    ctx->gpr[25] = 0xA;                                                         // li r25,0xA
loc_00056E60:
    ctx->gpr[25] = ctx->gpr[25] - 1;                                            // addi r25,r25,-1
loc_00056E64:
    ctx->gpr[9] = 0x10;                                                         // li r9,0x10
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x180), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x180(r30)
    ctx->gpr[3] = ctx->gpr[26];                                                 // mr r3,r26
    ctx->gpr[4] = ctx->gpr[30] + 0x1A0;                                         // addi r4,r30,0x1A0
    ctx->gpr[5] = 0x40;                                                         // li r5,0x40
    ctx->gpr[6] = 0x80;                                                         // li r6,0x80
    ctx->gpr[7] = ctx->gpr[30] + 0x170;                                         // addi r7,r30,0x170
    ctx->gpr[8] = ctx->gpr[30] + 0x180;                                         // addi r8,r30,0x180
    ctx->lr = 0x56E88;                                                          // bl 0x576A0 (recvfrom)
    func_000576A0(ctx);
    ppu_drain(ctx);
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 8);              // cmpwi r3,8
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00056ED4;                             // bne 0x56ED4
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1A0)); // lwz r9,0x1A0(r30)
    ctx->gpr[10] = 0x54560000;                                                  // lis r10,0x5456
    ctx->gpr[10] = ctx->gpr[10] | 0x524E;                                       // ori r10,r10,0x524E
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[10])); // cmplw r9,r10
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00056E64;                             // bne 0x56E64
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1A4)); // lwz r9,0x1A4(r30)
    ctx->gpr[10] = 3;                                                           // li r10,3
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[10])); // cmplw r9,r10
    if ((ctx->cr & PPU_CR0_GT)) goto loc_00056E64;                              // bgt 0x56E64
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if ((ctx->cr & PPU_CR0_EQ)) goto loc_00056E64;                              // beq 0x56E64
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[30];                                   // add r9,r9,r30
    ctx->gpr[10] = 1;                                                           // li r10,1
    vm_write8_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x1E0), static_cast<uint8_t>(ctx->gpr[10])); // stb r10,0x1E0(r9)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x174)); // lwz r9,0x174(r30)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1F0), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x1F0(r30)
    goto loc_00056E64;                                                          // b 0x56E64
loc_00056ED4:
    ctx->gpr[9] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1E1)); // lbz r9,0x1E1(r30)
    ctx->gpr[10] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1E2)); // lbz r10,0x1E2(r30)
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[10];                                   // add r9,r9,r10
    ctx->gpr[10] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1E3)); // lbz r10,0x1E3(r30)
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[10];                                   // add r9,r9,r10
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 3);              // cmpwi r9,3
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00056F34;                             // bne 0x56F34
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1E4)); // lwz r9,0x1E4(r30)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00056F28;                             // bne 0x56F28
    ctx->gpr[9] = 1;                                                            // li r9,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1E4), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x1E4(r30)
    ctx->gpr[9] = ctx->gpr[31] + 0x28C;                                         // addi r9,r31,0x28C
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x23C), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x23C(r31)
    ctx->gpr[9] = 0x10;                                                         // li r9,0x10
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x240), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x240(r31)
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0x228;                                         // addi r4,r31,0x228
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x56F28;                                                          // bl 0x575C0 (sceNpMatching2SendRoomMessage)
    func_000575C0(ctx);
    ppu_drain(ctx);
loc_00056F28:
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1220)); // lwz r9,0x1220(r30)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 2);              // cmpwi r9,2
    if (!(ctx->cr & PPU_CR0_LT)) goto loc_00056F50;                             // bge 0x56F50
loc_00056F34:
    ctx->lr = 0x56F38;                                                          // bl 0x13480 (cellSysutilCheckCallback)
    func_00013480(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x2710;                                                       // li r3,0x2710
    ctx->gpr[11] = 0x8D;                                                        // li r11,0x8D
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[27] = ctx->gpr[27] - 1;                                            // addi r27,r27,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[27]), 0);             // cmpwi r27,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00056DC4;                             // bne 0x56DC4
loc_00056F50:
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xB8B6;                                         // ori r3,r3,0xB8B6
    ctx->gpr[4] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1E1)); // lbz r4,0x1E1(r30)
    ctx->gpr[9] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1E2)); // lbz r9,0x1E2(r30)
    ctx->gpr[4] = ctx->gpr[4] + ctx->gpr[9];                                    // add r4,r4,r9
    ctx->gpr[9] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1E3)); // lbz r9,0x1E3(r30)
    ctx->gpr[4] = ctx->gpr[4] + ctx->gpr[9];                                    // add r4,r4,r9
    ctx->gpr[5] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1F0)); // lbz r5,0x1F0(r30)
    ctx->gpr[6] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1F1)); // lbz r6,0x1F1(r30)
    ctx->gpr[7] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1F2)); // lbz r7,0x1F2(r30)
    ctx->gpr[8] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1F3)); // lbz r8,0x1F3(r30)
    ctx->lr = 0x56F80;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00057010;                             // bne 0x57010
    // the host: the guest's room data, its leaving and Dead; then the host leaves
    ctx->gpr[3] = ctx->gpr[30] + 0x1160;                                        // addi r3,r30,0x1160
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x56F94;                                                          // bl 0x56580 (wait_event)
    func_00056580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1164)); // lwz r4,0x1164(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x2000;                                        // addi r5,r30,0x2000
    ctx->gpr[6] = 0x1000;                                                       // li r6,0x1000
    ctx->lr = 0x56FA8;                                                          // bl 0x57600 (sceNpMatching2GetEventData)
    func_00057600(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2000)); // lwz r9,0x2000(r30)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x44));  // lwz r9,0x44(r9)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x24), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x24(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x1120;                                        // addi r3,r30,0x1120
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x56FC0;                                                          // bl 0x56580 (wait_event)
    func_00056580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[30] + 0x1510;                                        // addi r3,r30,0x1510
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x56FCC;                                                          // bl 0x56580 (wait_event)
    func_00056580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0x220;                                         // addi r4,r31,0x220
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x56FE0;                                                          // bl 0x575A0 (sceNpMatching2LeaveRoom)
    func_000575A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x28(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x1030;                                        // addi r3,r30,0x1030
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x56FF0;                                                          // bl 0x56580 (wait_event)
    func_00056580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xB900;                                         // ori r3,r3,0xB900
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x24)); // lwz r4,0x24(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1120)); // lwz r5,0x1120(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1510)); // lwz r6,0x1510(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1038)); // lwz r7,0x1038(r30)
    ctx->lr = 0x5700C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    goto loc_000570B0;                                                          // b 0x570B0
loc_00057010:
    // the guest: the internal room data, then it leaves and waits for the host's record on
    // board 2, which the host makes after its score scene: the guest's score scene comes later
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0x248;                                         // addi r4,r31,0x248
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x57024;                                                          // bl 0x575E0 (sceNpMatching2SetRoomDataInternal)
    func_000575E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x24), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x24(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x1090;                                        // addi r3,r30,0x1090
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x57034;                                                          // bl 0x56580 (wait_event)
    func_00056580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = ctx->gpr[31] + 0x220;                                         // addi r4,r31,0x220
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x57048;                                                          // bl 0x575A0 (sceNpMatching2LeaveRoom)
    func_000575A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x28(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x1030;                                        // addi r3,r30,0x1030
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x57058;                                                          // bl 0x56580 (wait_event)
    func_00056580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xB961;                                         // ori r3,r3,0xB961
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1098)); // lwz r4,0x1098(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1038)); // lwz r5,0x1038(r30)
    ctx->lr = 0x5706C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x57070;                                                          // bl 0x576E0 (sceNpScoreInit)
    func_000576E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0xC0;                                          // addi r3,r31,0xC0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x57080;                                                          // bl 0x57720 (sceNpScoreCreateTitleCtx)
    func_00057720(ctx);
    ppu_drain(ctx);
    ctx->gpr[25] = ctx->gpr[3];                                                 // mr r25,r3
    ctx->lr = 0x57088;                                                          // bl 0x57760 (sceNpScoreCreateTransactionCtx)
    func_00057760(ctx);
    ppu_drain(ctx);
    ctx->gpr[27] = ctx->gpr[3];                                                 // mr r27,r3
    ctx->gpr[3] = ctx->gpr[27];                                                 // mr r3,r27
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->lr = 0x5709C;                                                          // bl 0x56600 (wait_board)
    func_00056600(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[27];                                                 // mr r3,r27
    ctx->lr = 0x570A4;                                                          // bl 0x57780 (sceNpScoreDestroyTransactionCtx)
    func_00057780(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[25];                                                 // mr r3,r25
    ctx->lr = 0x570AC;                                                          // bl 0x57740 (sceNpScoreDestroyTitleCtx)
    func_00057740(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x570B0;                                                          // bl 0x57700 (sceNpScoreTerm)
    func_00057700(ctx);
    ppu_drain(ctx);
loc_000570B0:
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->lr = 0x570B8;                                                          // bl 0x57460 (sceNpMatching2DestroyContext)
    func_00057460(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2C(r30)
    ctx->lr = 0x570C0;                                                          // bl 0x57420 (sceNpMatching2Term)
    func_00057420(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x30(r30)
    ctx->lr = 0x570C8;                                                          // bl 0x57380 (sceNpSignalingTerm)
    func_00057380(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x34), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x34(r30)
    ctx->gpr[3] = ctx->gpr[26];                                                 // mr r3,r26
    ctx->lr = 0x570D4;                                                          // bl 0x576C0 (socketclose)
    func_000576C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x38), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x38(r30)
    ctx->lr = 0x570DC;                                                          // bl 0x57320 (sceNpTerm)
    func_00057320(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x3C(r30)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xF0)); // lwz r9,0xF0(r30)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if ((ctx->cr & PPU_CR0_EQ)) goto loc_0005710C;                              // beq 0x5710C
    ctx->gpr[3] = 0x50000;                                                      // lis r3,5
    ctx->gpr[3] = ctx->gpr[3] | 0xB9AC;                                         // ori r3,r3,0xB9AC
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2C)); // lwz r4,0x2C(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30)); // lwz r5,0x30(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x34)); // lwz r6,0x34(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x38)); // lwz r7,0x38(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3C)); // lwz r8,0x3C(r30)
    ctx->lr = 0x5710C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
loc_0005710C:
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xF8)); // ld r31,0xF8(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xF0)); // ld r30,0xF0(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xE8)); // ld r29,0xE8(r1)
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xE0)); // ld r28,0xE0(r1)
    ctx->gpr[27] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xD8)); // ld r27,0xD8(r1)
    ctx->gpr[26] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xD0)); // ld r26,0xD0(r1)
    ctx->gpr[25] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xC8)); // ld r25,0xC8(r1)
    ctx->gpr[24] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0xC0)); // ld r24,0xC0(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x100;                                          // addi r1,r1,0x100
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,0x10(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// The scene's import stubs.
void func_00057300(ppu_context* ctx) { ps3_hle_call(0xBD28FDBF, ctx); } // sceNpInit
void func_00057320(ppu_context* ctx) { ps3_hle_call(0x4885AA18, ctx); } // sceNpTerm
void func_00057340(ppu_context* ctx) { ps3_hle_call(0xFE37A7F4, ctx); } // sceNpManagerGetNpId
void func_00057360(ppu_context* ctx) { ps3_hle_call(0x5A671298, ctx); } // sceNpSignalingInit
void func_00057380(ppu_context* ctx) { ps3_hle_call(0xE0D0E6B8, ctx); } // sceNpSignalingTerm
void func_000573A0(ppu_context* ctx) { ps3_hle_call(0x6356082E, ctx); } // sceNpSignalingCreateCtx
void func_000573C0(ppu_context* ctx) { ps3_hle_call(0xE853D388, ctx); } // sceNpSignalingGetConnectionFromNpId
void func_000573E0(ppu_context* ctx) { ps3_hle_call(0x155DE760, ctx); } // sceNpSignalingGetConnectionInfo
void func_00057400(ppu_context* ctx) { ps3_hle_call(0x3F62C759, ctx); } // sceNpMatching2Init
void func_00057420(ppu_context* ctx) { ps3_hle_call(0x2FE0DA7D, ctx); } // sceNpMatching2Term
void func_00057440(ppu_context* ctx) { ps3_hle_call(0x9CBCE3F2, ctx); } // sceNpMatching2CreateContext
void func_00057460(ppu_context* ctx) { ps3_hle_call(0x01379FD7, ctx); } // sceNpMatching2DestroyContext
void func_00057480(ppu_context* ctx) { ps3_hle_call(0x748029A2, ctx); } // sceNpMatching2RegisterContextCallback
void func_000574A0(ppu_context* ctx) { ps3_hle_call(0xDCB6B27D, ctx); } // sceNpMatching2RegisterRoomEventCallback
void func_000574C0(ppu_context* ctx) { ps3_hle_call(0xFEE11E72, ctx); } // sceNpMatching2RegisterRoomMessageCallback
void func_000574E0(ppu_context* ctx) { ps3_hle_call(0xA9E6103E, ctx); } // sceNpMatching2RegisterSignalingCallback
void func_00057500(ppu_context* ctx) { ps3_hle_call(0xDB87B088, ctx); } // sceNpMatching2SetDefaultRequestOptParam
void func_00057520(ppu_context* ctx) { ps3_hle_call(0x12D0B0F9, ctx); } // sceNpMatching2ContextStart
void func_00057540(ppu_context* ctx) { ps3_hle_call(0xE7A3BC7A, ctx); } // sceNpMatching2CreateJoinRoom
void func_00057560(ppu_context* ctx) { ps3_hle_call(0x0D22867F, ctx); } // sceNpMatching2SearchRoom
void func_00057580(ppu_context* ctx) { ps3_hle_call(0x5721E711, ctx); } // sceNpMatching2JoinRoom
void func_000575A0(ppu_context* ctx) { ps3_hle_call(0x1F372697, ctx); } // sceNpMatching2LeaveRoom
void func_000575C0(ppu_context* ctx) { ps3_hle_call(0x28CAD8B3, ctx); } // sceNpMatching2SendRoomMessage
void func_000575E0(ppu_context* ctx) { ps3_hle_call(0x817D1090, ctx); } // sceNpMatching2SetRoomDataInternal
void func_00057600(ppu_context* ctx) { ps3_hle_call(0x3C00C9D4, ctx); } // sceNpMatching2GetEventData
void func_00057620(ppu_context* ctx) { ps3_hle_call(0x139A9E9B, ctx); } // sys_net_initialize_network_ex
void func_00057640(ppu_context* ctx) { ps3_hle_call(0x9C056962, ctx); } // socket
void func_00057660(ppu_context* ctx) { ps3_hle_call(0xB0A59804, ctx); } // bind
void func_00057680(ppu_context* ctx) { ps3_hle_call(0x9647570B, ctx); } // sendto
void func_000576A0(ppu_context* ctx) { ps3_hle_call(0x1F953B9F, ctx); } // recvfrom
void func_000576C0(ppu_context* ctx) { ps3_hle_call(0x6DB6E8CD, ctx); } // socketclose
void func_000576E0(ppu_context* ctx) { ps3_hle_call(0x32CF311F, ctx); } // sceNpScoreInit
void func_00057700(ppu_context* ctx) { ps3_hle_call(0x9851F805, ctx); } // sceNpScoreTerm
void func_00057720(ppu_context* ctx) { ps3_hle_call(0xB9F93BBB, ctx); } // sceNpScoreCreateTitleCtx
void func_00057740(ppu_context* ctx) { ps3_hle_call(0x259113B8, ctx); } // sceNpScoreDestroyTitleCtx
void func_00057760(ppu_context* ctx) { ps3_hle_call(0x6F5E8143, ctx); } // sceNpScoreCreateTransactionCtx
void func_00057780(ppu_context* ctx) { ps3_hle_call(0xC5F4CF82, ctx); } // sceNpScoreDestroyTransactionCtx
void func_000577A0(ppu_context* ctx) { ps3_hle_call(0x1672170E, ctx); } // sceNpScoreRecordScore
void func_000577C0(ppu_context* ctx) { ps3_hle_call(0xFBC82301, ctx); } // sceNpScoreGetRankingByRange
void func_000577E0(ppu_context* ctx) { ps3_hle_call(0x05D65DFF, ctx); } // sceNpScoreGetRankingByNpId
