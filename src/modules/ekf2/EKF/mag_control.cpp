// Magnetometer control: sample filter, world magnetic model, field checks, heading consistency, the choice of
// heading, 3-axis and declination fusion, heading alignment, in-flight field alignment, resets and the stop.
#include "ekf.h"

#include <world_magnetic_model/world_magnetic_model.h>

#include "utils.h"

using namespace estimator;
using matrix::Vector3f;

namespace
{

// A standard deviation of 0.5 rad, about 29 degrees: the declination holds the field direction
// loosely and does not override the measured field.
constexpr float kDeclinationVariance = 0.25f;      // rad^2
constexpr float kInFlightAlignHeight = 1.5f;       // m above ground
constexpr uint64_t kWmmRecheckPeriodUs = 10000000;
constexpr float kDegToRad = 0.017453292f;

// A zero vector has no direction, so it counts as no field, just like a NaN.
bool isValidField(const Vector3f &field)
{
	return field.isAllFinite() && field.norm_squared() > 0.f;
}

} // namespace

// Acts when a buffered magnetometer sample falls due. The order matters: the sample is filtered,
// the world model refreshed and the innovations computed before the field and heading checks;
// those checks set the flags that pick 3-axis, heading or field-only fusion, and the fusion branch
// then reads them. A start sets cs.flags.mag at the very end, so mag_hdg or mag_3D can first turn
// on with the next sample.
void Ekf::controlMagFusion(const imuSample &imu_sample)
{
	// a new flight gets a new in-flight field alignment
	if (_control_status.flags.in_air && !_control_status_prev.flags.in_air) {
		_control_status.flags.mag_aligned_in_flight = false;
	}

	_fc.mag.available = (_params.ekf2_mag_type != MagFuseType::NONE);

	if (!_fc.mag.enabled || !_fc.mag.available || _mag_buffer == nullptr) {
		stopMagFusion();
		return;
	}

	magSample mag_sample;

	if (!_mag_buffer->pop_first_older_than(imu_sample.time_us, &mag_sample)) {
		// Samples may arrive less often than filter steps, so an empty pop is normal. The fusion
		// stops once nothing has been pushed for 1 s.
		if (!isNewestSampleRecent(_time_last_mag_buffer_push, 1000000)) {
			stopMagFusion();
		}

		return;
	}

	filter_control_status_u &cs = _control_status;

	// a broken sample would stay in the low-pass filters for good: it only stops the fusion
	const bool sample_finite = mag_sample.mag.isAllFinite();

	// a new magnetometer starts the field states and, on the ground, the heading over
	if (mag_sample.reset || _mag_counter == 0) {
		cs.flags.mag_fault = false;
		_state.mag_B.setZero();
		resetMagBiasCov();
		stopMagFusion();

		if (sample_finite) {
			_mag_lpf.reset(mag_sample.mag);
			_mag_counter = 1;

		} else {
			// Zero makes the next sample take this branch again, so the filter is seeded from a
			// finite value.
			_mag_counter = 0;
		}

		// In flight the heading is kept, as the other states still depend on it.
		if (!cs.flags.in_air) {
			cs.flags.yaw_align = false;
		}

	} else if (sample_finite) {
		_mag_lpf.update(mag_sample.mag);
		_mag_counter++;
	}

	if (!sample_finite) {
		stopMagFusion();
		return;
	}

	bool wmm_updated = false;

	if (global_origin_valid()) {
		// An origin set after the last magnetometer fusion asks for the model at once, without
		// waiting for the 10 s period.
		const bool origin_newer = _local_origin_lat_lon.getProjectionReferenceTimestamp() > _aid_src_mag.time_last_fuse;
		const bool recheck = !_horizontal_deadreckon_time_exceeded
				     && isTimedOut(_wmm_mag_time_last_checked, kWmmRecheckPeriodUs);

		if (origin_newer || recheck) {
			wmm_updated = updateWorldMagneticModel(_gpos.latitude_deg(), _gpos.longitude_deg());
			_wmm_mag_time_last_checked = _time_delayed_us;
		}
	}

	if (_params.ekf2_synt_mag_z && (_params.ekf2_decl_type & GeoDeclinationMask::USE_GEO_DECL)
	    && isValidField(_wmm_earth_field_gauss)) {
		// Gives Z the size that completes the model's strength: with a model of 0.48 G, X = 0.2
		// and Y = 0, Z is sqrt(0.2304 - 0.04) = 0.436 G. fuseMag then uses X and Y alone, since
		// this Z carries no measurement of its own.
		mag_sample.mag(2) = calculate_synthetic_mag_z_measurement(mag_sample.mag, _wmm_earth_field_gauss);
		cs.flags.synthetic_mag_z = true;

	} else {
		cs.flags.synthetic_mag_z = false;
	}

	// observation record
	_fault_status.flags.bad_mag_x = false;
	_fault_status.flags.bad_mag_y = false;
	_fault_status.flags.bad_mag_z = false;

	const float R_MAG = matrix::fmax(_params.ekf2_mag_noise * _params.ekf2_mag_noise, 1e-4f);
	VectorState H;
	Vector3f innov_var;
	// H for the X axis is kept because fuseMag takes it for its first axis. The other two axes
	// need just their innovation variance here; fuseMag recomputes their H after the earlier
	// updates.
	computeMagInnovVarAndH(0, R_MAG, innov_var(0), H);

	for (unsigned axis = 1; axis < 3; axis++) {
		VectorState H_axis;
		computeMagInnovVarAndH(axis, R_MAG, innov_var(axis), H_axis);
	}

	updateAidSourceStatus(_aid_src_mag, mag_sample.time_us, mag_sample.mag, Vector3f(R_MAG, R_MAG, R_MAG),
			      predictedMagBody() - mag_sample.mag, innov_var, matrix::fmax(_params.ekf2_mag_gate, 1.f));

	// conditions
	const int32_t type = _params.ekf2_mag_type;
	// INIT counts as a fusing type but sets neither mag_hdg nor mag_3D below, so after aligning
	// the heading it goes on updating the field states alone.
	const bool type_fuses = (type == MagFuseType::AUTO) || (type == MagFuseType::HEADING)
				|| (type == MagFuseType::INIT);
	const bool continuing = type_fuses && cs.flags.tilt_align && !(cs.flags.ev_yaw && !cs.flags.yaw_align)
				&& mag_sample.mag.isAllFinite() && mag_sample.mag.norm_squared() > 0.f;
	// checkMagField runs whenever continuing holds, even with fusion active, and refreshes
	// mag_field_disturbed for the choice below. Keep it ahead of the other terms: behind a false
	// one it would be skipped. The count starts at 1, so the fourth sample is the earliest that
	// can start.
	const bool starting = continuing && checkMagField(mag_sample.mag) && (_mag_counter > 3)
			      && (cs.flags.yaw_align == _control_status_prev.flags.yaw_align)
			      && (_state_reset_status.reset_count.quat == _state_reset_count_prev.quat)
			      && isNewestSampleRecent(_time_last_mag_buffer_push, MAG_MAX_INTERVAL);

	checkMagHeadingConsistency(mag_sample);

	if (cs.flags.mag_fault && cs.flags.mag && cs.flags.mag_heading_consistent
	    && isTimedOut(_time_last_heading_fuse, _params.reset_timeout_max)) {
		cs.flags.mag_fault = false;
	}

	// which parts of the measurement are used
	const bool ne_aiding = isNorthEastAidingActive();
	// A heading that disagrees with the filter is tolerated without north-east aiding, because
	// nothing else observes yaw then. With aiding and an aligned yaw it must be consistent.
	const bool common = cs.flags.mag && !cs.flags.ev_yaw
			    && (!cs.flags.yaw_align || cs.flags.mag_heading_consistent || !ne_aiding)
			    && !cs.flags.mag_field_disturbed && !cs.flags.mag_fault && !cs.flags.gnss_yaw
			    && !cs.flags.constant_pos && !(cs.flags.yaw_manual && !cs.flags.mag_aligned_in_flight);
	// Set before mag_hdg, which reads it in AUTO mode to keep the two modes exclusive.
	cs.flags.mag_3D = common && (type == MagFuseType::AUTO) && cs.flags.mag_aligned_in_flight;
	cs.flags.mag_hdg = common && ((type == MagFuseType::HEADING) || (type == MagFuseType::AUTO && !cs.flags.mag_3D));

	const bool no_ne_aiding_or_not_moving = !ne_aiding || cs.flags.vehicle_at_rest;
	// Without motion under north-east aiding, yaw and the horizontal earth field can turn together
	// and still predict the same measurement. The declination pins that direction.
	cs.flags.mag_dec = cs.flags.mag && no_ne_aiding_or_not_moving;

	if (cs.flags.mag) {
		if (!continuing || !cs.flags.yaw_align) {
			stopMagFusion();
			return;
		}

		const bool heading_used = cs.flags.mag_hdg || cs.flags.mag_3D;

		if (cs.flags.yaw_align && cs.flags.in_air && !cs.flags.mag_aligned_in_flight && checkHaglYawResetReq()
		    && (heading_used || cs.flags.yaw_manual)) {
			// With north-east aiding the yaw is already observed, so the field states are fitted
			// to it. The flag is set after the reset so that getMagDeclination does not yet read
			// the declination from mag_I.
			resetMagStates(_mag_lpf.getState(), heading_used && !ne_aiding);
			cs.flags.mag_aligned_in_flight = true;
			_flt_mag_align_start_time = _time_delayed_us;
			_aid_src_mag.time_last_fuse = imu_sample.time_us;

		} else if (wmm_updated && no_ne_aiding_or_not_moving) {
			resetMagStates(_mag_lpf.getState(), heading_used);
			_aid_src_mag.time_last_fuse = imu_sample.time_us;

		} else {
			if (!_aid_src_mag.innovation_rejected) {
				// Rejected innovations leave time_last_fuse alone, which lets the timeout below
				// run out.
				fuseMag(mag_sample.mag, R_MAG, H, _aid_src_mag, heading_used, cs.flags.mag_3D);
			}

			if (heading_used && cs.flags.mag_3D) {
				_fault_status.flags.bad_mag_x = _aid_src_mag.innovation_variance[0] < R_MAG;
				_fault_status.flags.bad_mag_y = _aid_src_mag.innovation_variance[1] < R_MAG;
				_fault_status.flags.bad_mag_z = _aid_src_mag.innovation_variance[2] < R_MAG;
			}

			if (cs.flags.mag_dec) {
				const bool use_geo = (_params.ekf2_decl_type & GeoDeclinationMask::USE_GEO_DECL)
						     && std::isfinite(_wmm_declination_rad);
				const float saved = _params.ekf2_mag_decl * kDegToRad;
				const bool use_saved = (_params.ekf2_decl_type & GeoDeclinationMask::SAVE_GEO_DECL)
						       && std::isfinite(saved) && fabsf(saved) > 0.f;

				if (use_geo) {
					fuseDeclination(_wmm_declination_rad, kDeclinationVariance, heading_used, cs.flags.mag_3D);

				} else if (use_saved) {
					fuseDeclination(saved, kDeclinationVariance, heading_used, cs.flags.mag_3D);

				} else {
					// With no known declination, zero is a mere placeholder: it holds the field
					// states and is kept from steering the attitude.
					fuseDeclination(0.f, kDeclinationVariance, false, false);
				}
			}
		}

		// With aiding while moving, the filter's yaw is trusted over the magnetometer and the
		// fusion stops; otherwise the states are reset to the filtered field.
		if (isTimedOut(_aid_src_mag.time_last_fuse, _params.reset_timeout_max)) {
			if (no_ne_aiding_or_not_moving) {
				resetMagStates(_mag_lpf.getState(), cs.flags.mag_hdg || cs.flags.mag_3D);
				_aid_src_mag.time_last_fuse = imu_sample.time_us;

			} else {
				stopMagFusion();
			}
		}

	} else if (starting) {
		if (!cs.flags.yaw_align) {
			resetMagStates(_mag_lpf.getState(), true);
			cs.flags.yaw_align = true;
			resetAidSourceStatusZeroInnovation(_aid_src_mag);
			cs.flags.mag = true;

		} else if (wmm_updated || _state.mag_I.norm_squared() <= 0.f || minMagStateVariance() < 1e-6f) {
			resetMagStates(_mag_lpf.getState(), false);
			_aid_src_mag.time_last_fuse = imu_sample.time_us;
			cs.flags.mag = true;

		} else if (!_aid_src_mag.innovation_rejected) {
			// A failed fusion leaves cs.flags.mag off, and a later sample tries again.
			cs.flags.mag = fuseMag(mag_sample.mag, R_MAG, H, _aid_src_mag, false, false);
		}
	}
}

float Ekf::minMagStateVariance() const
{
	float min_var = P(State::mag_I.idx, State::mag_I.idx);

	for (unsigned i = State::mag_I.idx; i < State::mag_B.idx + State::mag_B.dof; i++) {
		min_var = matrix::fmin(min_var, P(i, i));
	}

	return min_var;
}

bool Ekf::checkHaglYawResetReq() const
{
	// terrain vertical position: the terrain state when valid, else where the vehicle last stood
	const float terrain_pos_d = _terrain_valid ? _state.terrain : _last_on_ground_posD;
	// Altitude counts up and the terrain position counts down, so their sum is the height:
	// altitude 490 m with terrain at -488 m gives 2 m, above the 1.5 m limit.
	return _gpos.altitude() + terrain_pos_d > kInFlightAlignHeight;
}

// Returns true once the enabled checks have passed without a break for longer than
// _min_mag_health_time_us. A failure restarts that time.
bool Ekf::checkMagField(const Vector3f &mag)
{
	filter_control_status_u &cs = _control_status;
	cs.flags.mag_field_disturbed = false;

	if (_params.ekf2_mag_check == 0) {
		return true;
	}

	const int32_t check = _params.ekf2_mag_check;
	bool pass = true;

	_mag_strength = mag.norm();

	if (check & static_cast<int32_t>(MagCheckMask::STRENGTH)) {
		if (std::isfinite(_wmm_field_strength_gauss)) {
			// Written as a negated "within limit", so that a NaN fails as well.
			if (!(fabsf(_mag_strength - _wmm_field_strength_gauss) <= _params.ekf2_mag_chk_str)) {
				cs.flags.mag_field_disturbed = true;
				pass = false;
			}

		} else if (check & static_cast<int32_t>(MagCheckMask::FORCE_WMM)) {
			// A missing model blocks the start but says nothing about the field, so it is not
			// marked disturbed.
			pass = false;

		} else if (!(_mag_strength >= 0.05f && _mag_strength <= 0.85f)) {
			cs.flags.mag_field_disturbed = true;
			pass = false;
		}
	}

	const Vector3f mag_earth = _R_to_earth * mag;
	// Positive when the field points down: a Z of 0.428 G in a field of 0.48 G gives asin(0.891),
	// about 63 degrees. The floor and the clamp guard against a zero field and rounding beyond 1.
	_mag_inclination = asinf(matrix::constrain(mag_earth(2) / matrix::fmax(mag_earth.norm(), 1e-4f), -1.f, 1.f));

	if (check & static_cast<int32_t>(MagCheckMask::INCLINATION)) {
		if (std::isfinite(_wmm_inclination_rad)) {
			const float inc_error = matrix::wrap_pi(_mag_inclination - _wmm_inclination_rad);

			if (!(fabsf(inc_error) <= _params.ekf2_mag_chk_inc * kDegToRad)) {
				cs.flags.mag_field_disturbed = true;
				pass = false;
			}

		} else if (check & static_cast<int32_t>(MagCheckMask::FORCE_WMM)) {
			pass = false;
		}
	}

	if (!pass) {
		_time_last_mag_check_failing = _time_delayed_us;
		return false;
	}

	// Zero means no time has been noted yet; the first pass starts the clock.
	if (_time_last_mag_check_failing == 0) {
		_time_last_mag_check_failing = _time_delayed_us;
		return false;
	}

	return _time_delayed_us - _time_last_mag_check_failing > _min_mag_health_time_us;
}

// Gives the bias estimate once the variances of all three axes are positive and no larger than the
// measurement noise, else zero, so that an unsettled estimate cannot turn the heading.
Vector3f Ekf::magBiasForHeading() const
{
	const float limit = _params.ekf2_mag_noise * _params.ekf2_mag_noise;

	for (unsigned i = State::mag_B.idx; i < State::mag_B.idx + State::mag_B.dof; i++) {
		if (!(P(i, i) > 0.f && P(i, i) <= limit)) {
			return Vector3f{};
		}
	}

	return _state.mag_B;
}

// With yaw taken out of the attitude, this angle is declination minus heading: heading 60 and
// declination 3 degrees give -57. The callers rely on that sign.
float Ekf::measuredMagHeadingOffset(const Vector3f &mag) const
{
	// direction of the horizontal field seen from the vehicle's nose
	const matrix::Dcmf R_zero_yaw = math::Utilities::updateYawInRotMat(0.f, _R_to_earth);
	const Vector3f mag_earth = R_zero_yaw * (mag - magBiasForHeading());
	return atan2f(mag_earth(1), mag_earth(0));
}

void Ekf::checkMagHeadingConsistency(const magSample &mag_sample)
{
	filter_control_status_u &cs = _control_status;
	float innovation = 0.f;

	if (cs.flags.yaw_align) {
		// Continuing that example, -57 - 3 + 60 = 0 when the filter agrees.
		innovation = matrix::wrap_pi(measuredMagHeadingOffset(mag_sample.mag) - getMagDeclination()
					     + math::Utilities::getEulerYaw(_R_to_earth));
		_mag_heading_innov_lpf.update(innovation);

	} else {
		_mag_heading_innov_lpf.reset(0.f);
	}

	if (fabsf(innovation) < _params.ekf2_head_noise && fabsf(_mag_heading_innov_lpf.getState()) < _params.ekf2_head_noise) {
		// Agreement proves something just while accelerating horizontally with aiding, when yaw is
		// observable. Without that the flag keeps its value; a disagreement clears it at any time.
		if (isNorthEastAidingActive() && _accel_horiz_lpf.getState().norm() > _params.ekf2_mag_acclim) {
			cs.flags.mag_heading_consistent = true;
		}

	} else {
		cs.flags.mag_heading_consistent = false;
	}
}

void Ekf::resetMagStates(const Vector3f &mag, const bool reset_heading)
{
	if (isValidField(_wmm_earth_field_gauss)) {
		// A squared distance of 1e-4 is 0.01 G; closer field states are kept together with their
		// learned covariance.
		if ((_state.mag_I - _wmm_earth_field_gauss).norm_squared() > 1e-4f) {
			_state.mag_I = _wmm_earth_field_gauss;
			resetMagEarthCov();

			if (!reset_heading) {
				if (_control_status.flags.yaw_align) {
					// The bias takes up the whole difference, so predictedMagBody returns exactly
					// mag at the current attitude.
					_state.mag_B = mag - _R_to_earth.transpose() * _state.mag_I;

				} else {
					_state.mag_B.setZero();
				}

				resetMagBiasCov();
			}

		} else if (!reset_heading && !_control_status.flags.yaw_align) {
			_state.mag_B.setZero();
			resetMagBiasCov();
		}

		if (reset_heading) {
			// Cleared before the heading reset, which subtracts the bias through
			// magBiasForHeading.
			_state.mag_B.setZero();
			resetMagBiasCov();
			resetMagHeading(mag);
		}

	} else {
		_state.mag_B.setZero();
		resetMagBiasCov();

		if (reset_heading) {
			resetMagHeading(mag);
		}

		// Computed after the heading reset, so the earth field matches the attitude now in use.
		const Vector3f mag_earth = _R_to_earth * mag;

		if ((_state.mag_I - mag_earth).norm_squared() > 1e-4f) {
			_state.mag_I = mag_earth;
			resetMagEarthCov();
		}
	}
}

void Ekf::resetMagHeading(const Vector3f &mag)
{
	const float yaw = matrix::wrap_pi(getMagDeclination() - measuredMagHeadingOffset(mag));
	const float yaw_var = matrix::fmax(_params.ekf2_head_noise * _params.ekf2_head_noise, 1e-4f);
	resetQuatStateYaw(yaw, yaw_var);
	_mag_heading_innov_lpf.reset(0.f);
	// The heading now comes from this very field, so it agrees by construction.
	_control_status.flags.mag_heading_consistent = true;
}

// Does nothing when the fusion is already off, so callers may call it on every step.
void Ekf::stopMagFusion()
{
	filter_control_status_u &cs = _control_status;

	if (!cs.flags.mag) {
		return;
	}

	const float var = _params.ekf2_mag_noise * _params.ekf2_mag_noise;
	const float variances[3] {var, var, var};
	resetStateCovariance(State::mag_I, variances);
	resetStateCovariance(State::mag_B, variances);

	// Must precede the clearing of mag_hdg and mag_3D, which tell whether the heading came from
	// here.
	if (cs.flags.yaw_align && (cs.flags.mag_hdg || cs.flags.mag_3D) && !isNorthEastAidingActive()) {
		// the magnetometer was the only heading
		cs.flags.yaw_align = false;
	}

	cs.flags.mag_dec = false;
	cs.flags.mag = false;
	cs.flags.mag_3D = false;

	if (cs.flags.mag_hdg) {
		cs.flags.mag_hdg = false;
		_fault_status.flags.bad_hdg = false;
	}

	cs.flags.mag_aligned_in_flight = false;
	_fault_status.flags.bad_mag_x = false;
	_fault_status.flags.bad_mag_y = false;
	_fault_status.flags.bad_mag_z = false;
	_fault_status.flags.bad_mag_decl = false;
}

float Ekf::getMagDeclination() const
{
	// Once aligned in flight, the learned earth field replaces the model and the saved value.
	if (_control_status.flags.mag_aligned_in_flight) {
		return atan2f(_state.mag_I(1), _state.mag_I(0));
	}

	if ((_params.ekf2_decl_type & GeoDeclinationMask::USE_GEO_DECL) && std::isfinite(_wmm_declination_rad)) {
		return _wmm_declination_rad;
	}

	const float saved = _params.ekf2_mag_decl * kDegToRad;

	if ((_params.ekf2_decl_type & GeoDeclinationMask::SAVE_GEO_DECL) && std::isfinite(saved) && fabsf(saved) > 0.f) {
		return saved;
	}

	return 0.f;
}

// Returns true when new values were stored, which makes the caller reset the field states. Smaller
// changes are left out, so a slow drift adds up against the values stored last.
bool Ekf::updateWorldMagneticModel(const double latitude_deg, const double longitude_deg)
{
	const float lat = static_cast<float>(latitude_deg);
	const float lon = static_cast<float>(longitude_deg);
	const float declination = get_mag_declination_degrees(lat, lon) * kDegToRad;
	const float inclination = get_mag_inclination_degrees(lat, lon) * kDegToRad;
	const float strength = get_mag_strength_gauss(lat, lon);

	if (!std::isfinite(declination) || !std::isfinite(inclination) || !std::isfinite(strength)) {
		return false;
	}

	const bool stored = std::isfinite(_wmm_declination_rad) && std::isfinite(_wmm_inclination_rad)
			    && std::isfinite(_wmm_field_strength_gauss) && _wmm_earth_field_gauss.isAllFinite();

	if (stored && fabsf(declination - _wmm_declination_rad) <= kDegToRad
	    && fabsf(inclination - _wmm_inclination_rad) <= kDegToRad
	    && fabsf(strength - _wmm_field_strength_gauss) <= 0.01f) {
		return false;
	}

	_wmm_declination_rad = declination;
	_wmm_inclination_rad = inclination;
	_wmm_field_strength_gauss = strength;
	// North, east, down: declination 3 and inclination 63 degrees at 0.48 G give about (0.218,
	// 0.011, 0.428).
	_wmm_earth_field_gauss = Vector3f(cosf(inclination) * cosf(declination), cosf(inclination) * sinf(declination),
					  sinf(inclination)) * strength;
	return true;
}
