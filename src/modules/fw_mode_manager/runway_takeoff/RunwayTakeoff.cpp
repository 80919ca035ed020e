// Runway takeoff state machine.

#include "RunwayTakeoff.hpp"

#include <kav_platform_common/events.h>
#include <mathlib/mathlib.h>

#include <float.h>
#include <math.h>

namespace runwaytakeoff
{

namespace
{
// Steps a takeoff through throttle ramp, runway roll, climbout and flight, and derives the pitch,
// throttle and pitch limits from the current state. init() stamps the start of the ramp, and
// update() then advances by at most one state per call. The getters change nothing; they combine
// the state with the stored start times, so they need the same clock as update().
constexpr float kPitchLimitMargin = 0.01f;   // deg, around the runway pitch
constexpr events::LogLevels kInfo{events::LogLevel::Info, events::LogLevelInternal::Info};
}

void RunwayTakeoff::init(hrt_abstime now)
{
	_takeoff_state = THROTTLE_RAMP;
	_initialized = true;
	_time_initialized = now;
	_takeoff_time = 0;
}

void RunwayTakeoff::reset()
{
	_takeoff_state = THROTTLE_RAMP;
	// The ramp's start time is kept, so init() has to run before the next takeoff is updated;
	// otherwise the ramp is measured from the earlier start.
	_initialized = false;
	_takeoff_time = 0;
}

void RunwayTakeoff::update(hrt_abstime now, float takeoff_airspeed, float calibrated_airspeed, float vehicle_altitude,
			   float clearance_altitude)
{
	switch (_takeoff_state) {
	case THROTTLE_RAMP:
		// The times are unsigned, so a now before the start would wrap to a huge elapsed time and
		// end the ramp at once.
		if (now >= _time_initialized
		    && float(now - _time_initialized) * 1e-6f > _param_rwto_ramp_time.get()) {
			_takeoff_state = CLAMPED_TO_RUNWAY;
		}

		break;

	case CLAMPED_TO_RUNWAY: {
			// A configured rotation airspeed can lower the takeoff airspeed but not raise it. For
			// a takeoff airspeed of 20 m/s, 15 gives 15, 25 gives 20, and an unset 0 gives 18.
			const float rotation_airspeed = _param_rwto_rot_airspd.get() > FLT_EPSILON ?
							fminf(takeoff_airspeed, _param_rwto_rot_airspd.get()) : 0.9f * takeoff_airspeed;

			if (calibrated_airspeed > rotation_airspeed) {
				// Both pitch limits blend from this time, so it is set together with the change to
				// climbout.
				_takeoff_time = now;
				_takeoff_state = CLIMBOUT;
				events::send(events::ID("runway_takeoff_climbout"), kInfo, "Takeoff airspeed reached, climbout");
			}

			break;
		}

	case CLIMBOUT:
		if (vehicle_altitude > clearance_altitude) {
			_takeoff_state = FLYING;
			events::send(events::ID("runway_takeoff_clearance"), kInfo, "Reached clearance altitude");
		}

		break;

	case FLYING:
		break;
	}
}

float RunwayTakeoff::runwayPitch() const
{
	return math::radians(_param_rwto_psp.get());
}

float RunwayTakeoff::getPitch() const
{
	// The comparison relies on the enum order, with both runway states numbered first.
	return _takeoff_state <= CLAMPED_TO_RUNWAY ? runwayPitch() : NAN;
}

float RunwayTakeoff::getThrottle(hrt_abstime now, float idle_throttle) const
{
	switch (_takeoff_state) {
	case THROTTLE_RAMP:
		// With idle 0.1, maximum 0.9 and a ramp of 2 s, the throttle after 0.5 s is 0.1 + 0.25 *
		// 0.8 = 0.3.
		return interpolateValuesOverAbsoluteTime(idle_throttle, _param_rwto_max_thr.get(), _time_initialized,
				_param_rwto_ramp_time.get(), now);

	case CLAMPED_TO_RUNWAY:
	case CLIMBOUT:
		return _param_rwto_max_thr.get();

	default:
		return NAN;
	}
}

float RunwayTakeoff::getMinPitch(hrt_abstime now, float min_pitch_in_climbout, float min_pitch) const
{
	// The margin is subtracted here and added in getMaxPitch(), leaving a window 0.02 degrees wide
	// that pins the pitch on the runway.
	const float on_runway = runwayPitch() - math::radians(kPitchLimitMargin);

	switch (_takeoff_state) {
	case THROTTLE_RAMP:
	case CLAMPED_TO_RUNWAY:
		return on_runway;

	case CLIMBOUT:
		// Starting from the runway limit avoids a step in the limit at rotation.
		return interpolateValuesOverAbsoluteTime(on_runway, min_pitch_in_climbout, _takeoff_time,
				_param_rwto_rot_time.get(), now);

	default:
		return min_pitch;
	}
}

float RunwayTakeoff::getMaxPitch(hrt_abstime now, float max_pitch) const
{
	const float on_runway = runwayPitch() + math::radians(kPitchLimitMargin);

	switch (_takeoff_state) {
	case THROTTLE_RAMP:
	case CLAMPED_TO_RUNWAY:
		return on_runway;

	case CLIMBOUT:
		return interpolateValuesOverAbsoluteTime(on_runway, max_pitch, _takeoff_time, _param_rwto_rot_time.get(), now);

	default:
		return max_pitch;
	}
}

float RunwayTakeoff::interpolateValuesOverAbsoluteTime(float start_value, float end_value, hrt_abstime start_time,
		float interpolation_time, hrt_abstime now)
{
	// Stays 0 when now lies before the start time, which returns the start value and avoids the
	// unsigned subtraction.
	float f = 0.f;

	if (now >= start_time) {
		// a non-positive interpolation time ends the blend at once
		f = interpolation_time > FLT_EPSILON ? math::constrain(float(now - start_time) * 1e-6f / interpolation_time, 0.f, 1.f)
		    : 1.f;
	}

	return start_value + f * (end_value - start_value);
}

} // namespace runwaytakeoff
