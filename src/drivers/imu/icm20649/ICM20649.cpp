#include "ICM20649.hpp"

#include <invensense_fifo.hpp>
#include <kav_platform_common/log.h>

#include <math.h>

using namespace InvenSense_ICM20649;

namespace
{

constexpr hrt_abstime kResetWaitUs = 100000;
constexpr hrt_abstime kResetTimeoutUs = 1000000;
constexpr hrt_abstime kRegisterCheckIntervalUs = 100000;
constexpr hrt_abstime kTemperatureIntervalUs = 1000000;
constexpr int kMaxFailures = 10;
constexpr float kOneG = 9.80665f;
constexpr float kDegToRad = 0.017453292f;
constexpr uint8_t kFifoReset = 0x1f;

} // namespace

ICM20649::ICM20649(const I2CSPIDriverConfig &config) :
	SPI(config),
	I2CSPIDriver(config),
	_drdy_gpio(config.drdy_gpio),
	_kav_accel(get_device_id(), config.rotation),
	_kav_gyro(get_device_id(), config.rotation)
{
	if (_drdy_gpio != 0) {
		_drdy_missed_perf = perf_alloc(PC_COUNT, MODULE_NAME ": DRDY missed");
	}

	ConfigureSampleRate(_kav_gyro.get_max_rate_hz());
}

ICM20649::~ICM20649()
{
	perf_free(_bad_register_perf);
	perf_free(_bad_transfer_perf);
	perf_free(_fifo_empty_perf);
	perf_free(_fifo_overflow_perf);
	perf_free(_fifo_reset_perf);
	perf_free(_drdy_missed_perf);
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
	ScheduleClear();
	ScheduleNow();
}

void ICM20649::print_status()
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

int ICM20649::probe()
{
	for (int attempt = 0; attempt < 3; attempt++) {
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
			FIFOReset();

		} else {
			if (now - _reset_timestamp > kResetTimeoutUs) {
				_state = STATE::RESET;
			}

			ScheduleDelayed(kResetWaitUs);
		}

		break;

	case STATE::FIFO_READ: {
			uint8_t samples = 0;
			const uint16_t fifo_count = FIFOReadCount();

			if (fifo_count >= FIFO::SIZE) {
				FIFOReset();
				perf_count(_fifo_overflow_perf);

			} else if (fifo_count == 0) {
				perf_count(_fifo_empty_perf);

			} else {
				const int32_t n = fifo_count / int32_t(sizeof(FifoData));
				const int32_t expected = _fifo_gyro_samples;

				if (n > expected) {
					// a surplus: one batch now, the next sooner
					samples = uint8_t(expected);
					ScheduleOnInterval(_fifo_empty_interval_us,
							   expected > n - expected ? uint32_t(expected * 222 - n * 111) : 0);

				} else if (n < expected) {
					samples = uint8_t(n);
					ScheduleOnInterval(_fifo_empty_interval_us, uint32_t(expected - n) * 111);

				} else {
					samples = uint8_t(n);
				}
			}

			if (int32_t(samples) == _fifo_gyro_samples && FIFORead(now, samples)) {
				if (_failure_count > 0) {
					_failure_count--;
				}

				if (now - _last_config_check_timestamp > kRegisterCheckIntervalUs) {
					CheckRegisters(now);

				} else if (now - _temperature_update_timestamp >= kTemperatureIntervalUs) {
					UpdateTemperature();
					_temperature_update_timestamp = now;
				}

				break;
			}

			_failure_count++;

			if (_failure_count > kMaxFailures) {
				Reset();
				break;
			}

			CheckRegisters(now);
		}

		break;
	}
}

void ICM20649::CheckRegisters(hrt_abstime now)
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
	for (const auto &r : _register_bank0_cfg) {
		RegisterSetAndClearBits(r.reg, r.set_bits, r.clear_bits);
	}

	for (const auto &r : _register_bank2_cfg) {
		RegisterSetAndClearBits(r.reg, r.set_bits, r.clear_bits);
	}

	bool success = true;

	for (const auto &r : _register_bank0_cfg) {
		success = RegisterCheck(r) && success;
	}

	for (const auto &r : _register_bank2_cfg) {
		success = RegisterCheck(r) && success;
	}

	ConfigureAccel();
	ConfigureGyro();
	return success;
}

void ICM20649::ConfigureAccel()
{
	// 8192, 4096, 2048 and 1024 counts per g (the 30 g range is scaled as the chip's 32 g)
	static constexpr float kRange[4] = {4.f * kOneG, 8.f * kOneG, 16.f * kOneG, 30.f * kOneG};
	static constexpr float kScale[4] = {kOneG / 8192.f, kOneG / 4096.f, kOneG / 2048.f, kOneG / 1024.f};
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
	return cmd[1];
}

template<class R>
void ICM20649::RegisterWrite(R reg, uint8_t value)
{
	SelectRegisterBank(bank_of<R>());
	uint8_t cmd[2] {static_cast<uint8_t>(reg), value};
	transfer(cmd, cmd, sizeof(cmd));
}

template<class R>
void ICM20649::RegisterSetAndClearBits(R reg, uint8_t setbits, uint8_t clearbits)
{
	const uint8_t orig = RegisterRead(reg);
	const uint8_t val = uint8_t((orig & ~clearbits) | setbits);

	if (orig != val) {
		RegisterWrite(reg, val);
	}
}

template<class R>
bool ICM20649::RegisterCheck(const register_config_t<R> &cfg)
{
	const uint8_t value = RegisterRead(cfg.reg);
	return (value & cfg.set_bits) == cfg.set_bits && (value & cfg.clear_bits) == 0;
}

uint16_t ICM20649::FIFOReadCount()
{
	SelectRegisterBank(REG_BANK_SEL_BIT::USER_BANK_0);
	uint8_t buf[3] {uint8_t(static_cast<uint8_t>(Register_BANK_0::FIFO_COUNTH) | DIR_READ), 0, 0};

	if (transfer(buf, buf, sizeof(buf)) != 0) {
		perf_count(_bad_transfer_perf);
		return 0;
	}

	return uint16_t(invensense_fifo::combine(buf[1], buf[2]));
}

bool ICM20649::FIFORead(const hrt_abstime &timestamp_sample, uint8_t samples)
{
	SelectRegisterBank(REG_BANK_SEL_BIT::USER_BANK_0);
	size_t transfer_size = samples * sizeof(FifoData) + 3;
	transfer_size = transfer_size < FIFO::SIZE ? transfer_size : FIFO::SIZE;
	transfer_size = transfer_size < sizeof(FifoBurst) ? transfer_size : sizeof(FifoBurst);
	struct {
		FifoBurst burst;   // written by the transfer as far as it goes; no value beyond is used
		uint8_t slack[invensense_fifo::kReadSlack];
	} rx;
	FifoBurst &buffer = rx.burst;

	if (transfer(kFifoBurstSend, (uint8_t *)&buffer, transfer_size) != 0) {
		perf_count(_bad_transfer_perf);
		return false;
	}

	const uint16_t count = uint16_t(invensense_fifo::combine(buffer.FIFO_COUNTH, buffer.FIFO_COUNTL));

	if (count >= FIFO::SIZE) {
		perf_count(_fifo_overflow_perf);
		FIFOReset();
		return false;
	}

	if (count < sizeof(FifoData)) {
		perf_count(_fifo_empty_perf);
		return false;
	}

	// records both read and present
	size_t valid = count / sizeof(FifoData);
	valid = valid < samples ? valid : samples;
	valid = valid < (transfer_size - 3) / sizeof(FifoData) ? valid : (transfer_size - 3) / sizeof(FifoData);

	return invensense_fifo::publish_batch(buffer.f, uint8_t(valid), timestamp_sample, FIFO_SAMPLE_DT, _kav_gyro,
					      _kav_accel, [this] { return ErrorCount(); },
					      [this] { perf_count(_bad_transfer_perf); });
}

void ICM20649::FIFOReset()
{
	perf_count(_fifo_reset_perf);
	RegisterSetAndClearBits(Register_BANK_0::FIFO_RST, kFifoReset, 0);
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
		return;
	}

	// raw / 333.87 + 21 degC
	const float temperature = float(invensense_fifo::combine(buf[1], buf[2])) * 0.0029951779f + 21.f;

	if (isfinite(temperature)) {
		_kav_accel.set_temperature(temperature);
		_kav_gyro.set_temperature(temperature);
	}
}

uint32_t ICM20649::ErrorCount() const
{
	return uint32_t(perf_event_count(_bad_register_perf) + perf_event_count(_bad_transfer_perf)
			+ perf_event_count(_fifo_empty_perf) + perf_event_count(_fifo_overflow_perf));
}
