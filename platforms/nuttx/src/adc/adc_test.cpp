#include <gtest/gtest.h>

#include <kav_platform_common/adc.h>

#include <chip/regs.h>
#include <chip/sim_adc.h>
#include <chip/stm32h7_adc.h>
#include <drivers/drv_hrt.h>

namespace
{

class Adc : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		static bool started = false;

		if (!started) {
			hrt_init();
			started = true;
		}
	}
};

TEST_F(Adc, InitialisesOnceAndSamplesChannels)
{
	ASSERT_EQ(kav_arch_adc_init(STM32_ADC1_BASE), 0);
	// revision V: boost 3, no prescaler; references and sensors on
	EXPECT_EQ(getreg32(STM32_ADC1_BASE + STM32_ADC_CR_OFFSET) & ADC_CR_BOOST_MASK, 3u << ADC_CR_BOOST_SHIFT);
	EXPECT_EQ(getreg32(STM32_ADC12_CMN_BASE + STM32_ADC_CCR_OFFSET),
		  ADC_CCR_VREFEN | ADC_CCR_TSEN | ADC_CCR_VBATEN);
	EXPECT_EQ(getreg32(STM32_ADC1_BASE + STM32_ADC_SMPR1_OFFSET), 0x2DB6DB6Du);
	EXPECT_EQ(kav_arch_adc_init(STM32_ADC1_BASE), 0);   // already done

	kav::chip::set_adc_channel(1, 4, 12345);
	kav::chip::set_adc_channel(1, 14, 65535);
	EXPECT_EQ(kav_arch_adc_sample(STM32_ADC1_BASE, 4), 12345u);
	EXPECT_EQ(kav_arch_adc_sample(STM32_ADC1_BASE, 14), 65535u);
	EXPECT_NE(getreg32(STM32_ADC1_BASE + STM32_ADC_PCSEL_OFFSET) & (1u << 14), 0u);

	// channel 20 is the temperature sensor on ADC3 channel 18
	kav::chip::set_adc_channel(3, 18, 777);
	EXPECT_EQ(kav_arch_adc_sample(STM32_ADC1_BASE, 20), 777u);
	EXPECT_EQ(kav_arch_adc_temp_sensor_mask(), 1u << 20);
	EXPECT_EQ(kav_arch_adc_dn_fullcount(), 65536u);
	EXPECT_FLOAT_EQ(kav_arch_adc_reference_v(), 3.3f);

	// two converters in use: a third is refused
	EXPECT_EQ(kav_arch_adc_init(STM32_ADC2_BASE), -1);
}

TEST_F(Adc, ConversionTimeout)
{
	ASSERT_EQ(kav_arch_adc_init(STM32_ADC1_BASE), 0);
	kav::chip::set_adc_stuck(1, true);
	const hrt_abstime t0 = hrt_absolute_time();
	EXPECT_EQ(kav_arch_adc_sample(STM32_ADC1_BASE, 3), 0xffffffffu);
	EXPECT_LE(hrt_absolute_time() - t0, 60u);
	kav::chip::set_adc_stuck(1, false);
	kav::chip::set_adc_channel(1, 3, 42);
	EXPECT_EQ(kav_arch_adc_sample(STM32_ADC1_BASE, 3), 42u);
}

} // namespace
