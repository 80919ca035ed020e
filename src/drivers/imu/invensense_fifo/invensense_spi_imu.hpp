#pragma once
// What the InvenSense IMU drivers on SPI share: the publishers and error counters, the register tables
// (written whole, checked entry by entry), the FIFO read that re-phases its timer to find one batch,
// the burst read of the count and the records, and the failure count that resets the chip.

#include "invensense_fifo.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/log.h>
#include <lib/drivers/accelerometer/KAVAccelerometer.hpp>
#include <lib/drivers/device/SPI.hpp>
#include <lib/drivers/gyroscope/KAVGyroscope.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <perf/perf_counter.h>

#include <stddef.h>
#include <stdint.h>

namespace invensense_fifo
{

// An entry of a register table: the bits the register must have set and clear.
template<class R>
struct register_config_t {
	R reg;
	uint8_t set_bits{0};
	uint8_t clear_bits{0};
};

// Driver provides RegisterRead(reg), RegisterWrite(reg, value), FIFOReset(), Reset(), CheckNextRegister(now)
// and ProcessTemperature(records, n); Record is its FIFO record, FifoSize the FIFO's bytes, CountRegister the
// address of FIFO_COUNTH.
template<class Driver, class Record, uint16_t FifoSize, uint8_t CountRegister>
class SpiImu : public device::SPI, public I2CSPIDriver<Driver>
{
public:
	void print_status() override
	{
		I2CSPIDriverBase::print_status();

		KAV_INFO_RAW("FIFO empty interval: %d us (%.1f Hz)\n", _fifo_empty_interval_us,
			     1e6 / double(_fifo_empty_interval_us));

		perf_print_counter(_bad_register_perf);
		perf_print_counter(_bad_transfer_perf);
		perf_print_counter(_fifo_empty_perf);
		perf_print_counter(_fifo_overflow_perf);
		perf_print_counter(_fifo_reset_perf);

		if (_drdy_missed_perf != nullptr) {
			perf_print_counter(_drdy_missed_perf);
		}
	}

protected:
	static constexpr int32_t FIFO_MAX_SAMPLES{32};   // records per read
	static constexpr hrt_abstime kRegisterCheckIntervalUs{100000};
	static constexpr hrt_abstime kResetTimeoutUs{1000000};   // a reset or configuration that did not take
	static constexpr int kMaxFailures{10};
	static constexpr float kOneG{9.80665f};
	static constexpr float kDegToRad{0.017453292f};

	// One read: the command, the count it returns, then the records.
	struct FifoBurst {
		uint8_t cmd;
		uint8_t FIFO_COUNTH;
		uint8_t FIFO_COUNTL;
		Record f[FIFO_MAX_SAMPLES];
	};
	static_assert(sizeof(FifoBurst) == 3 + FIFO_MAX_SAMPLES * sizeof(Record), "packed transfer");

	static constexpr uint8_t kDirRead{0x80};
	static constexpr uint8_t kFifoBurstCommand{CountRegister | kDirRead};
	// What a burst read sends: the command, then zeros (the received bytes go to a FifoBurst).
	static constexpr uint8_t kFifoBurstSend[sizeof(FifoBurst)] {kFifoBurstCommand};

	explicit SpiImu(const I2CSPIDriverConfig &config) :
		SPI(config),
		I2CSPIDriver<Driver>(config),
		_drdy_gpio(config.drdy_gpio),
		_kav_accel(get_device_id(), config.rotation),
		_kav_gyro(get_device_id(), config.rotation)
	{
		if (_drdy_gpio != 0) {
			_drdy_missed_perf = perf_alloc(PC_COUNT, MODULE_NAME ": DRDY missed");
		}
	}

	~SpiImu() override
	{
		perf_free(_bad_register_perf);
		perf_free(_bad_transfer_perf);
		perf_free(_fifo_empty_perf);
		perf_free(_fifo_overflow_perf);
		perf_free(_fifo_reset_perf);
		perf_free(_drdy_missed_perf);
	}

	template<class R>
	bool RegisterCheck(const register_config_t<R> &cfg)
	{
		const uint8_t value = driver().RegisterRead(cfg.reg);
		return (value & cfg.set_bits) == cfg.set_bits && (value & cfg.clear_bits) == 0;
	}

	template<class R>
	void RegisterSetAndClearBits(R reg, uint8_t setbits, uint8_t clearbits)
	{
		const uint8_t orig = driver().RegisterRead(reg);
		const uint8_t val = uint8_t((orig & ~clearbits) | setbits);

		if (orig != val) {
			driver().RegisterWrite(reg, val);
		}
	}

	template<class R, size_t N>
	void RegistersWrite(const register_config_t<R> (&table)[N])
	{
		for (const auto &r : table) {
			RegisterSetAndClearBits(r.reg, r.set_bits, r.clear_bits);
		}
	}

	// Every entry read back; true when all hold.
	template<class R, size_t N>
	bool RegistersHold(const register_config_t<R> (&table)[N])
	{
		bool success = true;

		for (const auto &r : table) {
			success = RegisterCheck(r) && success;
		}

		return success;
	}

	uint16_t FIFOReadCount()
	{
		uint8_t buf[3] {kFifoBurstCommand, 0, 0};

		if (transfer(buf, buf, sizeof(buf)) != 0) {
			perf_count(_bad_transfer_perf);
			return 0;
		}

		return uint16_t(combine(buf[1], buf[2]));
	}

	// The records to read of a FIFO holding fifo_count bytes: one batch where it holds one or more, with the
	// timer re-phased (record_dt_us a record) so that the next read finds exactly one; 0 when it is empty or
	// full (then reset).
	uint8_t SamplesToRead(uint16_t fifo_count, uint32_t record_dt_us)
	{
		if (fifo_count >= FifoSize) {
			driver().FIFOReset();
			perf_count(_fifo_overflow_perf);
			return 0;
		}

		if (fifo_count == 0) {
			perf_count(_fifo_empty_perf);
			return 0;
		}

		const int32_t held = fifo_count / int32_t(sizeof(Record));
		const int32_t expected = _fifo_gyro_samples;

		if (held > expected) {
			// a surplus: one batch now, the next sooner
			const int32_t extra = held - expected;
			this->ScheduleOnInterval(_fifo_empty_interval_us, expected > extra ? uint32_t(expected - extra) * record_dt_us : 0);
			return uint8_t(expected);
		}

		if (held < expected) {
			// short: wait for the missing samples
			this->ScheduleOnInterval(_fifo_empty_interval_us, uint32_t(expected - held) * record_dt_us);
		}

		return uint8_t(held);
	}

	// A burst of the count and up to samples records, published; max_held records in the FIFO (or a full
	// one) are taken as an overflow and reset it.
	bool FIFORead(const hrt_abstime &timestamp_sample, uint8_t samples, float record_dt_us, int32_t max_held)
	{
		size_t transfer_size = samples * sizeof(Record) + 3;
		transfer_size = transfer_size < sizeof(FifoBurst) ? transfer_size : sizeof(FifoBurst);
		struct {
			FifoBurst burst;   // written by the transfer as far as it goes; no value beyond is used
			uint8_t slack[kReadSlack];
		} rx;
		FifoBurst &buffer = rx.burst;

		if (transfer(kFifoBurstSend, (uint8_t *)&buffer, transfer_size) != 0) {
			perf_count(_bad_transfer_perf);
			return false;
		}

		const uint16_t count = uint16_t(combine(buffer.FIFO_COUNTH, buffer.FIFO_COUNTL));

		if (count >= FifoSize) {
			perf_count(_fifo_overflow_perf);
			driver().FIFOReset();
			return false;
		}

		const int32_t held = count / int32_t(sizeof(Record));

		if (held == 0) {
			perf_count(_fifo_empty_perf);
			return false;
		}

		if (held > max_held) {
			perf_count(_fifo_overflow_perf);
			driver().FIFOReset();
			return false;
		}

		// records both read and present
		const uint8_t read = uint8_t((transfer_size - 3) / sizeof(Record));
		uint8_t valid = held < samples ? uint8_t(held) : samples;
		valid = valid < read ? valid : read;

		if (!driver().ProcessTemperature(buffer.f, valid)) {
			return false;
		}

		return publish_batch(buffer.f, valid, timestamp_sample, record_dt_us, _kav_gyro, _kav_accel,
				     [this] { return ErrorCount(); }, [this] { perf_count(_bad_transfer_perf); });
	}

	// After a read: a whole batch counts a failure off and runs the register check when one is due; anything
	// else counts one up, resetting the chip after too many, and checks the next register. True when a batch
	// was read and no check was due.
	bool ReadDone(bool batch, hrt_abstime now)
	{
		if (batch) {
			if (_failure_count > 0) {
				_failure_count--;
			}

			if (now - _last_config_check_timestamp > kRegisterCheckIntervalUs) {
				driver().CheckNextRegister(now);
				return false;
			}

			return true;
		}

		_failure_count++;

		if (_failure_count > kMaxFailures) {
			driver().Reset();
			return false;
		}

		driver().CheckNextRegister(now);
		return false;
	}

	uint32_t ErrorCount() const
	{
		return uint32_t(perf_event_count(_bad_register_perf) + perf_event_count(_bad_transfer_perf)
				+ perf_event_count(_fifo_empty_perf) + perf_event_count(_fifo_overflow_perf));
	}

	const spi_drdy_gpio_t _drdy_gpio;

	KAVAccelerometer _kav_accel;
	KAVGyroscope _kav_gyro;

	perf_counter_t _bad_register_perf{perf_alloc(PC_COUNT, MODULE_NAME ": bad register")};
	perf_counter_t _bad_transfer_perf{perf_alloc(PC_COUNT, MODULE_NAME ": bad transfer")};
	perf_counter_t _fifo_empty_perf{perf_alloc(PC_COUNT, MODULE_NAME ": FIFO empty")};
	perf_counter_t _fifo_overflow_perf{perf_alloc(PC_COUNT, MODULE_NAME ": FIFO overflow")};
	perf_counter_t _fifo_reset_perf{perf_alloc(PC_COUNT, MODULE_NAME ": FIFO reset")};
	perf_counter_t _drdy_missed_perf{nullptr};

	hrt_abstime _reset_timestamp{0};
	hrt_abstime _last_config_check_timestamp{0};
	int _failure_count{0};

	kav::atomic<hrt_abstime> _drdy_timestamp_sample{0};
	bool _data_ready_interrupt_enabled{false};

	enum class STATE : uint8_t {
		RESET,
		WAIT_FOR_RESET,
		CONFIGURE,
		FIFO_READ,
	} _state{STATE::RESET};

	uint16_t _fifo_empty_interval_us{1250};   // read interval
	int32_t _fifo_gyro_samples{10};           // records a read, from the sample rate

private:
	Driver &driver() { return *static_cast<Driver *>(this); }
};

} // namespace invensense_fifo
