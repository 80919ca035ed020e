/*
 * Corrects the samples of up to four magnetometers, votes on them, publishes averaged fields and
 * learns offsets for the stored calibration. A cycle in Run refreshes parameters, power
 * compensation and estimator bias before it reads the inputs, because ReadInstance corrects
 * samples with them. ReadInstance feeds the voter and the per-sensor sums, which Publish averages
 * and clears. A learnt bias is relative to the offset in force, so where a new offset is taken
 * over the bias is zeroed and _last_calibration_update moved.
 */
#include "VehicleMagnetometer.hpp"
#include "../aggregator_common.hpp"

#include <lib/parameters/param.h>
#include <lib/sensor_calibration/Utilities.hpp>

#include <math.h>

using matrix::Vector3f;

namespace sensors
{

namespace
{
constexpr FailoverReport kFailoverReport{"MAG", events::ID("sensor_failover_mag"), "Magnetometer sensor #{1} failure: {2}"};
// Run queues itself again after 50 ms, so timeouts are noticed and status is sent even when no
// magnetometer publishes.
constexpr hrt_abstime kBackupInterval = 50000;
// Both bounds are exclusive. Against the prior variance of 2.5e-6 in UpdateMagCalibration they
// keep the first gain between about 0.002 (2.5e-6 / 1.2525e-3) and 0.99 (2.5e-6 / 2.525e-6).
constexpr float kMinLearntVariance = 2.5e-8f;
constexpr float kMaxLearntVariance = 0.00125f;
} // namespace

VehicleMagnetometer::VehicleMagnetometer() :
	ModuleParams(nullptr),
	ScheduledWorkItem("vehicle_magnetometer", kav::wq_configurations::nav_and_controllers),
	_cycle_perf(perf_alloc(PC_ELAPSED, "vehicle_magnetometer: cycle"))
{
	_voter.set_timeout(300000);
	_voter.set_equal_value_threshold(1000);

	param_set_used(param_find("SENS_MAG_SIDES"));
	param_set_used(param_find("SENS_MAG_AUTOROT"));

	ParametersUpdate(true);

	_vehicle_magnetometer_pub[0].advertise();
	_sensor_preflight_mag_pub.advertise();

	if (_param_sens_mag_mode.get() == 0) {
		for (uint8_t slot = 0; slot < MAX_SENSOR_COUNT; slot++) {
			if (calibration::GetCalibrationParamInt32("MAG", "ID", slot) != 0) {
				_vehicle_magnetometer_pub[slot].advertise();
			}
		}
	}
}

VehicleMagnetometer::~VehicleMagnetometer()
{
	Stop();
	perf_free(_cycle_perf);
}

bool VehicleMagnetometer::Start()
{
	ScheduleNow();
	return true;
}

void VehicleMagnetometer::Stop()
{
	Deinit();

	for (auto &sub : _sensor_sub) {
		sub.unregisterCallback();
	}
}

void VehicleMagnetometer::SetPower(float power)
{
	for (auto &cal : _calibration) {
		cal.UpdatePower(power);
	}
}

// Drops what was learnt against an offset that no longer applies. _mag_cal is indexed by
// estimator, so entries are matched by device id, and several may match.
void VehicleMagnetometer::ForgetLearnt(int i)
{
	_calibration_estimator_bias[i].setZero();

	for (auto &cal : _mag_cal) {
		if (cal.device_id == _calibration[i].device_id()) {
			cal = MagCal{};
		}
	}
}

bool VehicleMagnetometer::ParametersUpdate(bool force)
{
	if (!_parameter_update_sub.updated() && !force) {
		return false;
	}

	parameter_update_s update{};
	_parameter_update_sub.copy(&update);
	updateParams();

	if (_param_sens_mag_sides.get() != _param_cal_mag_sides.get()) {
		_param_cal_mag_sides.set(_param_sens_mag_sides.get());
		_param_cal_mag_sides.commit();
	}

	if (_param_mag_comp_typ.get() != _mag_comp_type) {
		_mag_comp_type = _param_mag_comp_typ.get();

		switch (_mag_comp_type) {
		case Current_inst0: _battery_status_sub.ChangeInstance(0); break;

		case Current_inst1: _battery_status_sub.ChangeInstance(1); break;

		case Throttle: break;

		default: SetPower(0.f); break;
		}
	}

	// Calibrations stay as they are while armed, so a parameter change cannot shift the corrected
	// field in flight.
	if (!_armed) {
		bool calibration_changed = false;

		for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
			const uint8_t count_old = _calibration[i].calibration_count();
			const int32_t priority_old = _calibration[i].priority();
			_calibration[i].ParametersUpdate();
			const int32_t priority_new = _calibration[i].priority();

			if (priority_new <= 0) {
				_priority[i] = 0;

			} else {
				if (priority_new != priority_old) {
					// Only a changed parameter touches the voting priority; reloading an unchanged
					// one keeps a value that CheckSensorFailover may have set.
					_priority[i] = UpdatedVotingPriority(_priority[i], priority_old, priority_new);
				}

				if (_calibration[i].calibration_count() == count_old) {
					continue;
				}

				calibration_changed = true;
			}

			ForgetLearnt(i);
		}

		// The sums hold samples corrected with the former offsets, and a mean of old and new ones
		// would fit neither. One changed sensor clears the sums of all four.
		if (calibration_changed) {
			_last_calibration_update = hrt_absolute_time();

			for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
				_timestamp_sample_sum[i] = 0;
				_data_sum[i].setZero();
				_data_sum_count[i] = 0;
			}
		}
	}

	return true;
}

void VehicleMagnetometer::UpdatePowerCompensation()
{
	switch (_mag_comp_type) {
	case Disabled:
		return;

	case Throttle:
		if (_armed) {
			vehicle_thrust_setpoint_s thrust;

			if (_vehicle_thrust_setpoint_0_sub.update(&thrust)) {
				// The norm serves as power: a thrust of {0, 0, -0.5} gives 0.5. Without a new
				// message the last value stays.
				SetPower(Vector3f{thrust.xyz}.norm());
			}

		} else {
			SetPower(0.f);
		}

		return;

	case Current_inst0:
	case Current_inst1: {
			battery_status_s battery;

			if (_battery_status_sub.update(&battery)) {
				// Amperes to kiloamperes, so 20 A becomes 0.02.
				SetPower(battery.current_a * 0.001f);
			}

			return;
		}

	default:
		SetPower(0.f);
		return;
	}
}

void VehicleMagnetometer::UpdateMagBiasEstimate()
{
	magnetometer_bias_estimate_s estimate;

	if (!_magnetometer_bias_estimate_sub.update(&estimate)) {
		return;
	}

	// Found in a pass of its own, so the answer does not depend on slot order or on a disable() in
	// the loop below.
	bool external_available = false;

	for (int j = 0; j < MAX_SENSOR_COUNT; j++) {
		if (_calibration[j].external() && _calibration[j].enabled() && estimate.valid[j] && estimate.stable[j]) {
			external_available = true;
		}
	}

	bool saved = false;

	for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
		// An estimate no newer than the last calibration change belongs to the former offset and
		// would be removed on top of the new one.
		if (!estimate.valid[i] || estimate.timestamp <= _last_calibration_update) {
			continue;
		}

		const Vector3f bias{estimate.bias_x[i], estimate.bias_y[i], estimate.bias_z[i]};
		_calibration_estimator_bias[i] = bias;

		if (_param_sens_mag_autocal.get() && !_armed && estimate.stable[i] && _calibration[i].device_id() != 0
		    && !_calibration[i].calibrated()) {
			const Vector3f old_offset = _calibration[i].offset();

			if (_calibration[i].set_offset(_calibration[i].BiasCorrectedSensorOffset(bias))) {
				// With a stable external magnetometer at hand the internal one is disabled, before
				// ParametersSave so that this is stored too.
				if (external_available && !_calibration[i].external()) {
					_calibration[i].disable();
				}

				_calibration[i].ParametersSave(i, false);
				const Vector3f &offset = _calibration[i].offset();
				KAV_INFO("mag %d (%lu) setting offsets [%.3f, %.3f, %.3f]->[%.3f, %.3f, %.3f]", i,
					 (unsigned long)_calibration[i].device_id(), (double)old_offset(0), (double)old_offset(1),
					 (double)old_offset(2), (double)offset(0), (double)offset(1), (double)offset(2));
				// The offset now contains the bias. Left in place, a bias of 0.3 would be
				// subtracted twice.
				_calibration_estimator_bias[i].setZero();
				saved = true;
			}
		}
	}

	if (saved) {
		param_notify_changes();
		_last_calibration_update = hrt_absolute_time();
	}
}

// While armed, keeps the latest acceptable bias of each estimator in _mag_cal and leaves the
// calibration alone. The first cycle after disarming blends them into the stored offsets, then
// empties _mag_cal for the next flight.
void VehicleMagnetometer::UpdateMagCalibration()
{
	if (_armed) {
		for (int n = 0; n < ESTIMATOR_COUNT; n++) {
			estimator_sensor_bias_s bias;

			if (!_estimator_sensor_bias_subs[n].update(&bias)) {
				continue;
			}

			const hrt_abstime now = hrt_absolute_time();
			const Vector3f variance{bias.mag_bias_variance};

			if ((bias.timestamp + 1000000 < now && bias.timestamp <= now) || bias.mag_device_id == 0
			    || !bias.mag_bias_valid || !bias.mag_bias_stable || !(fminf(variance(0), fminf(variance(1), variance(2))) > kMinLearntVariance)
			    || !(fmaxf(variance(0), fmaxf(variance(1), variance(2))) < kMaxLearntVariance)) {
				continue;
			}

			for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
				if (_calibration[i].device_id() == bias.mag_device_id) {
					// The published field already lacks _calibration_estimator_bias, so the whole
					// error is that bias plus the one learnt in flight.
					const Vector3f learnt = Vector3f{bias.mag_bias} + _calibration_estimator_bias[i];
					_mag_cal[n] = MagCal{bias.mag_device_id, _calibration[i].BiasCorrectedSensorOffset(learnt), variance};
					_in_flight_mag_cal_available = true;
					break;
				}
			}
		}

		return;
	}

	if (!_in_flight_mag_cal_available) {
		return;
	}

	bool saved = false;

	for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
		if (_calibration[i].device_id() == 0) {
			continue;
		}

		// each magnetometer starts from its own prior
		Vector3f state_variance{2.5e-6f, 2.5e-6f, 2.5e-6f};

		for (int n = 0; n < ESTIMATOR_COUNT; n++) {
			if (_mag_cal[n].device_id != _calibration[i].device_id()) {
				continue;
			}

			const Vector3f old_offset = _calibration[i].offset();
			Vector3f offset = old_offset;

			for (int axis = 0; axis < 3; axis++) {
				// A scalar Kalman update per axis. With an offset of 0, a learnt 0.05 and both
				// variances 2.5e-6, the innovation is -0.05 and the gain 0.5, giving 0.025 and a
				// variance of 1.25e-6. A second estimator of equal variance then gets a gain of
				// one third.
				const float innovation = offset(axis) - _mag_cal[n].offset(axis);
				const float gain = state_variance(axis) / (state_variance(axis) + _mag_cal[n].variance(axis));
				offset(axis) -= gain * innovation;
				const float v = (1.f - gain) * state_variance(axis);
				state_variance(axis) = v > 0.f ? v : 0.f;
			}

			if (_calibration[i].set_offset(offset)) {
				const Vector3f &full = _mag_cal[n].offset;
				KAV_INFO("%d (%lu) EST:%d offset: [%.3f, %.3f, %.3f]->[%.3f, %.3f, %.3f] (full [%.3f, %.3f, %.3f])", i,
					 (unsigned long)_calibration[i].device_id(), n, (double)old_offset(0), (double)old_offset(1),
					 (double)old_offset(2), (double)offset(0), (double)offset(1), (double)offset(2),
					 (double)full(0), (double)full(1), (double)full(2));
				_calibration[i].ParametersSave();
				_calibration_estimator_bias[i].setZero();
				saved = true;
			}
		}
	}

	if (saved) {
		param_notify_changes();
		_last_calibration_update = hrt_absolute_time();
	}

	for (auto &cal : _mag_cal) {
		cal = MagCal{};
	}

	_in_flight_mag_cal_available = false;
}

void VehicleMagnetometer::Run()
{
	perf_begin(_cycle_perf);
	const hrt_abstime now = hrt_absolute_time();
	const bool parameter_update = ParametersUpdate();

	vehicle_control_mode_s control_mode;

	if (_vehicle_control_mode_sub.update(&control_mode)) {
		_armed = control_mode.flag_armed;
	}

	for (auto &cal : _calibration) {
		cal.SensorCorrectionsUpdate();
	}

	UpdatePowerCompensation();
	UpdateMagBiasEstimate();

	ReadInputs(_sensor_sub, _advertised, _last_publication_timestamp, _updated, now,
	[this](int i, bool found_now) { ReadInstance(i, found_now); });

	const bool mode_selected = _param_sens_mag_mode.get() == 1;
	SelectBest(_voter, _sensor_sub, _selected_sensor_sub_index, parameter_update, "MAG", mode_selected, now);

	// Guards the division by the rate in Publish; zero or less turns the output off.
	if (_param_sens_mag_rate.get() > 0.f) {
		for (int i = 0; i < MAX_SENSOR_COUNT; i++) {
			if (_updated[i] && _data_sum_count[i] > 0) {
				Publish(i, now);
			}
		}
	}

	// A reload can change priorities and with them the selection, which is not a sensor failure.
	// In mode 0 there is no single output to fail over.
	if (!parameter_update && mode_selected) {
		CheckSensorFailover(_voter, _last_failover_count, _last_error_message, &_mavlink_log_pub, _priority,
				    kFailoverReport, now);
	}

	if (!_armed) {
		calcMagInconsistency();
	}

	UpdateMagCalibration();
	UpdateStatus();
	ScheduleDelayed(kBackupInterval);
	perf_end(_cycle_perf);
}

void VehicleMagnetometer::ReadInstance(int i, bool first)
{
	ReadSamples<sensor_mag_s>(_sensor_sub[i], _calibration[i], _priority[i], first, [&](const sensor_mag_s &) {
		AddInput(_voter, _sensor_sub[i], i, _selected_sensor_sub_index, "MAG");
		ParametersUpdate(true);

	}, [&](const sensor_mag_s & report) {
		const Vector3f raw{report.x, report.y, report.z};

		// A NaN added to _data_sum would spoil the whole mean, so the sample is dropped before the
		// voter and the sums see it.
		if (!raw.isAllFinite()) {
			return;
		}

		const Vector3f field = _calibration[i].Correct(raw) - _calibration_estimator_bias[i];
		const float values[3] {field(0), field(1), field(2)};
		_voter.put(unsigned(i), report.timestamp, values, report.error_count, _priority[i]);

		_timestamp_sample_sum[i] += report.timestamp_sample;
		_data_sum[i] += field;
		_data_sum_count[i]++;
		_last_data[i] = field;
		_updated[i] = true;
	});
}

// Publishes the mean once its mean timestamp lies a full interval after the previous one; until
// then the sums keep growing. At a rate of 15 the interval is 66666 us. With samples every 10000
// us after a group of seven, six new ones have a mean 65000 us later, too early, and the seventh
// makes it 70000.
void VehicleMagnetometer::Publish(int i, hrt_abstime now)
{
	const hrt_abstime interval = hrt_abstime(1e6f / _param_sens_mag_rate.get());
	const hrt_abstime t = _timestamp_sample_sum[i] / hrt_abstime(_data_sum_count[i]);

	if (t < _last_publication_timestamp[i] + interval) {
		return;
	}

	const bool mode_selected = _param_sens_mag_mode.get() == 1;
	// A mean more than one second old is dropped. In mode 1 the sensor must also be selected and
	// free of voter errors.
	const bool publish = now <= t + 1000000
			     && (!mode_selected || (i == _selected_sensor_sub_index
					     && _voter.get_sensor_state(unsigned(i)) == DataValidator::ERROR_FLAG_NO_ERROR));

	if (publish) {
		const int instance = mode_selected ? 0 : i;

		// topic instances follow the input order
		for (int k = 0; k < instance; k++) {
			_vehicle_magnetometer_pub[k].advertise();
		}

		vehicle_magnetometer_s out{};
		out.timestamp_sample = t;
		out.device_id = _calibration[i].device_id();
		(_data_sum[i] / float(_data_sum_count[i])).copyTo(out.magnetometer_ga);
		out.calibration_count = _calibration[i].calibration_count();
		out.timestamp = hrt_absolute_time();
		_vehicle_magnetometer_pub[instance].publish(out);
	}

	// Done even when nothing was published, so an unselected sensor does not average over its
	// whole idle time after a switch.
	_last_publication_timestamp[i] = t;
	_timestamp_sample_sum[i] = 0;
	_data_sum[i].setZero();
	_data_sum_count[i] = 0;
}

void VehicleMagnetometer::calcMagInconsistency()
{
	if (_selected_sensor_sub_index < 0) {
		return;
	}

	const Vector3f primary = _last_data[_selected_sensor_sub_index];
	int k = 0;

	for (int i = 0; i < MAX_SENSOR_COUNT && k < 2; i++) {
		if (i == _selected_sensor_sub_index || !_advertised[i] || _priority[i] == 0) {
			continue;
		}

		const matrix::Quatf q{_last_data[i], primary, 1e-5f};
		const float angle = matrix::AxisAnglef{q}.angle();
		// Low-passes the angle between the two fields: a steady 0.2 rad adds 0.01 in the first
		// cycle and approaches 0.2 later. Slot k counts eligible sensors and is not a sensor
		// index.
		_mag_angle_diff[k] = 0.95f * _mag_angle_diff[k] + 0.05f * angle;
		k++;
	}

	sensor_preflight_mag_s preflight{};
	preflight.mag_inconsistency_angle = 0.f;

	for (int n = 0; n < k; n++) {
		preflight.mag_inconsistency_angle = fmaxf(preflight.mag_inconsistency_angle, _mag_angle_diff[n]);
	}

	preflight.timestamp = hrt_absolute_time();
	_sensor_preflight_mag_pub.publish(preflight);
}

void VehicleMagnetometer::UpdateStatus()
{
	PublishStatus(_sensors_status_mag_pub, _calibration, _voter, _selected_sensor_sub_index, _last_data, _sensor_diff);
}

void VehicleMagnetometer::PrintStatus()
{
	PrintAggregatorStatus("vehicle_magnetometer", _calibration, _advertised, _voter, _selected_sensor_sub_index);
}

} // namespace sensors
