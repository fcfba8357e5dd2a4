// The sample title's HTTP scene, translated by hand in the shape of
// generated/sample_functions.cpp (runtime/ppu/ppu_recomp.h): the scene the network
// scenes' list calls last, and its import stubs. It reuses the library scene's
// print_line. The guest instructions are in samples/sample_title.h.
#include "generated/sample_compare.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_recomp.h"

void func_00053800(ppu_context* ctx);
// generated/sample_library.cpp: print_line
void func_00011000(ppu_context* ctx);

void func_00054380(ppu_context* ctx);
void func_000543A0(ppu_context* ctx);
void func_000543C0(ppu_context* ctx);
void func_000543E0(ppu_context* ctx);
void func_00054400(ppu_context* ctx);
void func_00054420(ppu_context* ctx);
void func_00054440(ppu_context* ctx);
void func_00054460(ppu_context* ctx);
void func_00054480(ppu_context* ctx);
void func_000544A0(ppu_context* ctx);
void func_000544C0(ppu_context* ctx);
void func_000544E0(ppu_context* ctx);
void func_00054500(ppu_context* ctx);
void func_00054520(ppu_context* ctx);
void func_00054540(ppu_context* ctx);
void func_00054560(ppu_context* ctx);
void func_00054580(ppu_context* ctx);
void func_000545A0(ppu_context* ctx);
void func_000545C0(ppu_context* ctx);
void func_000545E0(ppu_context* ctx);
void func_00054600(ppu_context* ctx);
void func_00054620(ppu_context* ctx);
void func_00054640(ppu_context* ctx);
void func_00054660(ppu_context* ctx);
void func_00054680(ppu_context* ctx);
void func_000546A0(ppu_context* ctx);
void func_000546C0(ppu_context* ctx);
void func_000546E0(ppu_context* ctx);
void func_00054700(ppu_context* ctx);
void func_00054720(ppu_context* ctx);
void func_00054740(ppu_context* ctx);
void func_00054760(ppu_context* ctx);
void func_00054780(ppu_context* ctx);

// 0x53800 HTTP scene: a URI parsed and built back, escaping, form encoding and Base64;
// a client, a transaction and a request that fails offline; random fills compared and a
// serial number; a profile lookup, online ID checks, the store and a clan request.
void func_00053800(ppu_context* ctx)
{
    const ppu_mm mm = ppu_mm_take();
    // the scene: r31 = its data, r30 = its scratch
    ctx->gpr[0] = ctx->lr;                                                      // mflr r0
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10), ctx->gpr[0]);  // std r0,16(r1)
    {                                                                           // stdu r1,-128(r1)
        const uint64_t ea = ctx->gpr[1] - 128;
        vm_write64_mm(mm, static_cast<uint32_t>(ea), ctx->gpr[1]);
        ctx->gpr[1] = ea;
    }
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78), ctx->gpr[31]); // std r31,120(r1)
    vm_write64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70), ctx->gpr[30]); // std r30,112(r1)
    ctx->gpr[31] = 0x50000;                                                     // lis r31,0x5
    ctx->gpr[31] = ctx->gpr[31] | 0x9C00;                                       // ori r31,r31,0x9C00
    ctx->gpr[30] = 0x2980000;                                                   // lis r30,0x298
    // the URI: the pool size it needs, then parsed into the record and pool
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[31] + 0xC0;                                          // addi r4,r31,0xC0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = ctx->gpr[30] + 0x4;                                           // addi r7,r30,0x4
    ctx->lr = 0x53838;                                                          // bl 0x54380 (cellHttpUtilParseUri)
    func_00054380(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[30] + 0x100;                                         // addi r3,r30,0x100
    ctx->gpr[4] = ctx->gpr[31] + 0xC0;                                          // addi r4,r31,0xC0
    ctx->gpr[5] = ctx->gpr[30] + 0x200;                                         // addi r5,r30,0x200
    ctx->gpr[6] = 0x100;                                                        // li r6,0x100
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x53850;                                                          // bl 0x54380 (cellHttpUtilParseUri)
    func_00054380(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x8(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x200;                                         // addi r3,r31,0x200
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x4));  // lwz r4,0x4(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x8));  // lwz r5,0x8(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x100)); // lwz r6,0x100(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x104)); // lwz r7,0x104(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x114)); // lwz r8,0x114(r30)
    ctx->lr = 0x53870;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x256;                                         // addi r3,r31,0x256
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x108)); // lwz r4,0x108(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x10C)); // lwz r5,0x10C(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x110)); // lwz r6,0x110(r30)
    ctx->lr = 0x53884;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // the record built back into a text
    ctx->gpr[3] = ctx->gpr[30] + 0x100;                                         // addi r3,r30,0x100
    ctx->gpr[4] = ctx->gpr[30] + 0x300;                                         // addi r4,r30,0x300
    ctx->gpr[5] = 0x100;                                                        // li r5,0x100
    ctx->gpr[6] = ctx->gpr[30] + 0x10;                                          // addi r6,r30,0x10
    ctx->gpr[7] = 0;                                                            // li r7,0
    ctx->lr = 0x5389C;                                                          // bl 0x543A0 (cellHttpUtilBuildUri)
    func_000543A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xC(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x28A;                                         // addi r3,r31,0x28A
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC));  // lwz r4,0xC(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x10)); // lwz r5,0x10(r30)
    ctx->gpr[6] = ctx->gpr[30] + 0x300;                                         // addi r6,r30,0x300
    ctx->lr = 0x538B4;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // escaping and its reverse, form encoding
    ctx->gpr[3] = ctx->gpr[30] + 0x400;                                         // addi r3,r30,0x400
    ctx->gpr[4] = 0x100;                                                        // li r4,0x100
    ctx->gpr[5] = ctx->gpr[31] + 0x11C;                                         // addi r5,r31,0x11C
    ctx->gpr[6] = 0xB;                                                          // li r6,0xB
    ctx->gpr[7] = ctx->gpr[30] + 0x18;                                          // addi r7,r30,0x18
    ctx->lr = 0x538CC;                                                          // bl 0x543C0 (cellHttpUtilEscapeUri)
    func_000543C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x14), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x14(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x500;                                         // addi r3,r30,0x500
    ctx->gpr[4] = 0x100;                                                        // li r4,0x100
    ctx->gpr[5] = ctx->gpr[30] + 0x400;                                         // addi r5,r30,0x400
    ctx->gpr[6] = ctx->gpr[30] + 0x20;                                          // addi r6,r30,0x20
    ctx->lr = 0x538E4;                                                          // bl 0x543E0 (cellHttpUtilUnescapeUri)
    func_000543E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x1C(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x600;                                         // addi r3,r30,0x600
    ctx->gpr[4] = 0x100;                                                        // li r4,0x100
    ctx->gpr[5] = ctx->gpr[31] + 0x128;                                         // addi r5,r31,0x128
    ctx->gpr[6] = ctx->gpr[31] + 0x134;                                         // addi r6,r31,0x134
    ctx->gpr[7] = ctx->gpr[30] + 0x28;                                          // addi r7,r30,0x28
    ctx->lr = 0x53900;                                                          // bl 0x54400 (cellHttpUtilFormUrlEncode)
    func_00054400(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x24), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x24(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x2BD;                                         // addi r3,r31,0x2BD
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x14)); // lwz r4,0x14(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x400;                                         // addi r5,r30,0x400
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x18)); // lwz r6,0x18(r30)
    ctx->lr = 0x53918;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x2EF;                                         // addi r3,r31,0x2EF
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x1C)); // lwz r4,0x1C(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x500;                                         // addi r5,r30,0x500
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x20)); // lwz r6,0x20(r30)
    ctx->lr = 0x5392C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x323;                                         // addi r3,r31,0x323
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x24)); // lwz r4,0x24(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x600;                                         // addi r5,r30,0x600
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x28)); // lwz r6,0x28(r30)
    ctx->lr = 0x53940;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // a Base64 round trip
    ctx->gpr[3] = ctx->gpr[30] + 0x700;                                         // addi r3,r30,0x700
    ctx->gpr[4] = 0x100;                                                        // li r4,0x100
    ctx->gpr[5] = ctx->gpr[31] + 0x141;                                         // addi r5,r31,0x141
    ctx->gpr[6] = 8;                                                            // li r6,8
    ctx->gpr[7] = ctx->gpr[30] + 0x30;                                          // addi r7,r30,0x30
    ctx->lr = 0x53958;                                                          // bl 0x54420 (cellHttpUtilBase64Encode)
    func_00054420(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x2C(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x800;                                         // addi r3,r30,0x800
    ctx->gpr[4] = 0x100;                                                        // li r4,0x100
    ctx->gpr[5] = ctx->gpr[30] + 0x700;                                         // addi r5,r30,0x700
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30)); // lwz r6,0x30(r30)
    ctx->gpr[7] = ctx->gpr[30] + 0x38;                                          // addi r7,r30,0x38
    ctx->lr = 0x53974;                                                          // bl 0x54440 (cellHttpUtilBase64Decode)
    func_00054440(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x34), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x34(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x359;                                         // addi r3,r31,0x359
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x2C)); // lwz r4,0x2C(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x700;                                         // addi r5,r30,0x700
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x30)); // lwz r6,0x30(r30)
    ctx->lr = 0x5398C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = ctx->gpr[31] + 0x38E;                                         // addi r3,r31,0x38E
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x34)); // lwz r4,0x34(r30)
    ctx->gpr[5] = ctx->gpr[30] + 0x800;                                         // addi r5,r30,0x800
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x38)); // lwz r6,0x38(r30)
    ctx->lr = 0x539A0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // cellHttp: a client with a User-Agent and a transaction for the parsed URI; the request fails offline
    ctx->gpr[3] = 0x2980000;                                                    // lis r3,0x298
    ctx->gpr[3] = ctx->gpr[3] | 0x10000;                                        // ori r3,r3,0x10000
    ctx->gpr[4] = 0x10000;                                                      // lis r4,0x1
    ctx->lr = 0x539B0;                                                          // bl 0x54460 (cellHttpInit)
    func_00054460(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x3C(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x44;                                          // addi r3,r30,0x44
    ctx->lr = 0x539BC;                                                          // bl 0x54480 (cellHttpCreateClient)
    func_00054480(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x40(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44)); // lwz r3,0x44(r30)
    ctx->gpr[4] = ctx->gpr[31] + 0x10A;                                         // addi r4,r31,0x10A
    ctx->lr = 0x539CC;                                                          // bl 0x544A0 (cellHttpClientSetUserAgent)
    func_000544A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x48), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x48(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x50;                                          // addi r3,r30,0x50
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44)); // lwz r4,0x44(r30)
    ctx->gpr[5] = ctx->gpr[31] + 0x106;                                         // addi r5,r31,0x106
    ctx->gpr[6] = ctx->gpr[30] + 0x100;                                         // addi r6,r30,0x100
    ctx->lr = 0x539E4;                                                          // bl 0x544C0 (cellHttpCreateTransaction)
    func_000544C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x4C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x4C(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x3C3;                                         // addi r3,r31,0x3C3
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x3C)); // lwz r4,0x3C(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x40)); // lwz r5,0x40(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x48)); // lwz r6,0x48(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x4C)); // lwz r7,0x4C(r30)
    ctx->lr = 0x53A00;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x50)); // lwz r3,0x50(r30)
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = ctx->gpr[30] + 0x58;                                          // addi r6,r30,0x58
    ctx->lr = 0x53A14;                                                          // bl 0x544E0 (cellHttpSendRequest)
    func_000544E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x54), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x54(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x50)); // lwz r3,0x50(r30)
    ctx->lr = 0x53A20;                                                          // bl 0x54500 (cellHttpDestroyTransaction)
    func_00054500(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x5C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x5C(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x44)); // lwz r3,0x44(r30)
    ctx->lr = 0x53A2C;                                                          // bl 0x54520 (cellHttpDestroyClient)
    func_00054520(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x60), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x60(r30)
    ctx->lr = 0x53A34;                                                          // bl 0x54540 (cellHttpEnd)
    func_00054540(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x64), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x64(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x42B;                                         // addi r3,r31,0x42B
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x54)); // lwz r4,0x54(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x5C)); // lwz r5,0x5C(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x60)); // lwz r6,0x60(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x64)); // lwz r7,0x64(r30)
    ctx->lr = 0x53A50;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // two random fills compared word by word, and a certificate's serial number
    ctx->gpr[3] = ctx->gpr[30] + 0x900;                                         // addi r3,r30,0x900
    ctx->gpr[4] = 0x10;                                                         // li r4,0x10
    ctx->lr = 0x53A5C;                                                          // bl 0x54560 (cellSslGetRandomNumber)
    func_00054560(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x68), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x68(r30)
    ctx->gpr[3] = ctx->gpr[30] + 0x910;                                         // addi r3,r30,0x910
    ctx->gpr[4] = 0x10;                                                         // li r4,0x10
    ctx->lr = 0x53A6C;                                                          // bl 0x54560 (cellSslGetRandomNumber)
    func_00054560(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x6C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x6C(r30)
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x900)); // lwz r9,0x900(r30)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x910)); // lwz r10,0x910(r30)
    ctx->gpr[9] = ctx->gpr[9] ^ ctx->gpr[10];                                   // xor r9,r9,r10
    ctx->gpr[11] = ctx->gpr[9];                                                 // mr r11,r9
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x904)); // lwz r9,0x904(r30)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x914)); // lwz r10,0x914(r30)
    ctx->gpr[9] = ctx->gpr[9] ^ ctx->gpr[10];                                   // xor r9,r9,r10
    ctx->gpr[11] = ctx->gpr[11] | ctx->gpr[9];                                  // or r11,r11,r9
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x908)); // lwz r9,0x908(r30)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x918)); // lwz r10,0x918(r30)
    ctx->gpr[9] = ctx->gpr[9] ^ ctx->gpr[10];                                   // xor r9,r9,r10
    ctx->gpr[11] = ctx->gpr[11] | ctx->gpr[9];                                  // or r11,r11,r9
    ctx->gpr[9] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x90C)); // lwz r9,0x90C(r30)
    ctx->gpr[10] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x91C)); // lwz r10,0x91C(r30)
    ctx->gpr[9] = ctx->gpr[9] ^ ctx->gpr[10];                                   // xor r9,r9,r10
    ctx->gpr[11] = ctx->gpr[11] | ctx->gpr[9];                                  // or r11,r11,r9
    cr0_compare_signed(ctx, static_cast<int32_t>(ctx->gpr[11]), 0);             // cmpwi r11,0
    if (ctx->cr & PPU_CR0_EQ) goto loc_00053AC0;                                // beq 0x53AC0
    ctx->gpr[6] = ctx->gpr[31] + 0x167;                                         // addi r6,r31,0x167
    goto loc_00053AC4;                                                          // b 0x53AC4
loc_00053AC0:
    ctx->gpr[6] = ctx->gpr[31] + 0x16B;                                         // addi r6,r31,0x16B
loc_00053AC4:
    ctx->gpr[9] = 0x10;                                                         // li r9,0x10
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC0), static_cast<uint32_t>(ctx->gpr[6])); // stw r6,0xC0(r30)
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x9A0), static_cast<uint32_t>(ctx->gpr[9])); // stw r9,0x9A0(r30)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = ctx->gpr[30] + 0x980;                                         // addi r4,r30,0x980
    ctx->gpr[5] = ctx->gpr[30] + 0x9A0;                                         // addi r5,r30,0x9A0
    ctx->lr = 0x53AE0;                                                          // bl 0x54580 (cellSslCertGetSerialNumber)
    func_00054580(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x70), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x70(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x493;                                         // addi r3,r31,0x493
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x68)); // lwz r4,0x68(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x6C)); // lwz r5,0x6C(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC0)); // lwz r6,0xC0(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x70)); // lwz r7,0x70(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x9A0)); // lwz r8,0x9A0(r30)
    ctx->lr = 0x53B00;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // another player's profile looked up
    ctx->lr = 0x53B04;                                                          // bl 0x545A0 (sceNpLookupInit)
    func_000545A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x74), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x74(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x15A;                                         // addi r3,r31,0x15A
    ctx->gpr[4] = ctx->gpr[31] + 0x90;                                          // addi r4,r31,0x90
    ctx->lr = 0x53B14;                                                          // bl 0x545C0 (sceNpLookupCreateTitleCtx)
    func_000545C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x78), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x78(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x78)); // lwz r3,0x78(r30)
    ctx->lr = 0x53B20;                                                          // bl 0x545E0 (sceNpLookupCreateTransactionCtx)
    func_000545E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x7C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x7C(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x7C)); // lwz r3,0x7C(r30)
    ctx->gpr[4] = ctx->gpr[31] + 0x90;                                          // addi r4,r31,0x90
    ctx->gpr[5] = ctx->gpr[30] + 0xA00;                                         // addi r5,r30,0xA00
    ctx->gpr[6] = ctx->gpr[30] + 0xB00;                                         // addi r6,r30,0xB00
    ctx->gpr[7] = ctx->gpr[30] + 0xB80;                                         // addi r7,r30,0xB80
    ctx->gpr[8] = ctx->gpr[30] + 0xBA0;                                         // addi r8,r30,0xBA0
    ctx->gpr[9] = 0;                                                            // li r9,0
    ctx->lr = 0x53B44;                                                          // bl 0x54600 (sceNpLookupUserProfile)
    func_00054600(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x80), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x80(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x4F7;                                         // addi r3,r31,0x4F7
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x74)); // lwz r4,0x74(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x78)); // lwz r5,0x78(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x7C)); // lwz r6,0x7C(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x80)); // lwz r7,0x80(r30)
    ctx->gpr[8] = ctx->gpr[30] + 0xA00;                                         // addi r8,r30,0xA00
    ctx->lr = 0x53B64;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x7C)); // lwz r3,0x7C(r30)
    ctx->lr = 0x53B6C;                                                          // bl 0x54620 (sceNpLookupDestroyTransactionCtx)
    func_00054620(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x78)); // lwz r3,0x78(r30)
    ctx->lr = 0x53B74;                                                          // bl 0x54640 (sceNpLookupDestroyTitleCtx)
    func_00054640(ctx);
    ppu_drain(ctx);
    // online IDs checked: a good one, too short, a digit first, a dot
    ctx->gpr[3] = ctx->gpr[31] + 0x90;                                          // addi r3,r31,0x90
    ctx->lr = 0x53B7C;                                                          // bl 0x54680 (sceNpUtilCheckOnlineId)
    func_00054680(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x90), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x90(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x14A;                                         // addi r3,r31,0x14A
    ctx->lr = 0x53B88;                                                          // bl 0x54680 (sceNpUtilCheckOnlineId)
    func_00054680(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x94), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x94(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x14D;                                         // addi r3,r31,0x14D
    ctx->lr = 0x53B94;                                                          // bl 0x54680 (sceNpUtilCheckOnlineId)
    func_00054680(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x98), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x98(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x154;                                         // addi r3,r31,0x154
    ctx->lr = 0x53BA0;                                                          // bl 0x54680 (sceNpUtilCheckOnlineId)
    func_00054680(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x9C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x9C(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x55E;                                         // addi r3,r31,0x55E
    ctx->gpr[4] = ctx->gpr[31] + 0x90;                                          // addi r4,r31,0x90
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x90)); // lwz r5,0x90(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x94)); // lwz r6,0x94(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x98)); // lwz r7,0x98(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x9C)); // lwz r8,0x9C(r30)
    ctx->lr = 0x53BC0;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    // the store's session start and a clan request, both without a service
    ctx->lr = 0x53BC4;                                                          // bl 0x546A0 (sceNpCommerce2Init)
    func_000546A0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA0), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xA0(r30)
    ctx->gpr[3] = 1;                                                            // li r3,1
    ctx->gpr[4] = ctx->gpr[31] + 0x90;                                          // addi r4,r31,0x90
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->gpr[6] = 0;                                                            // li r6,0
    ctx->gpr[7] = ctx->gpr[30] + 0xC00;                                         // addi r7,r30,0xC00
    ctx->lr = 0x53BE0;                                                          // bl 0x546C0 (sceNpCommerce2CreateCtx)
    func_000546C0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xA4(r30)
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC00)); // lwz r3,0xC00(r30)
    ctx->lr = 0x53BEC;                                                          // bl 0x546E0 (sceNpCommerce2CreateSessionStart)
    func_000546E0(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xA8(r30)
    ctx->lr = 0x53BF4;                                                          // bl 0x54740 (sceNpClansInit)
    func_00054740(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xB4), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xB4(r30)
    ctx->gpr[3] = 0;                                                            // li r3,0
    ctx->gpr[4] = 0;                                                            // li r4,0
    ctx->gpr[5] = 0;                                                            // li r5,0
    ctx->lr = 0x53C08;                                                          // bl 0x54760 (sceNpClansGetClanInfo)
    func_00054760(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xB8), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xB8(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x5B6;                                         // addi r3,r31,0x5B6
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA0)); // lwz r4,0xA0(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA4)); // lwz r5,0xA4(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xA8)); // lwz r6,0xA8(r30)
    ctx->gpr[7] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xB4)); // lwz r7,0xB4(r30)
    ctx->gpr[8] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xB8)); // lwz r8,0xB8(r30)
    ctx->lr = 0x53C28;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[3] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xC00)); // lwz r3,0xC00(r30)
    ctx->lr = 0x53C30;                                                          // bl 0x54700 (sceNpCommerce2DestroyCtx)
    func_00054700(ctx);
    ppu_drain(ctx);
    ctx->lr = 0x53C34;                                                          // bl 0x54660 (sceNpLookupTerm)
    func_00054660(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x8C), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0x8C(r30)
    ctx->lr = 0x53C3C;                                                          // bl 0x54720 (sceNpCommerce2Term)
    func_00054720(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xB0), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xB0(r30)
    ctx->lr = 0x53C44;                                                          // bl 0x54780 (sceNpClansTerm)
    func_00054780(ctx);
    ppu_drain(ctx);
    vm_write32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xBC), static_cast<uint32_t>(ctx->gpr[3])); // stw r3,0xBC(r30)
    ctx->gpr[3] = ctx->gpr[31] + 0x630;                                         // addi r3,r31,0x630
    ctx->gpr[4] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0x8C)); // lwz r4,0x8C(r30)
    ctx->gpr[5] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xB0)); // lwz r5,0xB0(r30)
    ctx->gpr[6] = vm_read32_mm(mm, static_cast<uint32_t>(ctx->gpr[30] + 0xBC)); // lwz r6,0xBC(r30)
    ctx->lr = 0x53C5C;                                                          // bl 0x11000 (print_line)
    func_00011000(ctx);
    ppu_drain(ctx);
    ctx->gpr[31] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x78)); // ld r31,120(r1)
    ctx->gpr[30] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x70)); // ld r30,112(r1)
    ctx->gpr[1] = ctx->gpr[1] + 0x80;                                           // addi r1,r1,0x80
    ctx->gpr[0] = vm_read64_mm(mm, static_cast<uint32_t>(ctx->gpr[1] + 0x10));  // ld r0,16(r1)
    ctx->lr = ctx->gpr[0];                                                      // mtlr r0
}                                                                               // blr

// The scene's import stubs.
void func_00054380(ppu_context* ctx) { ps3_hle_call(0x32FAAF58, ctx); } // cellHttpUtilParseUri
void func_000543A0(ppu_context* ctx) { ps3_hle_call(0x6F0F7667, ctx); } // cellHttpUtilBuildUri
void func_000543C0(ppu_context* ctx) { ps3_hle_call(0x9003B1F2, ctx); } // cellHttpUtilEscapeUri
void func_000543E0(ppu_context* ctx) { ps3_hle_call(0x2763FD66, ctx); } // cellHttpUtilUnescapeUri
void func_00054400(ppu_context* ctx) { ps3_hle_call(0x44D756D6, ctx); } // cellHttpUtilFormUrlEncode
void func_00054420(ppu_context* ctx) { ps3_hle_call(0x2F34D43A, ctx); } // cellHttpUtilBase64Encode
void func_00054440(ppu_context* ctx) { ps3_hle_call(0xE2F97027, ctx); } // cellHttpUtilBase64Decode
void func_00054460(ppu_context* ctx) { ps3_hle_call(0x250C386C, ctx); } // cellHttpInit
void func_00054480(ppu_context* ctx) { ps3_hle_call(0x4E4EE53A, ctx); } // cellHttpCreateClient
void func_000544A0(ppu_context* ctx) { ps3_hle_call(0xCAC9FC34, ctx); } // cellHttpClientSetUserAgent
void func_000544C0(ppu_context* ctx) { ps3_hle_call(0x052A80D9, ctx); } // cellHttpCreateTransaction
void func_000544E0(ppu_context* ctx) { ps3_hle_call(0xA755B005, ctx); } // cellHttpSendRequest
void func_00054500(ppu_context* ctx) { ps3_hle_call(0x32F5CAE2, ctx); } // cellHttpDestroyTransaction
void func_00054520(ppu_context* ctx) { ps3_hle_call(0x980855AC, ctx); } // cellHttpDestroyClient
void func_00054540(ppu_context* ctx) { ps3_hle_call(0xD276FF1F, ctx); } // cellHttpEnd
void func_00054560(ppu_context* ctx) { ps3_hle_call(0x6341366F, ctx); } // cellSslGetRandomNumber
void func_00054580(ppu_context* ctx) { ps3_hle_call(0x7B689EBC, ctx); } // cellSslCertGetSerialNumber
void func_000545A0(ppu_context* ctx) { ps3_hle_call(0x5F2D9257, ctx); } // sceNpLookupInit
void func_000545C0(ppu_context* ctx) { ps3_hle_call(0xCE81C7F0, ctx); } // sceNpLookupCreateTitleCtx
void func_000545E0(ppu_context* ctx) { ps3_hle_call(0xEA2E9FFC, ctx); } // sceNpLookupCreateTransactionCtx
void func_00054600(ppu_context* ctx) { ps3_hle_call(0xDFD63B62, ctx); } // sceNpLookupUserProfile
void func_00054620(ppu_context* ctx) { ps3_hle_call(0xFB87CF5E, ctx); } // sceNpLookupDestroyTransactionCtx
void func_00054640(ppu_context* ctx) { ps3_hle_call(0x5DE61626, ctx); } // sceNpLookupDestroyTitleCtx
void func_00054660(ppu_context* ctx) { ps3_hle_call(0x8440537C, ctx); } // sceNpLookupTerm
void func_00054680(ppu_context* ctx) { ps3_hle_call(0x740CCCB5, ctx); } // sceNpUtilCheckOnlineId
void func_000546A0(ppu_context* ctx) { ps3_hle_call(0x3539D233, ctx); } // sceNpCommerce2Init
void func_000546C0(ppu_context* ctx) { ps3_hle_call(0xD9FDCEC2, ctx); } // sceNpCommerce2CreateCtx
void func_000546E0(ppu_context* ctx) { ps3_hle_call(0xCC18CD2C, ctx); } // sceNpCommerce2CreateSessionStart
void func_00054700(ppu_context* ctx) { ps3_hle_call(0x6F67EA80, ctx); } // sceNpCommerce2DestroyCtx
void func_00054720(ppu_context* ctx) { ps3_hle_call(0x4D4A094C, ctx); } // sceNpCommerce2Term
void func_00054740(ppu_context* ctx) { ps3_hle_call(0x9B820047, ctx); } // sceNpClansInit
void func_00054760(ppu_context* ctx) { ps3_hle_call(0x487DE998, ctx); } // sceNpClansGetClanInfo
void func_00054780(ppu_context* ctx) { ps3_hle_call(0x42332CB7, ctx); } // sceNpClansTerm
