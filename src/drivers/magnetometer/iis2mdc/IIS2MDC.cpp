/*
 * Sets the chip to continuous conversion and publishes fresh samples on a fixed 10 ms schedule.
 * init() writes the three configuration registers, sets the scale and starts the schedule.
 * RunImpl() then checks the status and reads all values in one block; a run that fails at either
 * step publishes nothing and leaves the retry to the next interval.
 */
#include "IIS2MDC.hpp"

#include "../register_table/RegisterTableMag.hpp"

#include <kav_os/time.h>

namespace
{
constexpr uint32_t kIntervalUs = 10000;      // 100 Hz
constexpr uint32_t kStartUpUs = 20000;       // boot time of the chip
constexpr float kGaussPerCount = 100.f / 65535.f;
} // namespace

IIS2MDC::IIS2MDC(device::Device *interface, const I2CSPIDriverConfig &config) :
	I2CSPIDriver(config),
	_kav_mag(interface->get_device_id(), config.rotation),
	_interface(interface)
{
}

IIS2MDC::~IIS2MDC()
{
	perf_free(_reads);
	perf_free(_comms_errors);
	delete _interface;
}

int IIS2MDC::init()
{
	// The clock counts from system start, so the wait is needed only when the driver starts within
	// the first 20 ms.
	if (hrt_absolute_time() < kStartUpUs) {
		kav_usleep(kStartUpUs);
	}

	// temperature compensation, 100 Hz continuous; offset cancellation; block data update
	const uint8_t config[][2] = {{iis2mdc::ADDR_CFG_REG_A, 0x8C}, {iis2mdc::ADDR_CFG_REG_B, 0x02}, {iis2mdc::ADDR_CFG_REG_C, 0x10}};

	for (const auto &c : config) {
		uint8_t value = c[1];

		if (_interface->write(c[0], &value, 1) != 0) {
			perf_count(_comms_errors);
		}
	}

	_kav_mag.set_scale(kGaussPerCount);
	ScheduleOnInterval(kIntervalUs, kStartUpUs);
	return 0;
}

void IIS2MDC::RunImpl()
{
	uint8_t status = 0;

	if (_interface->read(iis2mdc::ADDR_STATUS_REG, &status, 1) != 0 || (status & 0x0F) == 0) {
		perf_count(_comms_errors);   // no answer, or no new data
		return;
	}

	uint8_t buf[8] {};

	if (_interface->read(iis2mdc::ADDR_OUTX_L_REG, buf, sizeof(buf)) != 0) {
		perf_count(_comms_errors);
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	using register_table_mag::le16;
	// Eight counts make a degree and zero is 25 degrees Celsius: a raw 40 gives 30.
	_kav_mag.set_temperature(float(le16(buf + 6)) / 8.f + 25.f);
	_kav_mag.set_error_count(uint32_t(perf_event_count(_comms_errors)));
	_kav_mag.update(now, float(le16(buf)), float(le16(buf + 2)), float(register_table_mag::negate(le16(buf + 4))));
	perf_count(_reads);
}

void IIS2MDC::print_status()
{
	I2CSPIDriverBase::print_status();
	perf_print_counter(_reads);
	perf_print_counter(_comms_errors);
}
