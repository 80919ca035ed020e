/*
 * Decides sample by sample whether GNSS data may be used. run() applies the full check set on the
 * ground, and in flight until that set has once held for the health time; after that a shorter set
 * with fixed limits applies. Both record failures in one status word, and the parameter mask
 * decides which of them block. Each blocking failure moves the last-fail time, from which a pass
 * must wait. The last usable fix is kept between calls, so that the next at-rest sample yields a
 * drift rate.
 */
#include "gnss_checks.h"

#include <mathlib/mathlib.h>

namespace estimator
{

namespace
{

constexpr float kFilterTimeConstantS = 10.f;

// Accuracies and DOP: a non-finite or negative value fails, as does one above the limit.
bool exceeds(float value, float limit)
{
	return !(value >= 0.f && value <= limit);
}

bool positionValid(const gnssSample &gnss)
{
	return std::isfinite(gnss.lat) && std::isfinite(gnss.lon) && std::isfinite(gnss.alt)
	       && std::fabs(gnss.lat) <= 90.0 && std::fabs(gnss.lon) <= 180.0;
}

bool velocityValid(const gnssSample &gnss)
{
	return std::isfinite(gnss.vel(0)) && std::isfinite(gnss.vel(1)) && std::isfinite(gnss.vel(2));
}

} // namespace

bool GnssChecks::run(const gnssSample &gnss, uint64_t time_us)
{
	// The first sample after construction or reset() counts as a failure time, so the health time
	// runs from there.
	if (_time_last_fail_us == 0) {
		_time_last_fail_us = time_us;
	}

	bool on_ground = true;

	if (_control_status.flags.in_air) {
		_passed = false;

		if (_initial_checks_passed) {
			on_ground = false;

			if (!runSimplifiedChecks(gnss)) {
				_time_last_fail_us = time_us;

			} else if (_time_last_fail_us == 0) {
				_passed = true;

			} else {
				// A tenth of the health time, but at least 1 s. With 10 s, a failure at 30.0 s
				// still holds back the sample at 31.0 s, as the comparison is strict, and one at
				// 31.2 s passes.
				const uint64_t requalify_us = math::max(_params.min_health_time_us / 10, uint64_t(1000000));
				_passed = _time_last_fail_us + requalify_us < time_us;
			}
		}
	}

	if (on_ground) {
		// Cleared on each sample here and set again below once the health time has run, so a
		// landing or a blocking failure withdraws the permission for the reduced set.
		_initial_checks_passed = false;
		_passed = false;

		if (!runInitialFixChecks(gnss)) {
			_time_last_fail_us = time_us;

		} else if (_time_last_fail_us == 0 || _time_last_fail_us + _params.min_health_time_us < time_us) {
			_initial_checks_passed = true;
			_passed = true;
		}
	}

	// only a fix anchors the next drift step (a receiver without one may report 0 N 0 E)
	if (positionValid(gnss) && !_check_fail_status.flags.fix) {
		// Must follow the checks: they measure the displacement from the previous fix, which would
		// be zero if this sample were anchored first.
		lat_lon_prev.initReference(gnss.lat, gnss.lon, gnss.time_us);
		_alt_prev = gnss.alt;
	}

	if (_passed) {
		_time_last_pass_us = time_us;
	}

	return _passed;
}

bool GnssChecks::runInitialFixChecks(const gnssSample &gnss)
{
	gps_check_fail_status_u &fail = _check_fail_status;
	fail.flags.fix = !positionValid(gnss) || int32_t(gnss.fix_type) < _params.ekf2_req_fix;
	fail.flags.nsats = int32_t(gnss.nsats) < _params.ekf2_req_nsats;
	fail.flags.pdop = exceeds(gnss.pdop, _params.ekf2_req_pdop);
	fail.flags.hacc = exceeds(gnss.hacc, _params.ekf2_req_eph);
	fail.flags.vacc = exceeds(gnss.vacc, _params.ekf2_req_epv);
	fail.flags.sacc = exceeds(gnss.sacc, _params.ekf2_req_sacc);
	fail.flags.spoofed = gnss.spoofed;
	fail.flags.jammed = gnss.jammed;

	if (_control_status.flags.in_air) {
		fail.flags.hdrift = false;
		fail.flags.vdrift = false;
		fail.flags.hspeed = false;
		fail.flags.vspeed = false;
		resetDriftFilters();

	} else if (_control_status.flags.vehicle_at_rest) {
		runOnGroundGnssChecks(gnss);

	} else {
		// Moving on the ground: the drift bits keep their last at-rest values.
		resetDriftFilters();
	}

	// Speed limit (a non-finite velocity fails it).
	const float vel_lim = _params.ekf2_vel_lim;

	if (!(gnss.vel(0) * gnss.vel(0) + gnss.vel(1) * gnss.vel(1) <= vel_lim * vel_lim)) {
		fail.flags.hspeed = true;
	}

	if (!(std::fabs(gnss.vel(2)) <= vel_lim)) {
		fail.flags.vspeed = true;
	}

	// The mask is applied only here, so a disabled check still shows in the status: with the
	// jammed bit masked out, jamming is recorded and does not block.
	const struct {
		bool failed;
		GnssChecksMask bit;
	} checks[] = {
		{fail.flags.fix != 0, GnssChecksMask::kFix},
		{fail.flags.nsats != 0, GnssChecksMask::kNsats},
		{fail.flags.pdop != 0, GnssChecksMask::kPdop},
		{fail.flags.hacc != 0, GnssChecksMask::kHacc},
		{fail.flags.vacc != 0, GnssChecksMask::kVacc},
		{fail.flags.sacc != 0, GnssChecksMask::kSacc},
		{fail.flags.hdrift != 0, GnssChecksMask::kHdrift},
		{fail.flags.vdrift != 0, GnssChecksMask::kVdrift},
		{fail.flags.hspeed != 0, GnssChecksMask::kHspd},
		{fail.flags.vspeed != 0, GnssChecksMask::kVspd},
		{fail.flags.spoofed != 0, GnssChecksMask::kSpoofed},
		{fail.flags.jammed != 0, GnssChecksMask::kJammed},
	};

	for (const auto &check : checks) {
		if (check.failed && isEnabled(check.bit)) {
			return false;
		}
	}

	return true;
}

void GnssChecks::runOnGroundGnssChecks(const gnssSample &gnss)
{
	// A sample that cannot be filtered, or without the fix asked for, leaves the filters as they are (its
	// fix bit already fails).
	if (!positionValid(gnss) || !velocityValid(gnss) || _check_fail_status.flags.fix) {
		return;
	}

	// The signed difference makes a sample older than the anchor clamp to 1 ms instead of wrapping
	// to a huge time. The upper clamp keeps k at 1 or below: at 5 Hz k is 0.02, after a 20 s gap
	// it is 1 and the new rate replaces the old.
	const float dt = math::constrain(float(int64_t(gnss.time_us) - int64_t(lat_lon_prev.getProjectionReferenceTimestamp())) * 1e-6f,
					 0.001f, 10.f);
	const float k = dt / kFilterTimeConstantS;

	float delta_n = 0.f;
	float delta_e = 0.f;
	float alt_prev = gnss.alt;

	if (lat_lon_prev.isInitialized()) {
		lat_lon_prev.project(gnss.lat, gnss.lon, delta_n, delta_e);
		alt_prev = _alt_prev;

	} else {
		lat_lon_prev.initReference(gnss.lat, gnss.lon, gnss.time_us);
	}

	const float hdrift_lim = _params.ekf2_req_hdrift;
	const float vdrift_lim = _params.ekf2_req_vdrift;
	const float hclamp = 10.f * hdrift_lim;
	const float vclamp = 10.f * vdrift_lim;

	const Vector3f deriv(delta_n / dt, delta_e / dt, (alt_prev - gnss.alt) / dt);
	_lat_lon_alt_deriv_filt = _lat_lon_alt_deriv_filt * (1.f - k) + deriv * k;
	// Bounds what a position jump leaves behind: with a limit of 0.1 m/s the state stops at 1 m/s
	// and falls below the limit after about 23 s of steady samples.
	_lat_lon_alt_deriv_filt(0) = math::constrain(_lat_lon_alt_deriv_filt(0), -hclamp, hclamp);
	_lat_lon_alt_deriv_filt(1) = math::constrain(_lat_lon_alt_deriv_filt(1), -hclamp, hclamp);
	_lat_lon_alt_deriv_filt(2) = math::constrain(_lat_lon_alt_deriv_filt(2), -vclamp, vclamp);

	_horizontal_position_drift_rate_m_s = Vector2f(_lat_lon_alt_deriv_filt(0), _lat_lon_alt_deriv_filt(1)).norm();
	_check_fail_status.flags.hdrift = _horizontal_position_drift_rate_m_s > hdrift_lim;
	_vertical_position_drift_rate_m_s = std::fabs(_lat_lon_alt_deriv_filt(2));
	_check_fail_status.flags.vdrift = _vertical_position_drift_rate_m_s > vdrift_lim;

	// An empty clamp range (negative limit) gives NaN, which then fails the speed check.
	const auto clampOrNan = [](float value, float limit) {
		return limit >= 0.f ? math::constrain(value, -limit, limit) : NAN;
	};

	// Here the input is clamped, not the filter state: with a limit of 0.1 m/s, 5 m/s north counts
	// as 1 m/s, and from zero at 5 Hz the sixth sample crosses the limit.
	const Vector2f vel_ne(clampOrNan(gnss.vel(0), hclamp), clampOrNan(gnss.vel(1), hclamp));
	_vel_ne_filt = _vel_ne_filt * (1.f - k) + vel_ne * k;
	_filtered_horizontal_velocity_m_s = _vel_ne_filt.norm();
	_check_fail_status.flags.hspeed = !(_filtered_horizontal_velocity_m_s <= hdrift_lim);

	_vel_d_filt = (1.f - k) * _vel_d_filt + k * clampOrNan(gnss.vel(2), vclamp);
	_check_fail_status.flags.vspeed = !(std::fabs(_vel_d_filt) <= vdrift_lim);
}

bool GnssChecks::runSimplifiedChecks(const gnssSample &gnss)
{
	gps_check_fail_status_u &fail = _check_fail_status;
	// The fix type is compared with a constant, so a 2-D fix fails in flight even where
	// ekf2_req_fix accepts it. The satellite, DOP, drift and speed bits are not touched and keep
	// their earlier values.
	fail.flags.fix = !positionValid(gnss) || gnss.fix_type <= 2;
	fail.flags.hacc = exceeds(gnss.hacc, 50.f);
	fail.flags.vacc = exceeds(gnss.vacc, 50.f);
	fail.flags.sacc = exceeds(gnss.sacc, 10.f);
	fail.flags.spoofed = gnss.spoofed;
	fail.flags.jammed = gnss.jammed;

	return !((fail.flags.fix && isEnabled(GnssChecksMask::kFix))
		 || (fail.flags.hacc && isEnabled(GnssChecksMask::kHacc))
		 || (fail.flags.vacc && isEnabled(GnssChecksMask::kVacc))
		 || (fail.flags.sacc && isEnabled(GnssChecksMask::kSacc))
		 || (fail.flags.spoofed && isEnabled(GnssChecksMask::kSpoofed))
		 || (fail.flags.jammed && isEnabled(GnssChecksMask::kJammed)));
}

} // namespace estimator
