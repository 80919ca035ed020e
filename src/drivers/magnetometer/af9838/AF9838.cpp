#include "AF9838.hpp"

#include "../register_table/RegisterTableMag.hpp"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <errno.h>

// The start's log lines, left out with -q.
#define AF9838_LOG(quiet, level, ...) do { if (!(quiet)) { kav_log_modulename(level, MODULE_NAME, __VA_ARGS__); } } while (0)

namespace
{
constexpr int kProbeTries = 3;
constexpr uint32_t kIntervalUs = 10000;
constexpr uint32_t kConversionUs = 5000;
constexpr float kGaussPerCount = 0.1f * 0.01f;
} // namespace

AF9838_Driver::AF9838_Driver(const I2CSPIDriverConfig &config) :
	I2C(config),
	I2CSPIDriver(config),
	_kav_mag(get_device_id(), config.rotation),
	_quiet(config.quiet_start)
{
}

I2CSPIDriverBase *AF9838_Driver::instantiate(const I2CSPIDriverConfig &config, int runtime_instance)
{
	(void)runtime_instance;
	AF9838_LOG(config.quiet_start, _KAV_LOG_LEVEL_INFO, "AF9838: instantiate bus=%d addr=0x%02X freq=%u", config.bus,
		   unsigned(config.i2c_address), unsigned(config.bus_frequency));
	AF9838_Driver *instance = new (std::nothrow) AF9838_Driver(config);

	if (instance == nullptr) {
		return nullptr;
	}

	const int ret = instance->init();
	AF9838_LOG(config.quiet_start, _KAV_LOG_LEVEL_INFO, "AF9838: I2C::init ret=%d", ret);

	if (ret != 0) {
		delete instance;
		return nullptr;
	}

	return instance;
}

int AF9838_Driver::RegisterRead(uint8_t reg, uint8_t *data, unsigned count)
{
	return transfer(&reg, 1, data, count);
}

int AF9838_Driver::RegisterWrite(uint8_t reg, uint8_t value)
{
	const uint8_t cmd[2] {reg, value};
	return transfer(cmd, sizeof(cmd), nullptr, 0);
}

int AF9838_Driver::probe()
{
	AF9838_LOG(_quiet, _KAV_LOG_LEVEL_INFO, "AF9838: probe() on bus=%d addr=0x%02X", int(get_device_bus()),
		   unsigned(get_device_address()));

	for (int attempt = 1; attempt <= kProbeTries; attempt++) {
		uint8_t pcode = 0;

		if (RegisterRead(af9838::ADDR_PCODE, &pcode, 1) == 0) {
			AF9838_LOG(_quiet, _KAV_LOG_LEVEL_INFO, "AF9838: REG_PCODE=0x%02X (try %d)", unsigned(pcode), attempt);
			return 0;
		}

		if (attempt < kProbeTries) {
			kav_usleep(1000);
		}
	}

	AF9838_LOG(_quiet, _KAV_LOG_LEVEL_ERROR, "AF9838: probe() failed (no response) bus=%d addr=0x%02X",
		   int(get_device_bus()), unsigned(get_device_address()));
	return -EIO;
}

int AF9838_Driver::configure()
{
	AF9838_LOG(_quiet, _KAV_LOG_LEVEL_INFO, "AF9838: Triggering BISC in configure...");

	if (RegisterWrite(af9838::ADDR_CONTROL, af9838::CONTROL_BISC) != 0) {
		return -EIO;
	}

	kav_usleep(40000);

	if (RegisterWrite(af9838::ADDR_CONTROL, af9838::CONTROL_MEASURE) != 0) {
		return -EIO;
	}

	kav_usleep(6000);
	return 0;
}

int AF9838_Driver::init()
{
	AF9838_LOG(_quiet, _KAV_LOG_LEVEL_INFO, "AF9838: init() enter");
	const int ret = I2C::init();
	AF9838_LOG(_quiet, _KAV_LOG_LEVEL_INFO, "AF9838: device::I2C::init ret=%d", ret);

	if (ret != 0) {
		return ret;
	}

	AF9838_LOG(_quiet, _KAV_LOG_LEVEL_INFO, "AF9838: soft_reset...");

	if (RegisterWrite(af9838::ADDR_RESET, af9838::RESET_SOFT) != 0) {
		AF9838_LOG(_quiet, _KAV_LOG_LEVEL_WARN, "soft reset write failed");
	}

	kav_usleep(5000);
	AF9838_LOG(_quiet, _KAV_LOG_LEVEL_INFO, "AF9838: configure BISC...");

	if (configure() != 0) {
		AF9838_LOG(_quiet, _KAV_LOG_LEVEL_ERROR, "AF9838: configure failed");
		return -EIO;
	}

	_measure_interval_us = kIntervalUs;
	_running = true;
	ScheduleOnInterval(_measure_interval_us);
	AF9838_LOG(_quiet, _KAV_LOG_LEVEL_INFO, "AF9838: scheduled every %u us (%.1f Hz)", unsigned(_measure_interval_us),
		   1e6 / double(_measure_interval_us));
	AF9838_LOG(_quiet, _KAV_LOG_LEVEL_INFO, "AF9838: init() done");
	return 0;
}

void AF9838_Driver::RunImpl()
{
	if (!_running || _in_cycle) {
		return;
	}

	_in_cycle = true;
	cycle(hrt_absolute_time());
	_in_cycle = false;
}

void AF9838_Driver::cycle(hrt_abstime now)
{
	if (_last_run != 0 && now - _last_run < _measure_interval_us) {
		return;
	}

	_last_run = now;

	if (_waiting_data) {
		if (now - _last_trigger < kConversionUs) {
			return;
		}

		uint8_t buf[6] {};

		if (RegisterRead(af9838::ADDR_DATA_X_L, buf, sizeof(buf)) == 0) {
			using register_table_mag::le16;
			_kav_mag.update(now, float(le16(buf)) * kGaussPerCount, float(le16(buf + 2)) * kGaussPerCount,
					float(le16(buf + 4)) * kGaussPerCount);
		}

		_waiting_data = false;
		return;
	}

	if (RegisterWrite(af9838::ADDR_CONTROL, af9838::CONTROL_MEASURE) == 0) {
		_last_trigger = now;
		_waiting_data = true;
	}
}

void AF9838_Driver::print_status()
{
	KAV_INFO_RAW("AF9838 @ I2C addr 0x%02x, running=%d\n", unsigned(get_device_address()), int(_running));
}
