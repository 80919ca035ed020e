#pragma once
// Base of the register-table magnetometer drivers on I2C: register access, a constant table of
// configuration registers applied by read-modify-write and re-checked one entry at a time while the
// driver runs, the failure count that asks for a reset, the common counters, and the shell command.

#include <drivers/drv_hrt.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/drivers/magnetometer/KAVMagnetometer.hpp>
#include <perf/perf_counter.h>

#include <stdint.h>

// A register is correct when all set_bits read as 1 and all clear_bits read as 0.
struct register_config_t {
	uint8_t reg;
	uint8_t set_bits;
	uint8_t clear_bits;
};

class RegisterTableMag : public device::I2C
{
public:
	// The first counter (the resets, or the AK8963's sample read time), then the two every driver has.
	struct CounterNames {
		const char *first;
		perf_counter_type first_type;
		const char *bad_register;
		const char *bad_transfer;
	};

	// Verified at most this often while samples come in.
	static constexpr hrt_abstime kConfigCheckIntervalUs = 100000;
	// Failures (net of the samples published since) above which the chip is reset.
	static constexpr int32_t kMaxFailures = 10;

protected:
	RegisterTableMag(const I2CSPIDriverConfig &config, const register_config_t *table, unsigned table_size,
			 uint8_t failed_read_value, const CounterNames &names);
	~RegisterTableMag() override;

	// One write of the address, then a one-byte read; the failed-read value when the transfer fails.
	uint8_t RegisterRead(uint8_t reg);
	int RegisterWrite(uint8_t reg, uint8_t value);
	// Reads, then writes (value & ~clearbits) | setbits only where that differs.
	void RegisterSetAndClearBits(uint8_t reg, uint8_t setbits, uint8_t clearbits);
	bool RegisterCheck(const register_config_t &entry);
	// A block of registers from reg; 0 or -1.
	int ReadBlock(uint8_t reg, uint8_t *data, unsigned len);

	// Every entry set and cleared, in order.
	void ApplyTable();
	// Every entry verified; false at the first that does not hold.
	bool VerifyTable();
	// The table applied, the publisher's scale set, the table verified.
	bool ConfigureTable(float gauss_per_count);
	// A valid sample onto sensor_mag, with the error count where the driver reports one.
	void Publish(hrt_abstime timestamp_sample, float x, float y, float z);
	// The entry at _checked_register: true when it holds (the next is then due), false when it does
	// not (counted as a bad register; the caller resets the chip).
	bool CheckNextRegister(hrt_abstime now);
	// After a failed read or an invalid sample: true when the caller must reset the chip.
	bool SampleFailed(hrt_abstime now);
	// After a published sample: true when the caller must reset the chip.
	bool SamplePublished(hrt_abstime now);

	void print_counters();

	KAVMagnetometer _kav_mag;
	perf_counter_t _first_perf;
	perf_counter_t _bad_register_perf;
	perf_counter_t _bad_transfer_perf;

	hrt_abstime _reset_timestamp{0};
	hrt_abstime _last_config_check_timestamp{0};
	int32_t _failure_count{0};
	uint8_t _checked_register{0};
	bool _log_bad_bits{false};   // a failed check says which bits were wrong
	bool _report_errors{true};   // bad registers and transfers (and _extra_error_perf) as the error count
	perf_counter_t _extra_error_perf{nullptr};

private:
	const register_config_t *const _register_cfg;
	const unsigned _register_cfg_size;
	const uint8_t _failed_read_value;
};

// The steps the members share, on the driver's own STATE (with RESET, WAIT_FOR_RESET, CONFIGURE).
template<class T, class STATE>
class RegisterTableMagDriver : public RegisterTableMag, public I2CSPIDriver<T>
{
public:
	struct Timing {
		hrt_abstime reset_timeout_us;   // since the reset command, before starting over
		hrt_abstime poll_us;            // between checks of the chip after its reset
		hrt_abstime reset_retry_us;     // from a time-out to the next RESET
	};

	int init() override
	{
		const int ret = I2C::init();

		if (ret != 0) {
			return ret;
		}

		static_cast<T *>(this)->Reset();
		return 0;
	}

	void print_status() override
	{
		I2CSPIDriverBase::print_status();
		print_counters();
	}

	// Back to the start: RESET at once.
	void Reset()
	{
		_state = STATE::RESET;
		this->ScheduleClear();
		this->ScheduleNow();
	}

protected:
	RegisterTableMagDriver(const I2CSPIDriverConfig &config, const register_config_t *table, unsigned table_size,
			       uint8_t failed_read_value, const CounterNames &names, const Timing &timing) :
		RegisterTableMag(config, table, table_size, failed_read_value, names),
		I2CSPIDriver<T>(config),
		_timing(timing)
	{
	}

	bool TimedOut(hrt_abstime now) const { return now - _reset_timestamp > _timing.reset_timeout_us; }

	// RESET: the reset command written; WAIT_FOR_RESET after delay_us.
	void ResetSent(hrt_abstime now, hrt_abstime delay_us, bool count = true)
	{
		_reset_timestamp = now;
		_failure_count = 0;
		_state = STATE::WAIT_FOR_RESET;

		if (count) {
			perf_count(_first_perf);
		}

		this->ScheduleDelayed(uint32_t(delay_us));
	}

	// WAIT_FOR_RESET: next after next_us when the chip is back; else RESET after the time-out, or
	// another look after poll_us.
	void WaitForReset(hrt_abstime now, bool back, STATE next, hrt_abstime next_us)
	{
		if (back) {
			_state = next;
			this->ScheduleDelayed(uint32_t(next_us));

		} else if (TimedOut(now)) {
			_state = STATE::RESET;
			this->ScheduleDelayed(uint32_t(_timing.reset_retry_us));

		} else {
			this->ScheduleDelayed(uint32_t(_timing.poll_us));
		}
	}

	// CONFIGURE done: on to next, run every interval_us from one interval on; or ConfigureFailed().
	void Configured(hrt_abstime now, bool ok, STATE next, uint32_t interval_us)
	{
		if (ok) {
			_state = next;
			this->ScheduleOnInterval(interval_us, interval_us);

		} else {
			ConfigureFailed(now);
		}
	}

	// CONFIGURE that failed: RESET once the time-out has passed; either way again after 100 ms.
	void ConfigureFailed(hrt_abstime now)
	{
		if (TimedOut(now)) {
			_state = STATE::RESET;
		}

		this->ScheduleDelayed(uint32_t(kConfigRetryUs));
	}

	// READ: the sample published or not; the failure count and the register check decide on a reset.
	// True when the chip was reset.
	bool SampleDone(hrt_abstime now, bool published)
	{
		if (published ? SamplePublished(now) : SampleFailed(now)) {
			Reset();
			return true;
		}

		return false;
	}

	static constexpr hrt_abstime kConfigRetryUs = 100000;

	STATE _state{STATE::RESET};
	const Timing _timing;
};

namespace register_table_mag
{
// A negated axis: -32768 becomes +32767.
inline int16_t negate(int16_t value)
{
	return value == INT16_MIN ? INT16_MAX : int16_t(-value);
}

// A little-endian signed 16-bit value.
inline int16_t le16(const uint8_t *p)
{
	return int16_t(uint16_t(p[0] | (p[1] << 8)));
}

// The usage of a register-table magnetometer command.
void print_usage(const char *name, uint8_t default_address);

// "-R": a rotation code 0..35; false for anything else.
bool parse_rotation(const char *text, enum Rotation *rotation);

// The shell command: the bus options, "-a" (default address), "-R" rotation; start|stop|status.
template<class T>
int main(int argc, char *argv[], const char *name, uint8_t default_address, uint16_t device_type)
{
	BusCLIArguments cli{true, false};
	cli.i2c_address = default_address;
	cli.default_i2c_frequency = 400000;
	int ch;

	while ((ch = cli.getOpt(argc, argv, "R:")) != -1) {
		if (ch == 'R' && !parse_rotation(cli.optArg(), &cli.rotation)) {
			T::print_usage();
			return -1;
		}
	}

	const char *verb = cli.optArg();

	if (verb == nullptr) {
		T::print_usage();
		return -1;
	}

	BusInstanceIterator iterator(name, cli, device_type);
	return T::run_default_verb(verb, cli, iterator);
}
} // namespace register_table_mag
