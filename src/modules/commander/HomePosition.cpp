// Home position keeping.

#include "HomePosition.hpp"

#include <geo/geo.h>
#include <geo/map_projection.h>
#include <lib/parameters/param.h>
#include <matrix/math.hpp>

#include <cmath>

namespace
{

// hrt_abstime counts microseconds, so these two are 1 s and 120 s.
constexpr hrt_abstime kGpsTimeout = 1000000;
constexpr hrt_abstime kDriftCorrectionTime = 120000000;
constexpr float kBaroFilterTimeConstant = 5.f; // s

bool finiteAll(double lat, double lon, float alt)
{
	return std::isfinite(lat) && std::isfinite(lon) && std::isfinite(alt);
}

} // namespace

HomePosition::HomePosition(ModuleParams *parent, const failsafe_flags_s &failsafe_flags) :
	ModuleParams(parent),
	_failsafe_flags(failsafe_flags)
{
	_param_ekf2_gps_ctrl = param_find("EKF2_GPS_CTRL");
}

// Latches _valid, which is not cleared again, so the callback runs at most once. setHomePosition()
// and setInAirHomePosition() call this before publish(), so there the callback still sees the
// previous home through get().
void HomePosition::markValid()
{
	if (!_valid) {
		_valid = true;

		if (_on_first_valid != nullptr) {
			_on_first_valid(_on_first_valid_arg);
		}
	}
}

// Numbers each new home one above the last published one. A heading reset in update() bypasses
// this method on purpose of the count: a rotated yaw is not a new home.
void HomePosition::publish(home_position_s &home)
{
	home.update_count = _home_position_pub.get().update_count + 1;
	home.timestamp = hrt_absolute_time();
	_home_position_pub.update(home);
}

void HomePosition::fillLocalHomePos(home_position_s &home, float x, float y, float z, float heading)
{
	home.x = x;
	home.y = y;
	home.z = z;
	home.yaw = heading;
	home.valid_lpos = true;
}

void HomePosition::fillGlobalHomePos(home_position_s &home, double lat, double lon, double alt)
{
	home.lat = lat;
	home.lon = lon;
	home.alt = float(alt);
	home.valid_hpos = true;
	home.valid_alt = true;
}

// Works on the inputs cached by the last update(), so that must have run first. Home is built from
// empty, not merged with the old one: a part without a valid input now is lost. The global part
// comes from the estimator if valid, else from GNSS, else only an altitude is taken.
bool HomePosition::setHomePosition(bool force)
{
	const home_position_s &current = _home_position_pub.get();

	if (current.manual_home && !force) {
		return false;
	}

	home_position_s home{};
	home.roll = home.pitch = home.yaw = NAN;
	bool updated = false;

	if (_local_position.xy_valid && _local_position.z_valid) {
		const matrix::Eulerf euler{matrix::Quatf(_attitude.q)};
		fillLocalHomePos(home, _local_position.x, _local_position.y, _local_position.z, euler.psi());
		home.roll = euler.phi();
		home.pitch = euler.theta();
		_heading_reset_counter = _local_position.heading_reset_counter;
		updated = true;
	}

	if (_global_position.lat_lon_valid && _global_position.alt_valid
	    && finiteAll(_global_position.lat, _global_position.lon, _global_position.alt)) {
		fillGlobalHomePos(home, _global_position.lat, _global_position.lon, _global_position.alt);
		markValid();
		updated = true;

	} else if (_gps_position_for_home_valid) {
		fillGlobalHomePos(home, _gps_lat, _gps_lon, _gps_alt);
		markValid();
		updated = true;

	} else if (_local_position.z_global && std::isfinite(_local_position.ref_alt)) {
		// An altitude alone is published but does not make home valid, hence no markValid().
		home.alt = _local_position.ref_alt;
		home.valid_alt = true;
		updated = true;
	}

	if (!updated) {
		return false;
	}

	home.manual_home = false;
	publish(home);
	return true;
}

// Fills in whichever half of home, local or global, is missing, using the vehicle's present
// position to link the two frames. The half already known is not moved. Only a home with no valid
// part at all is set to where the vehicle is now.
void HomePosition::setInAirHomePosition()
{
	home_position_s home = _home_position_pub.get();

	if (home.manual_home) {
		return;
	}

	const bool local_valid = _local_position.xy_valid && _local_position.z_valid;

	if (home.valid_lpos && (!home.valid_hpos || !home.valid_alt) && local_valid) {
		double ref_lat, ref_lon;
		float ref_alt;

		if (_global_position.lat_lon_valid && _global_position.alt_valid) {
			ref_lat = _global_position.lat;
			ref_lon = _global_position.lon;
			ref_alt = _global_position.alt;

		} else if (_gps_position_for_home_valid) {
			ref_lat = _gps_lat;
			ref_lon = _gps_lon;
			ref_alt = float(_gps_alt);

		} else {
			return;
		}

		// the vehicle is at the reference; home lies (home - vehicle) away from it
		const MapProjection projection(ref_lat, ref_lon);
		projection.reproject(home.x - _local_position.x, home.y - _local_position.y, home.lat, home.lon);
		// z points down, hence the minus. With home at z 0 and the vehicle at z -20 and 420 m,
		// home.alt is 420 - (0 + 20) = 400 m.
		home.alt = ref_alt - (home.z - _local_position.z);
		home.valid_hpos = true;
		home.valid_alt = true;
		markValid();
		publish(home);

	} else if (!home.valid_lpos && home.valid_hpos && home.valid_alt && local_valid && _local_position.xy_global
		   && _local_position.z_global) {
		const MapProjection projection(_local_position.ref_lat, _local_position.ref_lon);
		projection.project(home.lat, home.lon, home.x, home.y);
		home.z = -(home.alt - _local_position.ref_alt);
		home.valid_lpos = true;
		// The attitude at this home is unknown, because only its global position was recorded.
		home.roll = home.pitch = home.yaw = NAN;
		publish(home);

	} else if (!home.valid_lpos && !home.valid_hpos && !home.valid_alt) {
		setHomePosition(false);
	}
}

// Needs the local frame's global reference to convert the position, and returns false with home
// unchanged without it. For 410 m and a reference of 400 m, z becomes -10. The manual flag then
// makes setHomePosition() refuse unless forced.
bool HomePosition::setManually(double lat, double lon, float alt, float roll, float pitch, float yaw)
{
	if (!_local_position.xy_global || !_local_position.z_global) {
		return false;
	}

	home_position_s home{};
	home.lat = lat;
	home.lon = lon;
	home.alt = alt;
	home.roll = roll;
	home.pitch = pitch;
	home.yaw = yaw;
	home.manual_home = true;
	home.valid_hpos = true;
	home.valid_alt = true;

	const MapProjection projection(_local_position.ref_lat, _local_position.ref_lon);
	projection.project(lat, lon, home.x, home.y);
	home.z = -(alt - _local_position.ref_alt);
	home.valid_lpos = _local_position.xy_valid && _local_position.z_valid;

	publish(home);
	markValid();
	return true;
}

bool HomePosition::hasMovedFromCurrentHomeLocation()
{
	const home_position_s &home = _home_position_pub.get();
	// Negative distances mean not measured and can never exceed the bounds below, so the result is
	// then false.
	float home_dist_xy = -1.f;
	float home_dist_z = -1.f;
	float eph = 0.f;
	float epv = 0.f;

	if (home.valid_lpos && _local_position.xy_valid && _local_position.z_valid) {
		mavlink_wpm_distance_to_point_local(home.x, home.y, home.z, _local_position.x, _local_position.y, _local_position.z,
						    home_dist_xy, home_dist_z);
		eph = _local_position.eph;
		epv = _local_position.epv;

	} else if (home.valid_hpos && home.valid_alt) {
		if (_failsafe_flags.global_position_invalid) {
			if (!_gps_position_for_home_valid) {
				return false;
			}

			get_distance_to_point_global_wgs84(home.lat, home.lon, home.alt, _gps_lat, _gps_lon, float(_gps_alt),
							   home_dist_xy, home_dist_z);
			eph = _gps_eph;
			epv = _gps_epv;

		} else {
			get_distance_to_point_global_wgs84(home.lat, home.lon, home.alt, _global_position.lat, _global_position.lon,
							   _global_position.alt, home_dist_xy, home_dist_z);
			eph = _global_position.eph;
			epv = _global_position.epv;
		}

	} else if (_gps_position_for_home_valid) {
		return false;
	}

	// The bound grows with the uncertainty so that noise does not move home: eph 0.3 m gives the 1
	// m floor, eph 1 m gives 2 m. fmaxf() ignores a NaN operand, so an unknown accuracy also
	// leaves the floor.
	return home_dist_xy > fmaxf(2.f * eph, 1.f) || home_dist_z > fmaxf(2.f * epv, 1.5f);
}

void HomePosition::updateBaroAndGps(bool set_automatically)
{
	vehicle_air_data_s air_data;

	if (_vehicle_air_data_sub.update(&air_data) && std::isfinite(air_data.baro_alt_meter)) {
		if (_last_baro_timestamp == 0 || !std::isfinite(_lpf_baro)) {
			_lpf_baro = air_data.baro_alt_meter;

		} else if (air_data.timestamp > _last_baro_timestamp) {
			const float dt = float(air_data.timestamp - _last_baro_timestamp) * 1e-6f;
			// First-order low pass whose weight follows the sample interval: at 0.2 s a step
			// enters by 0.2 / 5.2, about 4 %.
			_lpf_baro += dt / (dt + kBaroFilterTimeConstant) * (air_data.baro_alt_meter - _lpf_baro);
		}

		_last_baro_timestamp = air_data.timestamp;
	}

	sensor_gps_s gps;
	// Kept before it is overwritten below, since the speed integration needs the interval between
	// samples.
	const hrt_abstime last_gps = _last_gps_timestamp;

	if (_vehicle_gps_position_sub.update(&gps)) {
		const hrt_abstime now = hrt_absolute_time();
		// If the parameter does not exist this stays 1, and the bit 0 test below passes.
		int32_t gps_ctrl = 1;

		if (_param_ekf2_gps_ctrl != PARAM_INVALID) {
			param_get(_param_ekf2_gps_ctrl, &gps_ctrl);
		}

		_gps_lat = gps.latitude_deg;
		_gps_lon = gps.longitude_deg;
		_gps_alt = gps.altitude_msl_m;
		_gps_eph = gps.eph;
		_gps_epv = gps.epv;
		_gps_vel_d = gps.vel_d_m_s;
		// A NaN accuracy or speed variance fails its comparison, so it rejects the sample.
		_gps_position_for_home_valid = now - gps.timestamp < kGpsTimeout && gps.fix_type > 1 && gps.eph < 5.f
					       && gps.epv < 10.f && gps.s_variance_m_s < 1.f && (gps_ctrl & 1) != 0
					       && finiteAll(gps.latitude_deg, gps.longitude_deg, float(gps.altitude_msl_m));
		_last_gps_timestamp = gps.timestamp;

		// barometer drift against GNSS in the first two minutes after take-off
		const bool correcting = _param_com_home_en.get() && _gps_position_for_home_valid && last_gps != 0
					&& _last_baro_timestamp != 0 && _takeoff_time != 0 && std::isfinite(_lpf_baro)
					&& now - _takeoff_time < kDriftCorrectionTime && std::isfinite(gps.vel_d_m_s);

		if (!correcting) {
			_gps_vel_integral = NAN;

		} else {
			// NAN marks a stopped integration. On restart the integral and the barometer estimate
			// both begin at the GNSS altitude: with GNSS at 410 m and the barometer at 395 m the
			// offset is 15 m.
			if (!std::isfinite(_gps_vel_integral)) {
				_gps_vel_integral = float(_gps_alt);
				_baro_gps_static_offset = float(_gps_alt) - _lpf_baro;
			}

			// vel_d is positive downwards, so climbing raises the integral.
			_gps_vel_integral -= gps.vel_d_m_s * float(gps.timestamp - last_gps) * 1e-6f;

			const float baro_estimate = _lpf_baro + _baro_gps_static_offset;
			const float gps_reference = float(_gps_alt) + _home_altitude_offset_applied;
			const float baro_vs_integral = fabsf(baro_estimate - _gps_vel_integral);

			// Home shifts only when barometer and integrated speed agree better with each other
			// than either does with the GNSS altitude, and the gap exceeds 1 m.
			if (baro_vs_integral < fabsf(baro_estimate - gps_reference)
			    && baro_vs_integral < fabsf(_gps_vel_integral - gps_reference)
			    && fabsf(baro_estimate - gps_reference) > 1.f && set_automatically && _valid) {
				home_position_s home = _home_position_pub.get();
				const float shift = gps_reference - baro_estimate;
				home.alt += shift;
				home.z -= shift;
				publish(home);
				// Remembering the shift stops it from repeating. With the estimate at 410 m and
				// GNSS at 413 m, home rises 3 m and this becomes -3; GNSS at 413.8 m then compares
				// as 410.8 m, within the 1 m limit.
				_home_altitude_offset_applied = baro_estimate - float(_gps_alt);
			}
		}
	}
}

void HomePosition::update(bool set_automatically, bool check_if_changed)
{
	_local_position_sub.copy(&_local_position);
	_global_position_sub.copy(&_global_position);
	_attitude_sub.copy(&_attitude);

	// Must precede the checks below, which use the GNSS validity and position it stores.
	updateBaroAndGps(set_automatically);

	const home_position_s &home = _home_position_pub.get();

	if (_local_position.heading_reset_counter != _heading_reset_counter) {
		if (_valid && set_automatically && std::isfinite(_local_position.delta_heading)) {
			home_position_s new_home = home;
			new_home.yaw = matrix::wrap_pi(new_home.yaw + _local_position.delta_heading);
			new_home.timestamp = hrt_absolute_time();
			_home_position_pub.update(new_home);
		}

		// Taken over even when the yaw was not rotated, so a skipped reset is not applied later.
		_heading_reset_counter = _local_position.heading_reset_counter;
	}

	const bool local_valid = _local_position.xy_valid && _local_position.z_valid;
	// Reacting to the change, not the state, avoids setting home anew on each call while the
	// global part is missing.
	const bool local_became_valid = local_valid && !_local_position_was_valid;
	_local_position_was_valid = local_valid;

	if (check_if_changed && set_automatically) {
		const bool global_valid = _global_position.lat_lon_valid && _global_position.alt_valid;

		if (!home.valid_hpos || !home.valid_alt) {
			if (local_became_valid || global_valid || _gps_position_for_home_valid
			    || (!home.valid_alt && _local_position.z_global)) {
				setHomePosition(false);
			}

		} else if (!home.valid_lpos) {
			if (local_became_valid) {
				setHomePosition(false);
			}

		} else if (hasMovedFromCurrentHomeLocation()) {
			// Unforced, so a manual home stays even when the vehicle has moved away from it.
			setHomePosition(false);
		}
	}
}
