// Terrain state: height-above-ground fusion and reset, the ground-clearance reset on the ground and the validity.
#include "ekf.h"

using namespace estimator;

namespace
{
constexpr uint64_t kTerrainValidTimeoutUs{5000000};
constexpr uint64_t kGroundResetTerrainFuseUs{1000000};
} // namespace

// Height above ground is terrain minus down position, hence -1 and +1.
Ekf::VectorState Ekf::haglJacobian()
{
	VectorState H;
	H(State::pos.idx + 2) = -1.f;
	H(State::terrain.idx) = 1.f;
	return H;
}

// H P H' written out for that Jacobian. With variances 0.5 and 0.3 and a covariance of 0.2 it
// gives 0.5 - 0.2 - 0.2 + 0.3 = 0.4.
float Ekf::getHaglVar() const
{
	const unsigned d = State::pos.idx + 2;
	const unsigned t = State::terrain.idx;
	return P(t, t) - P(t, d) - P(d, t) + P(d, d);
}

bool Ekf::fuseHaglRng(estimator_aid_source1d_s &aid_src, bool update_height, bool update_terrain)
{
	if (!update_height && !update_terrain) {
		return false;
	}

	const VectorState H = haglJacobian();
	VectorState K = covarianceTimes(H) / aid_src.innovation_variance;

	if (!update_terrain) {
		K(State::terrain.idx) = 0.f;

	} else if (!update_height) {
		// Only the terrain gain survives, so a range used for terrain alone cannot move the height
		// or any other state.
		const float k_terrain = K(State::terrain.idx);
		K.setZero();
		K(State::terrain.idx) = k_terrain;
	}

	measurementUpdate(K, H, aid_src.observation_variance, aid_src.innovation);

	aid_src.fused = true;
	aid_src.time_last_fuse = _time_delayed_us;

	if (update_height) {
		_time_last_hgt_fuse = _time_delayed_us;
	}

	if (update_terrain) {
		_time_last_terrain_fuse = _time_delayed_us;
	}

	return true;
}

void Ekf::resetTerrainToRng(estimator_aid_source1d_s &aid_src)
{
	const float terrain_before = _state.terrain;

	// the terrain jumps so that the predicted height above ground is the observation
	zeroRowsAndColumns(State::terrain.idx, State::terrain.dof);
	// A gain of one on the terrain alone puts the whole innovation there and leaves the other
	// states where they are.
	VectorState K;
	K(State::terrain.idx) = 1.f;
	measurementUpdate(K, haglJacobian(), aid_src.observation_variance, aid_src.innovation);

	recordHaglReset(_state.terrain - terrain_before);
	aid_src.time_last_fuse = _time_delayed_us;
}

void Ekf::controlTerrainFusion(const imuSample &)
{
	controlTerrainFakeFusion();
}

void Ekf::controlTerrainFakeFusion()
{
	filter_control_status_u &cs = _control_status;
	bool reset = false;

	if (!cs.flags.in_air) {
		_last_on_ground_posD = -_gpos.altitude();
		cs.flags.rng_fault = false;
		reset = !cs.flags.rng_terrain && !cs.flags.opt_flow_terrain
			&& !isRecent(_time_last_terrain_fuse, kGroundResetTerrainFuseUs)
			&& _height_sensor_ref != HeightSensor::RANGE;

	} else {
		// In the air this is true only on the step where in_air has just been set, so a flight
		// starts from the small ground clearance.
		reset = !_control_status_prev.flags.in_air;
	}

	if (reset) {
		// Terrain is positive down and altitude positive up: at 488 m with a minimum range of 0.1
		// m, terrain becomes -487.9 and the height above ground 0.1 m, with variance 0.01.
		_state.terrain = _params.ekf2_min_rng - _gpos.altitude();
		const float var = _params.ekf2_min_rng * _params.ekf2_min_rng;
		resetStateCovariance(State::terrain, &var);
	}
}

void Ekf::updateTerrainValidity()
{
	const filter_control_status_u &cs = _control_status;
	const bool valid_rng_terrain = cs.flags.rng_terrain && isRecent(_aid_src_rng_hgt.time_last_fuse, kTerrainValidTimeoutUs);
	const bool valid_flow_terrain = cs.flags.opt_flow_terrain
					&& isRecent(_aid_src_optical_flow.time_last_fuse, kTerrainValidTimeoutUs);
	const float var = getHaglVar();

	// The negated comparison also catches a NaN variance.
	if (_time_last_terrain_fuse == 0 || !(var > 0.f)) {
		_terrain_valid = false;
		return;
	}

	const float hagl = getHagl();
	// The allowed standard deviation is 10 % of the height, at least 0.5 m: the variance limit is
	// 4 at 20 m and 0.25 below 5 m.
	const float limit = matrix::fmax(0.1f * hagl, 0.5f) * matrix::fmax(0.1f * hagl, 0.5f);

	// Once valid, the estimate may outlive its sensors while its variance stays under the limit.
	// Becoming valid needs a recent range fusion, or recent flow with a small variance.
	if (_terrain_valid) {
		_terrain_valid = hagl >= 0.f && var < limit;

	} else {
		_terrain_valid = hagl >= 0.f && (valid_rng_terrain || (valid_flow_terrain && var < limit));
	}
}
