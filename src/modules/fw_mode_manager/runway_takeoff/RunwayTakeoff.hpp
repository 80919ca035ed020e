#pragma once
// Runway takeoff: ramps the throttle up, holds the aircraft on the runway at a fixed pitch until the
// rotation airspeed, blends the pitch limits open during the rotation and climbs to the clearance
// altitude.

#include <drivers/drv_hrt.h>
#include <lib/parameters/module_params.h>

#include <stdint.h>

namespace runwaytakeoff
{

enum RunwayTakeoffState : uint8_t {
	THROTTLE_RAMP = 0,
	CLAMPED_TO_RUNWAY = 1,
	CLIMBOUT = 2,
	FLYING = 3
};

class RunwayTakeoff : public ModuleParams
{
public:
	explicit RunwayTakeoff(ModuleParams *parent) : ModuleParams(parent) {}
	~RunwayTakeoff() override = default;

	void init(hrt_abstime now);
	// Altitudes relative to the takeoff ground (m), airspeeds in m/s.
	void update(hrt_abstime now, float takeoff_airspeed, float calibrated_airspeed, float vehicle_altitude,
		    float clearance_altitude);
	void reset();

	bool runwayTakeoffEnabled() const { return _param_rwto_tkoff.get() != 0; }
	bool isInitialized() const { return _initialized; }
	RunwayTakeoffState getState() const { return _takeoff_state; }
	void forceSetFlyingState() { _takeoff_state = FLYING; }

	// Pitch setpoint (rad) on the runway, NaN once airborne.
	float getPitch() const;
	// Throttle setpoint, NaN once flying (the controller's own).
	float getThrottle(hrt_abstime now, float idle_throttle) const;
	// Pitch limits (rad).
	float getMinPitch(hrt_abstime now, float min_pitch_in_climbout, float min_pitch) const;
	float getMaxPitch(hrt_abstime now, float max_pitch) const;

	// start + f (end - start), f the elapsed share of interpolation_time since start_time in [0, 1].
	static float interpolateValuesOverAbsoluteTime(float start_value, float end_value, hrt_abstime start_time,
			float interpolation_time, hrt_abstime now);

private:
	float runwayPitch() const;

	RunwayTakeoffState _takeoff_state{THROTTLE_RAMP};
	bool _initialized{false};
	hrt_abstime _time_initialized{0};
	hrt_abstime _takeoff_time{0};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::RWTO_TKOFF>) _param_rwto_tkoff,
		(ParamFloat<kav::params::RWTO_MAX_THR>) _param_rwto_max_thr,
		(ParamFloat<kav::params::RWTO_PSP>) _param_rwto_psp,
		(ParamFloat<kav::params::RWTO_RAMP_TIME>) _param_rwto_ramp_time,
		(ParamFloat<kav::params::RWTO_ROT_AIRSPD>) _param_rwto_rot_airspd,
		(ParamFloat<kav::params::RWTO_ROT_TIME>) _param_rwto_rot_time
	)
};

} // namespace runwaytakeoff
