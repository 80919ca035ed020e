/*
 * Collects the samples of up to four barometers, votes on them and publishes averaged air data for
 * the selected one. Each Run first reads the inputs into per-instance sums, then selects, then
 * calibrates, then publishes, and the order matters: both calibrations work on the sums that
 * Publish clears. Offsets found on the ground are written to the calibration parameters, first to
 * align the barometers with each other and then to meet the GNSS altitude. Run schedules itself
 * again, so timeouts are noticed even when no barometer reports.
 */
#include "VehicleAirData.hpp"
#include "../aggregator_common.hpp"

#include <lib/atmosphere/atmosphere.h>
#include <lib/parameters/param.h>

#include <float.h>
#include <math.h>

namespace sensors
{

namespace
{
constexpr FailoverReport kFailoverReport{"BARO", events::ID("sensor_failover_baro"), "Baro sensor #{1} failure: {2}"};
constexpr hrt_abstime kBackupInterval = 50000;
} // namespace

VehicleAirData::VehicleAirData() :
	ModuleParams(nullptr),
	ScheduledWorkItem("vehicle_air_data", kav::wq_configurations::nav_and_controllers),
	_cycle_perf(perf_alloc(PC_ELAPSED, "vehicle_air_data: cycle"))
{
	// In microseconds: a barometer that has been silent for 0.3 s counts as timed out.
	_voter.set_timeout(300000);
	ParametersUpdate(true);
	_vehicle_air_data_pub.advertise();
}

VehicleAirData::~VehicleAirData()
{
	Stop();
	perf_free(_cycle_perf);
}

bool VehicleAirData::Start()
{
	ScheduleNow();
	return true;
}

void VehicleAirData::Stop()
{
	Deinit();

	for (auto &sub : _sensor_sub) {
		sub.unregisterCallback();
	}
}

float VehicleAirData::Altitude(float pressure_pa) const
{
	// The QNH parameter is in hPa and the library takes Pa: 1013.25 becomes 101325.
	return atmosphere::getAltitudeFromPressure(pressure_pa, _param_sens_baro_qnh.get() * 100.f);
}

bool VehicleAirData::ParametersUpdate(bool force)
{
	if (!_parameter_update_sub.updated() && !force) {
		return false;
	}

	parameter_update_s update{};
	_parameter_update_sub.copy(&update);
	updateParams();

	for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
		const int32_t priority_old = _calibration[i].priority();
		_calibration[i].ParametersUpdate();
		const int32_t priority_new = _calibration[i].priority();

		// _priority can differ from the configured priority, since a failure lowers it. It is
		// therefore touched only when the configured value really changed, so an unrelated
		// parameter change does not undo the lowering.
		if (priority_old != priority_new) {
			_priority[i] = UpdatedVotingPriority(_priority[i], priority_old, priority_new);
		}
	}

	return true;
}

void VehicleAirData::Run()
{
	perf_begin(_cycle_perf);
	const hrt_abstime now = hrt_absolute_time();
	const bool parameter_update = ParametersUpdate();

	vehicle_control_mode_s control_mode;

	if (_vehicle_control_mode_sub.update(&control_mode)) {
		_armed = control_mode.flag_armed;
	}

	estimator_status_flags_s flags{};
	const bool flags_updated = _estimator_status_flags_sub.update(&flags);

	ReadInputs(_sensor_sub, _advertised, _last_publication_timestamp, _updated, now,
	[&](int i, bool found_now) { ReadInstance(i, found_now, flags_updated, flags); });

	// Stored only after all inputs were read, so each sample handled in this cycle still sees the
	// old value and ReadInstance can recognise the change from no fault to fault.
	if (flags_updated) {
		_last_status_baro_fault = flags.cs_baro_fault;
	}

	SelectBest(_voter, _sensor_sub, _selected_sensor_sub_index, parameter_update, "BARO", true, now);

	estimator_status_flags_s latest_flags;

	// copy gives the latest flags even if they were already taken by the update above, so the
	// ground steps also go on in cycles without a new message. The alignment among the barometers
	// has to be done before the GNSS step may begin.
	if (_estimator_status_flags_sub.copy(&latest_flags) && !latest_flags.cs_in_air) {
		if (!_relative_calibration_done) {
			_relative_calibration_done = UpdateRelativeCalibrations(now);

		} else if (!_baro_gnss_calibration_done && _param_sens_bar_autocal.get() && latest_flags.cs_gps_hgt) {
			sensor_gps_s gps;

			if (_sensor_gps_sub.update(&gps)) {
				_baro_gnss_calibration_done = BaroGNSSAltitudeOffset(gps);
			}
		}
	}

	// A rate of zero or less publishes nothing, which also keeps the division by the rate in
	// Publish valid.
	if (_param_sens_baro_rate.get() > 0.f) {
		for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
			if (_updated[i] && _data_sum_count[i] > 0) {
				Publish(i, now);
			}
		}
	}

	// New parameters can change priorities and with them the selection, so such a cycle is not
	// examined for a failover.
	if (!parameter_update) {
		CheckSensorFailover(_voter, _last_failover_count, _last_error_message, &_mavlink_log_pub, _priority,
				    kFailoverReport, now);
	}

	UpdateStatus();
	ScheduleDelayed(kBackupInterval);
	perf_end(_cycle_perf);
}

void VehicleAirData::ReadInstance(int i, bool first, bool flags_updated, const estimator_status_flags_s &flags)
{
	ReadSamples<sensor_baro_s>(_sensor_sub[i], _calibration[i], _priority[i], first, [&](const sensor_baro_s & report) {
		AddInput(_voter, _sensor_sub[i], i, _selected_sensor_sub_index, "BARO");

		// a new barometer gets its calibration slot, on the ground only
		if (!_armed && (_calibration[i].device_id() == 0 || !_calibration[i].calibrated())) {
			_calibration[i].set_device_id(report.device_id);
			_calibration[i].ParametersSave(i, false);
			param_notify_changes();
		}

		// Forced, so the settings of a newly found barometer are loaded now and not only when
		// _parameter_update_sub next reports a change.
		ParametersUpdate(true);

	}, [&](const sensor_baro_s & report) {
		// Only the step from no fault to fault lowers the priority, and only for the selected
		// barometer, the one the flag is applied to. A fault that stays set does not lower the
		// next selected barometer as well.
		if (flags_updated && i == _selected_sensor_sub_index && flags.cs_baro_fault && !_last_status_baro_fault) {
			_priority[i] = 1;
		}

		// One NaN added to a sum would make the whole average NaN, so such a sample reaches
		// neither the voter nor the sums.
		if (!isfinite(report.pressure) || !isfinite(report.temperature)) {
			return;
		}

		const float pressure = _calibration[i].Correct(report.pressure);
		const float values[3] {pressure, report.temperature, Altitude(pressure)};
		_voter.put(unsigned(i), report.timestamp, values, report.error_count, _priority[i]);

		_timestamp_sample_sum[i] += report.timestamp_sample;
		_data_sum[i] += pressure;
		_temperature_sum[i] += report.temperature;
		_data_sum_count[i]++;
		_last_data[i] = pressure;
		_updated[i] = true;
	});
}

void VehicleAirData::Publish(int i, hrt_abstime now)
{
	const hrt_abstime interval = hrt_abstime(1e6f / _param_sens_baro_rate.get());
	const hrt_abstime t = _timestamp_sample_sum[i] / hrt_abstime(_data_sum_count[i]);

	// The sums keep growing until the mean sample time is one interval past the last mark. At 20
	// Hz the interval is 50000 us.
	if (t < _last_publication_timestamp[i] + interval) {
		return;
	}

	if (t + 1000000 >= now && i == _selected_sensor_sub_index
	    && _voter.get_sensor_state(unsigned(i)) == DataValidator::ERROR_FLAG_NO_ERROR) {
		const float pressure = _data_sum[i] / float(_data_sum_count[i]);
		const float temperature = _temperature_sum[i] / float(_data_sum_count[i]);
		TemperatureSource source = _calibration[i].external() ? EXTERNAL_BARO : DEFAULT_TEMP;
		const float air_temperature = AirTemperatureUpdate(temperature, source, now);

		vehicle_air_data_s out{};
		out.timestamp_sample = t;
		out.baro_device_id = _calibration[i].device_id();
		out.baro_alt_meter = Altitude(pressure);
		out.baro_pressure_pa = pressure;
		out.ambient_temperature = air_temperature;
		out.temperature_source = source;
		out.rho = atmosphere::getDensityFromPressureAndTemp(pressure, air_temperature);
		out.calibration_count = _calibration[i].calibration_count();
		out.timestamp = hrt_absolute_time();
		_vehicle_air_data_pub.publish(out);
	}

	// The mark moves by whole intervals, so a late sample does not lower the average rate: with
	// the mark at 1000000 and t at 1060000 it becomes 1050000. If it lags by more than two
	// intervals, as with t at 1110000, it jumps to t instead of catching up in a burst.
	if (_last_publication_timestamp[i] + 2 * interval < t) {
		_last_publication_timestamp[i] = t;

	} else {
		_last_publication_timestamp[i] += interval;
	}

	// Cleared for barometers that were not published too, so that a later selection starts from a
	// recent average.
	_timestamp_sample_sum[i] = 0;
	_data_sum[i] = 0.f;
	_temperature_sum[i] = 0.f;
	_data_sum_count[i] = 0;
}

// source is both input and result: it comes in as the barometer's kind and is changed to AIRSPEED
// when a differential pressure message less than about a second old has a finite temperature. An
// internal barometer's own temperature is not used; 15 degrees stands in for it. The result is
// limited to -60 to 60 degrees.
float VehicleAirData::AirTemperatureUpdate(float temperature_baro, TemperatureSource &source, hrt_abstime now)
{
	float temperature = source == EXTERNAL_BARO ? temperature_baro : 15.f;
	differential_pressure_s diff{};

	if (_differential_pressure_sub.copy(&diff) && diff.timestamp + 999999 >= now && isfinite(diff.temperature)) {
		source = AIRSPEED;
		temperature = diff.temperature;
	}

	return temperature < -60.f ? -60.f : (temperature > 60.f ? 60.f : temperature);
}

void VehicleAirData::SaveOffsetChange(int i, float offset)
{
	if (_calibration[i].set_offset(offset)) {
		_calibration[i].ParametersSave(i, false);
		param_notify_changes();
	}
}

bool VehicleAirData::UpdateRelativeCalibrations(hrt_abstime now)
{
	if (_calibration_t_first == 0) {
		_calibration_t_first = now;
		return false;
	}

	const int s = _selected_sensor_sub_index;

	// Waits one second from the first call and needs a selected barometer with samples in the
	// current window; otherwise the next Run tries again.
	if (now <= _calibration_t_first + 1000000 || s < 0 || _data_sum_count[s] == 0) {
		return false;
	}

	const float selected = _data_sum[s] / float(_data_sum_count[s]);

	for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
		if (i != s && _calibration[i].device_id() != 0 && _data_sum_count[i] > 0) {
			// The averages are already corrected, so the remaining difference is added to the
			// offset in use. With averages of 96030 and 96000 Pa and an old offset of 0, the new
			// offset is 30 Pa.
			SaveOffsetChange(i, _data_sum[i] / float(_data_sum_count[i]) - selected + _calibration[i].offset());
		}
	}

	return true;
}

bool VehicleAirData::BaroGNSSAltitudeOffset(const sensor_gps_s &gps)
{
	const int s = _selected_sensor_sub_index;

	if (s < 0 || _data_sum_count[s] == 0) {
		return false; // nothing measured in this cycle: tried again on the next message
	}

	const float pressure = _data_sum[s] / float(_data_sum_count[s]);
	const float hb = Altitude(pressure);
	const float hg = float(gps.altitude_msl_m);

	// An accuracy of 8 m still passes, 8.01 m starts the timing over. The first message also ends
	// here: it clears the time left by the relative calibration, and the next message starts the
	// filter.
	if (gps.epv > 8.f || _t_first_gnss_sample == 0) {
		_calibration_t_first = 0;
		_t_first_gnss_sample = gps.timestamp;
		return false;
	}

	if (_calibration_t_first == 0) {
		_calibration_t_first = gps.timestamp;
		_delta_baro_gnss_lpf.reset(hb - hg);
		const float dt = float(gps.timestamp - _t_first_gnss_sample) * 1e-6f;

		if (dt + 2.f > FLT_EPSILON) {
			_delta_baro_gnss_lpf.setParameters(dt, 2.f);
		}

	} else {
		_delta_baro_gnss_lpf.update(hb - hg);
	}

	const hrt_abstime elapsed = gps.timestamp - _calibration_t_first;

	if (elapsed <= 2000000) {
		return false;
	}

	// Past 2 s the filtered difference is kept as a reference, and past 4 s it is compared with
	// the current one. A move of more than 4 m means that one of the altitudes is drifting, and
	// everything starts over.
	if (!isfinite(_baro_gnss_offset_t1)) {
		_baro_gnss_offset_t1 = _delta_baro_gnss_lpf.getState();
		return false;
	}

	if (elapsed <= 4000000) {
		return false;
	}

	if (fabsf(_delta_baro_gnss_lpf.getState() - _baro_gnss_offset_t1) > 4.f) {
		_calibration_t_first = 0;
		_baro_gnss_offset_t1 = NAN;
		_t_first_gnss_sample = 0;
		return false;
	}

	float low = -10000.f;
	float high = 10000.f;
	float offset = NAN;

	// Bisection over the pressure offset: a larger offset leaves less pressure and so a greater
	// altitude. If the altitude is 80 m too high, mid 0 becomes the upper bound, then -5000 gives
	// too low an altitude and becomes the lower bound, until the result is within 0.1 m of GNSS.
	for (int n = 0; n < 100; n++) {
		const float mid = 0.5f * (low + high);
		const float h = Altitude(pressure - mid);

		if (h > hg + 0.1f) {
			high = mid;

		} else if (h < hg - 0.1f) {
			low = mid;

		} else {
			offset = mid;
			break;
		}
	}

	if (!isfinite(offset)) {
		return false; // no offset found: not done
	}

	// The same amount is added to each barometer with samples, which keeps their alignment with
	// each other.
	for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
		if (_calibration[i].device_id() != 0 && _data_sum_count[i] > 0) {
			SaveOffsetChange(i, _calibration[i].offset() + offset);
		}
	}

	return true;
}

void VehicleAirData::UpdateStatus()
{
	PublishStatus(_sensors_status_baro_pub, _calibration, _voter, _selected_sensor_sub_index, _last_data, _sensor_diff);
}

void VehicleAirData::PrintStatus()
{
	PrintAggregatorStatus("vehicle_air_data", _calibration, _advertised, _voter, _selected_sensor_sub_index);
}

} // namespace sensors
