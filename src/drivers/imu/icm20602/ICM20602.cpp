/*
 * Brings the chip up and reads its FIFO as a scheduled state machine: reset, wait, configure, then
 * one batch per run. RunImpl takes one step per call and schedules its own next run, while Reset
 * only sets the state and asks for a run, so the chip is touched later. The steps share
 * _register_cfg: the sample rate puts the watermark in it, the wait state the trim, Configure
 * writes it to the chip and CheckNextRegister compares it with the chip entry by entry. With a
 * data-ready pin, DataReady leaves the edge's time in _drdy_timestamp_sample for the FIFO_READ
 * state to take.
 */
#include "ICM20602.hpp"

#include <chip/stm32_gpio.h>
#include <kav_os/irq.h>
#include <kav_platform_common/log.h>

#include <math.h>

namespace
{

// The first look at the chip comes 2 ms after the reset command, later ones every 10 ms; a reset
// that timed out is repeated 100 ms later.
constexpr hrt_abstime kResetWaitUs = 2000;
constexpr hrt_abstime kResetPollUs = 10000;
constexpr hrt_abstime kResetRetryUs = 100000;
constexpr hrt_abstime kGyroStartUpUs = 35000;
constexpr hrt_abstime kConfigureRetryUs = 100000;

} // namespace

ICM20602::ICM20602(const I2CSPIDriverConfig &config) :
	ICM20602Base(config)
{
	// Sets the batch size, the interval and the watermark entries, which must be in the table
	// before Configure writes it.
	ConfigureSampleRate(_kav_gyro.get_max_rate_hz());
}

int ICM20602::init()
{
	const int ret = SPI::init();

	if (ret != 0) {
		if (_debug_enabled) {
			KAV_INFO_RAW("%s SPI::init failed (%i)\n", get_name(), ret);
		}

		return ret;
	}

	// Reset always returns true, so 0 here means that the bus came up and a reset is scheduled,
	// not that the chip is configured.
	return Reset() ? 0 : -1;
}

bool ICM20602::Reset()
{
	_state = STATE::RESET;
	// Edges and pending runs go first, so that neither the old interval nor a late edge drives the
	// new reset sequence.
	DataReadyInterruptDisable();
	ScheduleClear();
	ScheduleNow();
	return true;
}

void ICM20602::exit_and_cleanup()
{
	// The edge handler holds a pointer to this object and schedules it, so it is detached before
	// the base class cleans up.
	DataReadyInterruptDisable();
	I2CSPIDriverBase::exit_and_cleanup();
}

int ICM20602::probe()
{
	const uint8_t whoami = RegisterRead(Register::WHO_AM_I);

	if (whoami != WHOAMI) {
		if (_debug_enabled) {
			KAV_INFO_RAW("%s unexpected WHO_AM_I 0x%02x\n", get_name(), whoami);
		}

		return -1;
	}

	return 0;
}

void ICM20602::RunImpl()
{
	const hrt_abstime now = hrt_absolute_time();

	switch (_state) {
	case STATE::RESET:
		RegisterWrite(Register::PWR_MGMT_1, PWR_MGMT_1_BIT::DEVICE_RESET);
		_failure_count = 0;
		// Both the wait and the configure state measure their timeout from here, so the two
		// together share one kResetTimeoutUs.
		_reset_timestamp = now;
		_state = STATE::WAIT_FOR_RESET;
		ScheduleDelayed(kResetWaitUs);
		break;

	case STATE::WAIT_FOR_RESET:

		// the chip's reset values
		if ((RegisterRead(Register::WHO_AM_I) == WHOAMI)
		    && (RegisterRead(Register::PWR_MGMT_1) == 0x41)
		    && (RegisterRead(Register::CONFIG) == 0x80)) {

			// the factory trim, so that the re-checks demand it
			static constexpr Register kTrim[] = {
				Register::XG_OFFS_TC_H, Register::XG_OFFS_TC_L, Register::YG_OFFS_TC_H, Register::YG_OFFS_TC_L,
				Register::ZG_OFFS_TC_H, Register::ZG_OFFS_TC_L, Register::XA_OFFSET_H, Register::XA_OFFSET_L,
				Register::YA_OFFSET_H, Register::YA_OFFSET_L, Register::ZA_OFFSET_H, Register::ZA_OFFSET_L,
			};

			for (Register reg : kTrim) {
				StoreCheckedRegisterValue(reg);
			}

			// disable the I2C interface, wake up, reset the signal paths
			RegisterWrite(Register::I2C_IF, I2C_IF_BIT::I2C_IF_DIS);
			// Writing CLKSEL_0 alone turns the reset value 0x41 into 0x01, which clears SLEEP.
			RegisterWrite(Register::PWR_MGMT_1, PWR_MGMT_1_BIT::CLKSEL_0);
			RegisterWrite(Register::SIGNAL_PATH_RESET, SIGNAL_PATH_RESET_BIT::ACCEL_RST | SIGNAL_PATH_RESET_BIT::TEMP_RST);
			RegisterSetAndClearBits(Register::USER_CTRL, USER_CTRL_BIT::SIG_COND_RST, 0);

			// the gyroscope needs 35 ms to start
			_state = STATE::CONFIGURE;
			ScheduleDelayed(kGyroStartUpUs);

		} else {
			// not ready yet: try again, or reset again after a second
			if (now - _reset_timestamp > kResetTimeoutUs) {
				KAV_DEBUG("Reset failed, retrying");
				_state = STATE::RESET;
				ScheduleDelayed(kResetRetryUs);

			} else {
				KAV_DEBUG("Reset not complete, check again in 10 ms");
				ScheduleDelayed(kResetPollUs);
			}
		}

		break;

	case STATE::CONFIGURE:
		if (Configure()) {
			// reading the FIFO from now on
			_state = STATE::FIFO_READ;

			if (DataReadyInterruptConfigure()) {
				_data_ready_interrupt_enabled = true;

				// runs without edges too, just later
				ScheduleDelayed(100000);

			} else {
				_data_ready_interrupt_enabled = false;
				ScheduleOnInterval(_fifo_empty_interval_us, _fifo_empty_interval_us);
			}

			// Comes last so that the first batch starts from an empty FIFO and without an edge
			// time left from before.
			FIFOReset();

		} else {
			// the configuration did not take: reset after a second
			if (now - _reset_timestamp > kResetTimeoutUs) {
				KAV_DEBUG("Configure failed, resetting");
				_state = STATE::RESET;

			} else {
				KAV_DEBUG("Configure failed, retrying");
			}

			ScheduleDelayed(kConfigureRetryUs);
		}

		break;

	case STATE::FIFO_READ: {
			hrt_abstime timestamp_sample = now;
			uint8_t samples = 0;

			if (_data_ready_interrupt_enabled) {
				// the edge's time, taken and cleared with interrupts masked
				const irqstate_t flags = kav_enter_critical_section();
				const hrt_abstime drdy_timestamp_sample = _drdy_timestamp_sample.load();
				_drdy_timestamp_sample.store(0);
				kav_leave_critical_section(flags);

				// With no edge since the last run the stored time is 0, so the difference is huge
				// and the edge counts as missed. A fresh edge stands for a full batch, and the
				// FIFO count need not be read.
				if (now - drdy_timestamp_sample < _fifo_empty_interval_us) {
					samples = uint8_t(_fifo_gyro_samples);
					timestamp_sample = drdy_timestamp_sample;

				} else {
					perf_count(_drdy_missed_perf);
				}

				// push back the watchdog for missing edges
				ScheduleDelayed(_fifo_empty_interval_us * 2);
			}

			if (samples == 0) {
				// Without a usable edge the batch size comes from the chip's own FIFO count, and
				// the sample time stays at now.
				samples = SamplesToRead(FIFOReadCount(), FIFO_SAMPLE_DT);
			}

			// The && skips FIFORead unless the batch has exactly the configured size; ReadDone is
			// then told false, as for a failed read.
			ReadDone((int32_t(samples) == _fifo_gyro_samples) && FIFORead(timestamp_sample, samples), now);
		}

		break;
	}
}

void ICM20602::CheckNextRegister(hrt_abstime now)
{
	if (RegisterCheck(_register_cfg[_checked_register])) {
		_last_config_check_timestamp = now;
		// Moves on only after a match and wraps from 23 to 0, so the whole table is covered in 24
		// good checks.
		_checked_register = (_checked_register + 1) % kRegisterCount;

	} else {
		// a register changed: start over
		perf_count(_bad_register_perf);
		Reset();
	}
}

void ICM20602::ConfigureAccel()
{
	static constexpr float kRange[4] = {2.f * kOneG, 4.f * kOneG, 8.f * kOneG, 16.f * kOneG};
	// The range is read back from the chip, so the scale follows what it really uses. The mask
	// leaves two bits, so the index stays within 0 to 3: 0x18 gives 3, which is 16 g over 32768
	// counts.
	const uint8_t fs_sel = (RegisterRead(Register::ACCEL_CONFIG) & ACCEL_CONFIG_BIT::ACCEL_FS_SEL_MASK) >> 3;
	_kav_accel.set_scale(kRange[fs_sel] / 32768.f);
	_kav_accel.set_range(kRange[fs_sel]);
}

void ICM20602::ConfigureGyro()
{
	static constexpr float kRangeDps[4] = {250.f, 500.f, 1000.f, 2000.f};
	const uint8_t fs_sel = (RegisterRead(Register::GYRO_CONFIG) & GYRO_CONFIG_BIT::FS_SEL_MASK) >> 3;
	const float range_dps = kRangeDps[fs_sel];
	_kav_gyro.set_scale(range_dps / 32768.f * kDegToRad);
	_kav_gyro.set_range(range_dps * kDegToRad);
}

// Turns a wanted rate into a batch size and read interval. 1000 Hz gives 4 * 250 = 1000 us and 8
// gyroscope samples; 3000 Hz rounds to a single 250 us step, 2 samples, and so really reads at
// 4000 Hz.
void ICM20602::ConfigureSampleRate(int sample_rate)
{
	// whole accelerometer samples (250 us) per read, at most one full transfer of gyroscope samples
	sample_rate = sample_rate < 100 ? 100 : (sample_rate > 4000 ? 4000 : sample_rate);
	float interval_us = roundf(4000.0002f / float(sample_rate)) * 250.f;
	interval_us = interval_us < 250.f ? 250.f : interval_us;
	const float samples = float(uint16_t(interval_us)) * 0.008f;   // per 125 us
	_fifo_gyro_samples = int32_t(roundf(samples < float(FIFO_MAX_SAMPLES) ? samples : float(FIFO_MAX_SAMPLES)));
	// Computed back from the capped sample count, so that the interval and the watermark describe
	// the same batch.
	_fifo_empty_interval_us = uint16_t(_fifo_gyro_samples * int32_t(FIFO_SAMPLE_DT));
	ConfigureFIFOWatermark(uint8_t(_fifo_gyro_samples));
}

// Splits the batch's byte count over the two threshold registers: 8 samples are 112 bytes, so TH1
// gets 0 and TH2 0x70. It changes only the table; the chip gets the values with the next
// Configure.
void ICM20602::ConfigureFIFOWatermark(uint8_t samples)
{
	const uint16_t bytes = samples * sizeof(FIFO::DATA);

	for (auto &r : _register_cfg) {
		if (r.reg == Register::FIFO_WM_TH1) {
			r.set_bits = (bytes >> 8) & 0x03;

		} else if (r.reg == Register::FIFO_WM_TH2) {
			r.set_bits = bytes & 0xff;

		} else if (r.reg == Register::CONFIG) {
			// Bit 7 is set in the reset value 0x80, so the table has to ask for it to be cleared.
			r.clear_bits = 0x80;
		}
	}
}

bool ICM20602::Configure()
{
	// write the whole table, then read it all back
	RegistersWrite(_register_cfg);
	const bool success = RegistersHold(_register_cfg);

	ConfigureAccel();
	ConfigureGyro();

	return success;
}

int ICM20602::DataReadyIsr(int irq, void *context, void *arg)
{
	(void)irq;
	(void)context;
	// arg is the object that DataReadyInterruptConfigure registered.
	static_cast<ICM20602 *>(arg)->DataReady();
	return 0;
}

void ICM20602::DataReady()
{
	const irqstate_t flags = kav_enter_critical_section();
	// A newer edge overwrites one not yet taken, so only the latest time is kept.
	_drdy_timestamp_sample.store(hrt_absolute_time());
	kav_leave_critical_section(flags);
	ScheduleNow();
}

bool ICM20602::DataReadyInterruptConfigure()
{
	// 0 means that no pin is wired; the caller then falls back to the fixed interval.
	if (_drdy_gpio == 0) {
		return false;
	}

	// falling edge, active low
	return stm32_gpiosetevent(_drdy_gpio, false, true, true, &DataReadyIsr, this) == 0;
}

bool ICM20602::DataReadyInterruptDisable()
{
	if (_drdy_gpio == 0) {
		return false;
	}

	return stm32_gpiosetevent(_drdy_gpio, false, false, false, nullptr, nullptr) == 0;
}

// Accepts a value only when two reads in a row agree, with three attempts.
bool ICM20602::StoreCheckedRegisterValue(Register reg)
{
	for (int attempt = 0; attempt < 3; attempt++) {
		const uint8_t read1 = RegisterRead(reg);
		const uint8_t read2 = RegisterRead(reg);

		if (read1 == read2) {
			for (auto &r : _register_cfg) {
				if (r.reg == reg) {
					r.set_bits = read1;
					// Set and clear bits together pin all eight bits: 0x5A is stored as set 0x5A,
					// clear 0xA5.
					r.clear_bits = uint8_t(~read1);
				}
			}

			return true;
		}

		KAV_ERR("0x%02hhX read 1 != read 2 (0x%02hhX != 0x%02hhX)", static_cast<uint8_t>(reg), read1, read2);
	}

	return false;
}

uint8_t ICM20602::RegisterRead(Register reg)
{
	// One buffer serves both directions: the address goes out in the first byte and the value
	// comes back in the second.
	uint8_t cmd[2] {};
	cmd[0] = static_cast<uint8_t>(reg) | DIR_READ;
	transfer(cmd, cmd, sizeof(cmd));
	return cmd[1];
}

void ICM20602::RegisterWrite(Register reg, uint8_t value)
{
	uint8_t cmd[2] {static_cast<uint8_t>(reg), value};
	transfer(cmd, cmd, sizeof(cmd));
}
