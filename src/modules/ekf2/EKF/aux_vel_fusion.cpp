// Auxiliary velocity: a horizontal velocity from an outside estimator, fused only beside other horizontal aiding.
#include "ekf.h"

using namespace estimator;
using matrix::Vector2f;

void Ekf::controlAuxVelFusion(const imuSample &imu_delayed)
{
	auxVelSample sample;

	// Without a buffer or a sample old enough for the delayed horizon, the previous record stays
	// as it was.
	if (_auxvel_buffer == nullptr || !_auxvel_buffer->pop_first_older_than(imu_delayed.time_us, &sample)) {
		return;
	}

	// Checked before the record is written, so a bad sample leaves no trace there; a variance of
	// exactly 0 is refused too.
	if (!sample.vel.isAllFinite() || !sample.velVar.isAllFinite() || !(sample.velVar(0) > 0.f)
	    || !(sample.velVar(1) > 0.f)) {
		return;
	}

	const Vector2f innovation(_state.vel(0) - sample.vel(0), _state.vel(1) - sample.vel(1));
	const Vector2f innovation_var(P(State::vel.idx, State::vel.idx) + sample.velVar(0),
				      P(State::vel.idx + 1, State::vel.idx + 1) + sample.velVar(1));
	// A gate parameter below 1 acts as 1.
	updateAidSourceStatus(_aid_src_aux_vel, sample.time_us, sample.vel, sample.velVar, innovation, innovation_var,
			      matrix::fmax(_params.auxvel_gate, 1.f));

	if (isHorizontalAidingActive()) {
		fuseHorizontalVelocity(_aid_src_aux_vel);
	}
}
