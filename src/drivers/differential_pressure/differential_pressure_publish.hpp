#pragma once
// What the differential-pressure drivers share: the start (the I2C initialisation, which probes, then
// the first cycle at once) and what they publish, a sample with the pressure's sign reversed when
// SENS_DPRES_REV is 1 (looked up at each publication, so a change applies at once).

#include <drivers/drv_hrt.h>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/differential_pressure.h>

inline void publish_differential_pressure(vIDI::PublicationMulti<differential_pressure_s> &pub,
		hrt_abstime timestamp_sample, uint32_t device_id, float pressure_pa, float temperature_c, uint32_t error_count)
{
	int32_t reverse = 0;
	param_get(param_find("SENS_DPRES_REV"), &reverse);

	differential_pressure_s report{};
	report.timestamp_sample = timestamp_sample;
	report.device_id = device_id;
	report.differential_pressure_pa = reverse == 1 ? -pressure_pa : pressure_pa;
	report.temperature = temperature_c;
	report.error_count = error_count;
	report.timestamp = hrt_absolute_time();
	pub.publish(report);
}

template <typename Driver>
int differential_pressure_start(Driver &driver, bool debug)
{
	const int ret = driver.I2C::init();   // the base: the driver's own init is what calls this

	if (ret != 0) {
		if (debug) { KAV_INFO_RAW("%s I2C::init failed (%i)\n", driver.get_name(), ret); }

		return ret;
	}

	driver.ScheduleNow();
	return 0;
}
