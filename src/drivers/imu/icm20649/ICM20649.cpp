/*
 * Runs the chip over SPI as a state machine: reset, wait, configure, then read batches from the
 * FIFO on a timer. init() only queues the first step; RunImpl() does the rest and schedules its
 * own next run until the periodic read takes over. A register found without its configured value
 * sends the machine back to the reset. The chip's registers lie in banks, and the driver remembers
 * the selected one, so register and FIFO accesses first make sure of the bank.
 */
#include "ICM20649.hpp"

#include <invensense_fifo.hpp>
#include <kav_platform_common/log.h>

#include <math.h>

using namespace InvenSense_ICM20649;

namespace
{

constexpr hrt_abstime kResetWaitUs = 100000;
constexpr hrt_abstime kTemperatureIntervalUs = 1000000;
constexpr uint8_t kFifoReset = 0x1f;

} // namespace

ICM20649::ICM20649(const I2CSPIDriverConfig &config) :
	ICM20649Base(config)
{
	// Batch size and interval must be set before RunImpl() leaves CONFIGURE, which starts the
	// timer with them.
	ConfigureSampleRate(_kav_gyro.get_max_rate_hz());
}

int ICM20649::init()
{
	const int ret = SPI::init();

	if (ret != 0) {
		return ret;
	}

	Reset();
	return 0;
}

void ICM20649::Reset()
{
	_state = STATE::RESET;
	// Drops the periodic read first, so that the next run is the RESET step and not a leftover of
	// the old schedule.
	ScheduleClear();
	ScheduleNow();
}

int ICM20649::probe()
{
	for (int attempt = 0; attempt < 3; attempt++) {
		// Forced, because the remembered bank says nothing yet about the one the chip is really
		// in.
		SelectRegisterBank(REG_BANK_SEL_BIT::USER_BANK_0, true);
		const uint8_t whoami = RegisterRead(Register_BANK_0::WHO_AM_I);

		if (whoami == WHOAMI) {
			return 0;
		}

		if (_debug_enabled) {
			KAV_INFO_RAW("%s unexpected WHO_AM_I 0x%02x\n", get_name(), whoami);
		}
	}

	return -1;
}

void ICM20649::RunImpl()
{
	const hrt_abstime now = hrt_absolute_time();

	switch (_state) {
	case STATE::RESET:
		RegisterWrite(Register_BANK_0::PWR_MGMT_1, 0x80);   // DEVICE_RESET
		_failure_count = 0;
		// Both later states measure their timeout from here, so waiting and configuring share one
		// kResetTimeoutUs.
		_reset_timestamp = now;
		_state = STATE::WAIT_FOR_RESET;
		ScheduleDelayed(kResetWaitUs);
		break;

	case STATE::WAIT_FOR_RESET:
		if (RegisterRead(Register_BANK_0::WHO_AM_I) == WHOAMI && RegisterRead(Register_BANK_0::PWR_MGMT_1) == 0x41) {
			// wake up, no I2C, clear the FIFO memory
			RegisterWrite(Register_BANK_0::PWR_MGMT_1, 0x01);
			RegisterWrite(Register_BANK_0::USER_CTRL, 0x14);
			_state = STATE::CONFIGURE;

		} else if (now - _reset_timestamp > kResetTimeoutUs) {
			// The reset is repeated only after the delay below, not at once.
			_state = STATE::RESET;
		}

		ScheduleDelayed(kResetWaitUs);
		break;

	case STATE::CONFIGURE:
		if (Configure()) {
			// no data-ready line is ever armed: the FIFO is read on the interval
			_data_ready_interrupt_enabled = false;
			_state = STATE::FIFO_READ;
			ScheduleOnInterval(_fifo_empty_interval_us, _fifo_empty_interval_us);
			// Records gathered before the configuration held must not reach the first batch.
			FIFOReset();

		} else {
			if (now - _reset_timestamp > kResetTimeoutUs) {
				_state = STATE::RESET;
			}

			ScheduleDelayed(kResetWaitUs);
		}

		break;

	case STATE::FIFO_READ: {
			const uint8_t samples = SamplesToRead(FIFOReadCount(), kRecordDtUs);

			// Only a whole batch is read: with any other count FIFORead() is skipped and
			// ReadDone() is told of a failure. The temperature waits for a good read.
			if (ReadDone(int32_t(samples) == _fifo_gyro_samples && FIFORead(now, samples), now)
			    && now - _temperature_update_timestamp >= kTemperatureIntervalUs) {
				UpdateTemperature();
				_temperature_update_timestamp = now;
			}
		}

		break;
	}
}

// Checks one register of each bank per call, in turn, to spread the bus load. After a mismatch the
// indices stay, so the same pair is checked first next time.
void ICM20649::CheckNextRegister(hrt_abstime now)
{
	if (!RegisterCheck(_register_bank0_cfg[_checked_register_bank0])
	    || !RegisterCheck(_register_bank2_cfg[_checked_register_bank2])) {
		perf_count(_bad_register_perf);
		Reset();
		return;
	}

	_checked_register_bank0 = (_checked_register_bank0 + 1) % size_register_bank0_cfg;
	_checked_register_bank2 = (_checked_register_bank2 + 1) % size_register_bank2_cfg;
	_last_config_check_timestamp = now;
}

bool ICM20649::Configure()
{
	RegistersWrite(_register_bank0_cfg);
	RegistersWrite(_register_bank2_cfg);
	bool success = RegistersHold(_register_bank0_cfg);
	// The call stands before && so that bank 2 is checked even when bank 0 has failed.
	success = RegistersHold(_register_bank2_cfg) && success;

	ConfigureAccel();
	ConfigureGyro();
	return success;
}

void ICM20649::ConfigureAccel()
{
	// 8192, 4096, 2048 and 1024 counts per g (the 30 g range is scaled as the chip's 32 g)
	static constexpr float kRange[4] = {4.f * kOneG, 8.f * kOneG, 16.f * kOneG, 30.f * kOneG};
	static constexpr float kScale[4] = {kOneG / 8192.f, kOneG / 4096.f, kOneG / 2048.f, kOneG / 1024.f};
	// Scale and range follow what the chip reports, not what was written: bits of 0x06 give index
	// 3, 1024 counts per g.
	const uint8_t fs_sel = (RegisterRead(Register_BANK_2::ACCEL_CONFIG) & 0x06) >> 1;
	_kav_accel.set_scale(kScale[fs_sel]);
	_kav_accel.set_range(kRange[fs_sel]);
}

void ICM20649::ConfigureGyro()
{
	static constexpr float kRangeDps[4] = {500.f, 1000.f, 2000.f, 4000.f};
	const uint8_t fs_sel = (RegisterRead(Register_BANK_2::GYRO_CONFIG_1) & 0x06) >> 1;
	_kav_gyro.set_scale(kRangeDps[fs_sel] / 32768.f * kDegToRad);
	_kav_gyro.set_range(kRangeDps[fs_sel] * kDegToRad);
}

void ICM20649::ConfigureSampleRate(int sample_rate)
{
	// whole accelerometer samples (222 us) per read, at most one full transfer
	sample_rate = sample_rate < 100 ? 100 : (sample_rate > 4000 ? 4000 : sample_rate);
	float interval_us = roundf(4500.f / float(sample_rate)) * 222.22223f;
	interval_us = interval_us < 222.22223f ? 222.22223f : interval_us;
	const float interval = float(uint16_t(interval_us));
	const float samples = interval * 0.009f;
	_fifo_gyro_samples = int32_t(roundf(samples < float(FIFO_MAX_SAMPLES) ? samples : float(FIFO_MAX_SAMPLES)));
	_fifo_empty_interval_us = uint16_t(float(_fifo_gyro_samples) * FIFO_SAMPLE_DT);
}

void ICM20649::SelectRegisterBank(REG_BANK_SEL_BIT bank, bool force)
{
	if (bank != _last_register_bank || force) {
		uint8_t cmd[2] {REG_BANK_SEL, static_cast<uint8_t>(bank)};
		transfer(cmd, cmd, sizeof(cmd));
		_last_register_bank = bank;
	}
}

// The register's enum type picks the bank at compile time, so callers never name one.
template<>
ICM20649::REG_BANK_SEL_BIT ICM20649::bank_of<InvenSense_ICM20649::Register_BANK_0>() { return REG_BANK_SEL_BIT::USER_BANK_0; }
template<>
ICM20649::REG_BANK_SEL_BIT ICM20649::bank_of<InvenSense_ICM20649::Register_BANK_2>() { return REG_BANK_SEL_BIT::USER_BANK_2; }

template<class R>
uint8_t ICM20649::RegisterRead(R reg)
{
	SelectRegisterBank(bank_of<R>());
	uint8_t cmd[2] {uint8_t(static_cast<uint8_t>(reg) | DIR_READ), 0};
	transfer(cmd, cmd, sizeof(cmd));
	// The answer arrives while the second byte is clocked out; the first only carried the address.
	return cmd[1];
}

template<class R>
void ICM20649::RegisterWrite(R reg, uint8_t value)
{
	SelectRegisterBank(bank_of<R>());
	uint8_t cmd[2] {static_cast<uint8_t>(reg), value};
	transfer(cmd, cmd, sizeof(cmd));
}

uint16_t ICM20649::FIFOReadCount()
{
	SelectRegisterBank(REG_BANK_SEL_BIT::USER_BANK_0);
	return ICM20649Base::FIFOReadCount();
}

bool ICM20649::FIFORead(const hrt_abstime &timestamp_sample, uint8_t samples)
{
	// below a full FIFO no count is an overflow: what a read does not take is left for the next
	SelectRegisterBank(REG_BANK_SEL_BIT::USER_BANK_0);
	return ICM20649Base::FIFORead(timestamp_sample, samples, FIFO_SAMPLE_DT, FIFO::SIZE / sizeof(FifoData));
}

void ICM20649::FIFOReset()
{
	perf_count(_fifo_reset_perf);
	RegisterSetAndClearBits(Register_BANK_0::FIFO_RST, kFifoReset, 0);
	// The reset bits must be cleared again in a second write, or the FIFO stays in reset.
	RegisterSetAndClearBits(Register_BANK_0::FIFO_RST, 0, kFifoReset);
	_drdy_count = 0;
	_drdy_timestamp_sample.store(0);
}

void ICM20649::UpdateTemperature()
{
	SelectRegisterBank(REG_BANK_SEL_BIT::USER_BANK_0);
	uint8_t buf[3] {uint8_t(static_cast<uint8_t>(Register_BANK_0::TEMP_OUT_H) | DIR_READ), 0, 0};

	if (transfer(buf, buf, sizeof(buf)) != 0) {
		perf_count(_bad_transfer_perf);
		// The last good temperature stays in effect.
		return;
	}

	// raw / 333.87 + 21 degC
	const float temperature = float(invensense_fifo::combine(buf[1], buf[2])) * 0.0029951779f + 21.f;

	if (isfinite(temperature)) {
		_kav_accel.set_temperature(temperature);
		_kav_gyro.set_temperature(temperature);
	}
}
