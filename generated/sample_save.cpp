// The sample title's save scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the finish
// function calls after the audio scene, the four callbacks the save-data
// requests call back through their descriptors, and the scene's import stubs.
// Its console lines go through print_line of generated/sample_library.cpp.
// The guest instructions and the scene's data are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00013600(ppu_context* ctx);
void func_00013880(ppu_context* ctx);
void func_000138C0(ppu_context* ctx);
void func_00013900(ppu_context* ctx);
void func_00013A00(ppu_context* ctx);
void func_00013B00(ppu_context* ctx);
void func_00013B20(ppu_context* ctx);
void func_00013B40(ppu_context* ctx);
void func_00013B60(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
// generated/sample_graphics.cpp: copy_words
void func_00011700(ppu_context* ctx);

// 0x13600 save scene: the data file's bytes counted out, a fixed save, a list load,
// an auto load of a missing folder and an auto save to a climbing name, the note read
// back and the four results through print_line.
void func_00013600(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78), ctx->gpr[31]); // std r31,120(r1)
    ctx->gpr[31] = 0x20000;                                                     // lis r31,2
    // the data file's 1000 bytes: byte i holds i & 0xFF
    ctx->gpr[5] = 0x2540000;                                                    // lis r5,0x254
    ctx->gpr[5] = ctx->gpr[5] + 0x1FFF;                                         // addi r5,r5,0x1FFF
    ctx->gpr[4] = 0;                                                            // li r4,0
loc_00013620:
    {                                                                           // stbu r4,1(r5)
        const uint64_t ea = ctx->gpr[5] + 1;
        vm_write8_mm(mm, static_cast<uint32_t>(ea), static_cast<uint8_t>(ctx->gpr[4]));
        ctx->gpr[5] = ea;
    }
    ctx->gpr[4] = ctx->gpr[4] + 1;                                              // addi r4,r4,1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[4]), 1000);           // cmpwi r4,1000
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00013620;                             // bne 0x13620
    // the fixed save (userdata 0)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x3530;                                        // addi r4,r31,0x3530
    ctx->gpr[5] = ctx->gpr[31] + 0x3540;                                        // addi r5,r31,0x3540
    ctx->gpr[6] = ctx->gpr[31] + 0x3510;                                        // addi r6,r31,0x3510
    ctx->gpr[7] = ctx->gpr[31] + 0x3520;                                        // addi r7,r31,0x3520
    ctx->gpr[8] = ctx->gpr[31] + 0x3528;                                        // addi r8,r31,0x3528
    ctx->gpr[9] = 0;                                                            // li r9,0
    ctx->gpr[10] = 0;                                                           // li r10,0
    ctx->lr = 0x13654;                                                          // bl 0x13B00 (cellSaveDataFixedSave2)
    func_00013B00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3570), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x3570(r31)
    // the list load with the title ID as prefix (userdata 1)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x3530;                                        // addi r4,r31,0x3530
    ctx->gpr[5] = ctx->gpr[31] + 0x3540;                                        // addi r5,r31,0x3540
    ctx->gpr[6] = ctx->gpr[31] + 0x3518;                                        // addi r6,r31,0x3518
    ctx->gpr[7] = ctx->gpr[31] + 0x3520;                                        // addi r7,r31,0x3520
    ctx->gpr[8] = ctx->gpr[31] + 0x3528;                                        // addi r8,r31,0x3528
    ctx->gpr[9] = 0;                                                            // li r9,0
    ctx->gpr[10] = 1;                                                           // li r10,1
    ctx->lr = 0x1367C;                                                          // bl 0x13B20 (cellSaveDataListLoad2)
    func_00013B20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3574), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x3574(r31)
    // the auto load of a folder that does not exist (userdata 2)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x378A;                                        // addi r4,r31,0x378A
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[31] + 0x3540;                                        // addi r6,r31,0x3540
    ctx->gpr[7] = ctx->gpr[31] + 0x3520;                                        // addi r7,r31,0x3520
    ctx->gpr[8] = ctx->gpr[31] + 0x3528;                                        // addi r8,r31,0x3528
    ctx->gpr[9] = 0;                                                            // li r9,0
    ctx->gpr[10] = 2;                                                           // li r10,2
    ctx->lr = 0x136A4;                                                          // bl 0x13B40 (cellSaveDataAutoLoad2)
    func_00013B40(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3578), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x3578(r31)
    // the auto save to a climbing folder name
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x379A;                                        // addi r4,r31,0x379A
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[31] + 0x3540;                                        // addi r6,r31,0x3540
    ctx->gpr[7] = ctx->gpr[31] + 0x3520;                                        // addi r7,r31,0x3520
    ctx->gpr[8] = ctx->gpr[31] + 0x3528;                                        // addi r8,r31,0x3528
    ctx->gpr[9] = 0;                                                            // li r9,0
    ctx->gpr[10] = 0;                                                           // li r10,0
    ctx->lr = 0x136CC;                                                          // bl 0x13B60 (cellSaveDataAutoSave2)
    func_00013B60(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x357C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x357C(r31)
    // the note read back, then the four results
    ctx->gpr[3] = ctx->gpr[31] + 0x36E9;                                        // addi r3,r31,0x36E9
    ctx->gpr[4] = 0x2540000;                                                    // lis r4,0x254
    ctx->gpr[4] = ctx->gpr[4] + 0x1400;                                         // addi r4,r4,0x1400
    ctx->lr = 0x136E0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x370F;                                        // addi r3,r31,0x370F
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3570)); // lwz r4,0x3570(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3574)); // lwz r5,0x3574(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3578)); // lwz r6,0x3578(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x357C)); // lwz r7,0x357C(r31)
    ctx->lr = 0x136F8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x13880 funcFixed(r3 = cb, r4 = get, r5 = set): names the folder, prints the count
void func_00013880(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->gpr[6] = 0x20000;                                                      // lis r6,2
    ctx->gpr[6] = ctx->gpr[6] + 0x3770;                                         // addi r6,r6,0x3770
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[5]), static_cast<uint32_t>(ctx->gpr[6])); // stw r6,0(r5)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[4]));         // lwz r4,0(r4)
    ctx->gpr[5] = ctx->gpr[6];                                                  // mr r5,r6
    ctx->gpr[3] = 0x20000;                                                      // lis r3,2
    ctx->gpr[3] = ctx->gpr[3] + 0x360C;                                         // addi r3,r3,0x360C
    ctx->lr = 0x138AC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// 0x138C0 funcList(r3 = cb, r4 = get, r5 = set): prints the counts, names nothing
void func_000138C0(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[4] + 4));     // lwz r5,4(r4)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[4]));         // lwz r4,0(r4)
    ctx->gpr[3] = 0x20000;                                                      // lis r3,2
    ctx->gpr[3] = ctx->gpr[3] + 0x3645;                                         // addi r3,r3,0x3645
    ctx->lr = 0x138E0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// 0x13900 funcStat(r3 = cb, r4 = get, r5 = set): prints the folder; a save (userdata 0)
// hands its system parameters, the missing folder (userdata 2) answers no data (-4)
void func_00013900(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70), ctx->gpr[30]); // std r30,112(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78), ctx->gpr[31]); // std r31,120(r1)
    ctx->gpr[30] = ctx->gpr[3];                                                 // mr r30,r3
    ctx->gpr[31] = ctx->gpr[5];                                                 // mr r31,r5
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[4] + 4));     // lwz r5,4(r4)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[4] + 0x65C)); // lwz r6,0x65C(r4)
    ctx->gpr[4] = ctx->gpr[4] + 0x20;                                           // addi r4,r4,0x20
    ctx->gpr[3] = 0x20000;                                                      // lis r3,2
    ctx->gpr[3] = ctx->gpr[3] + 0x367B;                                         // addi r3,r3,0x367B
    ctx->lr = 0x13934;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x20000;                                                      // lis r3,2
    ctx->gpr[4] = 0;                                                            // li r4,0
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[3] + 0x3580), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x3580(r3)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x10)); // lwz r4,0x10(r30)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[4]), 0);              // cmpwi r4,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000139BC;                             // bne 0x139BC
    // a save: the record's four texts copied in (copy_words), the record handed over
    ctx->gpr[3] = 0x2540000;                                                    // lis r3,0x254
    ctx->gpr[3] = ctx->gpr[3] + 0x3000;                                         // addi r3,r3,0x3000
    ctx->gpr[4] = 0x20000;                                                      // lis r4,2
    ctx->gpr[4] = ctx->gpr[4] + 0x35D0;                                         // addi r4,r4,0x35D0
    ctx->gpr[5] = 4;                                                            // li r5,4
    ctx->lr = 0x13964;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x2540000;                                                    // lis r3,0x254
    ctx->gpr[3] = ctx->gpr[3] + 0x3080;                                         // addi r3,r3,0x3080
    ctx->gpr[4] = 0x20000;                                                      // lis r4,2
    ctx->gpr[4] = ctx->gpr[4] + 0x35E0;                                         // addi r4,r4,0x35E0
    ctx->gpr[5] = 2;                                                            // li r5,2
    ctx->lr = 0x1397C;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x2540000;                                                    // lis r3,0x254
    ctx->gpr[3] = ctx->gpr[3] + 0x3100;                                         // addi r3,r3,0x3100
    ctx->gpr[4] = 0x20000;                                                      // lis r4,2
    ctx->gpr[4] = ctx->gpr[4] + 0x35E8;                                         // addi r4,r4,0x35E8
    ctx->gpr[5] = 7;                                                            // li r5,7
    ctx->lr = 0x13994;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x2540000;                                                    // lis r3,0x254
    ctx->gpr[3] = ctx->gpr[3] + 0x3508;                                         // addi r3,r3,0x3508
    ctx->gpr[4] = 0x20000;                                                      // lis r4,2
    ctx->gpr[4] = ctx->gpr[4] + 0x3604;                                         // addi r4,r4,0x3604
    ctx->gpr[5] = 2;                                                            // li r5,2
    ctx->lr = 0x139AC;                                                          // bl 0x11700 (copy_words)
    func_00011700(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0x2540000;                                                    // lis r3,0x254
    ctx->gpr[3] = ctx->gpr[3] + 0x3000;                                         // addi r3,r3,0x3000
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0(r31)
    goto loc_000139CC;                                                          // b 0x139CC
loc_000139BC:
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[4]), 2);              // cmpwi r4,2
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000139CC;                             // bne 0x139CC
    ctx->gpr[3] = static_cast<uint64_t>(int64_t{-4});                           // li r3,-4
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0(r30)
loc_000139CC:
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// 0x13A00 funcFile(r3 = cb, r4 = get, r5 = set): prints the pass; passes 0 to 2 write
// (userdata 0) or read (userdata 1) file i of the table, pass 3 answers 1 (last)
void func_00013A00(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70), ctx->gpr[30]); // std r30,112(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78), ctx->gpr[31]); // std r31,120(r1)
    ctx->gpr[30] = ctx->gpr[3];                                                 // mr r30,r3
    ctx->gpr[31] = ctx->gpr[5];                                                 // mr r31,r5
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[4]));         // lwz r5,0(r4)
    ctx->gpr[6] = 0x20000;                                                      // lis r6,2
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[6] + 0x3580));// lwz r4,0x3580(r6)
    ctx->gpr[3] = 0x20000;                                                      // lis r3,2
    ctx->gpr[3] = ctx->gpr[3] + 0x36B1;                                         // addi r3,r3,0x36B1
    ctx->lr = 0x13A34;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[6] = 0x20000;                                                      // lis r6,2
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[6] + 0x3580));// lwz r7,0x3580(r6)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[7]), 3);              // cmpwi r7,3
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00013A50;                             // bne 0x13A50
    ctx->gpr[3] = 1;                                                            // li r3,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0(r30)
    goto loc_00013AA0;                                                          // b 0x13AA0
loc_00013A50:
    ctx->gpr[8] = ctx->gpr[7] + 1;                                              // addi r8,r7,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[6] + 0x3580), static_cast<uint32_t>(ctx->gpr[8])); // stw r8,0x3580(r6)
    ctx->gpr[8] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[7]) * 20);// mulli r8,r7,20
    ctx->gpr[9] = ctx->gpr[6] + 0x3590;                                         // addi r9,r6,0x3590
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[8];                                    // add r9,r9,r8
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x10)); // lwz r3,0x10(r30)
    ctx->gpr[10] = 1;                                                           // li r10,1
    ctx->gpr[10] = ctx->gpr[10] - ctx->gpr[3];                                  // subf r10,r3,r10
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31]), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0(r31)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9]));        // lwz r10,0(r9)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 8), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,8(r31)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 4));    // lwz r10,4(r9)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x1C), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x1C(r31)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 8));    // lwz r10,8(r9)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x24), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x24(r31)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x28), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x28(r31)
    ctx->gpr[11] = static_cast<uint32_t>(ctx->gpr[3]) << 2 & 0xFFFFFFFCu;       // rlwinm r11,r3,2,0,29
    ctx->gpr[11] = ctx->gpr[11] + 0xC;                                          // addi r11,r11,0xC
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + ctx->gpr[11])); // lwzx r10,r9,r11
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x2C), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x2C(r31)
loc_00013AA0:
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00013B00(ppu_context* ctx) { ps3_hle_call(0x2AAE9EF5, ctx); } // cellSaveDataFixedSave2
void func_00013B20(ppu_context* ctx) { ps3_hle_call(0x1DFBFDD6, ctx); } // cellSaveDataListLoad2
void func_00013B40(ppu_context* ctx) { ps3_hle_call(0xFBD5C856, ctx); } // cellSaveDataAutoLoad2
void func_00013B60(ppu_context* ctx) { ps3_hle_call(0x8B7ED64B, ctx); } // cellSaveDataAutoSave2
