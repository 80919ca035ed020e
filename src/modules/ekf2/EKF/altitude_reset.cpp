/*
 * Moves the filter to a new altitude in one step and passes the jump on to the output predictor,
 * the height biases and the terrain state. Each jump is also recorded with a counter: the first
 * since the saved counter replaces the stored change, later ones add to it, so -10 m followed by 4
 * m reads -6 m.
 */
#include "ekf.h"

using namespace estimator;

void Ekf::recordVerticalPositionReset(const float delta_z, const float delta_alt)
{
	if (_state_reset_status.reset_count.posD == _state_reset_count_prev.posD) {
		_state_reset_status.posD_change = delta_z;
		_state_reset_status.alt_change = delta_alt;

	} else {
		_state_reset_status.posD_change += delta_z;
		_state_reset_status.alt_change += delta_alt;
	}

	_state_reset_status.reset_count.posD++;
}

void Ekf::recordHaglReset(const float delta_z)
{
	if (_state_reset_status.reset_count.hagl == _state_reset_count_prev.hagl) {
		_state_reset_status.hagl_change = delta_z;

	} else {
		_state_reset_status.hagl_change += delta_z;
	}

	_state_reset_status.reset_count.hagl++;
}

void Ekf::resetAltitudeTo(const float new_altitude, const float new_vert_pos_var)
{
	const float old_altitude = _gpos.altitude();
	_gpos.setAltitude(new_altitude);
	_state.pos(2) = -new_altitude;

	if (std::isfinite(new_vert_pos_var)) {
		// The floor keeps the height variance positive; a non-finite argument leaves the
		// covariance as it is.
		const float variance = matrix::fmax(new_vert_pos_var, 1e-4f);
		resetStateCovariance(IdxDof{State::pos.idx + 2, 1}, &variance);
	}

	// change of the down position
	const float delta_z = old_altitude - new_altitude;

	// Down is positive: going from 100 m to 110 m gives a delta_z of -10 m.
	_output_predictor.resetAltitudeTo(new_altitude, delta_z);
	recordVerticalPositionReset(delta_z, -delta_z);

	// the height bias estimators follow the jump so that their innovations stay unchanged
	if (_control_status.flags.baro_hgt) {
		_baro_b_est.setBias(_baro_b_est.getBias() + delta_z);
	}

	if (_control_status.flags.ev_hgt) {
		_ev_hgt_b_est.setBias(_ev_hgt_b_est.getBias() - delta_z);
	}

	if (_control_status.flags.gps_hgt) {
		_gps_hgt_b_est.setBias(_gps_hgt_b_est.getBias() + delta_z);
	}

	// the height above ground is unchanged
	recordHaglReset(delta_z);
	_state.terrain += delta_z;

	_time_last_hgt_fuse = _time_delayed_us;
}
