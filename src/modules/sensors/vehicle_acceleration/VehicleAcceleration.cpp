/*
 * Turns raw accelerometer samples into a calibrated, bias-corrected, low-pass filtered
 * acceleration and publishes it. Sensor and selection callbacks, plus a delayed reschedule,
 * trigger Run(), which first settles which sensor is in use, then refreshes parameters,
 * corrections and bias, and finally drains the pending samples. The device id held by _calibration
 * ties these steps together: sample rate and bias are accepted only when they carry the same id.
 * No sample is processed until a finite sample rate is known.
 */
#include "VehicleAcceleration.hpp"
#include "../primary_estimator_bias.hpp"

#include <kav_platform_common/log.h>

#include <math.h>

using matrix::Vector3f;

namespace sensors
{

VehicleAcceleration::VehicleAcceleration() :
	ModuleParams(nullptr),
	ScheduledWorkItem("vehicle_acceleration", kav::wq_configurations::nav_and_controllers)
{
	_vehicle_acceleration_pub.advertise();
	CheckAndUpdateFilters();
}

VehicleAcceleration::~VehicleAcceleration()
{
	Stop();
}

bool VehicleAcceleration::Start()
{
	ParametersUpdate(true);

	if (!_sensor_selection_sub.registerCallback()) {
		KAV_ERR("callback registration failed");
		return false;
	}

	// False also covers the case of no selection yet, so the current instance is registered here
	// to let its samples trigger Run().
	if (!SensorSelectionUpdate(true)) {
		_sensor_sub.registerCallback();
	}

	return true;
}

void VehicleAcceleration::Stop()
{
	_sensor_sub.unregisterCallback();
	_sensor_selection_sub.unregisterCallback();
	Deinit();
}

void VehicleAcceleration::ConfigureFilter()
{
	_lp_filter.set_cutoff_frequency(_filter_sample_rate, _param_imu_accel_cutoff.get());
	// Seeding with the last corrected, unfiltered sample keeps the output from restarting at zero
	// when the cutoff or rate changes.
	_lp_filter.reset(_acceleration_prev);
}

void VehicleAcceleration::CheckAndUpdateFilters()
{
	bool changed = false;

	for (uint8_t i = 0; i < 4; i++) {
		vIDI::Subscription status_sub{ORB_ID(vehicle_imu_status), i};
		vehicle_imu_status_s status{};

		if (!status_sub.advertised() || !status_sub.copy(&status) || status.timestamp == 0
		    || status.accel_device_id == 0 || status.accel_device_id != _calibration.device_id()
		    || !(isfinite(status.accel_rate_hz) && status.accel_rate_hz > 0.f)) {
			continue;
		}

		const float rate = status.accel_rate_hz;

		// A non-finite stored rate accepts the first valid one. After that, changes up to 1% are
		// ignored, so a move from 1000 to 1005 Hz does not reset the filter.
		if (!isfinite(_filter_sample_rate) || fabsf(rate - _filter_sample_rate) / _filter_sample_rate > 0.01f) {
			_filter_sample_rate = rate;
			const int32_t integ_rate = _param_imu_integ_rate.get();
			// Samples per wakeup, clamped to 1..8: 1000 Hz with a parameter of 400 gives 2.5,
			// rounded to 3, while 8000 Hz gives 20, cut to 8.
			long updates = integ_rate >= 1 ? lroundf(rate / float(integ_rate)) : 1;
			updates = updates < 1 ? 1 : (updates > 8 ? 8 : updates);
			_sensor_sub.set_required_updates(uint8_t(updates));
			ConfigureFilter();
			changed = true;
		}

		break;
	}

	// Covers a cutoff parameter change at a steady rate; skipped if the filter was just configured
	// above.
	if (!changed && isfinite(_filter_sample_rate)
	    && fabsf(_lp_filter.get_cutoff_freq() - _param_imu_accel_cutoff.get()) > 0.1f) {
		ConfigureFilter();
	}
}

void VehicleAcceleration::ParametersUpdate(bool force)
{
	if (force || _parameter_update_sub.updated()) {
		parameter_update_s update{};
		_parameter_update_sub.copy(&update);
		updateParams();
		_calibration.ParametersUpdate();
		CheckAndUpdateFilters();
	}
}

void VehicleAcceleration::SensorBiasUpdate(bool force)
{
	estimator_sensor_bias_s bias;   // read only after a copy, which writes all of it

	if (UpdatePrimaryEstimatorBias(_estimator_selector_status_sub, _estimator_sensor_bias_sub, force, &bias)) {
		// A bias estimated for another device must not be applied, so it falls back to zero.
		_bias = bias.accel_device_id == _calibration.device_id() ? Vector3f{bias.accel_bias} : Vector3f{};
	}
}

bool VehicleAcceleration::SensorSelectionUpdate(bool force)
{
	if (!(_sensor_selection_sub.updated() || force || _calibration.device_id() == 0)) {
		return false;
	}

	sensor_selection_s selection{};
	_sensor_selection_sub.copy(&selection);

	if (selection.accel_device_id == 0 || selection.accel_device_id == _calibration.device_id()) {
		return false;
	}

	for (uint8_t i = 0; i < 4; i++) {
		vIDI::Subscription accel_sub{ORB_ID(sensor_accel), i};
		sensor_accel_s accel{};

		if (accel_sub.advertised() && accel_sub.copy(&accel) && accel.timestamp != 0
		    && accel.device_id == selection.accel_device_id) {
			// The id changes only once the subscription has succeeded, and before
			// CheckAndUpdateFilters(), which matches status by that id.
			if (_sensor_sub.ChangeInstance(i) && _sensor_sub.registerCallback()) {
				_bias.setZero();
				_calibration.set_device_id(accel.device_id);
				CheckAndUpdateFilters();
				return true;
			}
		}
	}

	KAV_ERR("unable to find or subscribe to selected sensor (%lu)", (unsigned long)selection.accel_device_id);
	// A zero id makes the next call search again even without a new selection message.
	_calibration.set_device_id(0);
	return false;
}

void VehicleAcceleration::Run()
{
	// Queued before any early return, so Run() comes round again even if no callback arrives.
	ScheduleDelayed(10000);

	// Must come first: its result forces the correction and bias refresh for a newly chosen
	// sensor.
	const bool selection_updated = SensorSelectionUpdate();
	ParametersUpdate();
	_calibration.SensorCorrectionsUpdate(selection_updated);
	SensorBiasUpdate(selection_updated);

	if (!isfinite(_filter_sample_rate)) {
		CheckAndUpdateFilters();

		if (!isfinite(_filter_sample_rate)) {
			return;
		}
	}

	for (int i = 0; i < 8; i++) {
		sensor_accel_s accel;   // a successful update writes all of it

		if (!_sensor_sub.update(&accel)) {
			break;
		}

		// One NaN would stay in the recursive filter state and spoil later outputs.
		if (!(isfinite(accel.x) && isfinite(accel.y) && isfinite(accel.z))) {
			continue;
		}

		const Vector3f corrected = _calibration.Correct(Vector3f{accel.x, accel.y, accel.z}) - _bias;
		const Vector3f filtered = _lp_filter.apply(corrected);
		_acceleration_prev = corrected;

		// Every valid sample feeds the filter, but only the newest in a backlog is published.
		if (!_sensor_sub.updated()) {
			vehicle_acceleration_s out{};
			out.timestamp_sample = accel.timestamp_sample;
			filtered.copyTo(out.xyz);
			out.timestamp = hrt_absolute_time();
			_vehicle_acceleration_pub.publish(out);
			return;
		}
	}
}

void VehicleAcceleration::PrintStatus()
{
	KAV_INFO_RAW("[vehicle_acceleration] selected sensor: %lu, rate: %.1f Hz, estimated bias: [%.4f %.4f %.4f]\n",
		     (unsigned long)_calibration.device_id(), double(_filter_sample_rate), double(_bias(0)), double(_bias(1)),
		     double(_bias(2)));
	_calibration.PrintStatus();
}

} // namespace sensors
