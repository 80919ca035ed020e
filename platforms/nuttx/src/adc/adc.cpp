// STM32H7 converter back-end: calibration and enable at first use, single polled conversions.

#include <kav_platform_common/adc.h>

#include <chip/regs.h>
#include <chip/stm32h7_adc.h>
#include <drivers/drv_hrt.h>
#include <kav_os/irq.h>
#include <kav_os/time.h>

#define REG(base, off) ((base) + (off))

namespace
{

constexpr unsigned kTempSensorChannel = 20;
constexpr unsigned kAdc3TempChannel = 18;
constexpr uint32_t kRevisionV = 0x2003;
constexpr uint32_t kSampleTime5 = 0x2DB6DB6D;   // code 5 on every channel

uint32_t g_bases[2] {};

uint32_t common_base(uint32_t base)
{
	return base == STM32_ADC3_BASE ? STM32_ADC3_CMN_BASE : STM32_ADC12_CMN_BASE;
}

// Waits until (reg & mask) == want, at most timeout_us; the chip runs while we wait.
bool wait_for(uintptr_t reg, uint32_t mask, uint32_t want, hrt_abstime timeout_us)
{
	const hrt_abstime start = hrt_absolute_time();

	while ((getreg32(reg) & mask) != want) {
		if (hrt_elapsed_time(&start) > timeout_us) {
			return false;
		}

		kav_up_udelay(1);
	}

	return true;
}

} // namespace

extern "C" {

int kav_arch_adc_init(uint32_t base)
{
	int free_slot = -1;

	for (int i = 0; i < 2; i++) {
		if (g_bases[i] == base) {
			return 0;
		}

		if (g_bases[i] == 0 && free_slot < 0) {
			free_slot = i;
		}
	}

	if (free_slot < 0) {
		return -1;
	}

	g_bases[free_slot] = base;

	const uint32_t revision = getreg32(STM32_DBGMCU_IDCODE) >> 16;
	const uint32_t boost = revision == kRevisionV ? 3u : 1u;
	const uint32_t prescaler = revision == kRevisionV ? 0u : ADC_CCR_PRESC_DIV4;

	putreg32((boost << ADC_CR_BOOST_SHIFT) | ADC_CR_ADVREGEN, REG(base, STM32_ADC_CR_OFFSET));
	kav_up_udelay(20);

	putreg32(prescaler | ADC_CCR_VREFEN | ADC_CCR_TSEN | ADC_CCR_VBATEN, REG(common_base(base), STM32_ADC_CCR_OFFSET));

	const uintptr_t cr = REG(base, STM32_ADC_CR_OFFSET);
	modifyreg32(cr, 0, ADC_CR_ADCALLIN | ADC_CR_ADCAL);

	if (!wait_for(cr, ADC_CR_ADCAL, 0, 15000)) {
		return -1;
	}

	modifyreg32(cr, ADC_CR_ADCALLIN, ADC_CR_ADCAL);

	if (!wait_for(cr, ADC_CR_ADCAL, 0, 500)) {
		return -2;
	}

	modifyreg32(cr, 0, ADC_CR_ADEN);

	if (!wait_for(REG(base, STM32_ADC_ISR_OFFSET), ADC_ISR_ADRDY, ADC_ISR_ADRDY, 500)) {
		return -3;
	}

	putreg32(kSampleTime5, REG(base, STM32_ADC_SMPR1_OFFSET));
	putreg32(kSampleTime5, REG(base, STM32_ADC_SMPR2_OFFSET));
	putreg32(0, REG(base, STM32_ADC_CFGR_OFFSET));
	putreg32(0, REG(base, STM32_ADC_CFGR2_OFFSET));
	putreg32(0, REG(base, STM32_ADC_SQR1_OFFSET));
	putreg32(0, REG(base, STM32_ADC_SQR2_OFFSET));
	putreg32(0, REG(base, STM32_ADC_SQR3_OFFSET));
	putreg32(0, REG(base, STM32_ADC_SQR4_OFFSET));

	modifyreg32(cr, 0, ADC_CR_ADSTART);

	if (!wait_for(REG(base, STM32_ADC_ISR_OFFSET), ADC_ISR_EOC, ADC_ISR_EOC, 50)) {
		return -4;
	}

	(void)getreg32(REG(base, STM32_ADC_DR_OFFSET));
	return 0;
}

void kav_arch_adc_uninit(uint32_t)
{
}

uint32_t kav_arch_adc_sample(uint32_t base, unsigned channel)
{
	if (channel == kTempSensorChannel) {
		base = STM32_ADC3_BASE;
		channel = kAdc3TempChannel;

		if (kav_arch_adc_init(base) < 0) {
			return 0xffffffff;
		}
	}

	const irqstate_t flags = kav_enter_critical_section();
	const uintptr_t isr = REG(base, STM32_ADC_ISR_OFFSET);

	if (getreg32(isr) & ADC_ISR_EOC) {
		putreg32(ADC_ISR_EOC, isr);   // cleared by writing 1
	}

	modifyreg32(REG(base, STM32_ADC_PCSEL_OFFSET), 0, 1u << channel);
	putreg32(channel << ADC_SQR1_SQ1_SHIFT, REG(base, STM32_ADC_SQR1_OFFSET));
	modifyreg32(REG(base, STM32_ADC_CR_OFFSET), 0, ADC_CR_ADSTART);

	const hrt_abstime start = hrt_absolute_time();
	uint32_t result = 0xffffffff;

	while (!(getreg32(isr) & ADC_ISR_EOC)) {
		if (hrt_elapsed_time(&start) > 50) {
			kav_leave_critical_section(flags);
			return result;
		}

		kav_up_udelay(1);
	}

	result = getreg32(REG(base, STM32_ADC_DR_OFFSET));
	kav_leave_critical_section(flags);
	return result;
}

float kav_arch_adc_reference_v(void) { return 3.3f; }
uint32_t kav_arch_adc_temp_sensor_mask(void) { return 1u << kTempSensorChannel; }
uint32_t kav_arch_adc_dn_fullcount(void) { return 1u << 16; }

} // extern "C"
