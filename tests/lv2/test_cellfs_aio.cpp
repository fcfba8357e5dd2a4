// Asynchronous cellFs transfers: done before the call returns, at their own
// offset with the stream position kept, with request ids counted per direction
// and the completion callback run through the guest caller.
#include "tests/kit/fake_guest_caller.h"
#include "tests/lv2/test_cellfs_fixture.h"

#include <vector>

namespace {

struct callback_call {
    uint32_t opd;
    uint64_t aio, error, id, bytes;
    std::string data;   // the buffer when the callback ran
};

std::vector<callback_call> g_calls;
uint32_t g_seen_buf = 0;

constexpr uint32_t kAio = 0x10002000;
constexpr uint32_t kCallback = 0x10003000;

class CellFsAio : public CellFsTest {
protected:
    void SetUp() override
    {
        CellFsTest::SetUp();
        g_calls.clear();
        guest_.on(kCallback, [](const fake_guest_call& c) -> uint64_t {
            g_calls.push_back({c.opd, c.args[0], c.args[1], c.args[2], c.args[3],
                               std::string(reinterpret_cast<char*>(vm_base + g_seen_buf), c.args[3])});
            return 0;
        });
    }
    // Fills the request record.
    void request(uint32_t fd, uint64_t offset, uint32_t buf, uint64_t size)
    {
        std::memset(vm_base + kAio, 0, 64);
        poke_be32(kAio, fd);
        poke_be32(kAio + 8, static_cast<uint32_t>(offset >> 32));
        poke_be32(kAio + 12, static_cast<uint32_t>(offset));
        poke_be32(kAio + 16, buf);
        poke_be32(kAio + 24, static_cast<uint32_t>(size >> 32));
        poke_be32(kAio + 28, static_cast<uint32_t>(size));
        g_seen_buf = buf;
    }
    FakeGuestCaller guest_;
};

TEST_F(CellFsAio, ReadsCompleteBeforeReturningWithIdsFromOne)
{
    host_write(hdd0_ + "/f", "0123456789");
    const int32_t fd = open_ok("/dev_hdd0/f", 0);
    EXPECT_EQ(read(fd, 2), "01");
    const uint64_t offsets[] = {4, 8, 20};
    const char* expect[] = {"456", "89", ""};
    for (int i = 0; i < 3; ++i) {
        request(static_cast<uint32_t>(fd), offsets[i], kBufEa, 3);
        EXPECT_EQ(call(cellFsAioRead, {kAio, kOutEa, kCallback}), 0u);
        EXPECT_EQ(peek_be32(kOutEa), static_cast<uint32_t>(i + 1));
        ASSERT_EQ(g_calls.size(), static_cast<size_t>(i + 1));
        const callback_call& c = g_calls.back();
        EXPECT_EQ(c.opd, kCallback);
        EXPECT_EQ(c.aio, kAio);
        EXPECT_EQ(c.error, 0u);
        EXPECT_EQ(c.id, static_cast<uint64_t>(i + 1));
        EXPECT_EQ(c.bytes, std::strlen(expect[i]));
        EXPECT_EQ(c.data, expect[i]);   // in place when the callback runs
    }
    EXPECT_EQ(tell(fd), 2u);
    EXPECT_EQ(read(fd, 2), "23");
}

TEST_F(CellFsAio, WritesCountTheirOwnIdsAndReportShortOrFailedTransfers)
{
    host_write(hdd0_ + "/f", "..........");
    const int32_t fd = open_ok("/dev_hdd0/f", 0x2);
    EXPECT_EQ(write(fd, "ab"), 2u);   // still in the stream
    poke_bytes(kBufEa, "XYZ", 3);
    request(static_cast<uint32_t>(fd), 5, kBufEa, 3);
    EXPECT_EQ(call(cellFsAioWrite, {kAio, kOutEa, kCallback}), 0u);
    EXPECT_EQ(peek_be32(kOutEa), 1u);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].error, 0u);
    EXPECT_EQ(g_calls[0].bytes, 3u);
    EXPECT_EQ(host_read(hdd0_ + "/f"), "ab...XYZ..");   // flushed, both writes in place
    EXPECT_EQ(tell(fd), 2u);

    request(static_cast<uint32_t>(fd), 0, kBufEa, 2);
    EXPECT_EQ(call(cellFsAioRead, {kAio, kOutEa, kCallback}), 0u);
    EXPECT_EQ(peek_be32(kOutEa), 1u);   // reads count apart

    // A read-only stream cannot take the write: an I/O error with 0 bytes.
    const int32_t ro = open_ok("/dev_hdd0/f", 0);
    request(static_cast<uint32_t>(ro), 0, kBufEa, 3);
    EXPECT_EQ(call(cellFsAioWrite, {kAio, kOutEa, kCallback}), 0u);
    EXPECT_EQ(peek_be32(kOutEa), 2u);
    EXPECT_EQ(g_calls.back().error, LV2_EIO);
    EXPECT_EQ(g_calls.back().bytes, 0u);

    // A buffer that runs past the end of guest memory is cut there; writing
    // every byte of what is left is a success.
    poke_bytes(kBufEa, "PQRST", 5);
    request(static_cast<uint32_t>(fd), 0, kBufEa, 5);
    ppu_vm_size = kBufEa + 2;
    EXPECT_EQ(call(cellFsAioWrite, {kAio, kOutEa, kCallback}), 0u);
    ppu_vm_size = 0;
    EXPECT_EQ(g_calls.back().error, 0u);
    EXPECT_EQ(g_calls.back().bytes, 2u);
    EXPECT_EQ(host_read(hdd0_ + "/f"), "PQ...XYZ..");
}

TEST_F(CellFsAio, MissingDescriptorsReportNoSuchFileThroughTheCallback)
{
    for (uint32_t fd : {0u, 200u, 300u}) {
        request(fd, 0, kBufEa, 16);
        EXPECT_EQ(call(cellFsAioRead, {kAio, 0, kCallback}), 0u);
        EXPECT_EQ(g_calls.back().error, LV2_ENOENT);
        EXPECT_EQ(g_calls.back().bytes, 0u);
    }
    EXPECT_EQ(g_calls.back().id, 3u);
}

TEST_F(CellFsAio, NoCallbackWithoutAddressOrGuestCaller)
{
    host_write(hdd0_ + "/f", "abc");
    const int32_t fd = open_ok("/dev_hdd0/f", 0);
    request(static_cast<uint32_t>(fd), 0, kBufEa, 3);
    EXPECT_EQ(call(cellFsAioRead, {kAio, kOutEa, 0}), 0u);
    EXPECT_EQ(peek_str(kBufEa, 3), "abc");
    g_ps3_guest_caller = nullptr;
    EXPECT_EQ(call(cellFsAioRead, {kAio, kOutEa, kCallback}), 0u);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(peek_be32(kOutEa), 2u);
}

TEST_F(CellFsAio, RecordFieldsPastGuestMemoryReadAsZero)
{
    host_write(hdd0_ + "/f", "abc");
    const int32_t fd = open_ok("/dev_hdd0/f", 0);
    request(static_cast<uint32_t>(fd), 0, kPathEa, 3);   // a buffer below the record
    EXPECT_EQ(call(cellFsAioRead, {kAio, kOutEa, kCallback}), 0u);
    ppu_vm_size = kAio + 24;   // the size field lies beyond
    EXPECT_EQ(call(cellFsAioRead, {kAio, kOutEa, kCallback}), 0u);
    ppu_vm_size = 0;
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].bytes, 3u);
    EXPECT_EQ(g_calls[1].bytes, 0u);
    EXPECT_EQ(g_calls[1].error, 0u);
}

} // namespace
