// Fixed-wing land detector.

#include "FixedwingLandDetector.h"

#include <mathlib/mathlib.h>

#include <cmath>

namespace land_detector
{

namespace
{
// hrt_abstime counts microseconds, so these limits are 0.5 s, 1 s and 1 s.
constexpr hrt_abstime kLaunchTimeoutUs = 500000;
constexpr hrt_abstime kPositionTimeoutUs = 1000000;
constexpr hrt_abstime kAirspeedTimeoutUs = 1000000;

// A zero timestamp means no sample yet. The order check comes before the unsigned subtraction,
// which would otherwise wrap for a sample newer than now. The age limit is exclusive: a sample
// exactly 500000 us old fails a limit of 500000.
bool recent(hrt_abstime timestamp, hrt_abstime now, hrt_abstime age)
{
	return timestamp != 0 && timestamp <= now && now - timestamp < age;
}

// a first-order filter step; a non-finite sample is skipped
void filter(float &state, float keep, float take, float input)
{
	const float next = keep * state + take * input;

	// A NaN stored once would survive every later step, since the state feeds back into itself.
	if (std::isfinite(next)) {
		state = next;
	}
}
} // namespace

FixedwingLandDetector::FixedwingLandDetector()
{
	_landed_hysteresis.set_hysteresis_time_from(false, hrt_abstime(_param_lndfw_trig_time.get() * 1e6f));
}

bool FixedwingLandDetector::launchPending(hrt_abstime now)
{
	launch_detection_status_s launch;

	if (_launch_detection_status_sub.copy(&launch) && recent(launch.timestamp, now, kLaunchTimeoutUs)
	    && launch.launch_detection_state == launch_detection_status_s::STATE_WAITING_FOR_LAUNCH) {
		return true;
	}

	fixed_wing_runway_control_s runway;
	// The comparison relies on the order of the enum: states before STATE_CLIMBOUT count as still
	// held on the runway.
	return _fixed_wing_runway_control_sub.copy(&runway) && recent(runway.timestamp, now, kLaunchTimeoutUs)
	       && runway.runway_takeoff_state < fixed_wing_runway_control_s::STATE_CLIMBOUT;
}

bool FixedwingLandDetector::_get_landed_state()
{
	if (!_armed) {
		return true;
	}

	const hrt_abstime now = hrt_absolute_time();

	// Asked only while the stage still says landed, so a launch message cannot turn a flying plane
	// back to landed.
	if (_landed_hysteresis.get_state() && launchPending(now)) {
		return true;
	}

	const vehicle_local_position_s &lpos = _vehicle_local_position;

	if (!recent(lpos.timestamp, now, kPositionTimeoutUs)) {
		// without a position it counts as landed, but a plane in the air stays in the air: a lost
		// estimate must not declare it landed and let it be disarmed
		return _landed_hysteresis.get_state();
	}

	if (lpos.v_xy_valid) {
		filter(_velocity_xy_filtered, 0.97f, 0.03f, std::sqrt(lpos.vx * lpos.vx + lpos.vy * lpos.vy));

	} else {
		// Zero passes a positive speed limit, so without a valid velocity the decision rests on
		// the other quantities.
		_velocity_xy_filtered = 0.f;
	}

	filter(_velocity_z_filtered, 0.99f, 0.01f, std::fabs(lpos.vz));

	airspeed_validated_s airspeed{};
	_airspeed_validated_sub.copy(&airspeed);
	const bool airspeed_valid = airspeed.airspeed_source >= airspeed_validated_s::SOURCE_SENSOR_1
				    && airspeed.airspeed_source <= airspeed_validated_s::SOURCE_SENSOR_3
				    && std::isfinite(airspeed.true_airspeed_m_s) && airspeed.timestamp <= now
				    && now - airspeed.timestamp <= kAirspeedTimeoutUs;

	if (airspeed_valid) {
		_airspeed_filtered = 0.95f * _airspeed_filtered + 0.05f * airspeed.true_airspeed_m_s;

	} else {
		_airspeed_filtered = 0.f;
	}

	// settles at 0.9 of a constant input
	filter(_xy_accel_filtered, 0.8f, 0.18f, std::sqrt(_acceleration(0) * _acceleration(0)
			+ _acceleration(1) * _acceleration(1)));
	filter(_velocity_rot_filtered, 0.95f, 0.05f, _angular_velocity.norm());

	// Without airspeed the ground speed limit is tightened: a limit of 5 m/s becomes 3.5 m/s.
	const float vel_xy_max = airspeed_valid ? _param_lndfw_vel_xy_max.get() : 0.7f * _param_lndfw_vel_xy_max.get();
	bool landed = _airspeed_filtered < _param_lndfw_airspd.get() && _velocity_xy_filtered < vel_xy_max
		      && _velocity_z_filtered < _param_lndfw_vel_z_max.get()
		      && _xy_accel_filtered < _param_lndfw_xyaccel_max.get();

	// With both speeds zeroed above, two of the four tests carry no information, so low rotation
	// is demanded as well.
	if (!lpos.v_xy_valid && !airspeed_valid) {
		landed = landed && _velocity_rot_filtered < math::radians(_param_lndfw_rot_max.get());
	}

	return landed;
}

} // namespace land_detector
