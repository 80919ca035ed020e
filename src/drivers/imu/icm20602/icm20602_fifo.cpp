// The FIFO of the ICM-20602: count, burst read and reset, and the batches it holds.

#include "ICM20602.hpp"

#include <invensense_fifo.hpp>

#include <math.h>

namespace
{

constexpr float kTemperatureSpreadMax = 1000.f;   // counts within one batch

using invensense_fifo::combine;

} // namespace

bool ICM20602::FIFORead(const hrt_abstime &timestamp_sample, uint8_t samples)
{
	// more than one read takes: start over
	return ICM20602Base::FIFORead(timestamp_sample, samples, float(FIFO_SAMPLE_DT), FIFO_MAX_SAMPLES);
}

void ICM20602::FIFOReset()
{
	perf_count(_fifo_reset_perf);

	// stop filling, empty it, forget a pending edge
	RegisterWrite(Register::FIFO_EN, 0);
	RegisterSetAndClearBits(Register::USER_CTRL, USER_CTRL_BIT::FIFO_RST, USER_CTRL_BIT::USER_FIFO_EN);
	_drdy_timestamp_sample.store(0);

	// and on again as the table has it
	for (const auto &r : _register_cfg) {
		if ((r.reg == Register::FIFO_EN) || (r.reg == Register::USER_CTRL)) {
			RegisterSetAndClearBits(r.reg, r.set_bits, r.clear_bits);
		}
	}
}

bool ICM20602::ProcessTemperature(const FIFO::DATA fifo[], const uint8_t samples)
{
	int16_t counts[FIFO_MAX_SAMPLES];
	float sum = 0.f;

	for (int i = 0; i < samples; i++) {
		counts[i] = combine(fifo[i].TEMP_OUT_H, fifo[i].TEMP_OUT_L);
		sum += counts[i];
	}

	const float mean = sum / samples;

	for (int i = 0; i < samples; i++) {
		// a spread this large cannot be the temperature
		if (fabsf(float(counts[i]) - mean) > kTemperatureSpreadMax) {
			perf_count(_bad_transfer_perf);
			return false;
		}
	}

	const float temperature_c = mean * (1.f / TEMPERATURE_SENSITIVITY) + TEMPERATURE_OFFSET;

	if (isfinite(temperature_c) && temperature_c >= TEMPERATURE_SENSOR_MIN && temperature_c <= TEMPERATURE_SENSOR_MAX) {
		_kav_accel.set_temperature(temperature_c);
		_kav_gyro.set_temperature(temperature_c);
		return true;
	}

	perf_count(_bad_transfer_perf);
	return false;
}
