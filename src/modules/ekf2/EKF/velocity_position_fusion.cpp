/*
 * Fuses velocity and horizontal position observations into the state one axis at a time, from
 * innovations and variances the caller has already filled in. A rejected observation clears
 * `fused` and returns false before any state or time stamp changes. An accepted one stamps both
 * the aid source and the filter-wide fusion times.
 */
#include "ekf.h"

using namespace estimator;

bool Ekf::fuseHorizontalVelocity(estimator_aid_source2d_s &aid_src)
{
	if (aid_src.innovation_rejected) {
		aid_src.fused = false;
		return false;
	}

	for (unsigned i = 0; i < 2; i++) {
		fuseDirectStateMeasurement(aid_src.innovation[i], aid_src.innovation_variance[i],
					   aid_src.observation_variance[i], State::vel.idx + i);
	}

	aid_src.fused = true;
	aid_src.time_last_fuse = _time_delayed_us;
	_time_last_hor_vel_fuse = _time_delayed_us;
	return true;
}

bool Ekf::fuseVelocity(estimator_aid_source3d_s &aid_src)
{
	if (aid_src.innovation_rejected) {
		aid_src.fused = false;
		return false;
	}

	for (unsigned i = 0; i < 3; i++) {
		fuseDirectStateMeasurement(aid_src.innovation[i], aid_src.innovation_variance[i],
					   aid_src.observation_variance[i], State::vel.idx + i);
	}

	aid_src.fused = true;
	aid_src.time_last_fuse = _time_delayed_us;
	_time_last_hor_vel_fuse = _time_delayed_us;
	// The three-axis observation also counts as vertical velocity aiding, which the two-axis
	// version leaves unstamped.
	_time_last_ver_vel_fuse = _time_delayed_us;
	return true;
}

bool Ekf::fuseHorizontalPosition(estimator_aid_source2d_s &aid_src)
{
	if (aid_src.innovation_rejected) {
		aid_src.fused = false;
		return false;
	}

	// Position uses the first two axes only; height is not touched here.
	for (unsigned i = 0; i < 2; i++) {
		fuseDirectStateMeasurement(aid_src.innovation[i], aid_src.innovation_variance[i],
					   aid_src.observation_variance[i], State::pos.idx + i);
	}

	aid_src.fused = true;
	aid_src.time_last_fuse = _time_delayed_us;
	_time_last_hor_pos_fuse = _time_delayed_us;
	return true;
}
