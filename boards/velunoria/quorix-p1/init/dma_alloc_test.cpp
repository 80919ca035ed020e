/*
 * Checks the pool's accounting and its exhaustion through both the board_ and the fat_ entry
 * points.
 */
#include <gtest/gtest.h>

#include <kav_platform_common/board_dma_alloc.h>

namespace
{

TEST(DmaPool, CountsUseAndPeak)
{
	ASSERT_EQ(board_dma_alloc_init(), 0);
	void *a = board_dma_alloc(512);
	void *b = fat_dma_alloc(1000);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	uint16_t total, used, peak;
	board_get_dma_usage(&total, &used, &peak);
	EXPECT_EQ(total, 5120);
	// 512 + 1000 as requested, not the 1536 bytes of the 12 granules taken.
	EXPECT_EQ(used, 1512);
	board_dma_free(a, 512);
	board_get_dma_usage(&total, &used, &peak);
	EXPECT_EQ(used, 1000);
	EXPECT_EQ(peak, 1512);
	EXPECT_EQ(board_dma_alloc(5120), nullptr);   // 40 granules, 8 taken
	fat_dma_free(b, 1000);
	// Succeeds only if both frees gave back their granules.
	EXPECT_NE(board_dma_alloc(5120), nullptr);
}

} // namespace
