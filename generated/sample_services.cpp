// The sample title's services scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the later
// scenes' list calls, the two callbacks it hands to the libraries, and its
// import stubs. It reuses the library scene's print_line and the system scene's
// cellSysutilCheckCallback stub. The guest instructions are in
// samples/sample_title.h.
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00045C00(ppu_context* ctx);
void func_00046200(ppu_context* ctx);
void func_00046280(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);
// generated/sample_system.cpp: cellSysutilCheckCallback
void func_00013480(ppu_context* ctx);

void func_00046400(ppu_context* ctx);
void func_00046420(ppu_context* ctx);
void func_00046440(ppu_context* ctx);
void func_00046460(ppu_context* ctx);
void func_00046480(ppu_context* ctx);
void func_000464A0(ppu_context* ctx);
void func_000464C0(ppu_context* ctx);
void func_000464E0(ppu_context* ctx);
void func_00046500(ppu_context* ctx);
void func_00046520(ppu_context* ctx);
void func_00046540(ppu_context* ctx);
void func_00046560(ppu_context* ctx);
void func_00046580(ppu_context* ctx);
void func_000465A0(ppu_context* ctx);
void func_000465C0(ppu_context* ctx);
void func_000465E0(ppu_context* ctx);
void func_00046600(ppu_context* ctx);
void func_00046620(ppu_context* ctx);
void func_00046640(ppu_context* ctx);
void func_00046660(ppu_context* ctx);
void func_00046680(ppu_context* ctx);

// 0x45C00 services scene: the microphone, an input-method buffer, a heap, a voice
// port, voice chat and its events at the next pump, screenshots, SSL started
// twice, a reliable-UDP context, an overlay handle and a photo import whose
// callback prints at the next pump; six console lines and three from the callbacks.
void func_00045C00(ppu_context* ctx)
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
    ctx->gpr[31] = 0x40000;                                                     // lis r31,0x4
    ctx->gpr[31] = ctx->gpr[31] | 0xAE00;                                       // ori r31,r31,0xAE00
    ctx->gpr[30] = 0x2840000;                                                   // lis r30,0x284
    // the microphone: no device
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->lr = 0x45C28;                                                          // bl 0x46400 (cellMicOpen)
    func_00046400(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0(r30)
    // an input method buffer of five characters, read back
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[30] + 4;                                             // addi r4,r30,4
    ctx->lr = 0x45C38;                                                          // bl 0x46420 (cellImeJpOpen)
    func_00046420(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 4));    // lwz r3,4(r30)
    ctx->gpr[4] = 0x3042;                                                       // li r4,0x3042
    ctx->lr = 0x45C44;                                                          // bl 0x46440 (cellImeJpAddChar)
    func_00046440(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 4));    // lwz r3,4(r30)
    ctx->gpr[4] = 0x3044;                                                       // li r4,0x3044
    ctx->lr = 0x45C50;                                                          // bl 0x46440 (cellImeJpAddChar)
    func_00046440(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 4));    // lwz r3,4(r30)
    ctx->gpr[4] = 0x3046;                                                       // li r4,0x3046
    ctx->lr = 0x45C5C;                                                          // bl 0x46440 (cellImeJpAddChar)
    func_00046440(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 4));    // lwz r3,4(r30)
    ctx->gpr[4] = 0x3048;                                                       // li r4,0x3048
    ctx->lr = 0x45C68;                                                          // bl 0x46440 (cellImeJpAddChar)
    func_00046440(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 4));    // lwz r3,4(r30)
    ctx->gpr[4] = 0x304A;                                                       // li r4,0x304A
    ctx->lr = 0x45C74;                                                          // bl 0x46440 (cellImeJpAddChar)
    func_00046440(ctx);
    ppu_drain(ctx);
    ctx->gpr[9] = 0x10;                                                         // li r9,0x10
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 8), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,8(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 4));    // lwz r3,4(r30)
    ctx->gpr[4] = ctx->gpr[30] + 0x10;                                          // addi r4,r30,0x10
    ctx->gpr[5] = ctx->gpr[30] + 8;                                             // addi r5,r30,8
    ctx->lr = 0x45C8C;                                                          // bl 0x46460 (cellImeJpGetInputString)
    func_00046460(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x100;                                         // addi r3,r31,0x100
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30]));        // lwz r4,0(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 4));    // lwz r5,4(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 8));    // lwz r6,8(r30)
    ctx->gpr[7] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x10)); // lhz r7,0x10(r30)
    ctx->gpr[8] = vm_read16_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x18)); // lhz r8,0x18(r30)
    ctx->lr = 0x45CA8;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // a heap over 4 KiB: three blocks, the first freed, what is left
    ctx->gpr[3] = ctx->gpr[31] + 0x70;                                          // addi r3,r31,0x70
    ctx->gpr[4] = ctx->gpr[30] + 0x30;                                          // addi r4,r30,0x30
    ctx->lr = 0x45CB4;                                                          // bl 0x46480 (cellSheapInitialize)
    func_00046480(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30)); // lwz r3,0x30(r30)
    ctx->gpr[4] = 0x64;                                                         // li r4,0x64
    ctx->lr = 0x45CC0;                                                          // bl 0x464A0 (cellSheapAllocate)
    func_000464A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x34), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x34(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30)); // lwz r3,0x30(r30)
    ctx->gpr[4] = 0xC8;                                                         // li r4,0xC8
    ctx->lr = 0x45CD0;                                                          // bl 0x464A0 (cellSheapAllocate)
    func_000464A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x38), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x38(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30)); // lwz r3,0x30(r30)
    ctx->gpr[4] = 0x32;                                                         // li r4,0x32
    ctx->lr = 0x45CE0;                                                          // bl 0x464A0 (cellSheapAllocate)
    func_000464A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x3C(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30)); // lwz r3,0x30(r30)
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x34)); // lwz r4,0x34(r30)
    ctx->lr = 0x45CF0;                                                          // bl 0x464C0 (cellSheapFree)
    func_000464C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x40(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30)); // lwz r3,0x30(r30)
    ctx->gpr[4] = ctx->gpr[30] + 0x44;                                          // addi r4,r30,0x44
    ctx->lr = 0x45D00;                                                          // bl 0x464E0 (cellSheapQueryFree)
    func_000464E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x168;                                         // addi r3,r31,0x168
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x34)); // lwz r4,0x34(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x38)); // lwz r5,0x38(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3C)); // lwz r6,0x3C(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r7,0x40(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44)); // lwz r8,0x44(r30)
    ctx->lr = 0x45D1C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // a voice port created and read back
    ctx->lr = 0x45D20;                                                          // bl 0x46500 (cellVoiceInit)
    func_00046500(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x80;                                          // addi r3,r31,0x80
    ctx->gpr[4] = ctx->gpr[30] + 0x58;                                          // addi r4,r30,0x58
    ctx->lr = 0x45D2C;                                                          // bl 0x46520 (cellVoiceCreatePort)
    func_00046520(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x54), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x54(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x58)); // lwz r3,0x58(r30)
    ctx->gpr[4] = ctx->gpr[30] + 0x60;                                          // addi r4,r30,0x60
    ctx->lr = 0x45D3C;                                                          // bl 0x46540 (cellVoiceGetPortInfo)
    func_00046540(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x5C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5C(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x1CE;                                         // addi r3,r31,0x1CE
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x54)); // lwz r4,0x54(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x58)); // lwz r5,0x58(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x5C)); // lwz r6,0x5C(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x60)); // lwz r7,0x60(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x64)); // lwz r8,0x64(r30)
    ctx->lr = 0x45D5C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // voice chat: its two events print at the next pump
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[31] + 0x60;                                          // addi r5,r31,0x60
    ctx->gpr[6] = 0x5A5A;                                                       // li r6,0x5A5A
    ctx->lr = 0x45D70;                                                          // bl 0x46560 (cellSysutilAvc2LoadAsync)
    func_00046560(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x90), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x90(r30)
    ctx->lr = 0x45D78;                                                          // bl 0x46580 (cellSysutilAvc2JoinChatRequest)
    func_00046580(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x94), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x94(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x22A;                                         // addi r3,r31,0x22A
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x90)); // lwz r4,0x90(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x94)); // lwz r5,0x94(r30)
    ctx->lr = 0x45D8C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x45D90;                                                          // bl 0x13480 (cellSysutilCheckCallback)
    func_00013480(ctx);
    ppu_drain(ctx);
    // screenshots, SSL started twice, a reliable-UDP context
    ctx->lr = 0x45D94;                                                          // bl 0x465A0 (cellScreenShotEnable)
    func_000465A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA0), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xA0(r30)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0x4000;                                                       // li r4,0x4000
    ctx->lr = 0x45DA4;                                                          // bl 0x465C0 (cellSslInit)
    func_000465C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xA4(r30)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0x4000;                                                       // li r4,0x4000
    ctx->lr = 0x45DB4;                                                          // bl 0x465C0 (cellSslInit)
    func_000465C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xA8(r30)
    ctx->lr = 0x45DBC;                                                          // bl 0x465E0 (cellRudpInit)
    func_000465E0(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[30] + 0xB0;                                          // addi r6,r30,0xB0
    ctx->lr = 0x45DD0;                                                          // bl 0x46600 (cellRudpCreateContext)
    func_00046600(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xB4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xB4(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x2BD;                                         // addi r3,r31,0x2BD
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA0)); // lwz r4,0xA0(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA4)); // lwz r5,0xA4(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA8)); // lwz r6,0xA8(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xB0)); // lwz r7,0xB0(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xB4)); // lwz r8,0xB4(r30)
    ctx->lr = 0x45DF0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // an overlay handle, and a photo import whose callback prints at the next pump
    ctx->lr = 0x45DF4;                                                          // bl 0x46620 (cellOvisInit)
    func_00046620(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = ctx->gpr[30] + 0xC0;                                          // addi r5,r30,0xC0
    ctx->lr = 0x45E04;                                                          // bl 0x46640 (cellOvisCreateOverlay)
    func_00046640(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xC4(r30)
    ctx->lr = 0x45E0C;                                                          // bl 0x46660 (cellPhotoImportInit)
    func_00046660(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x68;                                          // addi r3,r31,0x68
    ctx->gpr[4] = 0x77;                                                         // li r4,0x77
    ctx->lr = 0x45E18;                                                          // bl 0x46680 (cellPhotoImportStart)
    func_00046680(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xCC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xCC(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x322;                                         // addi r3,r31,0x322
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC0)); // lwz r4,0xC0(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC4)); // lwz r5,0xC4(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xCC)); // lwz r6,0xCC(r30)
    ctx->lr = 0x45E30;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x45E34;                                                          // bl 0x13480 (cellSysutilCheckCallback)
    func_00013480(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 120));  // ld r31,120(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 112));  // ld r30,112(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x46200 the photo import's callback: one console line.
void func_00046200(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->gpr[4] = ctx->gpr[3];                                                  // mr r4,r3
    ctx->gpr[3] = 0x40000;                                                      // lis r3,0x4
    ctx->gpr[3] = ctx->gpr[3] | 0xB186;                                         // ori r3,r3,0xB186
    ctx->lr = 0x4621C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// 0x46280 the voice-chat callback: one console line per event.
void func_00046280(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16), ctx->gpr[0]);    // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    ctx->gpr[4] = ctx->gpr[3];                                                  // mr r4,r3
    ctx->gpr[3] = 0x40000;                                                      // lis r3,0x4
    ctx->gpr[3] = ctx->gpr[3] | 0xB085;                                         // ori r3,r3,0xB085
    ctx->lr = 0x4629C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 16));    // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// The scene's import stubs.
void func_00046400(ppu_context* ctx) { ps3_hle_call(0xDD1B59F0, ctx); } // cellMicOpen
void func_00046420(ppu_context* ctx) { ps3_hle_call(0x44608862, ctx); } // cellImeJpOpen
void func_00046440(ppu_context* ctx) { ps3_hle_call(0x02490BDC, ctx); } // cellImeJpAddChar
void func_00046460(ppu_context* ctx) { ps3_hle_call(0x5CC1C767, ctx); } // cellImeJpGetInputString
void func_00046480(ppu_context* ctx) { ps3_hle_call(0xBBB47CD8, ctx); } // cellSheapInitialize
void func_000464A0(ppu_context* ctx) { ps3_hle_call(0x4B1383FB, ctx); } // cellSheapAllocate
void func_000464C0(ppu_context* ctx) { ps3_hle_call(0x5C5994BD, ctx); } // cellSheapFree
void func_000464E0(ppu_context* ctx) { ps3_hle_call(0x7FA23275, ctx); } // cellSheapQueryFree
void func_00046500(ppu_context* ctx) { ps3_hle_call(0xC7CF1182, ctx); } // cellVoiceInit
void func_00046520(ppu_context* ctx) { ps3_hle_call(0x2DE54871, ctx); } // cellVoiceCreatePort
void func_00046540(ppu_context* ctx) { ps3_hle_call(0x54AC3519, ctx); } // cellVoiceGetPortInfo
void func_00046560(ppu_context* ctx) { ps3_hle_call(0x1D73AB8C, ctx); } // cellSysutilAvc2LoadAsync
void func_00046580(ppu_context* ctx) { ps3_hle_call(0x712D51D6, ctx); } // cellSysutilAvc2JoinChatRequest
void func_000465A0(ppu_context* ctx) { ps3_hle_call(0x9E33AB8F, ctx); } // cellScreenShotEnable
void func_000465C0(ppu_context* ctx) { ps3_hle_call(0xFB02C9D2, ctx); } // cellSslInit
void func_000465E0(ppu_context* ctx) { ps3_hle_call(0x63F63545, ctx); } // cellRudpInit
void func_00046600(ppu_context* ctx) { ps3_hle_call(0x7DADC739, ctx); } // cellRudpCreateContext
void func_00046620(ppu_context* ctx) { ps3_hle_call(0xB3837DA0, ctx); } // cellOvisInit
void func_00046640(ppu_context* ctx) { ps3_hle_call(0x5F6D4A94, ctx); } // cellOvisCreateOverlay
void func_00046660(ppu_context* ctx) { ps3_hle_call(0xC593BA9F, ctx); } // cellPhotoImportInit
void func_00046680(ppu_context* ctx) { ps3_hle_call(0x97AA4EB6, ctx); } // cellPhotoImportStart
