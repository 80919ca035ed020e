#pragma once
// Multicopter takeoff: spool-up after arming, wait for a takeoff request, then ramp the allowed climb
// speed up from the value that gives zero thrust.

#include <drivers/drv_hrt.h>
#include <hysteresis/hysteresis.h>

enum class TakeoffState {
	disarmed = 1,
	spoolup = 2,
	ready_for_takeoff = 3,
	rampup = 4,
	flight = 5,
};

class TakeoffHandling
{
public:
	TakeoffHandling() { _spoolup_time_hysteresis.set_hysteresis_time_from(true, 0); }

	void setSpoolupTime(float seconds) { _spoolup_time_hysteresis.set_hysteresis_time_from(false, hrt_abstime(seconds * 1e6f)); }
	void setTakeoffRampTime(float seconds) { _takeoff_ramp_time = seconds; }
	// Initial upward limit: with the vertical velocity gain it commands 1 g down, i.e. zero thrust.
	void generateInitialRampValue(float velocity_p_gain);

	void updateTakeoffState(bool armed, bool landed, bool want_takeoff, bool skip_takeoff, hrt_abstime now_us);
	// Upward velocity limit for this cycle (m/s, up positive).
	float updateRamp(float dt, float takeoff_desired_vz);

	TakeoffState getTakeoffState() const { return _takeoff_state; }

private:
	TakeoffState _takeoff_state{TakeoffState::disarmed};
	systemlib::Hysteresis _spoolup_time_hysteresis{false};
	float _takeoff_ramp_time{0.f};
	float _takeoff_ramp_vz_init{0.f};
	float _takeoff_ramp_progress{0.f};
};
