/*
 * Decides whether the horizontal and vertical estimates still rest on recent measurements. The
 * horizontal part starts from inertial dead reckoning and lets a recently fused source withdraw
 * it; a time stamp of the last aiding then tells when the permitted period is over. The vertical
 * part keeps separate stamps for height and vertical speed.
 */
#include "ekf.h"

using namespace estimator;

void Ekf::updateHorizontalDeadReckoningstatus()
{
	const uint64_t timeout = _params.no_aid_timeout_max;
	const filter_control_status_u &cs = _control_status;

	bool inertial_dead_reckoning = true;
	bool aiding_expected_in_air = false;

	if (cs.flags.gnss_vel || cs.flags.ev_vel) {
		inertial_dead_reckoning = !isRecent(_time_last_hor_vel_fuse, timeout);
	}

	if ((cs.flags.gnss_pos || cs.flags.ev_pos || cs.flags.aux_gpos || cs.flags.rngbcn_fusion)
	    && isRecent(_time_last_hor_pos_fuse, timeout)) {
		inertial_dead_reckoning = false;
	}

	if (cs.flags.opt_flow && isRecent(_aid_src_optical_flow.time_last_fuse, timeout)) {
		inertial_dead_reckoning = false;

	} else if (!cs.flags.in_air && _fc.of.enabled && _fc.of.available
		   && isRecent(_aid_src_optical_flow.timestamp_sample, timeout)) {
		// flow data arrive on the ground and will aid once airborne
		aiding_expected_in_air = true;
	}

	if (cs.flags.fuse_aspd && cs.flags.fuse_beta && isRecent(_aid_src_airspeed.time_last_fuse, timeout)
	    && isRecent(_aid_src_sideslip.time_last_fuse, timeout)) {
		// Copied before the next line clears it, so wind dead reckoning is reported only when
		// airspeed and sideslip are the sole aiding left.
		_control_status.flags.wind_dead_reckoning = inertial_dead_reckoning;
		inertial_dead_reckoning = false;

	} else {
		_control_status.flags.wind_dead_reckoning = false;

		if (cs.flags.fixed_wing && !cs.flags.in_air && _params.ekf2_fuse_beta == 1 && _fc.aspd.enabled
		    && _fc.aspd.available && isRecent(_aid_src_airspeed.timestamp_sample, timeout)) {
			aiding_expected_in_air = true;
		}
	}

	// On the ground, a recent zero velocity or valid fake position fusion stands in for a source
	// that is expected to aid in flight.
	const bool held_on_ground = aiding_expected_in_air
				    && (isRecent(_time_last_zero_velocity_fuse, timeout)
					|| (cs.flags.valid_fake_pos && isRecent(_aid_src_fake_pos.time_last_fuse, timeout)));

	if (inertial_dead_reckoning && !held_on_ground) {
		_control_status.flags.inertial_dead_reckoning = true;

		// A stamp of 0 means no aiding so far and counts as exceeded at once.
		if (_time_last_horizontal_aiding == 0
		    || static_cast<int64_t>(_time_delayed_us) > static_cast<int64_t>(_time_last_horizontal_aiding)
		    + _params.ekf2_noaid_tout) {
			_horizontal_deadreckon_time_exceeded = true;
		}

		return;
	}

	// the last aiding fusion lies at most the timeout back
	if (_time_delayed_us > timeout) {
		// Stamped at the earliest time the last aiding can have happened: at 20 s with a 1 s
		// timeout this gives 19 s. The check above keeps the unsigned difference from wrapping.
		_time_last_horizontal_aiding = _time_delayed_us - timeout;
	}

	_horizontal_deadreckon_time_exceeded = false;
	_control_status.flags.inertial_dead_reckoning = false;
}

void Ekf::updateVerticalDeadReckoningStatus()
{
	const uint64_t noaid_timeout = static_cast<uint64_t>(_params.ekf2_noaid_tout);

	if (isVerticalPositionAidingActive()) {
		_time_last_v_pos_aiding = _time_last_hgt_fuse;
		_vertical_position_deadreckon_time_exceeded = false;

	} else if (isTimedOut(_time_last_v_pos_aiding, noaid_timeout)) {
		_vertical_position_deadreckon_time_exceeded = true;
	}

	if (isVerticalVelocityAidingActive()) {
		_time_last_v_vel_aiding = _time_last_ver_vel_fuse;
		_vertical_velocity_deadreckon_time_exceeded = false;

	} else if (isTimedOut(_time_last_v_vel_aiding, noaid_timeout) && _vertical_position_deadreckon_time_exceeded) {
		// Requires vertical position to have timed out as well, which is why position is judged
		// first.
		_vertical_velocity_deadreckon_time_exceeded = true;
	}
}
