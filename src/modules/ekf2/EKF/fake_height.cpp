// Fake height: holds the altitude at its last known value when no vertical source observes it.
#include "ekf.h"

using namespace estimator;

void Ekf::controlFakeHgtFusion()
{
	estimator_aid_source1d_s &aid_src = _aid_src_fake_hgt;

	if (isVerticalAidingActive()) {
		stopFakeHgtFusion();
		return;
	}

	// at most at 5 Hz
	if (aid_src.time_last_fuse != 0 && aid_src.time_last_fuse + 200000 > _time_delayed_us) {
		return;
	}

	const float obs_var = _params.ekf2_noaid_noise * _params.ekf2_noaid_noise;
	// The altitude is negated because the vertical position state points down.
	updateVerticalPositionAidStatus(aid_src, _time_delayed_us, -_last_known_gpos.altitude(), obs_var, 3.f);

	const bool dead_reckoning = _vertical_position_deadreckon_time_exceeded
				    && _vertical_velocity_deadreckon_time_exceeded;

	// Starting takes both vertical position and velocity unaided for too long. The reset replaces
	// fusion on this step, since the innovation above still refers to the old held altitude.
	if (dead_reckoning && !_control_status.flags.fake_hgt) {
		_control_status.flags.fake_hgt = true;
		resetFakeHgtFusion();
		return;
	}

	if (!_control_status.flags.fake_hgt) {
		return;
	}

	if (aid_src.test_ratio < 1111.1111f && !aid_src.innovation_rejected) {
		fuseDirectStateMeasurement(aid_src.innovation, aid_src.innovation_variance, aid_src.observation_variance,
					   State::pos.idx + 2, true);
		aid_src.fused = true;
		aid_src.time_last_fuse = _time_delayed_us;
	}

	// A rejected innovation does not advance time_last_fuse, so after 0.4 s without fusion the
	// hold moves to the current altitude.
	if (isTimedOut(aid_src.time_last_fuse, 400000)) {
		resetFakeHgtFusion();
	}
}

void Ekf::resetFakeHgtFusion()
{
	// Has to come before resetHeightToLastKnown, which then resets to the present altitude and
	// causes no height jump; in the reverse order the height would return to the old value.
	_last_known_gpos.setAltitude(_gpos.altitude());
	resetVerticalVelocityTo(0.f, 10.f);
	resetHeightToLastKnown();
	_aid_src_fake_hgt.time_last_fuse = _time_delayed_us;
}

void Ekf::resetHeightToLastKnown()
{
	_information_events.flags.reset_pos_to_last_known = true;
	resetAltitudeTo(_last_known_gpos.altitude(), _params.ekf2_noaid_noise * _params.ekf2_noaid_noise);
}

void Ekf::stopFakeHgtFusion()
{
	_control_status.flags.fake_hgt = false;
}
