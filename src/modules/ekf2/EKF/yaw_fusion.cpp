/*
 * Fuses a heading observation into the main filter. The caller fills in the innovation, its
 * variances and the rejection flag, taking the Jacobian from computeYawInnovVarAndH; fuseYaw then
 * forms the gain and passes it to measurementUpdate. A rejected innovation is dropped in flight
 * but may be fused clipped on the ground.
 */
#include "ekf.h"

using namespace estimator;

void Ekf::computeYawInnovVarAndH(const float observation_variance, float &innovation_variance,
				 VectorState &H_YAW) const
{
	// Yaw is the third attitude error state, so H P H' reduces to P(2, 2).
	H_YAW.setZero();
	H_YAW(2) = 1.f;
	innovation_variance = P(2, 2) + observation_variance;
}

bool Ekf::fuseYaw(estimator_aid_source1d_s &aid_src_status, const VectorState &H_YAW, const bool reset)
{
	// the covariance has lost positive definiteness
	if (aid_src_status.innovation_variance < aid_src_status.observation_variance) {
		_fault_status.flags.bad_hdg = true;
		initialiseCovariance();
		return false;
	}

	_fault_status.flags.bad_hdg = false;

	VectorState K;

	for (unsigned i = 0; i < State::size; i++) {
		float PH = 0.f;

		for (unsigned j = 0; j < State::size; j++) {
			PH += P(i, j) * H_YAW(j);
		}

		K(i) = PH / aid_src_status.innovation_variance;
	}

	if (reset && fabsf(H_YAW(2)) > kFloatEpsilon) {
		// the yaw error absorbs the whole innovation
		K(2) = 1.f / H_YAW(2);
	}

	float innovation = aid_src_status.innovation;

	if (aid_src_status.innovation_rejected) {
		if (_control_status.flags.in_air) {
			return false;
		}

		// Times are in microseconds: 5 s since flight, 1 s since the last fusion. A zero time
		// stamp means never and does not block.
		const bool recently_in_air = _time_last_in_air != 0 && _time_delayed_us <= _time_last_in_air + 5000000;
		const bool recently_fused = aid_src_status.time_last_fuse != 0
					    && _time_delayed_us <= aid_src_status.time_last_fuse + 1000000;

		if (recently_in_air || recently_fused) {
			return false;
		}

		// on ground for a while and no yaw fused for a second: fuse a clipped innovation anyway
		const float gate_sq = (_params.ekf2_hdg_gate > 1.f) ? _params.ekf2_hdg_gate * _params.ekf2_hdg_gate : 1.f;
		// With a gate of 3 and a variance of 0.01 the limit is 0.3 rad.
		const float innov_limit = sqrtf(aid_src_status.innovation_variance * gate_sq);
		innovation = matrix::constrain(innovation, -innov_limit, innov_limit);

		zeroRowsAndColumns(State::gyro_bias.idx + 2, 1);
		P(State::gyro_bias.idx + 2, State::gyro_bias.idx + 2) = _params.ekf2_gbias_init * _params.ekf2_gbias_init;
	}

	measurementUpdate(K, H_YAW, aid_src_status.observation_variance, innovation);

	_time_last_heading_fuse = _time_delayed_us;
	aid_src_status.time_last_fuse = _time_delayed_us;
	aid_src_status.fused = true;
	_fault_status.flags.bad_hdg = false;
	return true;
}
