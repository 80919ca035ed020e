/*
 * Runs the sensor as a state machine in which each RunImpl() call handles one state, picks the
 * next and, until READ, schedules its own next run. Start-up goes from RESET through the
 * calibration words, the two magnetic resets and the self-test loop to CONFIGURE, which starts the
 * periodic schedule that READ relies on. Start-up failures lead back to RESET, though CONFIGURE
 * retries for a while first. UpdateMagOffsets() has to succeed before sampling because Read()
 * compensates with the coefficients it stores, while the self test compares uncompensated samples.
 */
#include "BMM350.hpp"

#include <math.h>

using namespace Bosch_BMM350;

namespace
{
constexpr uint32_t kInitDelayUs = 1000;
constexpr uint32_t kPollUs = 10000;
constexpr uint32_t kRetryUs = 100000;
constexpr uint32_t kFgrUs = 30000;
constexpr uint32_t kBrUs = 4000;
constexpr uint32_t kForcedMinUs = 6000;
constexpr uint32_t kSelfTestStepUs = 1000;
constexpr uint32_t kFirstReadUs = 50000;
constexpr float kGaussPerMicrotesla = 0.01f;

// Indexed by the current self-test state: the value written after that state's sample passes,
// which excites the next step. INIT therefore selects positive X, and NEG_Y switches the
// excitation off.
constexpr uint8_t kSelfTestNext[] = {SELF_TEST_POS_X, SELF_TEST_NEG_X, SELF_TEST_POS_Y, SELF_TEST_NEG_Y, SELF_TEST_OFF};
} // namespace

BMM350::BMM350(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config),
	ModuleParams(nullptr),
	_kav_mag(get_device_id(), config.rotation)
{
}

BMM350::~BMM350()
{
	perf_free(_reset_perf);
	perf_free(_bad_read_perf);
	perf_free(_self_test_failed_perf);
}

int BMM350::init()
{
	updateParams();
	const int ret = I2C::init();

	if (ret != 0) {
		return ret;
	}

	Reset();
	return 0;
}

void BMM350::Reset()
{
	// The result is ignored because the RESET state sends the command again and moves on only when
	// that write succeeds. Clearing the schedule then ends the periodic runs that CONFIGURE
	// started.
	RegisterWrite(Register::CMD, SOFT_RESET);
	_state = STATE::RESET;
	ScheduleClear();
	ScheduleDelayed(kInitDelayUs);
}

void BMM350::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_reset_perf);
	perf_print_counter(_bad_read_perf);
	perf_print_counter(_self_test_failed_perf);
}

// A wrong chip ID counts like a bus error, and three failed attempts give -EIO. WaitForReset()
// also uses this to find out whether the chip answers again.
int BMM350::probe()
{
	for (int attempt = 0; attempt < 3; attempt++) {
		uint8_t chip_id = 0;

		if (RegisterRead(Register::CHIP_ID, chip_id) == 0 && chip_id == CHIP_ID_VALUE) {
			return 0;
		}
	}

	return -EIO;
}

void BMM350::updateParamsImpl()
{
	_param_bmm350_odr.update();
	_param_bmm350_avg.update();
	_param_bmm350_drive.update();
	UpdateMagParams();
}

// These are only the wanted settings. A change made while reading reaches the chip at the next
// Configure(), and ConfigurationHolds() keeps comparing with the value last configured.
void BMM350::UpdateMagParams()
{
	_mag_odr_mode = odr_code(_param_bmm350_odr.get());
	_mag_avg_mode = avg_code(_param_bmm350_avg.get());
	_mag_pad_drive = uint8_t(_param_bmm350_drive.get());
}

int BMM350::RegisterRead(Register reg, uint8_t &value)
{
	// two dummy bytes before the data
	const uint8_t cmd = uint8_t(reg);
	uint8_t buf[3] {};
	const int ret = transfer(&cmd, 1, buf, sizeof(buf));

	// On failure value keeps what the caller put there, so callers must check the result before
	// using it.
	if (ret == 0) {
		value = buf[2];
	}

	return ret;
}

int BMM350::RegisterWrite(Register reg, uint8_t value)
{
	const uint8_t buf[2] {uint8_t(reg), value};
	return transfer(buf, sizeof(buf), nullptr, 0);
}

int BMM350::RegisterWriteVerified(Register reg, uint8_t value)
{
	int ret = RegisterWrite(reg, value);
	uint8_t read_back = 0;

	if (ret == 0) {
		ret = RegisterRead(reg, read_back);
	}

	return ret != 0 ? ret : read_back == value ? 0 : -EIO;
}

int BMM350::ReadOTPWord(uint8_t address, uint16_t &word)
{
	// The mask keeps the word address in the low five bits, enough for the 32 words: address 13
	// sends 0x2D.
	int ret = RegisterWrite(Register::OTP_CMD, uint8_t(OTP_CMD_DIR_READ | (address & 0x1F)));

	if (ret != 0) {
		return ret;
	}

	// every look is a bus transfer; a chip that never finishes fails the read
	bool done = false;

	for (unsigned poll = 0; poll < kOtpStatusPolls && !done; poll++) {
		uint8_t status = 0;
		ret = RegisterRead(Register::OTP_STATUS, status);

		if (ret != 0) {
			return ret;
		}

		done = (status & OTP_STATUS_DONE) != 0;
	}

	if (!done) {
		return -ETIMEDOUT;
	}

	uint8_t msb = 0, lsb = 0;
	ret = RegisterRead(Register::OTP_DATA_MSB, msb);
	ret = ret == 0 ? RegisterRead(Register::OTP_DATA_LSB, lsb) : ret;

	if (ret == 0) {
		word = uint16_t((msb << 8) | lsb);
	}

	return ret;
}

int BMM350::UpdateMagOffsets()
{
	uint16_t words[kOtpWords] {};

	for (unsigned i = 0; i < kOtpWords; i++) {
		const int ret = ReadOTPWord(uint8_t(i), words[i]);

		if (ret != 0) {
			return ret;
		}
	}

	// A failure here also leaves the previous coefficients in place, and WaitForReset() then
	// starts over.
	const int ret = RegisterWrite(Register::OTP_CMD, OTP_CMD_PWR_OFF);

	if (ret != 0) {
		return ret;
	}

	// only a complete set replaces the coefficients
	_mag_comp_vals = decode_otp(words);
	return 0;
}

int BMM350::ReadOutRawData(mag_sample &sample)
{
	const uint8_t cmd = uint8_t(Register::DATAX_XLSB);
	uint8_t buf[kSampleBlockSize] {};
	const int ret = transfer(&cmd, 1, buf, sizeof(buf));

	if (ret == 0) {
		sample = convert_raw(buf);
	}

	return ret;
}

int BMM350::Configure()
{
	int ret = RegisterWrite(Register::PAD_CTRL, uint8_t(_mag_pad_drive & 0x07));

	if (ret != 0) {
		return ret;
	}

	// The averaging is cut to what the rate allows before packing: 200 Hz (code 3) with averaging
	// code 3 is limited to 1 and gives 0x13.
	const uint8_t aggr = aggr_set(_mag_odr_mode, limit_avg(_mag_odr_mode, _mag_avg_mode));
	ret = RegisterWriteVerified(Register::PMU_CMD_AGGR_SET, aggr);
	ret = ret == 0 ? RegisterWriteVerified(Register::PMU_CMD, PMU_CMD_UPD_OAE) : ret;
	ret = ret == 0 ? RegisterWriteVerified(Register::PMU_CMD_AXIS_EN, AXIS_EN_XYZ) : ret;
	// The mode command is not read back here; ConfigurationHolds() later checks the normal-mode
	// bit instead.
	ret = ret == 0 ? RegisterWrite(Register::PMU_CMD, PMU_CMD_NM) : ret;

	if (ret == 0) {
		_configured_aggr_set = aggr;
		_kav_mag.set_scale(kGaussPerMicrotesla);
	}

	return ret;
}

// Only the change from the INIT sample counts, so a constant offset cancels out. With a reference
// of 20 on X, POS_X needs at least 150 and NEG_X at most -110.
bool BMM350::SelfTestStepPassed(SELF_TEST_STATE step, const mag_sample &sample, const mag_sample &initial)
{
	switch (step) {
	case SELF_TEST_STATE::INIT: return true;

	case SELF_TEST_STATE::POS_X: return sample.x - initial.x >= SELF_TEST_MIN_UT;

	case SELF_TEST_STATE::NEG_X: return sample.x - initial.x <= -SELF_TEST_MIN_UT;

	case SELF_TEST_STATE::POS_Y: return sample.y - initial.y >= SELF_TEST_MIN_UT;

	case SELF_TEST_STATE::NEG_Y: return sample.y - initial.y <= -SELF_TEST_MIN_UT;
	}

	return false;
}

void BMM350::WaitForReset(hrt_abstime now)
{
	if (probe() != 0) {
		// The time runs from the last accepted soft reset, so a silent chip is polled every 10 ms
		// for about a second before the reset is repeated.
		if (now - _reset_timestamp > kResetTimeoutUs) {
			_state = STATE::RESET;
			ScheduleDelayed(kRetryUs);

		} else {
			ScheduleDelayed(kPollUs);
		}

		return;
	}

	uint8_t status = 0;
	const bool suspended = RegisterRead(Register::PMU_STATUS_0, status) == 0 && (status & PMU_STATUS_NORMAL) == 0;
	// The calibration words are read only once the chip is seen out of normal mode; a failure of
	// either part repeats the reset.
	_state = suspended && UpdateMagOffsets() == 0 ? STATE::FGR : STATE::RESET;
	ScheduleDelayed(kPollUs);
}

void BMM350::SelfTestCheck()
{
	mag_sample sample{};

	if (ReadOutRawData(sample) != 0) {
		perf_count(_self_test_failed_perf);
		_state = STATE::RESET;
		ScheduleNow();
		return;
	}

	if (_self_test_state == SELF_TEST_STATE::INIT) {
		_initial_self_test_values = sample;
	}

	const unsigned step = unsigned(_self_test_state);

	// The order matters: the sample is judged first, and only a pass writes the next excitation,
	// which the following forced measurement then sees.
	if (!SelfTestStepPassed(_self_test_state, sample, _initial_self_test_values)
	    || RegisterWrite(Register::TMR_SELF_TEST_USER, kSelfTestNext[step]) != 0) {
		perf_count(_self_test_failed_perf);
		_state = STATE::RESET;

	} else if (_self_test_state == SELF_TEST_STATE::NEG_Y) {
		_state = STATE::CONFIGURE;

	} else {
		_self_test_state = SELF_TEST_STATE(step + 1);
		_state = STATE::MEASURE_FORCED;
	}

	ScheduleDelayed(kSelfTestStepUs);
}

bool BMM350::ConfigurationHolds()
{
	uint8_t aggr = 0, status = 0;
	// A failed register read counts as a lost configuration, so a single bus error here makes
	// Read() reset the chip.
	return RegisterRead(Register::PMU_CMD_AGGR_SET, aggr) == 0 && aggr == _configured_aggr_set
	       && RegisterRead(Register::PMU_STATUS_0, status) == 0 && (status & PMU_STATUS_NORMAL) != 0;
}

void BMM350::Read(hrt_abstime now)
{
	mag_sample raw{};
	const bool read = ReadOutRawData(raw) == 0;
	const mag_sample m = read ? compensate(_mag_comp_vals, raw) : mag_sample{};

	// a sample of garbage can make the temperature's divisor vanish
	if (!read || !isfinite(m.x) || !isfinite(m.y) || !isfinite(m.z) || !isfinite(m.temperature)) {
		perf_count(_bad_read_perf);

		// Good samples pay failures back one for one, so isolated errors never add up; eleven net
		// failures cause a reset.
		if (++_failure_count > kMaxFailures) {
			Reset();
		}

		return;
	}

	_kav_mag.set_temperature(m.temperature);
	_kav_mag.set_error_count(uint32_t(perf_event_count(_bad_read_perf) + perf_event_count(_self_test_failed_perf)));
	_kav_mag.update(now, m.x, m.y, m.z);

	if (_failure_count > 0) {
		_failure_count--;
	}

	if (now - _last_config_check_timestamp > kConfigCheckIntervalUs) {
		if (!ConfigurationHolds()) {
			perf_count(_bad_read_perf);
			Reset();
			return;
		}

		_last_config_check_timestamp = now;
	}
}

void BMM350::RunImpl()
{
	const hrt_abstime now = hrt_absolute_time();

	if (_parameter_update_sub.updated()) {
		parameter_update_s update{};
		_parameter_update_sub.copy(&update);
		updateParams();
	}

	switch (_state) {
	case STATE::RESET:
		// If the write fails the state stays RESET and the command is tried again after 10 ms.
		if (RegisterWrite(Register::CMD, SOFT_RESET) == 0) {
			_reset_timestamp = now;
			_failure_count = 0;
			perf_count(_reset_perf);
			_state = STATE::WAIT_FOR_RESET;
		}

		ScheduleDelayed(kPollUs);
		break;

	case STATE::WAIT_FOR_RESET:
		WaitForReset(now);
		break;

	case STATE::FGR: {
			// The chain stops at the first failed write. The 30 ms wait applies either way, giving
			// the flux-guide reset time before BR checks the mode.
			const bool ok = RegisterWrite(Register::PMU_CMD_AGGR_SET, AGGR_SET_FGR) == 0
					&& RegisterWrite(Register::PMU_CMD_AXIS_EN, AXIS_EN_XYZ) == 0
					&& RegisterWrite(Register::PMU_CMD, PMU_CMD_FGR) == 0;
			_state = ok ? STATE::BR : STATE::RESET;
			ScheduleDelayed(kFgrUs);
		}
		break;

	case STATE::BR: {
			uint8_t status = 0;
			const bool ok = RegisterRead(Register::PMU_STATUS_0, status) == 0 && pmu_status_mode(status) == PMU_CMD_FGR
					&& RegisterWrite(Register::PMU_CMD, PMU_CMD_BR_FAST) == 0;
			_state = ok ? STATE::AFTER_RESET : STATE::RESET;
			ScheduleDelayed(kBrUs);
		}
		break;

	case STATE::AFTER_RESET: {
			uint8_t status = 0;

			// The mode field has three bits and cannot show the 8 of PMU_CMD_BR_FAST, so the fast
			// bit reset is recognised by PMU_CMD_BR, 7.
			if (RegisterRead(Register::PMU_STATUS_0, status) == 0 && pmu_status_mode(status) == PMU_CMD_BR) {
				_state = STATE::MEASURE_FORCED;
				_self_test_state = SELF_TEST_STATE::INIT;

			} else {
				_state = STATE::RESET;
			}

			ScheduleNow();
		}
		break;

	case STATE::MEASURE_FORCED: {
			_state = RegisterWrite(Register::PMU_CMD, PMU_CMD_FM_FAST) == 0 ? STATE::SELF_TEST_CHECK : STATE::RESET;
			const uint32_t period = odr_period_us(_mag_odr_mode);
			// Waits one sample period but at least 6 ms: 400 Hz (2500 us) waits 6000 us, 100 Hz
			// waits 10000 us.
			ScheduleDelayed(period > kForcedMinUs ? period : kForcedMinUs);
		}
		break;

	case STATE::SELF_TEST_CHECK:
		SelfTestCheck();
		break;

	case STATE::CONFIGURE:
		if (Configure() == 0) {
			_state = STATE::READ;
			_failure_count = 0;
			_last_config_check_timestamp = now;
			// READ never reschedules itself; this interval drives it until Reset() clears it.
			ScheduleOnInterval(odr_period_us(_mag_odr_mode), kFirstReadUs);

		} else {
			// Configuration is retried every 100 ms until more than a second has passed since the
			// soft reset, then the whole start-up begins again.
			if (now - _reset_timestamp > kResetTimeoutUs) {
				_state = STATE::RESET;
			}

			ScheduleDelayed(kRetryUs);
		}

		break;

	case STATE::READ:
		Read(now);
		break;
	}
}
