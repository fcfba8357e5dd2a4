// The sample title's files scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the finish
// function calls after the library scene, and the cellFs import stubs. Its
// console lines go through the library scene's print_line.
// The guest instructions are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00011200(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
void func_00011DE0(ppu_context* ctx);
void func_00011E00(ppu_context* ctx);
void func_00011E20(ppu_context* ctx);
void func_00011E40(ppu_context* ctx);
void func_00011E60(ppu_context* ctx);
void func_00011E80(ppu_context* ctx);
void func_00011EA0(ppu_context* ctx);

// 0x11200 files scene: the data file through the disc path with cellFs (open, read,
// seek, read, close), the data folder's listing, a file under /dev_hdd0 with the
// lv2 calls (create, write, read back, stat, rename, delete) and a path that climbs
// out of the hdd0 root.
void func_00011200(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 96), ctx->gpr[28]);   // std r28,96(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 104), ctx->gpr[29]);  // std r29,104(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112), ctx->gpr[30]);  // std r30,112(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120), ctx->gpr[31]);  // std r31,120(r1)
    ctx->gpr[31] = 0x20000;                                                     // lis r31,2
    // cellFsOpen (read-only), cellFsRead of 14 bytes, cellFsLseek to 21, cellFsRead of 10, cellFsClose
    ctx->gpr[3] = ctx->gpr[31] + 0x1270;                                        // addi r3,r31,0x1270
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x1000;                                        // addi r5,r31,0x1000
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x11238;                                                          // bl 0x11DE0 (cellFsOpen)
    func_00011DE0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1000)); // lwz r3,0x1000(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x1060;                                        // addi r4,r31,0x1060
    ctx->gpr[5] = 14;                                                           // li r5,14
    ctx->gpr[6] = ctx->gpr[31] + 0x1008;                                        // addi r6,r31,0x1008
    ctx->lr = 0x1124C;                                                          // bl 0x11E00 (cellFsRead)
    func_00011E00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1000)); // lwz r3,0x1000(r31)
    ctx->gpr[4] = 21;                                                           // li r4,21
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[31] + 0x1010;                                        // addi r6,r31,0x1010
    ctx->lr = 0x11260;                                                          // bl 0x11E20 (cellFsLseek)
    func_00011E20(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1000)); // lwz r3,0x1000(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x1080;                                        // addi r4,r31,0x1080
    ctx->gpr[5] = 10;                                                           // li r5,10
    ctx->gpr[6] = ctx->gpr[31] + 0x1018;                                        // addi r6,r31,0x1018
    ctx->lr = 0x11274;                                                          // bl 0x11E00 (cellFsRead)
    func_00011E00(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1000)); // lwz r3,0x1000(r31)
    ctx->lr = 0x1127C;                                                          // bl 0x11E40 (cellFsClose)
    func_00011E40(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x1317;                                        // addi r3,r31,0x1317
    ctx->gpr[4] = ctx->gpr[31] + 0x1270;                                        // addi r4,r31,0x1270
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1000)); // lwz r5,0x1000(r31)
    ctx->lr = 0x1128C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x133F;                                        // addi r3,r31,0x133F
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x100C)); // lwz r4,0x100C(r31)
    ctx->gpr[5] = ctx->gpr[31] + 0x1060;                                        // addi r5,r31,0x1060
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1014)); // lwz r6,0x1014(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x101C)); // lwz r7,0x101C(r31)
    ctx->gpr[8] = ctx->gpr[31] + 0x1080;                                        // addi r8,r31,0x1080
    ctx->lr = 0x112A8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // cellFsOpendir of the data folder, cellFsReaddir until it gives 0 bytes (16 entries at most),
    // each entry printed, cellFsClosedir
    ctx->gpr[3] = ctx->gpr[31] + 0x129A;                                        // addi r3,r31,0x129A
    ctx->gpr[4] = ctx->gpr[31] + 0x1004;                                        // addi r4,r31,0x1004
    ctx->lr = 0x112B4;                                                          // bl 0x11E60 (cellFsOpendir)
    func_00011E60(ctx);
    ppu_drain(ctx);
    ctx->gpr[30] = 16;                                                          // li r30,16
loc_000112B8:
    ctx->gpr[9] = 0;                                                            // li r9,0
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1024), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x1024(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1004)); // lwz r3,0x1004(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x1160;                                        // addi r4,r31,0x1160
    ctx->gpr[5] = ctx->gpr[31] + 0x1020;                                        // addi r5,r31,0x1020
    ctx->lr = 0x112D0;                                                          // bl 0x11E80 (cellFsReaddir)
    func_00011E80(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1024)); // lwz r9,0x1024(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00011304;                                // beq 0x11304
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1050)); // lwz r9,0x1050(r31)
    ctx->gpr[9] = ctx->gpr[9] + 1;                                              // addi r9,r9,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1050), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x1050(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x1383;                                        // addi r3,r31,0x1383
    ctx->gpr[4] = ctx->gpr[31] + 0x1162;                                        // addi r4,r31,0x1162
    ctx->gpr[5] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1160)); // lbz r5,0x1160(r31)
    ctx->lr = 0x112F8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[30] = ctx->gpr[30] - 1;                                            // addi r30,r30,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[30]), 0);             // cmpwi r30,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000112B8;                             // bne 0x112B8
loc_00011304:
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1004)); // lwz r3,0x1004(r31)
    ctx->lr = 0x1130C;                                                          // bl 0x11EA0 (cellFsClosedir)
    func_00011EA0(ctx);
    ppu_drain(ctx);
    // the lv2 calls: a leftover of an interrupted run removed (814); created and written (801 with
    // create and truncate, 803, 804); opened and read back (801, 802, 804); stat (808); renamed (812);
    // the old name's stat (808); the new name deleted (814)
    ctx->gpr[3] = ctx->gpr[31] + 0x12D4;                                        // addi r3,r31,0x12D4
    ctx->gpr[11] = 814;                                                         // li r11,814
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x12B9;                                        // addi r3,r31,0x12B9
    ctx->gpr[4] = 578;                                                          // li r4,578
    ctx->gpr[5] = ctx->gpr[31] + 0x1028;                                        // addi r5,r31,0x1028
    ctx->gpr[6] = 438;                                                          // li r6,438
    ctx->gpr[11] = 801;                                                         // li r11,801
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1028)); // lwz r3,0x1028(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x1301;                                        // addi r4,r31,0x1301
    ctx->gpr[5] = 21;                                                           // li r5,21
    ctx->gpr[6] = ctx->gpr[31] + 0x1030;                                        // addi r6,r31,0x1030
    ctx->gpr[11] = 803;                                                         // li r11,803
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1028)); // lwz r3,0x1028(r31)
    ctx->gpr[11] = 804;                                                         // li r11,804
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x12B9;                                        // addi r3,r31,0x12B9
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x1028;                                        // addi r5,r31,0x1028
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[11] = 801;                                                         // li r11,801
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1028)); // lwz r3,0x1028(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x10A0;                                        // addi r4,r31,0x10A0
    ctx->gpr[5] = 63;                                                           // li r5,63
    ctx->gpr[6] = ctx->gpr[31] + 0x1038;                                        // addi r6,r31,0x1038
    ctx->gpr[11] = 802;                                                         // li r11,802
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1028)); // lwz r3,0x1028(r31)
    ctx->gpr[11] = 804;                                                         // li r11,804
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x12B9;                                        // addi r3,r31,0x12B9
    ctx->gpr[4] = ctx->gpr[31] + 0x10E0;                                        // addi r4,r31,0x10E0
    ctx->gpr[11] = 808;                                                         // li r11,808
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x12B9;                                        // addi r3,r31,0x12B9
    ctx->gpr[4] = ctx->gpr[31] + 0x12D4;                                        // addi r4,r31,0x12D4
    ctx->gpr[11] = 812;                                                         // li r11,812
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1040), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1040(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x12B9;                                        // addi r3,r31,0x12B9
    ctx->gpr[4] = ctx->gpr[31] + 0x1120;                                        // addi r4,r31,0x1120
    ctx->gpr[11] = 808;                                                         // li r11,808
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1048), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1048(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x12D4;                                        // addi r3,r31,0x12D4
    ctx->gpr[11] = 814;                                                         // li r11,814
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1044), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1044(r31)
    // an open whose path climbs out of the hdd0 root
    ctx->gpr[3] = ctx->gpr[31] + 0x12EF;                                        // addi r3,r31,0x12EF
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x102C;                                        // addi r5,r31,0x102C
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[11] = 801;                                                         // li r11,801
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x104C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x104C(r31)
    // the report
    ctx->gpr[3] = ctx->gpr[31] + 0x13AA;                                        // addi r3,r31,0x13AA
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1034)); // lwz r4,0x1034(r31)
    ctx->gpr[5] = ctx->gpr[31] + 0x12B9;                                        // addi r5,r31,0x12B9
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x103C)); // lwz r6,0x103C(r31)
    ctx->gpr[7] = ctx->gpr[31] + 0x10A0;                                        // addi r7,r31,0x10A0
    ctx->lr = 0x1140C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x13E9;                                        // addi r3,r31,0x13E9
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x10E0)); // lwz r4,0x10E0(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1108)); // lwz r5,0x1108(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1040)); // lwz r6,0x1040(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1044)); // lwz r7,0x1044(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1048)); // lwz r8,0x1048(r31)
    ctx->lr = 0x11428;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x1448;                                        // addi r3,r31,0x1448
    ctx->gpr[4] = ctx->gpr[31] + 0x12EF;                                        // addi r4,r31,0x12EF
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x104C)); // lwz r5,0x104C(r31)
    ctx->lr = 0x11438;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 96));   // ld r28,96(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 104));  // ld r29,104(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00011DE0(ppu_context* ctx) { ps3_hle_call(0x718BF5F8, ctx); } // cellFsOpen
void func_00011E00(ppu_context* ctx) { ps3_hle_call(0x4D5FF8E2, ctx); } // cellFsRead
void func_00011E20(ppu_context* ctx) { ps3_hle_call(0xA397D042, ctx); } // cellFsLseek
void func_00011E40(ppu_context* ctx) { ps3_hle_call(0x2CB51F0D, ctx); } // cellFsClose
void func_00011E60(ppu_context* ctx) { ps3_hle_call(0x3F61245C, ctx); } // cellFsOpendir
void func_00011E80(ppu_context* ctx) { ps3_hle_call(0x5C74903D, ctx); } // cellFsReaddir
void func_00011EA0(ppu_context* ctx) { ps3_hle_call(0xFF42DCC3, ctx); } // cellFsClosedir
