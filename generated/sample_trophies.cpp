// The sample title's trophies, title user storage and score scenes, translated
// by hand in the shape of generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h):
// the three scenes the network scenes' list calls, the trophies' status
// callback and the scenes' import stubs. They reuse the library scene's
// print_line and the system scene's cellSysutilCheckCallback stub. The guest
// instructions are in samples/sample_title.h.
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00052000(ppu_context* ctx);
void func_00052400(ppu_context* ctx);
void func_00052600(ppu_context* ctx);
void func_00052C00(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
// generated/sample_system.cpp: cellSysutilCheckCallback
void func_00013480(ppu_context* ctx);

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

// 0x52000 trophies scene: a context and a handle, registration with its status at once
// and at the next pump, two unlocks and a repeated one, the unlock state and the
// progress, a climbing communication ID refused, the end; five console lines.
void func_00052000(ppu_context* ctx)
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
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112), ctx->gpr[30]);  // std r30,112(r1)
    ctx->gpr[31] = 0x50000;                                                     // lis r31,0x5
    ctx->gpr[31] = ctx->gpr[31] | 0x9000;                                       // ori r31,r31,0x9000
    ctx->gpr[30] = 0x2940000;                                                   // lis r30,0x294
    // the library, a context for the sample's communication ID and a handle
    ctx->lr = 0x52024;                                                          // bl 0x53000 (sceNpTrophyInit)
    func_00053000(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x0(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x40;                                          // addi r3,r30,0x40
    ctx->gpr[4] = ctx->gpr[31] + 0x100;                                         // addi r4,r31,0x100
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x5203C;                                                          // bl 0x53020 (sceNpTrophyCreateContext)
    func_00053020(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x44;                                          // addi r3,r30,0x44
    ctx->lr = 0x52048;                                                          // bl 0x53040 (sceNpTrophyCreateHandle)
    func_00053040(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x8(r30)
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x9200;                                         // ori r3,r3,0x9200
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]));        // lwz r4,0x0(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r5,0x40(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 4));    // lwz r6,0x4(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44)); // lwz r7,0x44(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 8));    // lwz r8,0x8(r30)
    ctx->lr = 0x5206C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // registration: the status callback hears 3 at once and 8 at the next pump
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44)); // lwz r4,0x44(r30)
    ctx->gpr[5] = ctx->gpr[31] + 0x120;                                         // addi r5,r31,0x120
    ctx->gpr[6] = 0x59;                                                         // li r6,0x59
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x52084;                                                          // bl 0x53060 (sceNpTrophyRegisterContext)
    func_00053060(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xC(r30)
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x92AF;                                         // ori r3,r3,0x92AF
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC));  // lwz r4,0xC(r30)
    ctx->lr = 0x52098;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x5209C;                                                          // bl 0x13480 (cellSysutilCheckCallback)
    func_00013480(ctx);
    ppu_drain(ctx);
    // two unlocks, then the first again
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44)); // lwz r4,0x44(r30)
    ctx->gpr[5] = 3;                                                            // li r5,3
    ctx->gpr[6] = ctx->gpr[30] + 0x48;                                          // addi r6,r30,0x48
    ctx->lr = 0x520B0;                                                          // bl 0x53080 (sceNpTrophyUnlockTrophy)
    func_00053080(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x10), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x10(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44)); // lwz r4,0x44(r30)
    ctx->gpr[5] = 7;                                                            // li r5,7
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x520C8;                                                          // bl 0x53080 (sceNpTrophyUnlockTrophy)
    func_00053080(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x14), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x14(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44)); // lwz r4,0x44(r30)
    ctx->gpr[5] = 3;                                                            // li r5,3
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x520E0;                                                          // bl 0x53080 (sceNpTrophyUnlockTrophy)
    func_00053080(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x18), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x18(r30)
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x92ED;                                         // ori r3,r3,0x92ED
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x10)); // lwz r4,0x10(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x14)); // lwz r5,0x14(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x48)); // lwz r6,0x48(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x18)); // lwz r7,0x18(r30)
    ctx->lr = 0x52100;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // the unlock state and the progress
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44)); // lwz r4,0x44(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x50;                                          // addi r5,r30,0x50
    ctx->gpr[6] = ctx->gpr[30] + 0x60;                                          // addi r6,r30,0x60
    ctx->lr = 0x52114;                                                          // bl 0x530A0 (sceNpTrophyGetTrophyUnlockState)
    func_000530A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1C(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44)); // lwz r4,0x44(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x64;                                          // addi r5,r30,0x64
    ctx->lr = 0x52128;                                                          // bl 0x530C0 (sceNpTrophyGetGameProgress)
    func_000530C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x20), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x20(r30)
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x9345;                                         // ori r3,r3,0x9345
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x50)); // lwz r4,0x50(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1C)); // lwz r5,0x1C(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x60)); // lwz r6,0x60(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x64)); // lwz r7,0x64(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x20)); // lwz r8,0x20(r30)
    ctx->lr = 0x5214C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // a communication ID that would climb out of the trophy folder; the end
    ctx->gpr[3] = ctx->gpr[30] + 0x68;                                          // addi r3,r30,0x68
    ctx->gpr[4] = ctx->gpr[31] + 0x110;                                         // addi r4,r31,0x110
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x52160;                                                          // bl 0x53020 (sceNpTrophyCreateContext)
    func_00053020(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x24), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x24(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44)); // lwz r3,0x44(r30)
    ctx->lr = 0x5216C;                                                          // bl 0x530E0 (sceNpTrophyDestroyHandle)
    func_000530E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x28(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->lr = 0x52178;                                                          // bl 0x53100 (sceNpTrophyDestroyContext)
    func_00053100(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2C(r30)
    ctx->lr = 0x52180;                                                          // bl 0x53120 (sceNpTrophyTerm)
    func_00053120(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x30(r30)
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x93A3;                                         // ori r3,r3,0x93A3
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x24)); // lwz r4,0x24(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28)); // lwz r5,0x28(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2C)); // lwz r6,0x2C(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30)); // lwz r7,0x30(r30)
    ctx->lr = 0x521A0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r30,112(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x52400 the trophies' status callback: one console line; answers 0.
void func_00052400(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->gpr[6] = ctx->gpr[7];                                                  // mr r6,r7
    ctx->gpr[5] = ctx->gpr[4];                                                  // mr r5,r4
    ctx->gpr[4] = ctx->gpr[3];                                                  // mr r4,r3
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x9265;                                         // ori r3,r3,0x9265
    ctx->lr = 0x52424;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x52600 title user storage scene: a variable set, added to and read, a data block
// round trip and its deletion through the older calls, the title-context calls'
// codes; five console lines.
void func_00052600(ppu_context* ctx)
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
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112), ctx->gpr[30]);  // std r30,112(r1)
    ctx->gpr[31] = 0x50000;                                                     // lis r31,0x5
    ctx->gpr[31] = ctx->gpr[31] | 0x9000;                                       // ori r31,r31,0x9000
    ctx->gpr[30] = 0x2940000;                                                   // lis r30,0x294
    ctx->gpr[30] = ctx->gpr[30] + 0x100;                                        // addi r30,r30,0x100
    // the older calls: a variable set, added to and read, a slot never set
    ctx->lr = 0x52628;                                                          // bl 0x53140 (sceNpTusInit)
    func_00053140(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x0(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x40;                                          // addi r3,r30,0x40
    ctx->lr = 0x52634;                                                          // bl 0x53160 (sceNpTusCreateCtx)
    func_00053160(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->gpr[4] = 5;                                                            // li r4,5
    ctx->gpr[5] = 0xA;                                                          // li r5,0xA
    ctx->lr = 0x52648;                                                          // bl 0x53180 (sceNpTusSetVariable)
    func_00053180(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x8(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->gpr[4] = 5;                                                            // li r4,5
    ctx->gpr[5] = 7;                                                            // li r5,7
    ctx->gpr[6] = ctx->gpr[30] + 0x50;                                          // addi r6,r30,0x50
    ctx->lr = 0x52660;                                                          // bl 0x531A0 (sceNpTusAddAndGetVariable)
    func_000531A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xC(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 5;                                                            // li r5,5
    ctx->gpr[6] = ctx->gpr[30] + 0x80;                                          // addi r6,r30,0x80
    ctx->lr = 0x52678;                                                          // bl 0x531C0 (sceNpTusGetVariable)
    func_000531C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x10), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x10(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 6;                                                            // li r5,6
    ctx->gpr[6] = ctx->gpr[30] + 0x80;                                          // addi r6,r30,0x80
    ctx->lr = 0x52690;                                                          // bl 0x531C0 (sceNpTusGetVariable)
    func_000531C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x14), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x14(r30)
    // a data block in slot 9, read back into a smaller buffer, deleted
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->gpr[4] = 9;                                                            // li r4,9
    ctx->gpr[5] = ctx->gpr[31] + 0x140;                                         // addi r5,r31,0x140
    ctx->gpr[6] = 0x20;                                                         // li r6,0x20
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x526AC;                                                          // bl 0x531E0 (sceNpTusSetData)
    func_000531E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x18), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x18(r30)
    ctx->gpr[9] = 0;                                                            // li r9,0
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xD0), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0xD0(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 9;                                                            // li r5,9
    ctx->gpr[6] = ctx->gpr[30] + 0xC0;                                          // addi r6,r30,0xC0
    ctx->gpr[7] = 0x10;                                                         // li r7,0x10
    ctx->gpr[8] = ctx->gpr[30] + 0xB0;                                          // addi r8,r30,0xB0
    ctx->gpr[9] = 0;                                                            // li r9,0
    ctx->lr = 0x526D8;                                                          // bl 0x53200 (sceNpTusGetData)
    func_00053200(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1C(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->gpr[4] = ctx->gpr[31] + 0x160;                                         // addi r4,r31,0x160
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->lr = 0x526EC;                                                          // bl 0x53220 (sceNpTusDeleteMultiSlotData)
    func_00053220(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x20), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x20(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 9;                                                            // li r5,9
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->gpr[8] = 0;                                                            // li r8,0
    ctx->gpr[9] = 0;                                                            // li r9,0
    ctx->lr = 0x52710;                                                          // bl 0x53200 (sceNpTusGetData)
    func_00053200(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x24), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x24(r30)
    // the title-context calls
    ctx->gpr[3] = ctx->gpr[31] + 0x170;                                         // addi r3,r31,0x170
    ctx->gpr[4] = ctx->gpr[31] + 0x180;                                         // addi r4,r31,0x180
    ctx->gpr[5] = ctx->gpr[31] + 0x1A0;                                         // addi r5,r31,0x1A0
    ctx->lr = 0x52724;                                                          // bl 0x53260 (sceNpTusCreateTitleCtx)
    func_00053260(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x28(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x170;                                         // addi r3,r31,0x170
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x1A0;                                         // addi r5,r31,0x1A0
    ctx->lr = 0x52738;                                                          // bl 0x53260 (sceNpTusCreateTitleCtx)
    func_00053260(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2C(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28)); // lwz r3,0x28(r30)
    ctx->lr = 0x52744;                                                          // bl 0x53280 (sceNpTusCreateTransactionCtx)
    func_00053280(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x30(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28)); // lwz r3,0x28(r30)
    ctx->lr = 0x52750;                                                          // bl 0x532A0 (sceNpTusDestroyTitleCtx)
    func_000532A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x34), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x34(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28)); // lwz r3,0x28(r30)
    ctx->lr = 0x5275C;                                                          // bl 0x532A0 (sceNpTusDestroyTitleCtx)
    func_000532A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x38), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x38(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r3,0x40(r30)
    ctx->lr = 0x52768;                                                          // bl 0x53240 (sceNpTusDestroyCtx)
    func_00053240(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x3C(r30)
    ctx->lr = 0x52770;                                                          // bl 0x532C0 (sceNpTusTerm)
    func_000532C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x44(r30)
    // the report
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x9422;                                         // ori r3,r3,0x9422
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]));        // lwz r4,0x0(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r5,0x40(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC));  // lwz r6,0xC(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x84)); // lwz r7,0x84(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x8C)); // lwz r8,0x8C(r30)
    ctx->lr = 0x52794;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x948B;                                         // ori r3,r3,0x948B
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x10)); // lwz r4,0x10(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x90;                                          // addi r5,r30,0x90
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x14)); // lwz r6,0x14(r30)
    ctx->lr = 0x527AC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x94CD;                                         // ori r3,r3,0x94CD
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x18)); // lwz r4,0x18(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1C)); // lwz r5,0x1C(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xB0)); // lwz r6,0xB0(r30)
    ctx->gpr[7] = ctx->gpr[30] + 0xC0;                                          // addi r7,r30,0xC0
    ctx->lr = 0x527C8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x9532;                                         // ori r3,r3,0x9532
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28)); // lwz r4,0x28(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2C)); // lwz r5,0x2C(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30)); // lwz r6,0x30(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x34)); // lwz r7,0x34(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x38)); // lwz r8,0x38(r30)
    ctx->lr = 0x527E8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x95A5;                                         // ori r3,r3,0x95A5
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x20)); // lwz r4,0x20(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x24)); // lwz r5,0x24(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3C)); // lwz r6,0x3C(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44)); // lwz r7,0x44(r30)
    ctx->lr = 0x52804;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r30,112(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x52C00 score scene: NP and its score library, a title context and a transaction,
// a record, the board's information and a range of ranks (offline: no answer, no
// connection; online: the rank and the records), the end; three console lines.
void func_00052C00(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-256(r1)
        const uint64_t ea = ctx->gpr[1] - 256;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 248), ctx->gpr[31]);  // std r31,248(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 240), ctx->gpr[30]);  // std r30,240(r1)
    ctx->gpr[31] = 0x50000;                                                     // lis r31,0x5
    ctx->gpr[31] = ctx->gpr[31] | 0x9000;                                       // ori r31,r31,0x9000
    ctx->gpr[30] = 0x2940000;                                                   // lis r30,0x294
    ctx->gpr[30] = ctx->gpr[30] + 0x400;                                        // addi r30,r30,0x400
    // NP and its score library, a title context and a transaction
    ctx->gpr[3] = 0x10000;                                                      // lis r3,0x1
    ctx->gpr[4] = 0x2950000;                                                    // lis r4,0x295
    ctx->lr = 0x52C30;                                                          // bl 0x532E0 (sceNpInit)
    func_000532E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x0(r30)
    ctx->lr = 0x52C38;                                                          // bl 0x53300 (sceNpScoreInit)
    func_00053300(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x1D0;                                         // addi r3,r31,0x1D0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x52C4C;                                                          // bl 0x53320 (sceNpScoreCreateTitleCtx)
    func_00053320(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x8(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 8));    // lwz r3,0x8(r30)
    ctx->lr = 0x52C58;                                                          // bl 0x53340 (sceNpScoreCreateTransactionCtx)
    func_00053340(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xC(r30)
    // offline: a record, the board's information and a range of ranks
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC));  // lwz r3,0xC(r30)
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = 0x3039;                                                       // li r5,0x3039
    ctx->gpr[6] = ctx->gpr[31] + 0x1E0;                                         // addi r6,r31,0x1E0
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->gpr[8] = ctx->gpr[30] + 0x40;                                          // addi r8,r30,0x40
    ctx->lr = 0x52C78;                                                          // bl 0x53360 (sceNpScoreRecordScore)
    func_00053360(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x10), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x10(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC));  // lwz r3,0xC(r30)
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = ctx->gpr[30] + 0x50;                                          // addi r5,r30,0x50
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->lr = 0x52C90;                                                          // bl 0x53380 (sceNpScoreGetBoardInfo)
    func_00053380(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x14), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x14(r30)
    ctx->gpr[9] = 0;                                                            // li r9,0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112), ctx->gpr[9]);   // std r9,112(r1)
    ctx->gpr[9] = 0xA;                                                          // li r9,0xA
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120), ctx->gpr[9]);   // std r9,120(r1)
    ctx->gpr[9] = ctx->gpr[30] + 0x60;                                          // addi r9,r30,0x60
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 128), ctx->gpr[9]);   // std r9,128(r1)
    ctx->gpr[9] = ctx->gpr[30] + 0x68;                                          // addi r9,r30,0x68
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 136), ctx->gpr[9]);   // std r9,136(r1)
    ctx->gpr[9] = 0;                                                            // li r9,0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 144), ctx->gpr[9]);   // std r9,144(r1)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC));  // lwz r3,0xC(r30)
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->gpr[6] = 0x2960000;                                                    // lis r6,0x296
    ctx->gpr[7] = 0x500;                                                        // li r7,0x500
    ctx->gpr[8] = 0x2960000;                                                    // lis r8,0x296
    ctx->gpr[8] = ctx->gpr[8] | 0x1000;                                         // ori r8,r8,0x1000
    ctx->gpr[9] = 0x280;                                                        // li r9,0x280
    ctx->gpr[10] = 0;                                                           // li r10,0
    ctx->lr = 0x52CE4;                                                          // bl 0x533A0 (sceNpScoreGetRankingByRange)
    func_000533A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x18), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x18(r30)
    // the end
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC));  // lwz r3,0xC(r30)
    ctx->lr = 0x52CF0;                                                          // bl 0x533C0 (sceNpScoreDestroyTransactionCtx)
    func_000533C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1C(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 8));    // lwz r3,0x8(r30)
    ctx->lr = 0x52CFC;                                                          // bl 0x533E0 (sceNpScoreDestroyTitleCtx)
    func_000533E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x20), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x20(r30)
    ctx->lr = 0x52D04;                                                          // bl 0x53400 (sceNpScoreTerm)
    func_00053400(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x24), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x24(r30)
    ctx->lr = 0x52D0C;                                                          // bl 0x53420 (sceNpTerm)
    func_00053420(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x28(r30)
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x9604;                                         // ori r3,r3,0x9604
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]));        // lwz r4,0x0(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 4));    // lwz r5,0x4(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 8));    // lwz r6,0x8(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC));  // lwz r7,0xC(r30)
    ctx->lr = 0x52D2C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x9659;                                         // ori r3,r3,0x9659
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x10)); // lwz r4,0x10(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r5,0x40(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x14)); // lwz r6,0x14(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x18)); // lwz r7,0x18(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x68)); // lwz r8,0x68(r30)
    ctx->lr = 0x52D4C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x50000;                                                      // lis r3,0x5
    ctx->gpr[3] = ctx->gpr[3] | 0x96C4;                                         // ori r3,r3,0x96C4
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1C)); // lwz r4,0x1C(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x20)); // lwz r5,0x20(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x24)); // lwz r6,0x24(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28)); // lwz r7,0x28(r30)
    ctx->lr = 0x52D68;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 248));  // ld r31,248(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 240));  // ld r30,240(r1)
    ctx->gpr[1] = ctx->gpr[1] + 256;                                            // addi r1,r1,256
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// The scenes' import stubs.
void func_00053000(ppu_context* ctx) { ps3_hle_call(0x39567781, ctx); } // sceNpTrophyInit
void func_00053020(ppu_context* ctx) { ps3_hle_call(0xE3BF9A28, ctx); } // sceNpTrophyCreateContext
void func_00053040(ppu_context* ctx) { ps3_hle_call(0x1C25470D, ctx); } // sceNpTrophyCreateHandle
void func_00053060(ppu_context* ctx) { ps3_hle_call(0x1197B52C, ctx); } // sceNpTrophyRegisterContext
void func_00053080(ppu_context* ctx) { ps3_hle_call(0x8CEEDD21, ctx); } // sceNpTrophyUnlockTrophy
void func_000530A0(ppu_context* ctx) { ps3_hle_call(0xB3AC3478, ctx); } // sceNpTrophyGetTrophyUnlockState
void func_000530C0(ppu_context* ctx) { ps3_hle_call(0x079F0E87, ctx); } // sceNpTrophyGetGameProgress
void func_000530E0(ppu_context* ctx) { ps3_hle_call(0x623CD2DC, ctx); } // sceNpTrophyDestroyHandle
void func_00053100(ppu_context* ctx) { ps3_hle_call(0x3741ECC7, ctx); } // sceNpTrophyDestroyContext
void func_00053120(ppu_context* ctx) { ps3_hle_call(0xA7FABF4D, ctx); } // sceNpTrophyTerm
void func_00053140(ppu_context* ctx) { ps3_hle_call(0x8F87A06B, ctx); } // sceNpTusInit
void func_00053160(ppu_context* ctx) { ps3_hle_call(0x2FC02080, ctx); } // sceNpTusCreateCtx
void func_00053180(ppu_context* ctx) { ps3_hle_call(0xD2F0ABA8, ctx); } // sceNpTusSetVariable
void func_000531A0(ppu_context* ctx) { ps3_hle_call(0x94989003, ctx); } // sceNpTusAddAndGetVariable
void func_000531C0(ppu_context* ctx) { ps3_hle_call(0x6B6E6CA0, ctx); } // sceNpTusGetVariable
void func_000531E0(ppu_context* ctx) { ps3_hle_call(0x7D5F0F0E, ctx); } // sceNpTusSetData
void func_00053200(ppu_context* ctx) { ps3_hle_call(0x8DDD0D85, ctx); } // sceNpTusGetData
void func_00053220(ppu_context* ctx) { ps3_hle_call(0xE0719847, ctx); } // sceNpTusDeleteMultiSlotData
void func_00053240(ppu_context* ctx) { ps3_hle_call(0x04F2511B, ctx); } // sceNpTusDestroyCtx
void func_00053260(ppu_context* ctx) { ps3_hle_call(0x7CAF58EE, ctx); } // sceNpTusCreateTitleCtx
void func_00053280(ppu_context* ctx) { ps3_hle_call(0x1904435E, ctx); } // sceNpTusCreateTransactionCtx
void func_000532A0(ppu_context* ctx) { ps3_hle_call(0x2E162A62, ctx); } // sceNpTusDestroyTitleCtx
void func_000532C0(ppu_context* ctx) { ps3_hle_call(0x225AED26, ctx); } // sceNpTusTerm
void func_000532E0(ppu_context* ctx) { ps3_hle_call(0xBD28FDBF, ctx); } // sceNpInit
void func_00053300(ppu_context* ctx) { ps3_hle_call(0x32CF311F, ctx); } // sceNpScoreInit
void func_00053320(ppu_context* ctx) { ps3_hle_call(0xB9F93BBB, ctx); } // sceNpScoreCreateTitleCtx
void func_00053340(ppu_context* ctx) { ps3_hle_call(0x6F5E8143, ctx); } // sceNpScoreCreateTransactionCtx
void func_00053360(ppu_context* ctx) { ps3_hle_call(0x1672170E, ctx); } // sceNpScoreRecordScore
void func_00053380(ppu_context* ctx) { ps3_hle_call(0xF4E0F607, ctx); } // sceNpScoreGetBoardInfo
void func_000533A0(ppu_context* ctx) { ps3_hle_call(0xFBC82301, ctx); } // sceNpScoreGetRankingByRange
void func_000533C0(ppu_context* ctx) { ps3_hle_call(0xC5F4CF82, ctx); } // sceNpScoreDestroyTransactionCtx
void func_000533E0(ppu_context* ctx) { ps3_hle_call(0x259113B8, ctx); } // sceNpScoreDestroyTitleCtx
void func_00053400(ppu_context* ctx) { ps3_hle_call(0x9851F805, ctx); } // sceNpScoreTerm
void func_00053420(ppu_context* ctx) { ps3_hle_call(0x4885AA18, ctx); } // sceNpTerm
