// Residency and access queries of host virtual memory.
#include "runtime/host/host_vm.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Gives every test eight fresh pages reserved as one block, addressed by page number, so that
// ranges crossing a page border are easy to write.
class HostVmQuery : public ::testing::Test {
protected:
    void SetUp() override
    {
        page_ = host_vm_page_size();
        base_ = static_cast<uint8_t*>(host_vm_reserve(8 * page_, 0));
        ASSERT_NE(base_, nullptr);
    }
    // Page 7 is left out of the release when a test has already given it back.
    void TearDown() override { host_vm_release(base_, (released_last_ ? 7 : 8) * page_); }

    uint8_t* page(int n) const { return base_ + n * page_; }

    uint64_t page_ = 0;
    uint8_t* base_ = nullptr;
    bool released_last_ = false;
};

TEST_F(HostVmQuery, TouchedFollowsFirstTouchAndDiscard)
{
    // Reserving alone must not count as a touch; the single byte written next makes the whole of
    // page 5 touched.
    EXPECT_FALSE(host_vm_touched(base_, 8 * page_));
    page(5)[7] = 1;
    EXPECT_TRUE(host_vm_touched(base_, 8 * page_));
    EXPECT_TRUE(host_vm_touched(page(5) + page_ - 1, 1)) << "any byte of a touched page";
    EXPECT_FALSE(host_vm_touched(page(4), page_)) << "the page before stays untouched";
    EXPECT_TRUE(host_vm_touched(page(4) + page_ - 2, 4)) << "a range reaching into the touched page";
    // Discarding drops the page's backing, so the block must look as it did before the write.
    ASSERT_TRUE(host_vm_discard(page(5), page_));
    EXPECT_FALSE(host_vm_touched(base_, 8 * page_));
    EXPECT_FALSE(host_vm_touched(nullptr, 8));
}

TEST_F(HostVmQuery, AllowsWalksEveryRegionOfTheRange)
{
    EXPECT_TRUE(host_vm_allows(base_, 8 * page_, true));
    ASSERT_TRUE(host_vm_protect(page(2), page_, HOST_VM_READ));
    ASSERT_TRUE(host_vm_protect(page(4), page_, HOST_VM_NONE));
    EXPECT_TRUE(host_vm_allows(page(2), page_, false));
    EXPECT_FALSE(host_vm_allows(page(2), page_, true));
    // Eight bytes from four before the border: four lie in writable page 1 and four in read-only
    // page 2, so checking just the first region would wrongly allow the write.
    EXPECT_FALSE(host_vm_allows(page(1) + page_ - 4, 8, true)) << "the second region refuses the write";
    EXPECT_TRUE(host_vm_allows(page(1) + page_ - 4, 8, false));
    EXPECT_FALSE(host_vm_allows(page(3) + page_ - 4, 8, false)) << "a guard page behind readable memory";
    // Pages 5 to 7 begin right behind the guard page, which must not affect them.
    EXPECT_TRUE(host_vm_allows(page(5), 3 * page_, true));
    host_vm_release(page(7), page_);
    // Set straight after the release, so TearDown gets the right size even if a later check fails.
    released_last_ = true;
    EXPECT_FALSE(host_vm_allows(page(6), 2 * page_, false)) << "unmapped memory at the end";
    EXPECT_TRUE(host_vm_allows(page(6), page_, true));
    host_vm_protect(page(2), page_, HOST_VM_READWRITE);
    host_vm_protect(page(4), page_, HOST_VM_READWRITE);
}

} // namespace
