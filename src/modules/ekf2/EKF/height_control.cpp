// Height step: vertical accelerometer health, the height sources and the choice of the height reference.
#include "ekf.h"

using namespace estimator;

// The acceleration check comes first, so it judges the innovations stored before this step's
// height sources run. The reference is looked up last, from the flags as those sources leave them.
void Ekf::controlHeightFusion(const imuSample &imu_delayed)
{
	checkVerticalAccelerationHealth(imu_delayed);
	updateGroundEffect();
	controlBaroHeightFusion(imu_delayed);
	controlGnssHeightFusion();
	controlRangeHaglFusion(imu_delayed);

	if (_height_sensor_ref == HeightSensor::UNKNOWN) {
		checkHeightSensorRefFallback();
	}
}

// Takes the first active source in the order selected by ekf2_hgt_ref; a value matching no case
// uses the GNSS order. With baro preferred but only range and GNSS active, GNSS is chosen. If none
// is active the reference stays UNKNOWN and the next step searches again.
void Ekf::checkHeightSensorRefFallback()
{
	using HS = HeightSensor;
	const HS order_baro[] {HS::BARO, HS::GNSS, HS::EV, HS::RANGE};
	const HS order_gnss[] {HS::GNSS, HS::BARO, HS::EV, HS::RANGE};
	const HS order_range[] {HS::RANGE, HS::EV, HS::BARO, HS::GNSS};
	const HS order_ev[] {HS::EV, HS::RANGE, HS::BARO, HS::GNSS};

	const HS *order = order_gnss;

	switch (_params.ekf2_hgt_ref) {
	case static_cast<int32_t>(HS::BARO): order = order_baro; break;

	case static_cast<int32_t>(HS::RANGE): order = order_range; break;

	case static_cast<int32_t>(HS::EV): order = order_ev; break;

	default: break;
	}

	for (int i = 0; i < 4; i++) {
		bool active = false;

		switch (order[i]) {
		case HS::BARO: active = _control_status.flags.baro_hgt; break;

		case HS::GNSS: active = _control_status.flags.gps_hgt; break;

		case HS::RANGE: active = _control_status.flags.rng_hgt; break;

		case HS::EV: active = _control_status.flags.ev_hgt; break;

		default: break;
		}

		if (active) {
			_height_sensor_ref = order[i];
			return;
		}
	}
}

// One innovation ratio above vert_innov_test_lim gives MEDIUM; a second one above
// vert_innov_test_min raises it to HIGH only if its reference type differs. GNSS height and GNSS
// velocity failing together therefore stay MEDIUM, while baro and GNSS height can reach HIGH.
Ekf::Likelihood Ekf::estimateInertialNavFallingLikelihood() const
{
	enum class ReferenceType : uint8_t { PRESSURE, GNSS, GROUND };

	struct Check {
		bool used;
		ReferenceType ref_type;
		float innov;
		float innov_var;
	};

	const filter_control_status_u &cs = _control_status;
	const Check checks[6] {
		{bool(cs.flags.baro_hgt), ReferenceType::PRESSURE, _aid_src_baro_hgt.innovation, _aid_src_baro_hgt.innovation_variance},
		{bool(cs.flags.gps_hgt), ReferenceType::GNSS, _aid_src_gnss_hgt.innovation, _aid_src_gnss_hgt.innovation_variance},
		{bool(cs.flags.gnss_vel), ReferenceType::GNSS, _aid_src_gnss_vel.innovation[2], _aid_src_gnss_vel.innovation_variance[2]},
		{bool(cs.flags.rng_hgt), ReferenceType::GROUND, -_aid_src_rng_hgt.innovation, _aid_src_rng_hgt.innovation_variance},
		{bool(cs.flags.ev_hgt), ReferenceType::GROUND, _aid_src_ev_hgt.innovation, _aid_src_ev_hgt.innovation_variance},
		{bool(cs.flags.ev_vel), ReferenceType::GROUND, _aid_src_ev_vel.innovation[2], _aid_src_ev_vel.innovation_variance[2]},
	};

	bool failed_min[6] {};
	bool failed_lim[6] {};

	for (int i = 0; i < 6; i++) {
		// An unused source or a near-zero variance leaves both flags false and avoids the
		// division. The ratio keeps its sign, so only positive innovations can fail.
		if (checks[i].used && checks[i].innov_var >= kFloatEpsilon) {
			const float ratio = checks[i].innov / sqrtf(checks[i].innov_var);
			failed_min[i] = ratio > _params.vert_innov_test_min;
			failed_lim[i] = ratio > _params.vert_innov_test_lim;
		}
	}

	Likelihood likelihood = Likelihood::LOW;

	for (int i = 0; i < 6; i++) {
		if (!failed_lim[i]) {
			continue;
		}

		likelihood = Likelihood::MEDIUM;

		for (int j = 0; j < 6; j++) {
			if (checks[j].ref_type != checks[i].ref_type && failed_min[j]) {
				return Likelihood::HIGH;
			}
		}
	}

	return likelihood;
}

void Ekf::checkVerticalAccelerationHealth(const imuSample &imu_delayed)
{
	// About one second of filter steps: a 10 ms period gives a limit of 100 and a half of 50. The
	// floor on the period caps the limit at 10000, which fits 16 bits.
	const uint16_t limit = static_cast<uint16_t>(1.f / matrix::fmax(_dt_ekf_avg, 1e-4f));
	const uint16_t half = limit / 2;
	bool warning[3] {};
	bool critical = false;

	for (int axis = 0; axis < 3; axis++) {
		if (imu_delayed.delta_vel_clipping[axis] && _clip_counter[axis] < limit) {
			_clip_counter[axis]++;

		} else if (_clip_counter[axis] > 0) {
			_clip_counter[axis]--;
		}

		warning[axis] = _clip_counter[axis] >= half;
		critical = critical || _clip_counter[axis] >= limit;
	}

	_fault_status.flags.bad_acc_clipping = (warning[0] && warning[1] && warning[2]) || critical;

	const Likelihood likelihood = estimateInertialNavFallingLikelihood();
	// HIGH needs no sign of clipping; MEDIUM counts only with the clipping fault or frequent
	// clipping on the z axis.
	const bool bad = ((_fault_status.flags.bad_acc_clipping || warning[2]) && likelihood == Likelihood::MEDIUM)
			 || likelihood == Likelihood::HIGH;

	if (bad) {
		_time_bad_vert_accel = _time_delayed_us;

	} else {
		_time_good_vert_accel = _time_delayed_us;
	}

	// Once raised, the fault is held until no bad step has occurred for BADACC_PROBATION, so one
	// good step cannot clear it.
	if (_fault_status.flags.bad_acc_vertical) {
		_fault_status.flags.bad_acc_vertical = isRecent(_time_bad_vert_accel, BADACC_PROBATION);

	} else {
		_fault_status.flags.bad_acc_vertical = bad;
	}
}

bool Ekf::isHeightResetRequired() const
{
	// The good time stands still during bad steps, so this measures an unbroken run of them; a
	// single good step restarts it.
	return isTimedOut(_time_good_vert_accel, static_cast<uint64_t>(_params.bad_acc_reset_delay_us))
	       || isTimedOut(_time_last_hgt_fuse, _params.hgt_fusion_timeout_max);
}
