#include "BMM150.hpp"

#include <kav_platform_common/log.h>

using namespace Bosch_BMM150;

namespace
{
constexpr hrt_abstime kResetDelayUs = 10000;
constexpr hrt_abstime kPollUs = 10000;
constexpr hrt_abstime kRetryUs = 100000;
constexpr hrt_abstime kSelfTestTimeoutUs = 2999999;
constexpr hrt_abstime kSelfTestRetryUs = 1000000;
constexpr uint32_t kReadIntervalUs = 50000;
constexpr float kGaussPerMicrotesla = 0.01f;
constexpr uint64_t kSelfTestAttempts = 5;

const register_config_t kRegisterCfg[] = {
	{uint8_t(Register::POWER_CONTROL), POWER_CONTROL_BIT, POWER_CONTROL_SOFT_RESET},
	{uint8_t(Register::OP_MODE), 0x28, 0x17},   // normal mode, 20 Hz
	{uint8_t(Register::REPXY), 0x17, 0xE8},
	{uint8_t(Register::REPZ), 0x52, 0xAD},
};

constexpr RegisterTableMag::CounterNames kCounters{"bmm150: reset", PC_COUNT, "bmm150: bad register",
		"bmm150: bad transfer"};
} // namespace

BMM150::BMM150(const I2CSPIDriverConfig &config) :
	RegisterTableMagDriver(config, kRegisterCfg, sizeof(kRegisterCfg) / sizeof(kRegisterCfg[0]), 0xFF, kCounters,
{1000000, kPollUs, kRetryUs})
{
	_extra_error_perf = _self_test_failed_perf;
}

BMM150::~BMM150()
{
	perf_free(_overflow_perf);
	perf_free(_self_test_failed_perf);
}

void BMM150::Reset()
{
	RegisterWrite(Register::POWER_CONTROL, 0x00);
	_state = STATE::RESET;
	ScheduleClear();
	ScheduleDelayed(1000);
}

int BMM150::probe()
{
	for (int attempt = 0; attempt < 3; attempt++) {
		const uint8_t power_control = RegisterRead(Register::POWER_CONTROL);
		const uint8_t chip_id = RegisterRead(Register::CHIP_ID);

		// a chip in suspend mode reads its identity as 0
		if (chip_id == chip_identification_number || (chip_id == 0 && (power_control & POWER_CONTROL_BIT) == 0)) {
			return 0;
		}
	}

	return -EIO;
}

void BMM150::SelfTestCheck(hrt_abstime now)
{
	if (RegisterRead(Register::OP_MODE) & OP_MODE_SELF_TEST) {
		if (now - _reset_timestamp > kSelfTestTimeoutUs) {
			_state = STATE::RESET;
			ScheduleDelayed(kPollUs);

		} else {
			ScheduleDelayed(kRetryUs);
		}

		return;
	}

	const bool passed = (RegisterRead(Register::DATAX_LSB) & 0x01) && (RegisterRead(Register::DATAY_LSB) & 0x01)
			    && (RegisterRead(Register::DATAZ_LSB) & 0x01);

	if (passed) {
		_state = STATE::READ_TRIM;
		ScheduleDelayed(kPollUs);

	} else if (perf_event_count(_self_test_failed_perf) >= kSelfTestAttempts) {
		KAV_WARN("self test still failing after 5 attempts");
		_state = STATE::READ_TRIM;
		ScheduleDelayed(kPollUs);

	} else {
		KAV_WARN("self test failed, resetting");
		perf_count(_self_test_failed_perf);
		_state = STATE::RESET;
		ScheduleDelayed(kSelfTestRetryUs);
	}
}

bool BMM150::ReadTrim()
{
	uint8_t x1y1[2] {}, z4x2y2[4] {}, z2_xy1[10] {};

	if (ReadBlock(uint8_t(Register::DIG_X1), x1y1, sizeof(x1y1)) != 0
	    || ReadBlock(uint8_t(Register::DIG_Z4_LSB), z4x2y2, sizeof(z4x2y2)) != 0
	    || ReadBlock(uint8_t(Register::DIG_Z2_LSB), z2_xy1, sizeof(z2_xy1)) != 0) {
		return false;
	}

	_trim_data = decode_trim(x1y1, z4x2y2, z2_xy1);
	return _trim_data.dig_xyz1 != 0 && _trim_data.dig_z2 != 0 && _trim_data.dig_z1 != 0;
}

void BMM150::Read(hrt_abstime now)
{
	uint8_t buf[9] {};   // X, Y, Z, RHALL, STATUS
	bool published = false;

	if (ReadBlock(uint8_t(Register::DATAX_LSB), buf, sizeof(buf)) != 0) {
		perf_count(_bad_transfer_perf);

	} else {
		raw_sample raw{};
		const SampleStatus status = decode_sample(buf, &raw);

		if (status == SampleStatus::OVERFLOW) {
			perf_count(_overflow_perf);

		} else if (status == SampleStatus::OK) {
			Publish(now, compensate_x(_trim_data, raw.x, raw.rhall), compensate_y(_trim_data, raw.y, raw.rhall),
				compensate_z(_trim_data, raw.z, raw.rhall));
			published = true;
		}
	}

	SampleDone(now, published);
}

void BMM150::RunImpl()
{
	const hrt_abstime now = hrt_absolute_time();

	switch (_state) {
	case STATE::RESET:
		RegisterWrite(Register::POWER_CONTROL, POWER_CONTROL_SOFT_RESET | POWER_CONTROL_BIT);
		ResetSent(now, kResetDelayUs);
		break;

	case STATE::WAIT_FOR_RESET: {
			const uint8_t power_control = RegisterRead(Register::POWER_CONTROL);
			const bool back = RegisterRead(Register::CHIP_ID) == chip_identification_number
					  && (power_control & POWER_CONTROL_BIT) && (power_control & POWER_CONTROL_SOFT_RESET) == 0
					  && RegisterRead(Register::OP_MODE) == OP_MODE_SLEEP;

			if (back) {
				RegisterSetAndClearBits(uint8_t(Register::OP_MODE), OP_MODE_SELF_TEST, 0);
			}

			WaitForReset(now, back, STATE::SELF_TEST_CHECK, kPollUs);
		}
		break;

	case STATE::SELF_TEST_CHECK:
		SelfTestCheck(now);
		break;

	case STATE::READ_TRIM:
		if (ReadTrim()) {
			_state = STATE::CONFIGURE;
			ScheduleDelayed(1000);

		} else {
			perf_count(_bad_register_perf);
			_state = STATE::RESET;
			ScheduleDelayed(kRetryUs);
		}

		break;

	case STATE::CONFIGURE:
		Configured(now, ConfigureTable(kGaussPerMicrotesla), STATE::READ, kReadIntervalUs);

		break;

	case STATE::READ:
		Read(now);
		break;
	}
}

void BMM150::print_status()
{
	RegisterTableMagDriver::print_status();
	perf_print_counter(_overflow_perf);
	perf_print_counter(_self_test_failed_perf);
}
