// Model of the STM32H7 converters: calibration, enable and single conversions complete at once;
// each channel reads the value the world or a test set for it.

#include <chip/sim_adc.h>
#include <chip/stm32h7_adc.h>

#include "adc.h"

#include "../os/immortal.h"

#include <kav_host/asymmetric_lock.h>

#include <mutex>

namespace kav::chip
{

namespace
{
// the drivers' register accesses and the world's channel values (a host thread in some tests)
KAV_EARLY kav::host::Immortal<kav::host::AsymmetricLock> g_lock;
using Guard = std::lock_guard<kav::host::AsymmetricLock>;
} // namespace

uint32_t StmAdc::read(uint32_t offset)
{
	Guard g(g_lock.value);

	if (offset >= sizeof(_regs) || (offset & 3)) {
		return 0;
	}

	if (offset == STM32_ADC_DR_OFFSET) {
		_regs[STM32_ADC_ISR_OFFSET / 4] &= ~ADC_ISR_EOC;   // reading the result clears EOC
	}

	return _regs[offset / 4];
}

void StmAdc::write(uint32_t offset, uint32_t value)
{
	Guard g(g_lock.value);

	if (offset >= sizeof(_regs) || (offset & 3)) {
		return;
	}

	uint32_t &reg = _regs[offset / 4];

	switch (offset) {
	case STM32_ADC_ISR_OFFSET:
		reg &= ~value;   // flags clear by writing 1
		return;

	case STM32_ADC_CR_OFFSET:
		reg = value & ~(ADC_CR_ADCAL | ADC_CR_ADSTART);   // calibration and conversion finish at once

		if ((value & ADC_CR_ADEN) && (value & ADC_CR_ADVREGEN)) {
			_regs[STM32_ADC_ISR_OFFSET / 4] |= ADC_ISR_ADRDY;
		}

		if ((value & ADC_CR_ADSTART) && (reg & ADC_CR_ADEN) && !_stuck) {
			const int channel = int((_regs[STM32_ADC_SQR1_OFFSET / 4] >> ADC_SQR1_SQ1_SHIFT) & 0x1f);
			_regs[STM32_ADC_DR_OFFSET / 4] = _channels[channel];
			_regs[STM32_ADC_ISR_OFFSET / 4] |= ADC_ISR_EOC;
		}

		if (_stuck && (value & ADC_CR_ADSTART)) {
			reg |= ADC_CR_ADSTART;   // never completes
		}

		return;

	default:
		reg = value;
		return;
	}
}

void StmAdc::set_channel(int channel, uint16_t raw)
{
	Guard g(g_lock.value);

	if (channel >= 0 && channel < 32) {
		_channels[channel] = raw;
	}
}

void StmAdc::set_stuck(bool stuck)
{
	Guard g(g_lock.value);
	_stuck = stuck;
}

StmAdc &adc_model(int number)
{
	static StmAdc *adcs[3] = {new StmAdc(), new StmAdc(), new StmAdc()};
	return *adcs[(number >= 1 && number <= 3) ? number - 1 : 0];
}

void set_adc_channel(int converter, int channel, uint16_t raw)
{
	adc_model(converter).set_channel(channel, raw);
}

void set_adc_stuck(int converter, bool stuck)
{
	adc_model(converter).set_stuck(stuck);
}

} // namespace kav::chip
