// The sample title's SPURS scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h), from the later
// scenes' list after the raw SPU scene. The title drives a SPURS instance, an
// event queue attached on a dynamic port and a job chain of three translated
// jobs (generated/spujob_*.cpp names the job unit) through the cellSpurs
// imports; the report goes through print_line of generated/sample_library.cpp.
// The guest instructions and the scene's data are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00016600(ppu_context* ctx);
void func_00016680(ppu_context* ctx);
void func_00016780(ppu_context* ctx);
void func_00016800(ppu_context* ctx);
void func_00016A00(ppu_context* ctx);
void func_00016C00(ppu_context* ctx);
void func_00016E00(ppu_context* ctx);
void func_00016E20(ppu_context* ctx);
void func_00016E40(ppu_context* ctx);
void func_00016E60(ppu_context* ctx);
void func_00016E80(ppu_context* ctx);
void func_00016EA0(ppu_context* ctx);
void func_00016EC0(ppu_context* ctx);
void func_00016EE0(ppu_context* ctx);
void func_00016F00(ppu_context* ctx);
void func_00016F20(ppu_context* ctx);
void func_00016F40(ppu_context* ctx);
void func_00016F60(ppu_context* ctx);
// generated/sample_spurs_jq.cpp: the job queue
void func_00043800(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);

// 0x16600 SPURS scene: its parts one after another.
void func_00016600(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    // the instance and its event queue
    ctx->lr = 0x16610;                                                          // bl 0x16680 (the instance and its queue)
    func_00016680(ctx);
    ppu_drain(ctx);
    // the job chain, run and kicked
    ctx->lr = 0x16614;                                                          // bl 0x16800 (the job chain)
    func_00016800(ctx);
    ppu_drain(ctx);
    // the job queue
    ctx->lr = 0x16618;                                                          // bl 0x43800 (the job queue)
    func_00043800(ctx);
    ppu_drain(ctx);
    // the chain shut down and joined, the queue detached, the instance finalized
    ctx->lr = 0x1661C;                                                          // bl 0x16C00 (the end)
    func_00016C00(ctx);
    ppu_drain(ctx);
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x16680 the instance (two SPUs) and an event queue attached on a dynamic port.
void func_00016680(ppu_context* ctx)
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
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70), ctx->gpr[30]); // std r30,112(r1)
    ctx->gpr[31] = 0x20000;                                                     // lis r31,0x2
    ctx->gpr[30] = 0x2700000;                                                   // lis r30,0x270
    // cellSpursInitialize(spurs, 2 SPUs, SPU priority 100, PPU priority 2, exit if no work 0)
    ctx->gpr[3] = ctx->gpr[30] + 0x1000;                                        // addi r3,r30,0x1000
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->gpr[5] = 100;                                                          // li r5,100
    ctx->gpr[6] = 2;                                                            // li r6,2
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x166B4;                                                          // bl 0x16E00 (cellSpursInitialize)
    func_00016E00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7400), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x7400(r31)
    ctx->gpr[3] = ctx->gpr[30] + 0x1000;                                        // addi r3,r30,0x1000
    ctx->gpr[4] = ctx->gpr[31] + 0x7404;                                        // addi r4,r31,0x7404
    ctx->lr = 0x166C4;                                                          // bl 0x16E20 (cellSpursGetNumSpuThread)
    func_00016E20(ctx);
    ppu_drain(ctx);
    // sys_event_queue_create (16 events), then attached to the instance on a dynamic port
    ctx->gpr[3] = ctx->gpr[31] + 0x7408;                                        // addi r3,r31,0x7408
    ctx->gpr[4] = ctx->gpr[31] + 0x7480;                                        // addi r4,r31,0x7480
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 16;                                                           // li r6,16
    ctx->gpr[11] = 128;                                                         // li r11,128
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7458), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x7458(r31)
    ctx->gpr[3] = ctx->gpr[30] + 0x1000;                                        // addi r3,r30,0x1000
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7408)); // lwz r4,0x7408(r31)
    ctx->gpr[5] = ctx->gpr[31] + 0x7410;                                        // addi r5,r31,0x7410
    ctx->gpr[6] = 1;                                                            // li r6,1
    ctx->lr = 0x166F4;                                                          // bl 0x16E40 (cellSpursAttachLv2EventQueue)
    func_00016E40(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x740C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x740C(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x77C0;                                        // addi r3,r31,0x77C0
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7400)); // lwz r4,0x7400(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7404)); // lwz r5,0x7404(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7458)); // lwz r6,0x7458(r31)
    ctx->gpr[7] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7410)); // lbz r7,0x7410(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x740C)); // lwz r8,0x740C(r31)
    ctx->lr = 0x16714;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x16780 take_event(r3 = a 32-byte record): one event of the queue into the record (10 s at
// most); counts the events taken and those whose data1 names the chain. Once a
// receive has failed nothing more is waited for.
void func_00016780(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[9] = 0x20000;                                                      // lis r9,0x2
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x744C)); // lwz r10,0x744C(r9)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[10]), 0);             // cmpwi r10,0
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000167E0;                             // bne 0x167E0
    ctx->gpr[4] = ctx->gpr[3];                                                  // mr r4,r3
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x7408)); // lwz r3,0x7408(r9)
    ctx->gpr[5] = 0x980000;                                                     // lis r5,0x98
    ctx->gpr[5] = ctx->gpr[5] | 0x9680;                                         // ori r5,r5,0x9680
    ctx->gpr[11] = 130;                                                         // li r11,130
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[9] = 0x20000;                                                      // lis r9,0x2
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[3]), 0);              // cmpwi r3,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_000167BC;                                // beq 0x167BC
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x744C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x744C(r9)
    goto loc_000167E0;                                                          // b 0x167E0
loc_000167BC:
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x7450)); // lwz r10,0x7450(r9)
    ctx->gpr[10] = ctx->gpr[10] + 1;                                            // addi r10,r10,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x7450), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x7450(r9)
    ctx->gpr[12] = 0x2700000;                                                   // lis r12,0x270
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[5]), static_cast<uint32_t>(ctx->gpr[12])); // cmplw r5,r12
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_000167E0;                             // bne 0x167E0
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x7454)); // lwz r10,0x7454(r9)
    ctx->gpr[10] = ctx->gpr[10] + 1;                                            // addi r10,r10,1
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x7454), static_cast<uint32_t>(ctx->gpr[10])); // stw r10,0x7454(r9)
loc_000167E0:
    return;                                                                     // blr
}

// 0x16800 the job chain: created on the instance with its guard, run, then kicked again.
void func_00016800(ppu_context* ctx)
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
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70), ctx->gpr[30]); // std r30,112(r1)
    ctx->gpr[31] = 0x20000;                                                     // lis r31,0x2
    ctx->gpr[30] = 0x2700000;                                                   // lis r30,0x270
    // cellSpursCreateJobChain(spurs, jc, commands, sizeDesc 128, maxGrab 1, no priorities, maxCont 2, autoReq 0)
    ctx->gpr[3] = ctx->gpr[30] + 0x1000;                                        // addi r3,r30,0x1000
    ctx->gpr[4] = ctx->gpr[30];                                                 // mr r4,r30
    ctx->gpr[5] = ctx->gpr[31] + 0x74A0;                                        // addi r5,r31,0x74A0
    ctx->gpr[6] = 128;                                                          // li r6,128
    ctx->gpr[7] = 1;                                                            // li r7,1
    ctx->gpr[8] = 0;                                                            // li r8,0
    ctx->gpr[9] = 2;                                                            // li r9,2
    ctx->gpr[10] = 0;                                                           // li r10,0
    ctx->lr = 0x16840;                                                          // bl 0x16EA0 (cellSpursCreateJobChain)
    func_00016EA0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7414), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x7414(r31)
    // cellSpursJobGuardInitialize(jc, guard, notify 1, 0, autoReset 1)
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->gpr[4] = ctx->gpr[30] + 0x80;                                          // addi r4,r30,0x80
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = 1;                                                            // li r7,1
    ctx->lr = 0x1685C;                                                          // bl 0x16EC0 (cellSpursJobGuardInitialize)
    func_00016EC0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7418), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x7418(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x7832;                                        // addi r3,r31,0x7832
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7414)); // lwz r4,0x7414(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7418)); // lwz r5,0x7418(r31)
    ctx->lr = 0x16870;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // an instance without SPU threads is not there: nothing runs and no event is waited for
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7404)); // lwz r4,0x7404(r31)
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[4]), 0);              // cmpwi r4,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_000168A4;                                // beq 0x168A4
    // run 1: RunJobChain
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->lr = 0x16884;                                                          // bl 0x16F00 (cellSpursRunJobChain)
    func_00016F00(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x741C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x741C(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->lr = 0x16890;                                                          // bl 0x16A00 (run_events)
    func_00016A00(ctx);
    ppu_drain(ctx);
    // run 2: the chain ended at END; KickJobChain runs it from the top
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->lr = 0x16898;                                                          // bl 0x16F20 (cellSpursKickJobChain)
    func_00016F20(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7420), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x7420(r31)
    ctx->gpr[3] = 1;                                                            // li r3,1
    ctx->lr = 0x168A4;                                                          // bl 0x16A00 (run_events)
    func_00016A00(ctx);
    ppu_drain(ctx);
loc_000168A4:
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x16A00 run_events(r3 = the run, 0 or 1): the two jobs before the guard, the guard word
// and the notification, job 2, END and the chain's end, each event into the
// run's record; then three lines, the first batch sorted by job index.
void func_00016A00(ppu_context* ctx)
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
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70), ctx->gpr[30]); // std r30,112(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x68), ctx->gpr[29]); // std r29,104(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x60), ctx->gpr[28]); // std r28,96(r1)
    ctx->gpr[31] = 0x20000;                                                     // lis r31,0x2
    ctx->gpr[30] = 0x2700000;                                                   // lis r30,0x270
    ctx->gpr[28] = ctx->gpr[3];                                                 // mr r28,r3
    // the run's five records from scratch + 0x2000, 32 bytes each
    ctx->gpr[29] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[3]) * 160); // mulli r29,r3,160
    ctx->gpr[29] = ctx->gpr[29] + ctx->gpr[30];                                 // add r29,r29,r30
    ctx->gpr[29] = ctx->gpr[29] + 0x2000;                                       // addi r29,r29,0x2000
    // the jobs before the guard (the lanes finish them in any order)
    ctx->gpr[3] = ctx->gpr[29] + 0;                                             // addi r3,r29,0
    ctx->lr = 0x16A3C;                                                          // bl 0x16780 (take_event)
    func_00016780(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29] + 0x20;                                          // addi r3,r29,0x20
    ctx->lr = 0x16A44;                                                          // bl 0x16780 (take_event)
    func_00016780(ctx);
    ppu_drain(ctx);
    // the guard word holds the chain; one notification lets it past
    ctx->gpr[9] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[28]) * 4); // mulli r9,r28,4
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[31];                                   // add r9,r9,r31
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x80)); // lwz r4,0x80(r30)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x742C), static_cast<uint32_t>(ctx->gpr[4])); // stw r4,0x742C(r9)
    ctx->gpr[3] = ctx->gpr[30] + 0x80;                                          // addi r3,r30,0x80
    ctx->lr = 0x16A5C;                                                          // bl 0x16EE0 (cellSpursJobGuardNotify)
    func_00016EE0(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[28]) * 4); // mulli r9,r28,4
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[31];                                   // add r9,r9,r31
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x7424), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x7424(r9)
    // job 2, END, the chain's end
    ctx->gpr[3] = ctx->gpr[29] + 0x40;                                          // addi r3,r29,0x40
    ctx->lr = 0x16A70;                                                          // bl 0x16780 (take_event)
    func_00016780(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29] + 0x60;                                          // addi r3,r29,0x60
    ctx->lr = 0x16A78;                                                          // bl 0x16780 (take_event)
    func_00016780(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[29] + 0x80;                                          // addi r3,r29,0x80
    ctx->lr = 0x16A80;                                                          // bl 0x16780 (take_event)
    func_00016780(ctx);
    ppu_drain(ctx);
    // the first batch by job index (data2), with its sums (data3)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x14)); // lwz r5,0x14(r29)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x1C)); // lwz r7,0x1C(r29)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x34)); // lwz r6,0x34(r29)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x3C)); // lwz r8,0x3C(r29)
    cr0_compare_unsigned(ctx, static_cast<uint32_t>(ctx->gpr[5]), static_cast<uint32_t>(ctx->gpr[6])); // cmplw r5,r6
    if (!(ctx->cr & PPU_CR0_GT)) goto loc_00016AB0;                             // ble 0x16AB0
    ctx->gpr[9] = ctx->gpr[5];                                                  // mr r9,r5
    ctx->gpr[5] = ctx->gpr[6];                                                  // mr r5,r6
    ctx->gpr[6] = ctx->gpr[9];                                                  // mr r6,r9
    ctx->gpr[9] = ctx->gpr[7];                                                  // mr r9,r7
    ctx->gpr[7] = ctx->gpr[8];                                                  // mr r7,r8
    ctx->gpr[8] = ctx->gpr[9];                                                  // mr r8,r9
loc_00016AB0:
    ctx->gpr[3] = ctx->gpr[31] + 0x78A2;                                        // addi r3,r31,0x78A2
    ctx->gpr[4] = ctx->gpr[28] + 1;                                             // addi r4,r28,1
    ctx->lr = 0x16ABC;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x78E5;                                        // addi r3,r31,0x78E5
    ctx->gpr[4] = ctx->gpr[28] + 1;                                             // addi r4,r28,1
    ctx->gpr[9] = static_cast<uint64_t>(static_cast<int64_t>(ctx->gpr[28]) * 4); // mulli r9,r28,4
    ctx->gpr[9] = ctx->gpr[9] + ctx->gpr[31];                                   // add r9,r9,r31
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x742C)); // lwz r5,0x742C(r9)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[9] + 0x7424)); // lwz r6,0x7424(r9)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x54)); // lwz r7,0x54(r29)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x5C)); // lwz r8,0x5C(r29)
    ctx->lr = 0x16AE0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // END's event and the last one; the guard word after the chain's pass
    ctx->gpr[3] = ctx->gpr[31] + 0x7930;                                        // addi r3,r31,0x7930
    ctx->gpr[4] = ctx->gpr[28] + 1;                                             // addi r4,r28,1
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x74)); // lwz r5,0x74(r29)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[29] + 0x94)); // lwz r6,0x94(r29)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x80)); // lwz r7,0x80(r30)
    ctx->lr = 0x16AF8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[28] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x60)); // ld r28,96(r1)
    ctx->gpr[29] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x68)); // ld r29,104(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x16C00 the end: what the jobs PUT and the events seen; the chain shut down and
// joined, the queue detached, the instance finalized, the queue destroyed.
void func_00016C00(ppu_context* ctx)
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
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70), ctx->gpr[30]); // std r30,112(r1)
    ctx->gpr[31] = 0x20000;                                                     // lis r31,0x2
    ctx->gpr[30] = 0x2700000;                                                   // lis r30,0x270
    ctx->gpr[3] = ctx->gpr[31] + 0x7986;                                        // addi r3,r31,0x7986
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x100)); // lwz r4,0x100(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x110)); // lwz r5,0x110(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x120)); // lwz r6,0x120(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7450)); // lwz r7,0x7450(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7454)); // lwz r8,0x7454(r31)
    ctx->lr = 0x16C38;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->lr = 0x16C40;                                                          // bl 0x16F40 (cellSpursShutdownJobChain)
    func_00016F40(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7438), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x7438(r31)
    ctx->gpr[3] = ctx->gpr[30];                                                 // mr r3,r30
    ctx->lr = 0x16C4C;                                                          // bl 0x16F60 (cellSpursJoinJobChain)
    func_00016F60(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x743C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x743C(r31)
    ctx->gpr[3] = ctx->gpr[30] + 0x1000;                                        // addi r3,r30,0x1000
    ctx->gpr[4] = vm_read8_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7410)); // lbz r4,0x7410(r31)
    ctx->lr = 0x16C5C;                                                          // bl 0x16E60 (cellSpursDetachLv2EventQueue)
    func_00016E60(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7440), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x7440(r31)
    ctx->gpr[3] = ctx->gpr[30] + 0x1000;                                        // addi r3,r30,0x1000
    ctx->lr = 0x16C68;                                                          // bl 0x16E80 (cellSpursFinalize)
    func_00016E80(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7444), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x7444(r31)
    // sys_event_queue_destroy
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7408)); // lwz r3,0x7408(r31)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[11] = 129;                                                         // li r11,129
    lv2_syscall(ctx);                                                           // sc
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7448), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x7448(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x79D6;                                        // addi r3,r31,0x79D6
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7438)); // lwz r4,0x7438(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x743C)); // lwz r5,0x743C(r31)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7440)); // lwz r6,0x7440(r31)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7444)); // lwz r7,0x7444(r31)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x7448)); // lwz r8,0x7448(r31)
    ctx->lr = 0x16C9C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r30,112(r1)
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

void func_00016E00(ppu_context* ctx) { ps3_hle_call(0xACFC8DBC, ctx); } // cellSpursInitialize
void func_00016E20(ppu_context* ctx) { ps3_hle_call(0xC56DEFB5, ctx); } // cellSpursGetNumSpuThread
void func_00016E40(ppu_context* ctx) { ps3_hle_call(0xB9BC6207, ctx); } // cellSpursAttachLv2EventQueue
void func_00016E60(ppu_context* ctx) { ps3_hle_call(0x4E66D483, ctx); } // cellSpursDetachLv2EventQueue
void func_00016E80(ppu_context* ctx) { ps3_hle_call(0xCA4C4600, ctx); } // cellSpursFinalize
void func_00016EA0(ppu_context* ctx) { ps3_hle_call(0x60EB2DEC, ctx); } // cellSpursCreateJobChain
void func_00016EC0(ppu_context* ctx) { ps3_hle_call(0x68AAEBA9, ctx); } // cellSpursJobGuardInitialize
void func_00016EE0(ppu_context* ctx) { ps3_hle_call(0xD5D0B256, ctx); } // cellSpursJobGuardNotify
void func_00016F00(ppu_context* ctx) { ps3_hle_call(0xF31731BB, ctx); } // cellSpursRunJobChain
void func_00016F20(ppu_context* ctx) { ps3_hle_call(0xBFEA60FA, ctx); } // cellSpursKickJobChain
void func_00016F40(ppu_context* ctx) { ps3_hle_call(0x738E40E6, ctx); } // cellSpursShutdownJobChain
void func_00016F60(ppu_context* ctx) { ps3_hle_call(0xA7C066DE, ctx); } // cellSpursJoinJobChain
