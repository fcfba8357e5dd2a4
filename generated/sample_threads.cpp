// The sample title's threads scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the finish
// function calls, its line printer and the three thread entries, which the
// kernel's thread trampoline reaches through their descriptors and the function
// table. Compares set CR0 as the guest's cmpwi/cmplw do; conditional branches
// within a function are gotos to the target's label.
// The guest instructions are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00010600(ppu_context* ctx);
void func_000108C0(ppu_context* ctx);
void func_00010980(ppu_context* ctx);
void func_00010A00(ppu_context* ctx);
void func_00010A80(ppu_context* ctx);

// 0x10600 threads scene: creates a mutex with a condition, an event queue with
// a port and a timer connected to it, a semaphore and an event flag; runs four
// counting workers, a consumer and a producer; waits on the flag (AND of the
// workers' bits), the semaphore, the port's event and then, with the timer
// started, the timer's; joins the six threads, checks their exit statuses and
// writes four console lines (print_line).
void func_00010600(ppu_context* ctx)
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
    // sys_mutex_create, then sys_cond_create bound to it
    ctx->gpr[3] = ctx->gpr[31] + 0x440;                                         // addi r3,r31,0x440
    ctx->gpr[4] = ctx->gpr[31] + 0x4C0;                                         // addi r4,r31,0x4C0
    ctx->gpr[11] = 100;                                                         // li r11,100
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x444;                                         // addi r3,r31,0x444
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x440)); // lwz r4,0x440(r31)
    ctx->gpr[5] = ctx->gpr[31] + 0x4F0;                                         // addi r5,r31,0x4F0
    ctx->gpr[11] = 105;                                                         // li r11,105
    lv2_syscall(ctx);                                                           // sc
    // sys_event_queue_create (size 8), a named local port connected to it
    ctx->gpr[3] = ctx->gpr[31] + 0x448;                                         // addi r3,r31,0x448
    ctx->gpr[4] = ctx->gpr[31] + 0x510;                                         // addi r4,r31,0x510
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 8;                                                            // li r6,8
    ctx->gpr[11] = 128;                                                         // li r11,128
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x44C;                                         // addi r3,r31,0x44C
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = 0x504F0000;                                                   // lis r5,0x504F
    ctx->gpr[5] = ctx->gpr[5] | 0x5254;                                         // ori r5,r5,0x5254
    ctx->gpr[11] = 134;                                                         // li r11,134
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x44C)); // lwz r3,0x44C(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x448)); // lwz r4,0x448(r31)
    ctx->gpr[11] = 136;                                                         // li r11,136
    lv2_syscall(ctx);                                                           // sc
    // sys_semaphore_create (0 of 1), sys_event_flag_create (pattern 0)
    ctx->gpr[3] = ctx->gpr[31] + 0x450;                                         // addi r3,r31,0x450
    ctx->gpr[4] = ctx->gpr[31] + 0x520;                                         // addi r4,r31,0x520
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 1;                                                            // li r6,1
    ctx->gpr[11] = 90;                                                          // li r11,90
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[31] + 0x454;                                         // addi r3,r31,0x454
    ctx->gpr[4] = ctx->gpr[31] + 0x540;                                         // addi r4,r31,0x540
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[11] = 82;                                                          // li r11,82
    lv2_syscall(ctx);                                                           // sc
    // sys_timer_create, connected to the queue with its own source and data
    ctx->gpr[3] = ctx->gpr[31] + 0x458;                                         // addi r3,r31,0x458
    ctx->gpr[11] = 70;                                                          // li r11,70
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x458)); // lwz r3,0x458(r31)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x448)); // lwz r4,0x448(r31)
    ctx->gpr[5] = 0x54490000;                                                   // lis r5,0x5449
    ctx->gpr[5] = ctx->gpr[5] | 0x4D45;                                         // ori r5,r5,0x4D45
    ctx->gpr[6] = 5678;                                                         // li r6,5678
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->gpr[11] = 75;                                                          // li r11,75
    lv2_syscall(ctx);                                                           // sc
    // sys_ppu_thread_create for each thread record {entry OPD, argument, name, status}:
    // priority 1000, 64 KiB stack, joinable; the ids go to the tid table
    ctx->gpr[29] = ctx->gpr[31] + 0x580;                                        // addi r29,r31,0x580
    ctx->gpr[28] = ctx->gpr[31] + 0x460;                                        // addi r28,r31,0x460
    ctx->gpr[30] = 6;                                                           // li r30,6
loc_000106E8:
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29]));        // lwz r4,0(r29)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 4));    // lwz r5,4(r29)
    ctx->gpr[6] = 1000;                                                         // li r6,1000
    ctx->gpr[7] = 0x10000;                                                      // lis r7,1
    ctx->gpr[8] = 1;                                                            // li r8,1
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 8));    // lwz r9,8(r29)
    ctx->gpr[11] = 41;                                                          // li r11,41
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[29] = ctx->gpr[29] + 16;                                           // addi r29,r29,16
    ctx->gpr[28] = ctx->gpr[28] + 8;                                            // addi r28,r28,8
    ctx->gpr[30] = ctx->gpr[30] - 1;                                            // addi r30,r30,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[30]), 0);             // cmpwi r30,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000106E8;                             // bne 0x106E8
    // sys_event_flag_wait for all four worker bits (AND, clear), then the counter
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x454)); // lwz r3,0x454(r31)
    ctx->gpr[4] = 15;                                                           // li r4,15
    ctx->gpr[5] = 17;                                                           // li r5,17
    ctx->gpr[6] = ctx->gpr[31] + 0x418;                                         // addi r6,r31,0x418
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->gpr[11] = 85;                                                          // li r11,85
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x400)); // lwz r9,0x400(r31)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x424), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x424(r31)
    // sys_semaphore_wait: the consumer posts once it has its result
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x450)); // lwz r3,0x450(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[11] = 92;                                                          // li r11,92
    lv2_syscall(ctx);                                                           // sc
    // sys_event_queue_receive (1 s each, 8 at most) until the port's event came (bit 1):
    // the producer sends it after the hand-over; r4 = source, r5 = data1
    ctx->gpr[30] = 0;                                                           // li r30,0
    ctx->gpr[29] = 8;                                                           // li r29,8
loc_0001075C:
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x448)); // lwz r3,0x448(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x490;                                         // addi r4,r31,0x490
    ctx->gpr[5] = 0xF0000;                                                      // lis r5,0xF
    ctx->gpr[5] = ctx->gpr[5] | 0x4240;                                         // ori r5,r5,0x4240
    ctx->gpr[11] = 130;                                                         // li r11,130
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[9] = 0x504F0000;                                                   // lis r9,0x504F
    ctx->gpr[9] = ctx->gpr[9] | 0x5254;                                         // ori r9,r9,0x5254
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[4]), static_cast<uint32_t>(ctx->gpr[9])); // cmplw r4,r9
    if (ctx->cr & PPU_CR0_EQ) goto loc_00010794;                                // beq 0x10794
    ctx->gpr[29] = ctx->gpr[29] - 1;                                            // addi r29,r29,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_0001075C;                             // bne 0x1075C
    goto loc_0001079C;                                                          // b 0x1079C
loc_00010794:
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x40C), static_cast<uint32_t>(ctx->gpr[5])); // stw r5,0x40C(r31)
    ctx->gpr[30] = ctx->gpr[30] | 1;                                            // ori r30,r30,1
    // then sys_timer_start with a 10 ms period and the same for the timer's event (bit 2)
loc_0001079C:
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x458)); // lwz r3,0x458(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 10000;                                                        // li r5,10000
    ctx->gpr[11] = 73;                                                          // li r11,73
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[29] = 8;                                                           // li r29,8
loc_000107B4:
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x448)); // lwz r3,0x448(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x490;                                         // addi r4,r31,0x490
    ctx->gpr[5] = 0xF0000;                                                      // lis r5,0xF
    ctx->gpr[5] = ctx->gpr[5] | 0x4240;                                         // ori r5,r5,0x4240
    ctx->gpr[11] = 130;                                                         // li r11,130
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[9] = 0x54490000;                                                   // lis r9,0x5449
    ctx->gpr[9] = ctx->gpr[9] | 0x4D45;                                         // ori r9,r9,0x4D45
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[4]), static_cast<uint32_t>(ctx->gpr[9])); // cmplw r4,r9
    if (ctx->cr & PPU_CR0_EQ) goto loc_000107EC;                                // beq 0x107EC
    ctx->gpr[29] = ctx->gpr[29] - 1;                                            // addi r29,r29,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000107B4;                             // bne 0x107B4
    goto loc_000107F4;                                                          // b 0x107F4
loc_000107EC:
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x410), static_cast<uint32_t>(ctx->gpr[5])); // stw r5,0x410(r31)
    ctx->gpr[30] = ctx->gpr[30] | 2;                                            // ori r30,r30,2
loc_000107F4:
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x414), static_cast<uint32_t>(ctx->gpr[30])); // stw r30,0x414(r31)
    // sys_timer_stop, sys_timer_destroy
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x458)); // lwz r3,0x458(r31)
    ctx->gpr[11] = 74;                                                          // li r11,74
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x458)); // lwz r3,0x458(r31)
    ctx->gpr[11] = 71;                                                          // li r11,71
    lv2_syscall(ctx);                                                           // sc
    // sys_ppu_thread_join each thread; count those that ended with their status
    ctx->gpr[29] = ctx->gpr[31] + 0x580;                                        // addi r29,r31,0x580
    ctx->gpr[28] = ctx->gpr[31] + 0x460;                                        // addi r28,r31,0x460
    ctx->gpr[30] = 6;                                                           // li r30,6
loc_0001081C:
    ctx->gpr[3] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[28]));        // ld r3,0(r28)
    ctx->gpr[4] = ctx->gpr[31] + 0x428;                                         // addi r4,r31,0x428
    ctx->gpr[11] = 44;                                                          // li r11,44
    lv2_syscall(ctx);                                                           // sc
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00010850;                             // bne 0x10850
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x42C)); // lwz r9,0x42C(r31)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 12));  // lwz r10,12(r29)
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[9]), static_cast<uint32_t>(ctx->gpr[10])); // cmplw r9,r10
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00010850;                             // bne 0x10850
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x420)); // lwz r9,0x420(r31)
    ctx->gpr[9] = ctx->gpr[9] + 1;                                              // addi r9,r9,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x420), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x420(r31)
loc_00010850:
    ctx->gpr[29] = ctx->gpr[29] + 16;                                           // addi r29,r29,16
    ctx->gpr[28] = ctx->gpr[28] + 8;                                            // addi r28,r28,8
    ctx->gpr[30] = ctx->gpr[30] - 1;                                            // addi r30,r30,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[30]), 0);             // cmpwi r30,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_0001081C;                             // bne 0x1081C
    // the report
    ctx->gpr[3] = ctx->gpr[31] + 0x620;                                         // addi r3,r31,0x620
    ctx->lr = 0x1086C;                                                          // bl 0x108C0
    func_000108C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x640;                                         // addi r3,r31,0x640
    ctx->lr = 0x10874;                                                          // bl 0x108C0
    func_000108C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x670;                                         // addi r3,r31,0x670
    ctx->lr = 0x1087C;                                                          // bl 0x108C0
    func_000108C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x6A0;                                         // addi r3,r31,0x6A0
    ctx->lr = 0x10884;                                                          // bl 0x108C0
    func_000108C0(ctx);
    ppu_drain(ctx);
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 96));   // ld r28,96(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 104));  // ld r29,104(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// print_line(r3 = line): builds the line in the line buffer from its parts
// {text, length, value address or 0} up to a part of length 0, each value as an
// unsigned decimal (divwu/mulli), and writes it with the console write (sc 403).
void func_000108C0(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[12] = 0x20000;                                                     // lis r12,2
    ctx->gpr[12] = ctx->gpr[12] + 0x800;                                        // addi r12,r12,0x800
    ctx->gpr[4] = ctx->gpr[12];                                                 // mr r4,r12
    ctx->gpr[11] = 10;                                                          // li r11,10
loc_000108D0:
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[3]));         // lwz r5,0(r3)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[3] + 4));     // lwz r6,4(r3)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[6]), 0);              // cmpwi r6,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00010950;                                // beq 0x10950
    ctx->ctr = ctx->gpr[6];                                                     // mtctr r6
loc_000108E4:
    ctx->gpr[7] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[5]));          // lbz r7,0(r5)
    vm_write8_mm(mm, static_cast<uint32_t>(ctx->gpr[4]), static_cast<uint8_t>(ctx->gpr[7])); // stb r7,0(r4)
    ctx->gpr[5] = ctx->gpr[5] + 1;                                              // addi r5,r5,1
    ctx->gpr[4] = ctx->gpr[4] + 1;                                              // addi r4,r4,1
    if (--ctx->ctr != 0) goto loc_000108E4;                                     // bdnz 0x108E4
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[3] + 8));     // lwz r5,8(r3)
    ctx->gpr[3] = ctx->gpr[3] + 12;                                             // addi r3,r3,12
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[5]), 0);              // cmpwi r5,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_000108D0;                                // beq 0x108D0
    // the value: count its digits, then write them from the last one back
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[5]));         // lwz r5,0(r5)
    ctx->gpr[6] = ctx->gpr[5];                                                  // mr r6,r5
    ctx->gpr[7] = 0;                                                            // li r7,0
loc_00010914:
    {                                                                           // divwu r6,r6,r11
        const uint32_t divisor = static_cast<uint32_t>(ctx->gpr[11]);
        ctx->gpr[6] = divisor ? static_cast<uint32_t>(ctx->gpr[6]) / divisor : 0;
    }
    ctx->gpr[7] = ctx->gpr[7] + 1;                                              // addi r7,r7,1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[6]), 0);              // cmpwi r6,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00010914;                             // bne 0x10914
    ctx->gpr[4] = ctx->gpr[4] + ctx->gpr[7];                                    // add r4,r4,r7
    ctx->gpr[8] = ctx->gpr[4];                                                  // mr r8,r4
loc_0001092C:
    {                                                                           // divwu r9,r5,r11
        const uint32_t divisor = static_cast<uint32_t>(ctx->gpr[11]);
        ctx->gpr[9] = divisor ? static_cast<uint32_t>(ctx->gpr[5]) / divisor : 0;
    }
    ctx->gpr[10] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[9]) * 10); // mulli r10,r9,10
    ctx->gpr[10] = ctx->gpr[5] - ctx->gpr[10];                                  // subf r10,r10,r5
    ctx->gpr[10] = ctx->gpr[10] + 48;                                           // addi r10,r10,48
    {                                                                           // stbu r10,-1(r8)
        const uint64_t ea = ctx->gpr[8] - 1;
        vm_write8_mm(mm, static_cast<uint32_t>(ea), static_cast<uint8_t>(ctx->gpr[10]));
        ctx->gpr[8] = ea;
    }
    ctx->gpr[5] = ctx->gpr[9];                                                  // mr r5,r9
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[5]), 0);              // cmpwi r5,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_0001092C;                             // bne 0x1092C
    goto loc_000108D0;                                                          // b 0x108D0
loc_00010950:
    ctx->gpr[5] = ctx->gpr[4] - ctx->gpr[12];                                   // subf r5,r12,r4
    ctx->gpr[4] = ctx->gpr[12];                                                 // mr r4,r12
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[6] = 0x20000;                                                      // lis r6,2
    ctx->gpr[6] = ctx->gpr[6] + 0x430;                                          // addi r6,r6,0x430
    ctx->gpr[11] = 403;                                                         // li r11,403
    lv2_syscall(ctx);                                                           // sc
}                                                                               // blr

// worker(r3 = its flag bit): 1000 times sys_mutex_lock, counter + 1,
// sys_mutex_unlock; then sys_event_flag_set of its bit and sys_ppu_thread_exit
// with the number of increments it made.
void func_00010980(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[31] = 0x20000;                                                     // lis r31,2
    ctx->gpr[30] = ctx->gpr[3];                                                 // mr r30,r3
    ctx->gpr[29] = 1000;                                                        // li r29,1000
    ctx->gpr[28] = 0;                                                           // li r28,0
loc_00010990:
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x440)); // lwz r3,0x440(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[11] = 102;                                                         // li r11,102
    lv2_syscall(ctx);                                                           // sc
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000109C4;                             // bne 0x109C4
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x400)); // lwz r9,0x400(r31)
    ctx->gpr[9] = ctx->gpr[9] + 1;                                              // addi r9,r9,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x400), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x400(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x440)); // lwz r3,0x440(r31)
    ctx->gpr[11] = 104;                                                         // li r11,104
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[28] = ctx->gpr[28] + 1;                                            // addi r28,r28,1
loc_000109C4:
    ctx->gpr[29] = ctx->gpr[29] - 1;                                            // addi r29,r29,-1
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[29]), 0);             // cmpwi r29,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00010990;                             // bne 0x10990
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x454)); // lwz r3,0x454(r31)
    ctx->gpr[4] = ctx->gpr[30];                                                 // mr r4,r30
    ctx->gpr[11] = 87;                                                          // li r11,87
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[28];                                                 // mr r3,r28
    ctx->gpr[11] = 42;                                                          // li r11,42
    lv2_syscall(ctx);                                                           // sc
}                                                                               // blr

// consumer: under the mutex, marks itself ready and sys_cond_wait until the
// work word is set (counting its waits); result = work * 2; unlock,
// sys_semaphore_post, sys_ppu_thread_exit(result).
void func_00010A00(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[31] = 0x20000;                                                     // lis r31,2
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x440)); // lwz r3,0x440(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[11] = 102;                                                         // li r11,102
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[9] = 1;                                                            // li r9,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x434), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x434(r31)
loc_00010A1C:
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x404)); // lwz r9,0x404(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00010A4C;                             // bne 0x10A4C
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x444)); // lwz r3,0x444(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[11] = 107;                                                         // li r11,107
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x438)); // lwz r10,0x438(r31)
    ctx->gpr[10] = ctx->gpr[10] + 1;                                            // addi r10,r10,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x438), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x438(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00010A1C;                                // beq 0x10A1C
loc_00010A4C:
    ctx->gpr[30] = ctx->gpr[9] + ctx->gpr[9];                                   // add r30,r9,r9
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x408), static_cast<uint32_t>(ctx->gpr[30])); // stw r30,0x408(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x440)); // lwz r3,0x440(r31)
    ctx->gpr[11] = 104;                                                         // li r11,104
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x450)); // lwz r3,0x450(r31)
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[11] = 94;                                                          // li r11,94
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[11] = 42;                                                          // li r11,42
    lv2_syscall(ctx);                                                           // sc
}                                                                               // blr

// producer(r3 = work): takes the mutex once the consumer is ready, which it
// only leaves inside its condition wait, so the work always goes through the
// condition (sys_ppu_thread_yield between looks); sets the work word, signals,
// unlocks; then sys_event_port_send(port, 1234, work, 0) and
// sys_ppu_thread_exit(work).
void func_00010A80(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[31] = 0x20000;                                                     // lis r31,2
    ctx->gpr[30] = ctx->gpr[3];                                                 // mr r30,r3
loc_00010A88:
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x440)); // lwz r3,0x440(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[11] = 102;                                                         // li r11,102
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x434)); // lwz r9,0x434(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[9]), 0);              // cmpwi r9,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00010ABC;                             // bne 0x10ABC
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x440)); // lwz r3,0x440(r31)
    ctx->gpr[11] = 104;                                                         // li r11,104
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[11] = 43;                                                          // li r11,43
    lv2_syscall(ctx);                                                           // sc
    goto loc_00010A88;                                                          // b 0x10A88
loc_00010ABC:
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x404), static_cast<uint32_t>(ctx->gpr[30])); // stw r30,0x404(r31)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x444)); // lwz r3,0x444(r31)
    ctx->gpr[11] = 108;                                                         // li r11,108
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x440)); // lwz r3,0x440(r31)
    ctx->gpr[11] = 104;                                                         // li r11,104
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x44C)); // lwz r3,0x44C(r31)
    ctx->gpr[4] = 1234;                                                         // li r4,1234
    ctx->gpr[5] = ctx->gpr[30];                                                 // mr r5,r30
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[11] = 138;                                                         // li r11,138
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[11] = 42;                                                          // li r11,42
    lv2_syscall(ctx);                                                           // sc
}                                                                               // blr
