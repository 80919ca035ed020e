/*
 * Runs the power monitor as a state machine: a RunImpl() call does one step and schedules the
 * next. A normal start goes from init() through RESET and CONFIGURE to MEASURE, where collect()
 * feeds the battery model; a long run of failed readings leads back to RESET. If the first init()
 * fails and the instance is kept, the state stays UNINITIALIZED and RunImpl() repeats init(). The
 * calibration and configuration values written during setup are also the values that collect()
 * expects to read back.
 */
#include "ina226.h"

#include <kav_platform_common/log.h>

using ina226::Register;

namespace
{
constexpr hrt_abstime kResetSettleUs = 1000;
// 64 averages of a 588 us bus and a 588 us shunt conversion take about 75 ms, so the first reading
// after this wait finds a finished result.
constexpr hrt_abstime kConfigureSettleUs = 105000;
// Compared with >, so the 20th failure in a row triggers the reset and the 19th does not.
constexpr uint8_t kMaxConsecutiveFailures = 19;
constexpr float kBusVoltageLsb = 0.00125f;   // V per count
} // namespace

INA226::INA226(const I2CSPIDriverConfig &config, int battery_index) :
	I2C(config),
	ModuleParams(nullptr),
	I2CSPIDriver(config),
	_battery(battery_index, this, int(kSampleIntervalUs), 0)
{
	_retries = 5;
	// The parameters are read only here, so a changed value takes effect with a new instance. For
	// 164 A and 0.0005 ohm the LSB is 164 / 32768 = 0.005005 A and the calibration 2046.002, cut
	// to 2046.
	_current_lsb = _param_ina226_current.get() / 32768.f;
	// calibration equation of the chip: CAL = 0.00512 / (current LSB * shunt resistance)
	_calibration = uint16_t(0.00512f / (_current_lsb * _param_ina226_shunt.get()));
	publish_disconnected();
}

INA226::~INA226()
{
	perf_free(_sample_perf);
	perf_free(_comms_errors);
	perf_free(_collection_errors);
	perf_free(_bad_register_perf);
	perf_free(_reinit_perf);
}

I2CSPIDriverBase *INA226::instantiate(const I2CSPIDriverConfig &config, int)
{
	INA226 *instance = new (std::nothrow) INA226(config, config.custom1);

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return nullptr;
	}

	if (instance->init() != 0) {
		if (!config.keep_running) {
			delete instance;
			return nullptr;
		}

		KAV_INFO("ina226 init failed on bus %d, will retry every %llu ms.", config.bus,
			 (unsigned long long)(kRetryUs / 1000));
		instance->ScheduleDelayed(kRetryUs);
		return instance;
	}

	instance->ScheduleNow();
	return instance;
}

// Queues no run itself: instantiate() and the UNINITIALIZED step do that after a 0 return.
int INA226::init()
{
	const int ret = I2C::init();

	if (ret != 0) {
		return ret;
	}

	_state = State::RESET;
	return 0;
}

// CONFIGURE calls this again after each reset, so a chip that no longer identifies itself sends
// the state back to RESET.
int INA226::probe()
{
	uint16_t value = 0;

	if (read_register(Register::MFG_ID, value) != 0 || value != ina226::MFG_ID_VALUE) {
		return -EIO;
	}

	if (read_register(Register::DIE_ID, value) != 0 || value != ina226::DIE_ID_VALUE) {
		return -EIO;
	}

	return 0;
}

// Writes value only on success. The high byte comes first on the wire: 0x54, 0x49 become 0x5449.
int INA226::read_register(Register reg, uint16_t &value)
{
	const uint8_t cmd = uint8_t(reg);
	uint8_t data[2] {};
	const int ret = transfer(&cmd, 1, data, 2);

	if (ret != 0) {
		perf_count(_comms_errors);
		return ret;
	}

	value = uint16_t((data[0] << 8) | data[1]);
	return 0;
}

int INA226::write_register(Register reg, uint16_t value)
{
	const uint8_t data[3] {uint8_t(reg), uint8_t(value >> 8), uint8_t(value)};
	const int ret = transfer(data, sizeof(data), nullptr, 0);

	if (ret != 0) {
		perf_count(_comms_errors);
	}

	return ret;
}

void INA226::publish_disconnected()
{
	_battery.setConnected(false);
	_battery.updateVoltage(0.f);
	_battery.updateCurrent(-1.f);
	_battery.updateAndPublishBatteryStatus(hrt_absolute_time());
}

int INA226::collect()
{
	perf_begin(_sample_perf);

	struct Check {
		Register reg;
		uint16_t expected;
		uint16_t mask;
	};

	const Check checks[2] {
		{Register::CONFIGURATION, _config_value, 0x0FFF},
		{Register::CALIBRATION, _calibration, 0xFFFF},
	};

	const Check &c = checks[_next_reg_to_check];
	uint16_t value = 0;

	// Bits outside the mask are ignored: 0x06DF expected and 0x46DF read differ by 0x4000, which
	// the mask 0x0FFF clears to 0.
	if (read_register(c.reg, value) != 0 || ((value ^ c.expected) & c.mask) != 0) {
		perf_count(_bad_register_perf);
		perf_end(_sample_perf);
		return -EIO;
	}

	// Moves on only after a match, so a register that reads wrong is checked again in the next
	// reading.
	_next_reg_to_check = uint8_t(_next_reg_to_check ^ 1);

	uint16_t bus = 0;
	uint16_t current = 0;

	// Both values are read before the battery is touched, so a failed reading publishes nothing.
	if (read_register(Register::BUSVOLTAGE, bus) != 0 || read_register(Register::CURRENT, current) != 0) {
		perf_end(_sample_perf);
		return -EIO;
	}

	_battery.setConnected(true);
	// The counts are signed: 10000 give 12.5 V, and a current may be negative.
	_battery.updateVoltage(float(int16_t(bus)) * kBusVoltageLsb);
	_battery.updateCurrent(float(int16_t(current)) * _current_lsb);
	_battery.updateAndPublishBatteryStatus(hrt_absolute_time());
	perf_end(_sample_perf);
	return 0;
}

void INA226::RunImpl()
{
	if (should_exit()) {
		return;
	}

	const hrt_abstime start = hrt_absolute_time();

	switch (_state) {
	case State::UNINITIALIZED:
		if (init() == 0) {
			ScheduleNow();

		} else {
			_battery.updateAndPublishBatteryStatus(hrt_absolute_time());
			ScheduleDelayed(kRetryUs);
		}

		break;

	case State::RESET:
		publish_disconnected();

		if (write_register(Register::CONFIGURATION, ina226::RST) == 0) {
			_state = State::CONFIGURE;
			ScheduleDelayed(kResetSettleUs);

		} else {
			ScheduleDelayed(kRetryUs);
		}

		break;

	case State::CONFIGURE:
		if (probe() == 0 && write_register(Register::CALIBRATION, _calibration) == 0
		    && write_register(Register::CONFIGURATION, _config_value) == 0) {
			_next_reg_to_check = 0;
			_state = State::MEASURE;
			ScheduleDelayed(kConfigureSettleUs);

		} else {
			_state = State::RESET;
			ScheduleDelayed(kRetryUs);
		}

		break;

	case State::MEASURE:
		if (collect() != 0) {
			perf_count(_collection_errors);
			_consecutive_failures++;

			if (_consecutive_failures > kMaxConsecutiveFailures) {
				perf_count(_reinit_perf);
				KAV_WARN("consecutive failures, resetting");
				_consecutive_failures = 0;
				_state = State::RESET;
				ScheduleNow();
				break;
			}

		} else {
			_consecutive_failures = 0;
		}

		{
			// The time spent is taken off the delay to hold the period: after 3 ms the next run is
			// 97 ms away. The comparison keeps the unsigned subtraction from wrapping when a
			// reading takes longer than the interval.
			const hrt_abstime elapsed = hrt_absolute_time() - start;
			ScheduleDelayed(elapsed < kSampleIntervalUs ? kSampleIntervalUs - elapsed : 0);
		}

		break;
	}
}

static const char *state_name(INA226::State state)
{
	switch (state) {
	case INA226::State::UNINITIALIZED: return "UNINITIALIZED";

	case INA226::State::RESET: return "RESET";

	case INA226::State::CONFIGURE: return "CONFIGURE";

	case INA226::State::MEASURE: return "MEASURE";
	}

	return "?";
}

void INA226::print_status()
{
	I2CSPIDriverBase::print_status();
	KAV_INFO("state: %s", state_name(_state));
	KAV_INFO("sample interval: %llu us", (unsigned long long)kSampleIntervalUs);
	perf_print_counter(_sample_perf);
	perf_print_counter(_comms_errors);
	perf_print_counter(_collection_errors);
	perf_print_counter(_bad_register_perf);
	perf_print_counter(_reinit_perf);
}
