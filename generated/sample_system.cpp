// The sample title's system scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the finish
// function calls after the frames scene, the entry of its second thread, the two
// callbacks the sysutil pump calls back through their descriptors, and the
// scene's import stubs. Its console lines go through print_line of
// generated/sample_library.cpp.
// The guest instructions and the scene's data are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00013000(ppu_context* ctx);
// generated/sample_svc.cpp: the system-services scene
void func_00018000(ppu_context* ctx);
void func_00013200(ppu_context* ctx);
void func_00013280(ppu_context* ctx);
void func_000132C0(ppu_context* ctx);
void func_00013400(ppu_context* ctx);
void func_00013420(ppu_context* ctx);
void func_00013440(ppu_context* ctx);
void func_00013460(ppu_context* ctx);
void func_00013480(ppu_context* ctx);
void func_000134A0(ppu_context* ctx);
void func_000134C0(ppu_context* ctx);
void func_000134E0(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);

// 0x13000 system scene: the callback of slots 0 and 1; an event and a guest call
// queued here, an event and a guest call with eight arguments queued by a second
// thread, which is joined; two pumps; the boot check, the permit, the title and
// the version through cellGame; the report through print_line; then the
// system-services scene as a tail call.
void func_00013000(ppu_context* ctx)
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
    // the callback of slots 0 and 1, told apart by the userdata 0 and 1
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x3020;                                        // addi r4,r31,0x3020
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x13024;                                                          // bl 0x13400 (cellSysutilRegisterCallback)
    func_00013400(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 1;                                                            // li r3,1
    ctx->gpr[4] = ctx->gpr[31] + 0x3020;                                        // addi r4,r31,0x3020
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->lr = 0x13034;                                                          // bl 0x13400 (cellSysutilRegisterCallback)
    func_00013400(ctx);
    ppu_drain(ctx);
    // from this thread: an event for slot 0 and a guest call
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0x101;                                                        // li r4,0x101
    ctx->gpr[5] = 1;                                                            // li r5,1
    ctx->lr = 0x13044;                                                          // bl 0x13420 (cellSysutilQueueEvent)
    func_00013420(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x3028;                                        // addi r3,r31,0x3028
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->gpr[5] = ctx->gpr[31] + 0x3438;                                        // addi r5,r31,0x3438
    ctx->lr = 0x13054;                                                          // bl 0x13440 (cellSysutilQueueGuestCallback)
    func_00013440(ctx);
    ppu_drain(ctx);
    // a second thread queues an event for slot 1 and a guest call with eight arguments;
    // sys_ppu_thread_create (priority 1000, 64 KiB stack, joinable), then sys_ppu_thread_join
    ctx->gpr[3] = ctx->gpr[31] + 0x3080;                                        // addi r3,r31,0x3080
    ctx->gpr[4] = ctx->gpr[31] + 0x3030;                                        // addi r4,r31,0x3030
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 1000;                                                         // li r6,1000
    ctx->gpr[7] = 0x10000;                                                      // lis r7,1
    ctx->gpr[8] = 1;                                                            // li r8,1
    ctx->gpr[9] = ctx->gpr[31] + 0x3465;                                        // addi r9,r31,0x3465
    ctx->gpr[11] = 41;                                                          // li r11,41
    lv2_syscall(ctx);                                                           // sc
    ctx->gpr[3] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3080)); // ld r3,0x3080(r31)
    ctx->gpr[4] = ctx->gpr[31] + 0x3088;                                        // addi r4,r31,0x3088
    ctx->gpr[11] = 44;                                                          // li r11,44
    lv2_syscall(ctx);                                                           // sc
    // two pumps, each announced
    ctx->gpr[3] = ctx->gpr[31] + 0x3300;                                        // addi r3,r31,0x3300
    ctx->gpr[4] = 1;                                                            // li r4,1
    ctx->lr = 0x13094;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x13098;                                                          // bl 0x13480 (cellSysutilCheckCallback)
    func_00013480(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x3300;                                        // addi r3,r31,0x3300
    ctx->gpr[4] = 2;                                                            // li r4,2
    ctx->lr = 0x130A4;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x130A8;                                                          // bl 0x13480 (cellSysutilCheckCallback)
    func_00013480(ctx);
    ppu_drain(ctx);
    // who the title is and where its data lives
    ctx->gpr[3] = ctx->gpr[31] + 0x3090;                                        // addi r3,r31,0x3090
    ctx->gpr[4] = ctx->gpr[31] + 0x3094;                                        // addi r4,r31,0x3094
    ctx->gpr[5] = ctx->gpr[31] + 0x3098;                                        // addi r5,r31,0x3098
    ctx->gpr[6] = ctx->gpr[31] + 0x30B0;                                        // addi r6,r31,0x30B0
    ctx->lr = 0x130BC;                                                          // bl 0x134A0 (cellGameBootCheck)
    func_000134A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x30D0), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x30D0(r31)
    ctx->gpr[3] = ctx->gpr[31] + 0x3100;                                        // addi r3,r31,0x3100
    ctx->gpr[4] = ctx->gpr[31] + 0x3180;                                        // addi r4,r31,0x3180
    ctx->lr = 0x130CC;                                                          // bl 0x134C0 (cellGameContentPermit)
    func_000134C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x30D4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x30D4(r31)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0x3200;                                        // addi r4,r31,0x3200
    ctx->gpr[5] = 128;                                                          // li r5,128
    ctx->lr = 0x130E0;                                                          // bl 0x134E0 (cellGameGetParamString)
    func_000134E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 101;                                                          // li r3,101
    ctx->gpr[4] = ctx->gpr[31] + 0x3280;                                        // addi r4,r31,0x3280
    ctx->gpr[5] = 16;                                                           // li r5,16
    ctx->lr = 0x130F0;                                                          // bl 0x134E0 (cellGameGetParamString)
    func_000134E0(ctx);
    ppu_drain(ctx);
    // the report through print_line
    ctx->gpr[3] = ctx->gpr[31] + 0x3398;                                        // addi r3,r31,0x3398
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x30D0)); // lwz r4,0x30D0(r31)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x3090)); // lwz r5,0x3090(r31)
    ctx->gpr[6] = ctx->gpr[31] + 0x30B0;                                        // addi r6,r31,0x30B0
    ctx->lr = 0x13104;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x33D7;                                        // addi r3,r31,0x33D7
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[31] + 0x30D4)); // lwz r4,0x30D4(r31)
    ctx->gpr[5] = ctx->gpr[31] + 0x3100;                                        // addi r5,r31,0x3100
    ctx->gpr[6] = ctx->gpr[31] + 0x3180;                                        // addi r6,r31,0x3180
    ctx->lr = 0x13118;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x340F;                                        // addi r3,r31,0x340F
    ctx->gpr[4] = ctx->gpr[31] + 0x3200;                                        // addi r4,r31,0x3200
    ctx->gpr[5] = ctx->gpr[31] + 0x3280;                                        // addi r5,r31,0x3280
    ctx->lr = 0x13128;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
    g_trampoline_fn = func_00018000;                                            // b 0x18000
}

// 0x13200 the second thread's entry(r3 = 0): an event for slot 1 and a guest call
// with the eight arguments of its record, then sys_ppu_thread_exit(0)
void func_00013200(ppu_context* ctx)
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
    ctx->gpr[3] = 1;                                                            // li r3,1
    ctx->gpr[4] = 0x102;                                                        // li r4,0x102
    ctx->gpr[5] = 2;                                                            // li r5,2
    ctx->lr = 0x13220;                                                          // bl 0x13420 (cellSysutilQueueEvent)
    func_00013420(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x3028;                                        // addi r3,r31,0x3028
    ctx->gpr[4] = ctx->gpr[31] + 0x3040;                                        // addi r4,r31,0x3040
    ctx->lr = 0x1322C;                                                          // bl 0x13460 (cellSysutilQueueGuestCallbackArgs)
    func_00013460(ctx);
    ppu_drain(ctx);
    // sys_ppu_thread_exit(0)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[11] = 42;                                                          // li r11,42
    lv2_syscall(ctx);                                                           // sc
}

// 0x13280 slot callback(r3 = status, r4 = param, r5 = userdata): prints what it got
void func_00013280(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->gpr[6] = ctx->gpr[5];                                                  // mr r6,r5
    ctx->gpr[5] = ctx->gpr[4];                                                  // mr r5,r4
    ctx->gpr[4] = ctx->gpr[3];                                                  // mr r4,r3
    ctx->gpr[3] = 0x20000;                                                      // lis r3,2
    ctx->gpr[3] = ctx->gpr[3] + 0x3348;                                         // addi r3,r3,0x3348
    ctx->lr = 0x132A4;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// 0x132C0 guest-call callback(r3 = value, r4 = the text naming who queued it):
// prints them; the call with 1 queues the call with 3
void func_000132C0(ppu_context* ctx)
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
    ctx->gpr[31] = ctx->gpr[3];                                                 // mr r31,r3
    ctx->gpr[5] = ctx->gpr[4];                                                  // mr r5,r4
    ctx->gpr[4] = ctx->gpr[3];                                                  // mr r4,r3
    ctx->gpr[3] = 0x20000;                                                      // lis r3,2
    ctx->gpr[3] = ctx->gpr[3] + 0x331A;                                         // addi r3,r3,0x331A
    ctx->lr = 0x132E8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // the first call queues a third one, for the next pump
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[31]), 1);             // cmpwi r31,1
    if (!(ctx->cr & PPU_CR0_EQ)) goto loc_00013308;                             // bne 0x13308
    ctx->gpr[3] = 0x20000;                                                      // lis r3,2
    ctx->gpr[3] = ctx->gpr[3] + 0x3028;                                         // addi r3,r3,0x3028
    ctx->gpr[4] = 3;                                                            // li r4,3
    ctx->gpr[5] = 0x20000;                                                      // lis r5,2
    ctx->gpr[5] = ctx->gpr[5] + 0x3458;                                         // addi r5,r5,0x3458
    ctx->lr = 0x13308;                                                          // bl 0x13440 (cellSysutilQueueGuestCallback)
    func_00013440(ctx);
    ppu_drain(ctx);
loc_00013308:
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[1] = ctx->gpr[1] + 128;                                            // addi r1,r1,128
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
    ctx->gpr[3] = 0;                                                            // li r3,0
}                                                                               // blr

// Import stubs: each tail-calls the firmware-import dispatcher with its NID.
void func_00013400(ppu_context* ctx) { ps3_hle_call(0x9D98AFA0, ctx); } // cellSysutilRegisterCallback
void func_00013420(ppu_context* ctx) { ps3_hle_call(0xAF85A88F, ctx); } // cellSysutilQueueEvent
void func_00013440(ppu_context* ctx) { ps3_hle_call(0x7584079F, ctx); } // cellSysutilQueueGuestCallback
void func_00013460(ppu_context* ctx) { ps3_hle_call(0x7A2475CE, ctx); } // cellSysutilQueueGuestCallbackArgs
void func_00013480(ppu_context* ctx) { ps3_hle_call(0x189A74DA, ctx); } // cellSysutilCheckCallback
void func_000134A0(ppu_context* ctx) { ps3_hle_call(0xF52639EA, ctx); } // cellGameBootCheck
void func_000134C0(ppu_context* ctx) { ps3_hle_call(0x70ACEC67, ctx); } // cellGameContentPermit
void func_000134E0(ppu_context* ctx) { ps3_hle_call(0x3A5D726A, ctx); } // cellGameGetParamString
