#include "ekf.h"

using namespace estimator;
using matrix::Vector2f;

bool Ekf::isLatLonValid(const double latitude, const double longitude)
{
	if (!std::isfinite(latitude) || !std::isfinite(longitude)) {
		return false;
	}

	return latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0;
}

bool Ekf::isAltitudeValid(const float altitude)
{
	return std::isfinite(altitude) && altitude > -12000.f && altitude < 100000.f;
}

bool Ekf::setLatLonOrigin(const double latitude, const double longitude, const float hpos_var)
{
	if (!isLatLonValid(latitude, longitude)) {
		return false;
	}

	if (_local_origin_lat_lon.isInitialized() || _horizontal_deadreckon_time_exceeded) {
		// the state stays, the local frame moves
		const Vector2f pos_prev = getLocalHorizontalPosition();
		_local_origin_lat_lon.initReference(latitude, longitude, _time_delayed_us);
		const Vector2f pos_new = getLocalHorizontalPosition();
		updateHorizontalPositionResetStatus(pos_new - pos_prev);

	} else {
		// the position so far was relative to (0, 0): keep it relative to the new origin
		const Vector2f pos = getLocalHorizontalPosition();
		_local_origin_lat_lon.initReference(latitude, longitude, _time_delayed_us);
		resetHorizontalPositionTo(pos, Vector2f(hpos_var, hpos_var));
	}

	return true;
}

bool Ekf::resetLatLonTo(const double latitude, const double longitude, const float hpos_var)
{
	if (!isLatLonValid(latitude, longitude)) {
		return false;
	}

	Vector2f pos_prev;

	if (_local_origin_lat_lon.isInitialized()) {
		pos_prev = _local_origin_lat_lon.project(_gpos.latitude_deg(), _gpos.longitude_deg());

	} else {
		pos_prev = MapProjection(0.0, 0.0).project(_gpos.latitude_deg(), _gpos.longitude_deg());
		_local_origin_lat_lon.initReference(latitude, longitude, _time_delayed_us);

		if (!_horizontal_deadreckon_time_exceeded) {
			// place the origin so that the local position stays continuous
			double origin_lat = 0.0;
			double origin_lon = 0.0;
			_local_origin_lat_lon.reproject(-pos_prev(0), -pos_prev(1), origin_lat, origin_lon);
			_local_origin_lat_lon.initReference(origin_lat, origin_lon, _time_delayed_us);
		}
	}

	_gpos.setLatLonDeg(latitude, longitude);
	_output_predictor.resetLatLonTo(latitude, longitude);

	const Vector2f delta_horz_pos = getLocalHorizontalPosition() - pos_prev;

	if (_control_status.flags.ev_pos) {
		_ev_pos_b_est.setBias(_ev_pos_b_est.getBias() - delta_horz_pos);
	}

	updateHorizontalPositionResetStatus(delta_horz_pos);

	if (std::isfinite(hpos_var)) {
		const float variances[2] {matrix::fmax(hpos_var, 1e-4f), matrix::fmax(hpos_var, 1e-4f)};
		resetStateCovariance(IdxDof{State::pos.idx, 2}, variances);
	}

	_time_last_hor_pos_fuse = _time_delayed_us;
	return true;
}

bool Ekf::setAltOrigin(const float altitude, const float vpos_var)
{
	(void)vpos_var;

	if (!isAltitudeValid(altitude)) {
		return false;
	}

	if (!std::isfinite(_local_origin_alt) && !_vertical_position_deadreckon_time_exceeded) {
		// the altitude so far was relative to an unset origin: it jumps, the local down position stays
		_local_origin_alt = altitude;
		resetAltitudeTo(altitude + _gpos.altitude());
		// the reset counted the jump as a change of the down position, but the local frame moved with it
		_state_reset_status.posD_change += altitude;

	} else {
		const float origin_prev = _local_origin_alt;
		_local_origin_alt = altitude;

		// the state and the height above ground stay, only the local down position moves (nothing to
		// report from an unset origin)
		if (std::isfinite(origin_prev)) {
			recordVerticalPositionReset(altitude - origin_prev, 0.f);
		}
	}

	return true;
}

bool Ekf::initialiseAltitudeTo(const float altitude, const float vpos_var)
{
	if (!isAltitudeValid(altitude)) {
		return false;
	}

	if (!std::isfinite(_local_origin_alt)) {
		// keep the local down position continuous unless there is nothing to keep
		_local_origin_alt = _vertical_position_deadreckon_time_exceeded ? altitude : altitude - _gpos.altitude();
	}

	resetAltitudeTo(altitude, vpos_var);
	return true;
}
