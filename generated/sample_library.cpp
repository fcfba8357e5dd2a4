// The sample title's library scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the finish
// function calls after the threads scene, print_line (which the files scene uses
// too), the counting thread's entry and the once-call's initialiser, both
// reached through their descriptors and the function table, and the import
// stubs of both scenes but cellFs's.
// The guest instructions are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00010C00(ppu_context* ctx);
void func_00011000(ppu_context* ctx);
void func_00011080(ppu_context* ctx);
void func_00011140(ppu_context* ctx);
// generated/sample_functions.cpp: the lightweight mutex's stubs
void func_00010540(ppu_context* ctx);
void func_00010560(ppu_context* ctx);
void func_00010580(ppu_context* ctx);
void func_00011C00(ppu_context* ctx);
void func_00011C20(ppu_context* ctx);
void func_00011C40(ppu_context* ctx);
void func_00011C60(ppu_context* ctx);
void func_00011C80(ppu_context* ctx);
void func_00011CA0(ppu_context* ctx);
void func_00011CC0(ppu_context* ctx);
void func_00011CE0(ppu_context* ctx);
void func_00011D00(ppu_context* ctx);
void func_00011D20(ppu_context* ctx);
void func_00011D40(ppu_context* ctx);
void func_00011D60(ppu_context* ctx);
void func_00011D80(ppu_context* ctx);
void func_00011DA0(ppu_context* ctx);
void func_00011DC0(ppu_context* ctx);

// 0x10C00 library scene: user memory and a container, mapped memory, the guest heap,
// a lightweight mutex contended by two threads with a lightweight condition, a
// spin lock, a once-call, printf and snprintf; the report through print_line.
void func_00010C00(ppu_context* ctx)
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
    // sys_memory_allocate of 64 KiB (348); a 1 MiB container (324), 64 KiB from it (350) and its
    // size (343); the container's block freed (349) and the container destroyed (325); the first block freed
    ctx->gpr[3] = 0x10000;                                                      // lis r3,1
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x900;                                         // addi r5,r31,0x900
    ctx->gpr[11] = 348;                                                         // li r11,348
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x908;                                         // addi r3,r31,0x908
    ctx->gpr[4] = 0x100000;                                                     // lis r4,0x10
    ctx->gpr[11] = 324;                                                         // li r11,324
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = 0x10000;                                                      // lis r3,1
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x908)); // lwz r4,0x908(r31)
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[31] + 0x90C;                                         // addi r6,r31,0x90C
    ctx->gpr[11] = 350;                                                         // li r11,350
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x910;                                         // addi r3,r31,0x910
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x908)); // lwz r4,0x908(r31)
    ctx->gpr[11] = 343;                                                         // li r11,343
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x90C)); // lwz r3,0x90C(r31)
    ctx->gpr[11] = 349;                                                         // li r11,349
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x908)); // lwz r3,0x908(r31)
    ctx->gpr[11] = 325;                                                         // li r11,325
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x918), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x918(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x900)); // lwz r3,0x900(r31)
    ctx->gpr[11] = 349;                                                         // li r11,349
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x904), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x904(r31)
    // sys_mmapper_allocate_address of 1 MiB (330), a 64 KiB memory object (import), mapped into
    // the area (337); a word written there and read back
    ctx->gpr[3] = 0x100000;                                                     // lis r3,0x10
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0x100000;                                                     // lis r5,0x10
    ctx->gpr[6] = ctx->gpr[31] + 0x91C;                                         // addi r6,r31,0x91C
    ctx->gpr[11] = 330;                                                         // li r11,330
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = 0x10000;                                                      // lis r3,1
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x920;                                         // addi r5,r31,0x920
    ctx->lr = 0x10CC0;                                                          // bl 0x11DC0 (sys_mmapper_allocate_memory)
    func_00011DC0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x91C)); // lwz r3,0x91C(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x920)); // lwz r4,0x920(r31)
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[31] + 0x924;                                         // addi r6,r31,0x924
    ctx->gpr[11] = 337;                                                         // li r11,337
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x924)); // lwz r9,0x924(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00010CF8;                                // beq 0x10CF8
    ctx->gpr[10] = 0x4D410000;                                                  // lis r10,0x4D41
    ctx->gpr[10] = ctx->gpr[10] | 0x5050;                                       // ori r10,r10,0x5050
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0(r9)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9]));        // lwz r10,0(r9)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x928), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x928(r31)
loc_00010CF8:
    // the guest heap: malloc(100) holding "heap", memalign(128, 200), the first block grown by
    // realloc to 300 bytes (its first word kept), both freed, malloc(100) again
    ctx->gpr[3] = 100;                                                          // li r3,100
    ctx->lr = 0x10D00;                                                          // bl 0x11C00 (_sys_malloc)
    func_00011C00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x92C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x92C(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00010D60;                                // beq 0x10D60
    ctx->gpr[10] = 0x68650000;                                                  // lis r10,0x6865
    ctx->gpr[10] = ctx->gpr[10] | 0x6170;                                       // ori r10,r10,0x6170
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[3]), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0(r3)
    ctx->gpr[10] = 0;                                                           // li r10,0
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[3] + 0x4), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,4(r3)
    ctx->gpr[3] = 128;                                                          // li r3,128
    ctx->gpr[4] = 200;                                                          // li r4,200
    ctx->lr = 0x10D2C;                                                          // bl 0x11C20 (_sys_memalign)
    func_00011C20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x930), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x930(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x92C)); // lwz r3,0x92C(r31)
    ctx->gpr[4] = 300;                                                          // li r4,300
    ctx->lr = 0x10D3C;                                                          // bl 0x11C40 (_sys_realloc)
    func_00011C40(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x934), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x934(r31)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[3]));        // lwz r10,0(r3)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x93C), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x93C(r31)
    ctx->lr = 0x10D4C;                                                          // bl 0x11C60 (_sys_free)
    func_00011C60(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x930)); // lwz r3,0x930(r31)
    ctx->lr = 0x10D54;                                                          // bl 0x11C60 (_sys_free)
    func_00011C60(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 100;                                                          // li r3,100
    ctx->lr = 0x10D5C;                                                          // bl 0x11C00 (_sys_malloc)
    func_00011C00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x938), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x938(r31)
loc_00010D60:
    // sys_lwmutex_create, sys_lwcond_create on it; two counting threads (sc 41); under the mutex
    // sys_lwcond_wait until both have set their done flag (5000 waits at most); unlock; join both (sc 44)
    ctx->gpr[3] = ctx->gpr[31] + 0x9B0;                                         // addi r3,r31,0x9B0
    ctx->gpr[4] = ctx->gpr[31] + 0x3E0;                                         // addi r4,r31,0x3E0
    ctx->lr = 0x10D6C;                                                          // bl 0x10540 (sys_lwmutex_create)
    func_00010540(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x9C8;                                         // addi r3,r31,0x9C8
    ctx->gpr[4] = ctx->gpr[31] + 0x9B0;                                         // addi r4,r31,0x9B0
    ctx->gpr[5] = ctx->gpr[31] + 0x9D0;                                         // addi r5,r31,0x9D0
    ctx->lr = 0x10D7C;                                                          // bl 0x11C80 (sys_lwcond_create)
    func_00011C80(ctx);
    ppu_drain(ctx);
    ctx->gpr[30] = 0;                                                           // li r30,0
loc_00010D80:
    ctx->gpr[9] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[30]) * 8); // mulli r9,r30,8
    ctx->gpr[3] = ctx->gpr[31] + 0x950;                                         // addi r3,r31,0x950
    ctx->gpr[3] = ctx->gpr[3] + ctx->gpr[9];                                    // add r3,r3,r9
    ctx->gpr[4] = ctx->gpr[31] + 0x9A0;                                         // addi r4,r31,0x9A0
    ctx->gpr[5] = ctx->gpr[30];                                                 // mr r5,r30
    ctx->gpr[6] = 1000;                                                         // li r6,1000
    ctx->gpr[7] = 0x10000;                                                      // lis r7,1
    ctx->gpr[8] = 1;                                                            // li r8,1
    ctx->gpr[9] = ctx->gpr[31] + 0x9D8;                                         // addi r9,r31,0x9D8
    ctx->gpr[11] = 41;                                                          // li r11,41
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[30] = ctx->gpr[30] + 1;                                            // addi r30,r30,1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[30]), 2);             // cmpwi r30,2
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00010D80;                             // bne 0x10D80
    ctx->gpr[3] = ctx->gpr[31] + 0x9B0;                                         // addi r3,r31,0x9B0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x10DC4;                                                          // bl 0x10560 (sys_lwmutex_lock)
    func_00010560(ctx);
    ppu_drain(ctx);
    ctx->gpr[29] = 5000;                                                        // li r29,5000
loc_00010DC8:
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x948)); // lwz r9,0x948(r31)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x94C)); // lwz r10,0x94C(r31)
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[10];                                   // add r9,r9,r10
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 2);              // cmpwi r9,2
    if (ctx->cr & PPU_CR0_EQ) goto loc_00010DF8;                                // beq 0x10DF8
    ctx->gpr[29] = ctx->gpr[29] - 1;                                            // addi r29,r29,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00010DF8;                                // beq 0x10DF8
    ctx->gpr[3] = ctx->gpr[31] + 0x9C8;                                         // addi r3,r31,0x9C8
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x10DF4;                                                          // bl 0x11CA0 (sys_lwcond_wait)
    func_00011CA0(ctx);
    ppu_drain(ctx);
    goto loc_00010DC8;                                                          // b 0x10DC8
loc_00010DF8:
    ctx->gpr[3] = ctx->gpr[31] + 0x9B0;                                         // addi r3,r31,0x9B0
    ctx->lr = 0x10E00;                                                          // bl 0x10580 (sys_lwmutex_unlock)
    func_00010580(ctx);
    ppu_drain(ctx);
    ctx->gpr[30] = 0;                                                           // li r30,0
loc_00010E04:
    ctx->gpr[9] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[30]) * 8); // mulli r9,r30,8
    ctx->gpr[28] = ctx->gpr[31] + 0x950;                                        // addi r28,r31,0x950
    ctx->gpr[28] = ctx->gpr[28] + ctx->gpr[9];                                  // add r28,r28,r9
    ctx->gpr[3] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[28]));        // ld r3,0(r28)
    ctx->gpr[4] = ctx->gpr[31] + 0x960;                                         // addi r4,r31,0x960
    ctx->gpr[4] = ctx->gpr[4] + ctx->gpr[9];                                    // add r4,r4,r9
    ctx->gpr[11] = 44;                                                          // li r11,44
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[30] = ctx->gpr[30] + 1;                                            // addi r30,r30,1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[30]), 2);             // cmpwi r30,2
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00010E04;                             // bne 0x10E04
    // a spin lock: initialised, taken, tried while held, released, tried when free and released
    ctx->gpr[3] = ctx->gpr[31] + 0x970;                                         // addi r3,r31,0x970
    ctx->lr = 0x10E38;                                                          // bl 0x11CE0 (sys_spinlock_initialize)
    func_00011CE0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x970;                                         // addi r3,r31,0x970
    ctx->lr = 0x10E40;                                                          // bl 0x11D00 (sys_spinlock_lock)
    func_00011D00(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x970)); // lwz r9,0x970(r31)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x974), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x974(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x970;                                         // addi r3,r31,0x970
    ctx->lr = 0x10E50;                                                          // bl 0x11D20 (sys_spinlock_trylock)
    func_00011D20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x978), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x978(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x970;                                         // addi r3,r31,0x970
    ctx->lr = 0x10E5C;                                                          // bl 0x11D40 (sys_spinlock_unlock)
    func_00011D40(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x970)); // lwz r9,0x970(r31)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x97C), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x97C(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x970;                                         // addi r3,r31,0x970
    ctx->lr = 0x10E6C;                                                          // bl 0x11D20 (sys_spinlock_trylock)
    func_00011D20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x980), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x980(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x970;                                         // addi r3,r31,0x970
    ctx->lr = 0x10E78;                                                          // bl 0x11D40 (sys_spinlock_unlock)
    func_00011D40(ctx);
    ppu_drain(ctx);
    // sys_ppu_thread_once twice with one control word: the initialiser counts its runs
    ctx->gpr[3] = ctx->gpr[31] + 0x984;                                         // addi r3,r31,0x984
    ctx->gpr[4] = ctx->gpr[31] + 0x998;                                         // addi r4,r31,0x998
    ctx->lr = 0x10E84;                                                          // bl 0x11D60 (sys_ppu_thread_once)
    func_00011D60(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x984;                                         // addi r3,r31,0x984
    ctx->gpr[4] = ctx->gpr[31] + 0x998;                                         // addi r4,r31,0x998
    ctx->lr = 0x10E90;                                                          // bl 0x11D60 (sys_ppu_thread_once)
    func_00011D60(ctx);
    ppu_drain(ctx);
    // the report
    ctx->gpr[3] = ctx->gpr[31] + 0xB20;                                         // addi r3,r31,0xB20
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x900)); // lwz r4,0x900(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x904)); // lwz r5,0x904(r31)
    ctx->lr = 0x10EA0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0xB5C;                                         // addi r3,r31,0xB5C
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x908)); // lwz r4,0x908(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x90C)); // lwz r5,0x90C(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x914)); // lwz r6,0x914(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x910)); // lwz r7,0x910(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x918)); // lwz r8,0x918(r31)
    ctx->lr = 0x10EBC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0xBB3;                                         // addi r3,r31,0xBB3
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x91C)); // lwz r4,0x91C(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x920)); // lwz r5,0x920(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x924)); // lwz r6,0x924(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x928)); // lwz r7,0x928(r31)
    ctx->lr = 0x10ED4;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0xC09;                                         // addi r3,r31,0xC09
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x92C)); // lwz r4,0x92C(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x930)); // lwz r5,0x930(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x934)); // lwz r6,0x934(r31)
    ctx->gpr[7] = ctx->gpr[31] + 0x93C;                                         // addi r7,r31,0x93C
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x938)); // lwz r8,0x938(r31)
    ctx->lr = 0x10EF0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0xC74;                                         // addi r3,r31,0xC74
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x944)); // lwz r4,0x944(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x964)); // lwz r5,0x964(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x96C)); // lwz r6,0x96C(r31)
    ctx->lr = 0x10F04;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0xCE4;                                         // addi r3,r31,0xCE4
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x974)); // lwz r4,0x974(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x978)); // lwz r5,0x978(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x97C)); // lwz r6,0x97C(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x980)); // lwz r7,0x980(r31)
    ctx->lr = 0x10F1C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0xD42;                                         // addi r3,r31,0xD42
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x988)); // lwz r4,0x988(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x984)); // lwz r5,0x984(r31)
    ctx->lr = 0x10F2C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // _sys_printf with several conversions, straight to the console
    ctx->gpr[3] = ctx->gpr[31] + 0xD96;                                         // addi r3,r31,0xD96
    ctx->gpr[4] = static_cast<uint64_t>(int64_t{-42});                          // li r4,-42
    ctx->gpr[5] = 0xFFFFFFFFB2D00000ull;                                        // lis r5,0xB2D0
    ctx->gpr[5] = ctx->gpr[5] | 0x5E00;                                         // ori r5,r5,0x5E00
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[6] = ctx->gpr[6] | 0xBEEF;                                         // ori r6,r6,0xBEEF
    ctx->gpr[7] = 0x12340000;                                                   // lis r7,0x1234
    ctx->gpr[7] = ctx->gpr[7] | 0xABCD;                                         // ori r7,r7,0xABCD
    ctx->gpr[8] = ctx->gpr[31] + 0xE3F;                                         // addi r8,r31,0xE3F
    ctx->lr = 0x10F54;                                                          // bl 0x11D80 (_sys_printf)
    func_00011D80(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0xDC1;                                         // addi r3,r31,0xDC1
    ctx->gpr[4] = ctx->gpr[31] + 0xE44;                                         // addi r4,r31,0xE44
    ctx->gpr[5] = ctx->gpr[31] + 0xE49;                                         // addi r5,r31,0xE49
    ctx->gpr[6] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x9A8)); // ld r6,0x9A8(r31)
    ctx->gpr[7] = 90;                                                           // li r7,90
    ctx->lr = 0x10F6C;                                                          // bl 0x11D80 (_sys_printf)
    func_00011D80(ctx);
    ppu_drain(ctx);
    // _sys_snprintf into 32 bytes, and into 8 bytes (the text is cut); then printed
    ctx->gpr[3] = ctx->gpr[31] + 0x9F0;                                         // addi r3,r31,0x9F0
    ctx->gpr[4] = 32;                                                           // li r4,32
    ctx->gpr[5] = ctx->gpr[31] + 0xDF1;                                         // addi r5,r31,0xDF1
    ctx->gpr[6] = 42;                                                           // li r6,42
    ctx->gpr[7] = ctx->gpr[31] + 0xE50;                                         // addi r7,r31,0xE50
    ctx->gpr[8] = 255;                                                          // li r8,255
    ctx->lr = 0x10F88;                                                          // bl 0x11DA0 (_sys_snprintf)
    func_00011DA0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x98C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x98C(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0xA10;                                         // addi r3,r31,0xA10
    ctx->gpr[4] = 8;                                                            // li r4,8
    ctx->gpr[5] = ctx->gpr[31] + 0xDFE;                                         // addi r5,r31,0xDFE
    ctx->gpr[6] = ctx->gpr[31] + 0xE53;                                         // addi r6,r31,0xE53
    ctx->lr = 0x10FA0;                                                          // bl 0x11DA0 (_sys_snprintf)
    func_00011DA0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x990), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x990(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0xE01;                                         // addi r3,r31,0xE01
    ctx->gpr[4] = ctx->gpr[31] + 0x9F0;                                         // addi r4,r31,0x9F0
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x98C)); // lwz r5,0x98C(r31)
    ctx->gpr[6] = ctx->gpr[31] + 0xA10;                                         // addi r6,r31,0xA10
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x990)); // lwz r7,0x990(r31)
    ctx->lr = 0x10FBC;                                                          // bl 0x11000 (print_line)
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

// 0x11000 print_line(r3 = format, r4..r8 = its arguments): _sys_snprintf into the line
// buffer, then the console write (sc 403) of the length it returned.
void func_00011000(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->gpr[10] = ctx->gpr[8];                                                 // mr r10,r8
    ctx->gpr[9] = ctx->gpr[7];                                                  // mr r9,r7
    ctx->gpr[8] = ctx->gpr[6];                                                  // mr r8,r6
    ctx->gpr[7] = ctx->gpr[5];                                                  // mr r7,r5
    ctx->gpr[6] = ctx->gpr[4];                                                  // mr r6,r4
    ctx->gpr[5] = ctx->gpr[3];                                                  // mr r5,r3
    ctx->gpr[3] = 0x20000;                                                      // lis r3,2
    ctx->gpr[3] = ctx->gpr[3] + 0xA20;                                          // addi r3,r3,0xA20
    ctx->gpr[4] = 256;                                                          // li r4,256
    ctx->lr = 0x11034;                                                          // bl 0x11DA0 (_sys_snprintf)
    func_00011DA0(ctx);
    ppu_drain(ctx);
    ctx->gpr[5] = ctx->gpr[3];                                                  // mr r5,r3
    ctx->gpr[4] = 0x20000;                                                      // lis r4,2
    ctx->gpr[4] = ctx->gpr[4] + 0xA20;                                          // addi r4,r4,0xA20
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[6] = 0x20000;                                                      // lis r6,2
    ctx->gpr[6] = ctx->gpr[6] + 0x994;                                          // addi r6,r6,0x994
    ctx->gpr[11] = 403;                                                         // li r11,403
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x11080 counting thread(r3 = its index): 100000 times sys_lwmutex_lock, counter + 1,
// sys_lwmutex_unlock; then under the mutex its done flag and sys_lwcond_signal;
// sys_ppu_thread_exit with the number of increments.
void func_00011080(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->gpr[31] = 0x20000;                                                     // lis r31,2
    ctx->gpr[30] = ctx->gpr[3];                                                 // mr r30,r3
    ctx->gpr[29] = 0x10000;                                                     // lis r29,1
    ctx->gpr[29] = ctx->gpr[29] | 0x86A0;                                       // ori r29,r29,0x86A0
    ctx->gpr[28] = 0;                                                           // li r28,0
loc_000110A0:
    ctx->gpr[3] = ctx->gpr[31] + 0x9B0;                                         // addi r3,r31,0x9B0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x110AC;                                                          // bl 0x10560 (sys_lwmutex_lock)
    func_00010560(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x944)); // lwz r9,0x944(r31)
    ctx->gpr[9] = ctx->gpr[9] + 1;                                              // addi r9,r9,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x944), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x944(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x9B0;                                         // addi r3,r31,0x9B0
    ctx->lr = 0x110C0;                                                          // bl 0x10580 (sys_lwmutex_unlock)
    func_00010580(ctx);
    ppu_drain(ctx);
    ctx->gpr[28] = ctx->gpr[28] + 1;                                            // addi r28,r28,1
    ctx->gpr[29] = ctx->gpr[29] - 1;                                            // addi r29,r29,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000110A0;                             // bne 0x110A0
    ctx->gpr[3] = ctx->gpr[31] + 0x9B0;                                         // addi r3,r31,0x9B0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->lr = 0x110DC;                                                          // bl 0x10560 (sys_lwmutex_lock)
    func_00010560(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[30]) * 4); // mulli r9,r30,4
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[31];                                   // add r9,r9,r31
    ctx->gpr[10] = 1;                                                           // li r10,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x948), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x948(r9)
    ctx->gpr[3] = ctx->gpr[31] + 0x9C8;                                         // addi r3,r31,0x9C8
    ctx->lr = 0x110F4;                                                          // bl 0x11CC0 (sys_lwcond_signal)
    func_00011CC0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x9B0;                                         // addi r3,r31,0x9B0
    ctx->lr = 0x110FC;                                                          // bl 0x10580 (sys_lwmutex_unlock)
    func_00010580(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[11] = 42;                                                          // li r11,42
    lv2_syscall(ctx);                                                           // sc
}                                                                               // blr

// 0x11140 the once-call's initialiser: counts its runs.
void func_00011140(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[9] = 0x20000;                                                      // lis r9,2
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x988)); // lwz r10,0x988(r9)
    ctx->gpr[10] = ctx->gpr[10] + 1;                                            // addi r10,r10,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x988), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x988(r9)
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00011C00(ppu_context* ctx) { ps3_hle_call(0xBDB18F83, ctx); } // _sys_malloc
void func_00011C20(ppu_context* ctx) { ps3_hle_call(0x318F17E1, ctx); } // _sys_memalign
void func_00011C40(ppu_context* ctx) { ps3_hle_call(0x6BDBE46D, ctx); } // _sys_realloc
void func_00011C60(ppu_context* ctx) { ps3_hle_call(0xF7F7FB20, ctx); } // _sys_free
void func_00011C80(ppu_context* ctx) { ps3_hle_call(0xDA0EB71A, ctx); } // sys_lwcond_create
void func_00011CA0(ppu_context* ctx) { ps3_hle_call(0x2A6D9D51, ctx); } // sys_lwcond_wait
void func_00011CC0(ppu_context* ctx) { ps3_hle_call(0xEF87A695, ctx); } // sys_lwcond_signal
void func_00011CE0(ppu_context* ctx) { ps3_hle_call(0x8C2BB498, ctx); } // sys_spinlock_initialize
void func_00011D00(ppu_context* ctx) { ps3_hle_call(0xA285139D, ctx); } // sys_spinlock_lock
void func_00011D20(ppu_context* ctx) { ps3_hle_call(0x722A0254, ctx); } // sys_spinlock_trylock
void func_00011D40(ppu_context* ctx) { ps3_hle_call(0x5267CB35, ctx); } // sys_spinlock_unlock
void func_00011D60(ppu_context* ctx) { ps3_hle_call(0xA3E3BE68, ctx); } // sys_ppu_thread_once
void func_00011D80(ppu_context* ctx) { ps3_hle_call(0x9F04F7AF, ctx); } // _sys_printf
void func_00011DA0(ppu_context* ctx) { ps3_hle_call(0x06574237, ctx); } // _sys_snprintf
void func_00011DC0(ppu_context* ctx) { ps3_hle_call(0xB257540B, ctx); } // sys_mmapper_allocate_memory
