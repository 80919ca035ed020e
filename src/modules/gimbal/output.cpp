// The base of the gimbal manager's outputs.

#include "output.h"

#include <lib/geo/geo.h>
#include <mathlib/mathlib.h>

#include <float.h>
#include <math.h>

namespace gimbal
{

OutputBase::OutputBase(const Parameters &parameters) :
	_parameters(parameters),
	_last_update(hrt_absolute_time())
{
}

// Stabilising an axis has an effect only while its setpoint is also absolute, see _compensated().
void OutputBase::set_stabilize(bool roll, bool pitch, bool yaw)
{
	_stabilize[0] = roll;
	_stabilize[1] = pitch;
	_stabilize[2] = yaw;
}

// Changes the request in place, so a caller has to pass it through _set_angle_setpoints() again
// before the stop takes effect. A second call returns false, as the rates are zero by then.
bool OutputBase::check_and_handle_setpoint_timeout(ControlData &control_data, hrt_abstime now)
{
	constexpr hrt_abstime kTimeoutUs = 2000000;

	// The comparison with now comes before the subtraction: the times are unsigned, and a request
	// stamped slightly later than now would otherwise look extremely old.
	if (control_data.type != ControlData::Type::Angle || now <= control_data.timestamp_last_update
	    || now - control_data.timestamp_last_update <= kTimeoutUs) {
		return false;
	}

	bool changed = false;

	for (float &rate : control_data.type_data.angle.angular_velocity) {
		if (isfinite(rate) && fabsf(rate) > FLT_EPSILON) {
			rate = 0.f;
			changed = true;
		}
	}

	return changed;
}

void OutputBase::publish()
{
	mount_orientation_s orientation{};

	for (int i = 0; i < 3; i++) {
		orientation.attitude_euler_angle[i] = _angle_outputs[i];
	}

	orientation.timestamp = hrt_absolute_time();
	_mount_orientation_pub.publish(orientation);
}

void OutputBase::_set_angle_setpoints(const ControlData &control_data)
{
	switch (control_data.type) {
	case ControlData::Type::Angle: {
			const ControlData::TypeAngle &a = control_data.type_data.angle;

			for (int i = 0; i < 3; i++) {
				// An axis in the AngularRate frame matches neither branch and keeps the reference
				// it had before.
				if (a.frames[i] == ControlData::Frame::AngleBodyFrame) {
					_absolute_angle[i] = false;

				} else if (a.frames[i] == ControlData::Frame::AngleAbsoluteFrame) {
					_absolute_angle[i] = true;
				}

				_angle_velocity[i] = a.angular_velocity[i];
			}

			for (int i = 0; i < 4; i++) {
				_q_setpoint[i] = a.q[i];
			}

			break;
		}

	case ControlData::Type::LonLat:
		_handle_position_update(control_data, true);
		break;

	case ControlData::Type::Neutral:
		for (int i = 0; i < 3; i++) {
			_absolute_angle[i] = false;
			_angle_velocity[i] = NAN;
		}

		// The identity quaternion, so all angles are zero relative to the vehicle.
		_q_setpoint[0] = 1.f;
		_q_setpoint[1] = _q_setpoint[2] = _q_setpoint[3] = 0.f;
		break;
	}
}

void OutputBase::_handle_position_update(const ControlData &control_data, bool force_update)
{
	if (control_data.type != ControlData::Type::LonLat) {
		return;
	}

	vehicle_global_position_s position{};

	// A forced update takes the last known position even if it was already read, as a new target
	// needs an answer at once. Otherwise only a new position triggers the work.
	const bool have = force_update ? _vehicle_global_position_sub.copy(&position)
			  : _vehicle_global_position_sub.update(&position);

	if (!have) {
		return;
	}

	const ControlData::TypeLonLat &target = control_data.type_data.lonlat;

	// Set once, at the first position used. Both points are projected from the same origin, so
	// their difference gives the distance.
	if (!_projection_reference.isInitialized()) {
		_projection_reference.initReference(position.lat, position.lon);
	}

	float roll = isfinite(target.roll_offset) ? target.roll_offset : 0.f;
	float pitch = target.pitch_fixed_angle;

	// Written as a negation so that NaN also lands here: pitch is computed when the fixed angle is
	// NaN or below -pi.
	if (!(pitch >= -kPi)) {
		float target_x = 0.f, target_y = 0.f, vehicle_x = 0.f, vehicle_y = 0.f;
		_projection_reference.project(target.lat, target.lon, target_x, target_y);
		_projection_reference.project(position.lat, position.lon, vehicle_x, vehicle_y);
		const float distance = sqrtf((target_x - vehicle_x) * (target_x - vehicle_x)
					     + (target_y - vehicle_y) * (target_y - vehicle_y));
		// Negative looks down: a target 100 m lower and 100 m away gives -45 degrees, and one
		// straight below gives -90.
		pitch = atan2f(target.altitude - position.alt, distance);
	}

	if (isfinite(target.pitch_offset)) {
		pitch += target.pitch_offset;
	}

	float yaw = get_bearing_to_next_waypoint(position.lat, position.lon, target.lat, target.lon);

	if (isfinite(target.yaw_offset)) {
		yaw += target.yaw_offset;
	}

	// the direction to a location is in the earth frame on every axis, whatever came before
	for (bool &absolute : _absolute_angle) {
		absolute = true;
	}

	matrix::Quatf(matrix::Eulerf(roll, pitch, yaw)).copyTo(_q_setpoint);

	for (float &w : _angle_velocity) {
		w = NAN;
	}
}

// Turns setpoints into output angles in a fixed order: attitude compensation, rate, wrap, limits,
// filter. It reads _last_update but does not advance it.
void OutputBase::_calculate_angle_output(hrt_abstime t)
{
	vehicle_land_detected_s land{};

	if (_vehicle_land_detected_sub.update(&land)) {
		_landed = land.landed || land.maybe_landed;
	}

	const bool compensate[3] {_compensated(0), _compensated(1), _compensated(2)};
	matrix::Eulerf vehicle(0.f, 0.f, 0.f);

	if (compensate[0] || compensate[1] || compensate[2]) {
		vehicle_attitude_s attitude{};

		// Without an attitude the vehicle angles stay zero, so the setpoint passes through
		// uncorrected.
		if (_vehicle_attitude_sub.copy(&attitude)) {
			vehicle = matrix::Eulerf(matrix::Quatf(attitude.q));
		}
	}

	// Bounded so that a long pause cannot cause a jump: after 3 s, a rate still moves the axis by
	// only 1 s worth.
	const float dt = math::constrain(float(t - _last_update) * 1e-6f, 0.001f, 1.f);

	const matrix::Quatf q(_q_setpoint);

	// A quaternion with any NaN leaves the previous setpoint in force, which rate-only requests
	// depend on.
	if (isfinite(q(0)) && isfinite(q(1)) && isfinite(q(2)) && isfinite(q(3))) {
		_last_valid_setpoint = matrix::Eulerf(q);
	}

	matrix::Vector3f outputs(_angle_outputs);

	for (int i = 0; i < 3; i++) {
		const float angle = _last_valid_setpoint(i);

		if (isfinite(angle)) {
			// an absolute angle that is not compensated is held relative to the vehicle
			outputs(i) = (compensate[i] && isfinite(vehicle(i))) ? angle - vehicle(i) : angle;
		}

		if (isfinite(_angle_velocity[i])) {
			// A rate of 0.2 rad/s over 0.02 s moves an axis from 0.5 to 0.504 rad.
			outputs(i) += _angle_velocity[i] * dt;
		}

		// into [-pi, pi) whatever the RC mode: a bearing less the heading may lie beyond pi
		if (isfinite(outputs(i))) {
			// For 3.5 rad, floor(6.64 / 6.28) is 1, so one full turn comes off and -2.78 remains.
			// This must precede the limits, or the axis would stop at the wrong end.
			outputs(i) -= 2.f * kPi * floorf((outputs(i) + kPi) / (2.f * kPi));
		}
	}

	const float roll_half = math::radians(_parameters.mnt_range_roll) / 2.f;
	const float yaw_half = math::radians(_parameters.mnt_range_yaw) / 2.f;
	// constrain keeps a NaN
	auto limit = [](float v, float lo, float hi) { return isfinite(v) ? math::constrain(v, lo, hi) : v; };
	outputs(0) = limit(outputs(0), -roll_half, roll_half);
	outputs(1) = limit(outputs(1), math::radians(_parameters.mnt_min_pitch), math::radians(_parameters.mnt_max_pitch));
	outputs(2) = limit(outputs(2), -yaw_half, yaw_half);

	// Applied after the general pitch limits, so the landed range has the last word. _landed
	// starts true and holds until a land detector message says otherwise.
	if (_landed) {
		outputs(1) = limit(outputs(1), math::radians(_parameters.mnt_lnd_p_min), math::radians(_parameters.mnt_lnd_p_max));
	}

	// first-order filter: with MNT_TAU 0 the outputs pass through
	const float tau = _parameters.mnt_tau;

	if (tau + dt > FLT_EPSILON) {
		// With a time constant of 0.3 s and a step of 0.1 s, alpha is 0.25: each call covers a
		// quarter of the remaining way.
		_angle_outputs_filtered.setAlpha(dt / (tau + dt));
	}

	outputs = _angle_outputs_filtered.update(outputs);

	for (int i = 0; i < 3; i++) {
		_angle_outputs[i] = outputs(i);
	}

	const bool any_rate = isfinite(_angle_velocity[0]) || isfinite(_angle_velocity[1]) || isfinite(_angle_velocity[2]);

	if (any_rate) {
		const int32_t stab = _parameters.mnt_do_stab;

		for (int i = 0; i < 3; i++) {
			const bool add_back = compensate[i] && (stab == int32_t(MntDoStabilize::ALL_AXES)
						|| (stab == int32_t(MntDoStabilize::YAW_LOCK) && i == 2)
						|| (stab == int32_t(MntDoStabilize::PITCH_LOCK) && i == 1));
			// Stores the limited and filtered result as the start of the next step, so a rate held
			// against a stop does not build up hidden travel. The vehicle angle is added back
			// because the next call subtracts it again: with setpoint 0.5 and vehicle 0.2, output
			// 0.3 is stored as 0.5.
			_last_valid_setpoint(i) = outputs(i) + (add_back ? vehicle(i) : 0.f);
		}
	}
}

} // namespace gimbal
