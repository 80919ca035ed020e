// The FIFO of the ICM-20602: count, burst read and reset, and the batches it holds.

#include "ICM20602.hpp"

#include <invensense_fifo.hpp>

#include <math.h>

namespace
{

constexpr float kTemperatureSpreadMax = 1000.f;   // counts within one batch

using invensense_fifo::combine;

} // namespace

uint16_t ICM20602::FIFOReadCount()
{
	uint8_t fifo_count_buf[3] {};
	fifo_count_buf[0] = static_cast<uint8_t>(Register::FIFO_COUNTH) | DIR_READ;

	if (transfer(fifo_count_buf, fifo_count_buf, sizeof(fifo_count_buf)) != 0) {
		perf_count(_bad_transfer_perf);
		return 0;
	}

	return uint16_t(combine(fifo_count_buf[1], fifo_count_buf[2]));
}

bool ICM20602::FIFORead(const hrt_abstime &timestamp_sample, uint8_t samples)
{
	size_t transfer_size = samples * sizeof(FIFO::DATA) + 3;

	if (transfer_size > sizeof(FifoBurst)) {
		transfer_size = sizeof(FifoBurst);
	}

	struct {
		FifoBurst burst;   // written by the transfer as far as it goes; no value beyond is used
		uint8_t slack[invensense_fifo::kReadSlack];
	} rx;
	FifoBurst &buffer = rx.burst;

	if (transfer(kFifoBurstSend, (uint8_t *)&buffer, transfer_size) != 0) {
		perf_count(_bad_transfer_perf);
		return false;
	}

	const uint16_t fifo_count_bytes = uint16_t(combine(buffer.FIFO_COUNTH, buffer.FIFO_COUNTL));

	if (fifo_count_bytes >= FIFO::SIZE) {
		perf_count(_fifo_overflow_perf);
		FIFOReset();
		return false;
	}

	const uint16_t fifo_count_samples = fifo_count_bytes / sizeof(FIFO::DATA);

	if (fifo_count_samples == 0) {
		perf_count(_fifo_empty_perf);
		return false;
	}

	if (fifo_count_samples > FIFO_MAX_SAMPLES) {
		// more than one read can take: start over
		perf_count(_fifo_overflow_perf);
		FIFOReset();
		return false;
	}

	// records both read and present
	const uint8_t max_samples = uint8_t((transfer_size - 3) / sizeof(FIFO::DATA));
	uint8_t valid_samples = fifo_count_samples < samples ? uint8_t(fifo_count_samples) : samples;
	valid_samples = valid_samples < max_samples ? valid_samples : max_samples;

	if (!ProcessTemperature(buffer.f, valid_samples)) {
		return false;
	}

	return invensense_fifo::publish_batch(buffer.f, valid_samples, timestamp_sample, float(FIFO_SAMPLE_DT), _kav_gyro,
					      _kav_accel, [this] { return ErrorCount(); },
					      [this] { perf_count(_bad_transfer_perf); });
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

uint32_t ICM20602::ErrorCount() const
{
	return uint32_t(perf_event_count(_bad_register_perf) + perf_event_count(_bad_transfer_perf)
			+ perf_event_count(_fifo_empty_perf) + perf_event_count(_fifo_overflow_perf));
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
