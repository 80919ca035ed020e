/*
 * Moves the horizontal position in one jump and keeps what depends on it consistent. Resets given
 * in local metres or to the last known place are turned into latitude and longitude and share one
 * path. That path measures the jump while _gpos still holds the old place, records it, then
 * updates the bias, the state, the output predictor and the variances.
 */
#include "ekf.h"

using namespace estimator;
using matrix::Vector2f;

namespace
{
// The local origin, or a projection around (0, 0) while it is not set.
MapProjection projectionOrZero(const MapProjection &origin)
{
	return origin.isInitialized() ? origin : MapProjection(0.0, 0.0);
}
} // namespace

Vector2f Ekf::getLocalHorizontalPosition() const
{
	return projectionOrZero(_local_origin_lat_lon).project(_gpos.latitude_deg(), _gpos.longitude_deg());
}

Vector2f Ekf::computeDeltaHorizontalPosition(const double new_latitude, const double new_longitude) const
{
	const MapProjection projection = projectionOrZero(_local_origin_lat_lon);
	return projection.project(new_latitude, new_longitude)
	       - projection.project(_gpos.latitude_deg(), _gpos.longitude_deg());
}

void Ekf::updateHorizontalPositionResetStatus(const Vector2f &delta)
{
	// An unchanged counter means this is the first reset since _state_reset_count_prev was taken,
	// so the delta starts afresh; later ones add up: 3 m then 2 m north report 5 m.
	if (_state_reset_status.reset_count.posNE == _state_reset_count_prev.posNE) {
		_state_reset_status.posNE_change = delta;

	} else {
		_state_reset_status.posNE_change += delta;
	}

	_state_reset_status.reset_count.posNE++;
}

void Ekf::resetHorizontalPositionTo(const double new_latitude, const double new_longitude,
				    const Vector2f &new_horz_pos_var)
{
	const Vector2f delta_horz_pos = computeDeltaHorizontalPosition(new_latitude, new_longitude);
	updateHorizontalPositionResetStatus(delta_horz_pos);

	if (_control_status.flags.ev_pos) {
		// The bias moves against the jump so that position plus bias stays the same: 10 + 2
		// becomes 13 - 1.
		_ev_pos_b_est.setBias(_ev_pos_b_est.getBias() - delta_horz_pos);
	}

	_gpos.setLatLonDeg(new_latitude, new_longitude);
	_output_predictor.resetLatLonTo(new_latitude, new_longitude);

	for (unsigned i = 0; i < 2; i++) {
		// A NAN variance leaves that axis's covariance as it was; finite values are raised to at
		// least 1e-4, a 1 cm standard deviation.
		if (std::isfinite(new_horz_pos_var(i))) {
			const float variance = matrix::fmax(new_horz_pos_var(i), 1e-4f);
			resetStateCovariance(IdxDof{State::pos.idx + i, 1}, &variance);
		}
	}

	_time_last_hor_pos_fuse = _time_delayed_us;
}

void Ekf::resetHorizontalPositionTo(const Vector2f &new_pos, const Vector2f &new_horz_pos_var)
{
	double new_latitude = 0.0;
	double new_longitude = 0.0;
	projectionOrZero(_local_origin_lat_lon).reproject(new_pos(0), new_pos(1), new_latitude, new_longitude);
	resetHorizontalPositionTo(new_latitude, new_longitude, new_horz_pos_var);
}

void Ekf::resetHorizontalPositionToLastKnown()
{
	_information_events.flags.reset_pos_to_last_known = true;
	const float variance = _params.ekf2_noaid_noise * _params.ekf2_noaid_noise;
	resetHorizontalPositionTo(_last_known_gpos.latitude_deg(), _last_known_gpos.longitude_deg(),
				  Vector2f(variance, variance));
}
