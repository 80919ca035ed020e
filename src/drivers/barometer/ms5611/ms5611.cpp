#include "ms5611.h"

#include <kav_os/time.h>
#include <kav_platform_common/log.h>

#include <math.h>
#include <string.h>

namespace
{
constexpr uint32_t kConversionIntervalUs = 10000;   // conversion time at oversampling 1024, with margin
constexpr uint32_t kCollectRetryUs = 2800;          // after a reset of the chip
constexpr hrt_abstime kSampleAgeUs = 8860;          // the middle of the conversion, before its read
// What the chip can measure; beyond it a reading is a bus fault.
constexpr float kMinPressure = 1000.f, kMaxPressure = 120000.f;   // Pa
constexpr float kMinTemperature = -40.f, kMaxTemperature = 85.f;  // degC
constexpr uint32_t kAdcMax = 0xffffff;                              // a silent bus reads all ones
} // namespace

MS5611::MS5611(device::Device *interface, ms5611::prom_u &prom_buf, enum MS56XX_DEVICE_TYPES device_type,
	       const I2CSPIDriverConfig &config) :
	I2CSPIDriver(config),
	_interface(interface),
	_prom(prom_buf.s),
	_device_type(device_type),
	_sample_perf(perf_alloc(PC_ELAPSED, MODULE_NAME ": read")),
	_measure_perf(perf_alloc(PC_ELAPSED, MODULE_NAME ": measure")),
	_comms_errors(perf_alloc(PC_COUNT, MODULE_NAME ": com_err"))
{
}

MS5611::~MS5611()
{
	perf_free(_sample_perf);
	perf_free(_measure_perf);
	perf_free(_comms_errors);
	delete _interface;
}

int MS5611::init()
{
	if (_sample_perf == nullptr || _measure_perf == nullptr || _comms_errors == nullptr) {
		return -ENOMEM;
	}

	// Two conversions in line: the temperature, then a first pressure.
	_measure_phase = 0;

	for (int i = 0; i < 2; i++) {
		if (measure() != 0) {
			return -EIO;
		}

		kav_usleep(kConversionIntervalUs);

		if (collect() != 0) {
			return -EIO;
		}
	}

	// a chip of the other kind gives pressures far outside the atmosphere's
	if (_device_type == MS5607_DEVICE && !(_last_pressure >= 52000.f && _last_pressure <= 150000.f)) {
		return -EINVAL;
	}

	_interface->set_device_type(_device_type == MS5607_DEVICE ? ms5611::kDeviceTypeMs5607 :
				    ms5611::kDeviceTypeMs5611);
	_initialized = true;
	start();
	return 0;
}

void MS5611::start()
{
	_collect_phase = false;
	_measure_phase = 0;
	ScheduleDelayed(kConversionIntervalUs);
}

void MS5611::reset_chip()
{
	unsigned dummy = 0;
	_interface->ioctl(ms5611::IOCTL_RESET, dummy);
}

void MS5611::RunImpl()
{
	if (_collect_phase) {
		if (collect() != 0) {
			// the same conversion once more after a reset of the chip
			reset_chip();
			ScheduleDelayed(kCollectRetryUs);
			return;
		}

		_collect_phase = false;
	}

	if (measure() != 0) {
		reset_chip();
		start();
		return;
	}

	_collect_phase = true;
	ScheduleDelayed(kConversionIntervalUs);
}

int MS5611::measure()
{
	perf_begin(_measure_perf);
	unsigned cmd = (_measure_phase == 0) ? ms5611::ADDR_CMD_CONVERT_D2 : ms5611::ADDR_CMD_CONVERT_D1;
	const int ret = _interface->ioctl(ms5611::IOCTL_MEASURE, cmd);

	if (ret != 0) {
		perf_count(_comms_errors);
	}

	perf_end(_measure_perf);
	return ret;
}

int MS5611::collect()
{
	perf_begin(_sample_perf);
	const hrt_abstime now = hrt_absolute_time();
	const hrt_abstime timestamp_sample = now > kSampleAgeUs ? now - kSampleAgeUs : now;

	uint32_t raw = 0;
	const int ret = _interface->read(0, &raw, sizeof(raw));

	if (ret < 0) {
		perf_count(_comms_errors);
		perf_end(_sample_perf);
		return ret;
	}

	if (raw == 0 || raw >= kAdcMax) {
		// no conversion finished (or nobody answered): it is started again
		perf_count(_comms_errors);
		perf_end(_sample_perf);
		return 0;
	}

	if (_measure_phase == 0) {
		const ms5611::Compensation c = ms5611::compensate_temperature(_prom, _device_type, raw);
		_OFF = c.off;
		_SENS = c.sens;
		_last_temperature = float(c.temperature) * 0.01f;

		if (!(_last_temperature >= kMinTemperature && _last_temperature <= kMaxTemperature)) {
			// no pressure is published until a plausible temperature is read again
			perf_count(_comms_errors);
			_last_temperature = NAN;
		}

	} else {
		_last_pressure = float(ms5611::compensate_pressure(ms5611::Compensation{_OFF, _SENS, 0}, raw));

		const bool plausible = _last_pressure >= kMinPressure && _last_pressure <= kMaxPressure;

		if (!plausible) {
			perf_count(_comms_errors);
		}

		if (_initialized && plausible && isfinite(_last_pressure) && isfinite(_last_temperature)) {
			sensor_baro_s report{};
			report.timestamp_sample = timestamp_sample;
			report.device_id = _interface->get_device_id();
			report.pressure = _last_pressure;
			report.temperature = _last_temperature;
			report.error_count = uint32_t(perf_event_count(_comms_errors));
			report.timestamp = hrt_absolute_time();
			_sensor_baro_pub.publish(report);
		}
	}

	_measure_phase = (_measure_phase + 1) % 4;
	perf_end(_sample_perf);
	return 0;
}

void MS5611::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_sample_perf);
	perf_print_counter(_comms_errors);
	KAV_INFO_RAW("device:         %s\n", _device_type == MS5607_DEVICE ? "ms5607" : "ms5611");
}
