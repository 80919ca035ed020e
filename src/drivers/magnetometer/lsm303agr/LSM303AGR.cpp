#include "LSM303AGR.hpp"

#include "../register_table/RegisterTableMag.hpp"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <errno.h>
#include <stdlib.h>

namespace
{
constexpr uint32_t kConversionIntervalUs = 10000;   // 100 Hz
constexpr uint8_t kDirRead = 0x80;
constexpr int kSelfTestReadings = 50;

bool all_bytes(const uint8_t *p, unsigned n, uint8_t value)
{
	for (unsigned i = 0; i < n; i++) {
		if (p[i] != value) {
			return false;
		}
	}

	return true;
}
} // namespace

LSM303AGR::LSM303AGR(const I2CSPIDriverConfig &config) :
	SPI(config),
	I2CSPIDriver(config),
	_kav_mag(get_device_id(), config.rotation)
{
	_kav_mag.set_scale(lsm303agr::kGaussPerCount);
}

LSM303AGR::~LSM303AGR()
{
	perf_free(_mag_sample_perf);
	perf_free(_bad_registers);
	perf_free(_bad_values);
}

uint8_t LSM303AGR::read_reg(unsigned reg)
{
	uint8_t cmd[2] {uint8_t(reg | kDirRead), 0};

	if (transfer(cmd, cmd, sizeof(cmd)) != 0) {
		perf_count(_bad_registers);
		return 0;
	}

	return cmd[1];
}

int LSM303AGR::write_reg(unsigned reg, uint8_t value)
{
	const uint8_t cmd[2] {uint8_t(reg), value};
	const int ret = transfer(cmd, nullptr, sizeof(cmd));

	if (ret != 0) {
		perf_count(_bad_registers);
	}

	return ret;
}

int LSM303AGR::probe()
{
	return read_reg(lsm303agr::ADDR_WHO_AM_I_M) == lsm303agr::WHO_AM_I_M ? 0 : -EIO;
}

int LSM303AGR::init()
{
	const int ret = SPI::init();

	if (ret != 0) {
		return ret;
	}

	reset();
	self_test();
	reset();
	measure();
	_measure_interval = kConversionIntervalUs;
	_collect_phase = false;
	ScheduleNow();
	return 0;
}

void LSM303AGR::reset()
{
	write_reg(lsm303agr::ADDR_CFG_REG_A_M, lsm303agr::CFG_REG_A_SINGLE_100HZ);
	write_reg(lsm303agr::ADDR_CFG_REG_B_M, 0x03);   // offset cancellation, low-pass filter
	write_reg(lsm303agr::ADDR_CFG_REG_C_M, 0x20);   // I2C off
}

int LSM303AGR::measure()
{
	return write_reg(lsm303agr::ADDR_CFG_REG_A_M, lsm303agr::CFG_REG_A_SINGLE_100HZ);
}

void LSM303AGR::read_outputs(uint8_t out[6])
{
	for (unsigned i = 0; i < 6; i++) {
		out[i] = read_reg(lsm303agr::ADDR_OUTX_L_REG_M + i);
	}
}

void LSM303AGR::sum_readings(uint16_t sums[3], uint8_t &status)
{
	for (int n = 0; n < kSelfTestReadings; n++) {
		uint8_t out[6] {};
		status = read_reg(lsm303agr::ADDR_STATUS_REG_M);
		read_outputs(out);

		for (int axis = 0; axis < 3; axis++) {
			sums[axis] = uint16_t(sums[axis] + uint16_t(register_table_mag::le16(out + 2 * axis)));
		}
	}
}

void LSM303AGR::self_test()
{
	// continuous at 100 Hz, block data update
	write_reg(lsm303agr::ADDR_CFG_REG_A_M, 0x0C);
	write_reg(lsm303agr::ADDR_CFG_REG_B_M, 0x02);
	write_reg(lsm303agr::ADDR_CFG_REG_C_M, 0x10);
	kav_usleep(20000);

	uint8_t status = 0;
	uint16_t nost[3] {};
	sum_readings(nost, status);

	write_reg(lsm303agr::ADDR_CFG_REG_C_M, 0x12);   // self test on
	kav_usleep(60000);
	uint8_t discard[6] {};
	status = read_reg(lsm303agr::ADDR_STATUS_REG_M);
	read_outputs(discard);

	uint16_t st[3] {};
	sum_readings(st, status);

	uint16_t diff[3] {};
	bool failed = false;

	for (int axis = 0; axis < 3; axis++) {
		diff[axis] = uint16_t(abs(int(int16_t(st[axis])) - int(int16_t(nost[axis]))));
		failed = failed || diff[axis] == 0 || diff[axis] == 0xFFFF;
	}

	if (failed) {
		KAV_ERR("self-test failed");
		KAV_INFO("STATUS_M: %X", status);
		KAV_INFO("ABS(OUTX_ST - OUTX_NOST) = %d", diff[0]);
		KAV_INFO("ABS(OUTY_ST - OUTY_NOST) = %d", diff[1]);
		KAV_INFO("ABS(OUTZ_ST - OUTZ_NOST) = %d", diff[2]);
	}

	write_reg(lsm303agr::ADDR_CFG_REG_C_M, 0x10);
	write_reg(lsm303agr::ADDR_CFG_REG_A_M, 0x03);   // idle
}

void LSM303AGR::RunImpl()
{
	if (_collect_phase) {
		_collect_phase = false;

		if (collect() != 0) {
			ScheduleNow();
			return;
		}

		if (_measure_interval > kConversionIntervalUs) {
			ScheduleDelayed(_measure_interval - kConversionIntervalUs);
			return;
		}
	}

	measure();
	_collect_phase = true;
	ScheduleDelayed(kConversionIntervalUs);
}

int LSM303AGR::collect()
{
	perf_begin(_mag_sample_perf);
	const uint8_t status = read_reg(lsm303agr::ADDR_STATUS_REG_M);
	_kav_mag.set_error_count(uint32_t(perf_event_count(_bad_registers) + perf_event_count(_bad_values)));

	if (!(status & lsm303agr::STATUS_ZYXDA)) {
		perf_cancel(_mag_sample_perf);
		return 0;
	}

	const hrt_abstime timestamp_sample = hrt_absolute_time();
	uint8_t out[6] {};
	read_outputs(out);

	// a chip that does not drive its data line reads 0xFF everywhere: no sample
	if (status == 0xFF && all_bytes(out, sizeof(out), 0xFF)) {
		perf_count(_bad_values);
		perf_cancel(_mag_sample_perf);
		return 0;
	}

	using register_table_mag::le16;
	_kav_mag.update(timestamp_sample, float(le16(out)), float(le16(out + 2)), float(register_table_mag::negate(le16(out + 4))));
	perf_end(_mag_sample_perf);
	return 0;
}

void LSM303AGR::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_mag_sample_perf);
	perf_print_counter(_bad_registers);
	perf_print_counter(_bad_values);
}
