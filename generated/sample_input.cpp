// The sample title's input devices scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the later
// scenes' list calls, and its import stubs. Its console lines go through the
// library scene's print_line. The guest instructions are in
// samples/sample_title.h.
#include "runtime/ppu/ppu_recomp.h"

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
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);

// 0x45000 input devices scene: the keyboard, key-to-character, mouse,
// motion-controller and camera libraries, eight console lines.
void func_00045000(ppu_context* ctx)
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
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 104), ctx->gpr[29]);  // std r29,104(r1)
    ctx->gpr[31] = 0x40000;                                                     // lis r31,0x4
    ctx->gpr[31] = ctx->gpr[31] | 0xA800;                                       // ori r31,r31,0xA800
    ctx->gpr[30] = 0x2800000;                                                   // lis r30,0x280
    ctx->gpr[3] = 2;                                                            // li r3,2
    ctx->lr = 0x4502C;                                                          // bl 0x45800 (cellKbInit)
    func_00045800(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x0(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x80;                                          // addi r3,r31,0x80
    ctx->lr = 0x45038;                                                          // bl 0x45820 (cellKbGetInfo)
    func_00045820(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[30];                                                 // addi r4,r30,0
    ctx->lr = 0x45048;                                                          // bl 0x45840 (cellKbGetData)
    func_00045840(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x8(r31)
    ctx->gpr[3] = 1;                                                            // li r3,1
    ctx->gpr[4] = ctx->gpr[30] + 0x100;                                         // addi r4,r30,0x100
    ctx->lr = 0x45058;                                                          // bl 0x45840 (cellKbGetData)
    func_00045840(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xC(r31)
    ctx->lr = 0x45060;                                                          // bl 0x45860 (cellKbEnd)
    func_00045860(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x14;                                          // addi r4,r31,0x14
    ctx->lr = 0x4506C;                                                          // bl 0x45880 (cellKey2CharOpen)
    func_00045880(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x10), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x10(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14)); // lwz r3,0x14(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 4;                                                            // li r6,4
    ctx->gpr[7] = ctx->gpr[31] + 0x20;                                          // addi r7,r31,0x20
    ctx->gpr[8] = ctx->gpr[31] + 0x18;                                          // addi r8,r31,0x18
    ctx->lr = 0x4508C;                                                          // bl 0x458A0 (cellKey2CharKeyCodeToChar)
    func_000458A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14)); // lwz r3,0x14(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 30;                                                           // li r6,30
    ctx->gpr[7] = ctx->gpr[31] + 0x22;                                          // addi r7,r31,0x22
    ctx->gpr[8] = ctx->gpr[31] + 0x18;                                          // addi r8,r31,0x18
    ctx->lr = 0x450A8;                                                          // bl 0x458A0 (cellKey2CharKeyCodeToChar)
    func_000458A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14)); // lwz r3,0x14(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 45;                                                           // li r6,45
    ctx->gpr[7] = ctx->gpr[31] + 0x24;                                          // addi r7,r31,0x24
    ctx->gpr[8] = ctx->gpr[31] + 0x18;                                          // addi r8,r31,0x18
    ctx->lr = 0x450C4;                                                          // bl 0x458A0 (cellKey2CharKeyCodeToChar)
    func_000458A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14)); // lwz r3,0x14(r31)
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 4;                                                            // li r6,4
    ctx->gpr[7] = ctx->gpr[31] + 0x26;                                          // addi r7,r31,0x26
    ctx->gpr[8] = ctx->gpr[31] + 0x18;                                          // addi r8,r31,0x18
    ctx->lr = 0x450E0;                                                          // bl 0x458A0 (cellKey2CharKeyCodeToChar)
    func_000458A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14)); // lwz r3,0x14(r31)
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 30;                                                           // li r6,30
    ctx->gpr[7] = ctx->gpr[31] + 0x28;                                          // addi r7,r31,0x28
    ctx->gpr[8] = ctx->gpr[31] + 0x18;                                          // addi r8,r31,0x18
    ctx->lr = 0x450FC;                                                          // bl 0x458A0 (cellKey2CharKeyCodeToChar)
    func_000458A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14)); // lwz r3,0x14(r31)
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 45;                                                           // li r6,45
    ctx->gpr[7] = ctx->gpr[31] + 0x2A;                                          // addi r7,r31,0x2A
    ctx->gpr[8] = ctx->gpr[31] + 0x18;                                          // addi r8,r31,0x18
    ctx->lr = 0x45118;                                                          // bl 0x458A0 (cellKey2CharKeyCodeToChar)
    func_000458A0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14)); // lwz r3,0x14(r31)
    ctx->lr = 0x45120;                                                          // bl 0x458C0 (cellKey2CharClose)
    func_000458C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1C(r31)
    ctx->gpr[3] = 2;                                                            // li r3,2
    ctx->lr = 0x4512C;                                                          // bl 0x458E0 (cellMouseInit)
    func_000458E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x30), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x30(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[30] + 0x200;                                         // addi r4,r30,0x200
    ctx->lr = 0x4513C;                                                          // bl 0x45900 (cellMouseGetDataList)
    func_00045900(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x34), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x34(r31)
    ctx->lr = 0x45144;                                                          // bl 0x45920 (cellMouseEnd)
    func_00045920(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x50;                                          // addi r3,r31,0x50
    ctx->lr = 0x4514C;                                                          // bl 0x45940 (cellGemInit)
    func_00045940(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x38), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x38(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x60;                                          // addi r3,r31,0x60
    ctx->gpr[4] = ctx->gpr[31] + 0x70;                                          // addi r4,r31,0x70
    ctx->lr = 0x4515C;                                                          // bl 0x45960 (cellGemTrackHues)
    func_00045960(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x3C(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[30] + 0x400;                                         // addi r6,r30,0x400
    ctx->lr = 0x45174;                                                          // bl 0x45980 (cellGemGetState)
    func_00045980(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x40), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x40(r31)
    ctx->lr = 0x4517C;                                                          // bl 0x459A0 (cellGemEnd)
    func_000459A0(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x45180;                                                          // bl 0x459C0 (cellCameraInit)
    func_000459C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x44), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x44(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[30] + 0x300;                                         // addi r4,r30,0x300
    ctx->lr = 0x45190;                                                          // bl 0x459E0 (cellCameraOpenEx)
    func_000459E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x48(r31)
    ctx->lr = 0x45198;                                                          // bl 0x45A00 (cellCameraEnd)
    func_00045A00(ctx);
    ppu_drain(ctx);
    ctx->gpr[29] = ctx->gpr[3];                                                 // mr r29,r3
    ctx->gpr[3] = ctx->gpr[31] + 0x100;                                         // addi r3,r31,0x100
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]));        // lwz r4,0x0(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x4));  // lwz r5,0x4(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x80)); // lwz r6,0x80(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x84)); // lwz r7,0x84(r31)
    ctx->gpr[8] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x8C));  // lbz r8,0x8C(r31)
    ctx->lr = 0x451B8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x165;                                         // addi r3,r31,0x165
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x8));  // lwz r4,0x8(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]));        // lwz r5,0x0(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x4));  // lwz r6,0x4(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x8));  // lwz r7,0x8(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0xC));  // lwz r8,0xC(r31)
    ctx->lr = 0x451D4;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x1CE;                                         // addi r3,r31,0x1CE
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x14)); // lwz r4,0x14(r31)
    ctx->gpr[5] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x20)); // lhz r5,0x20(r31)
    ctx->gpr[6] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x22)); // lhz r6,0x22(r31)
    ctx->gpr[7] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x24)); // lhz r7,0x24(r31)
    ctx->lr = 0x451EC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x214;                                         // addi r3,r31,0x214
    ctx->gpr[4] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x26)); // lhz r4,0x26(r31)
    ctx->gpr[5] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28)); // lhz r5,0x28(r31)
    ctx->gpr[6] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2A)); // lhz r6,0x2A(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1C)); // lwz r7,0x1C(r31)
    ctx->lr = 0x45204;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x256;                                         // addi r3,r31,0x256
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x30)); // lwz r4,0x30(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x34)); // lwz r5,0x34(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x200));// lwz r6,0x200(r30)
    ctx->lr = 0x45218;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x2A5;                                         // addi r3,r31,0x2A5
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x38)); // lwz r4,0x38(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3C)); // lwz r5,0x3C(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x40)); // lwz r6,0x40(r31)
    ctx->lr = 0x4522C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x2E9;                                         // addi r3,r31,0x2E9
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x70)); // lwz r4,0x70(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x74)); // lwz r5,0x74(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x78)); // lwz r6,0x78(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7C)); // lwz r7,0x7C(r31)
    ctx->lr = 0x45244;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x319;                                         // addi r3,r31,0x319
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x44)); // lwz r4,0x44(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x48)); // lwz r5,0x48(r31)
    ctx->gpr[6] = ctx->gpr[29];                                                 // mr r6,r29
    ctx->lr = 0x45258;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 104));  // ld r29,104(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00045800(ppu_context* ctx) { ps3_hle_call(0x433F6EC0, ctx); } // cellKbInit
void func_00045820(ppu_context* ctx) { ps3_hle_call(0x2F1774D5, ctx); } // cellKbGetInfo
void func_00045840(ppu_context* ctx) { ps3_hle_call(0x16B5D7AC, ctx); } // cellKbGetData
void func_00045860(ppu_context* ctx) { ps3_hle_call(0xBFCE3285, ctx); } // cellKbEnd
void func_00045880(ppu_context* ctx) { ps3_hle_call(0xABF629C1, ctx); } // cellKey2CharOpen
void func_000458A0(ppu_context* ctx) { ps3_hle_call(0xEADF1CB5, ctx); } // cellKey2CharKeyCodeToChar
void func_000458C0(ppu_context* ctx) { ps3_hle_call(0x14BF2DC1, ctx); } // cellKey2CharClose
void func_000458E0(ppu_context* ctx) { ps3_hle_call(0xC9030138, ctx); } // cellMouseInit
void func_00045900(ppu_context* ctx) { ps3_hle_call(0x6BD131F0, ctx); } // cellMouseGetDataList
void func_00045920(ppu_context* ctx) { ps3_hle_call(0xE10183CE, ctx); } // cellMouseEnd
void func_00045940(ppu_context* ctx) { ps3_hle_call(0x13EA7C64, ctx); } // cellGemInit
void func_00045960(ppu_context* ctx) { ps3_hle_call(0x928AC5F8, ctx); } // cellGemTrackHues
void func_00045980(ppu_context* ctx) { ps3_hle_call(0x6441D38D, ctx); } // cellGemGetState
void func_000459A0(ppu_context* ctx) { ps3_hle_call(0xE1F85A80, ctx); } // cellGemEnd
void func_000459C0(ppu_context* ctx) { ps3_hle_call(0xBF47C5DD, ctx); } // cellCameraInit
void func_000459E0(ppu_context* ctx) { ps3_hle_call(0x5D25F866, ctx); } // cellCameraOpenEx
void func_00045A00(ppu_context* ctx) { ps3_hle_call(0x5AD46570, ctx); } // cellCameraEnd
