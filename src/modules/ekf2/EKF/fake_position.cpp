// Fake position: holds the horizontal position at its last known value when no horizontal aiding is active,
// either because the position is lost (fake_pos) or because the vehicle is known not to move (valid_fake_pos).
#include "ekf.h"

using namespace estimator;
using matrix::Vector2f;
using matrix::Vector3f;

void Ekf::controlFakePosFusion()
{
	estimator_aid_source2d_s &aid_src = _aid_src_fake_pos;

	if (isHorizontalAidingActive()) {
		_control_status.flags.fake_pos = false;
		_control_status.flags.valid_fake_pos = false;
		return;
	}

	// at most one step every 200 ms
	if (aid_src.time_last_fuse != 0 && aid_src.time_last_fuse + 200000 >= _time_delayed_us) {
		return;
	}

	float obs_var = 0.25f;

	// The hold is loose in flight and tight at rest: an ekf2_noaid_noise of 10 gives a variance of
	// 100, and values below 1 count as 1. At rest on the ground the standard deviation is 1 cm, in
	// the remaining cases 0.5 m.
	if (_control_status.flags.in_air && _control_status.flags.tilt_align) {
		obs_var = matrix::fmax(_params.ekf2_noaid_noise, 1.f) * matrix::fmax(_params.ekf2_noaid_noise, 1.f);

	} else if (_control_status.flags.vehicle_at_rest && !_control_status.flags.in_air) {
		obs_var = 1e-4f;
	}

	// The held position acts as the measurement, so the innovation is the drift away from it in
	// metres north and east.
	const Vector3f delta = _gpos - _last_known_gpos;
	const Vector2f innovation(delta(0), delta(1));
	const Vector2f innovation_variance(P(State::pos.idx, State::pos.idx) + obs_var,
					   P(State::pos.idx + 1, State::pos.idx + 1) + obs_var);
	const matrix::Vector2d observation(_gpos.latitude_deg(), _gpos.longitude_deg());
	updateAidSourceStatus(aid_src, _time_delayed_us, observation, Vector2f(obs_var, obs_var), innovation,
			      innovation_variance, 3.f);

	const bool enable_valid = _control_status.flags.constant_pos || _control_status.flags.vehicle_at_rest;
	const Vector3f rot_var = getRotVarNed();
	// Excluding enable_valid means at most one of the two calls below fuses or resets through the
	// shared aid_src. The lost-position mode further needs an uncertain tilt, no gravity fusion
	// and horizontal dead reckoning beyond its time limit.
	const bool enable_fake = !enable_valid && (rot_var(0) + rot_var(1)) > 0.0027415568f
				 && !_control_status.flags.gravity_vector && _horizontal_deadreckon_time_exceeded;

	_control_status.flags.fake_pos = runFakePosStateMachine(enable_fake, _control_status.flags.fake_pos, aid_src);
	_control_status.flags.valid_fake_pos = runFakePosStateMachine(enable_valid, _control_status.flags.valid_fake_pos,
					       aid_src);
}

bool Ekf::runFakePosStateMachine(const bool enable_conditions_passing, const bool status_flag,
				 estimator_aid_source2d_s &aid_src)
{
	if (!enable_conditions_passing) {
		return false;
	}

	// A mode that was off goes straight to the reset below, so a change between fake_pos and
	// valid_fake_pos starts with a newly held position.
	if (status_flag) {
		if (!aid_src.innovation_rejected) {
			for (unsigned i = 0; i < 2; i++) {
				fuseDirectStateMeasurement(aid_src.innovation[i], aid_src.innovation_variance[i],
							   aid_src.observation_variance[i], State::pos.idx + i, true);
			}

			aid_src.fused = true;
			aid_src.time_last_fuse = _time_delayed_us;
		}

		// A rejected step keeps the old fusion time: with the last fusion at 10.0 s the mode goes
		// on unchanged up to and including 10.4 s, and a later step without fusion resets it.
		if (aid_src.time_last_fuse != 0 && aid_src.time_last_fuse + 400000 >= _time_delayed_us) {
			return true;
		}
	}

	resetFakePosFusion();
	return true;
}

void Ekf::resetFakePosFusion()
{
	// Storing the current position first makes the following reset keep the estimate where it is
	// instead of jumping back to the old hold. The velocity does change: it goes to zero with a
	// standard deviation of 5 m/s.
	_last_known_gpos.setLatLonRad(_gpos.latitude_rad(), _gpos.longitude_rad());
	resetHorizontalPositionToLastKnown();
	_information_events.flags.reset_vel_to_zero = true;
	resetHorizontalVelocityTo(Vector2f(0.f, 0.f), Vector2f(25.f, 25.f));
	_aid_src_fake_pos.time_last_fuse = _time_delayed_us;
}
