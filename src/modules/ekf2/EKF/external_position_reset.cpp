/*
 * Moves the filter to a latitude, longitude and, if valid, altitude supplied from outside. Without
 * a local origin the observation only initialises the position. Otherwise it is shifted to the
 * delayed time and compared with the state: on the ground, far off, or with a stated accuracy
 * below 1 m, the position is reset outright, else it is pulled over with gains that also correct
 * correlated states. Either way the result becomes the last known position, the reference of the
 * fake height and fake position fusion.
 */
#include "ekf.h"

using namespace estimator;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
constexpr double kDegToRad = 0.017453292519943295;
} // namespace

bool Ekf::resetGlobalPosToExternalObservation(const double latitude, const double longitude, const float altitude,
		const float eph, const float epv, const uint64_t timestamp_observation)
{
	if (!isLatLonValid(latitude, longitude)) {
		return false;
	}

	if (!_local_origin_lat_lon.isInitialized()) {
		const bool reset = resetLatLonTo(latitude, longitude, eph * eph);

		if (reset) {
			initialiseAltitudeTo(altitude, epv * epv);
		}

		return reset;
	}

	// move the observation to the delayed time along the current velocity
	Vector3f pos_correction{};

	if (timestamp_observation != 0 && !_horizontal_deadreckon_time_exceeded) {
		const uint64_t time_obs = (timestamp_observation < _time_latest_us) ? timestamp_observation : _time_latest_us;
		// The cast to a signed type lets an observation newer than the delayed time give a
		// negative step: 100 ms newer at 10 m/s moves it back by 1 m.
		const float dt_s = static_cast<float>(static_cast<int64_t>(_time_delayed_us - time_obs)) * 1e-6f;
		pos_correction = _state.vel * dt_s;
	}

	const bool altitude_valid = isAltitudeValid(altitude);
	const LatLonAlt gpos_obs(latitude * kDegToRad, longitude * kDegToRad,
				 altitude_valid ? altitude : _gpos.altitude());
	const LatLonAlt gpos_corrected = gpos_obs + pos_correction;

	const Vector3f innovation = _gpos - gpos_corrected;
	const float obs_var = matrix::fmax(eph * eph, 1e-4f);

	// 10-sigma gate on both axes together
	const float test_ratio = innovation(0) * innovation(0) / (100.f * (obs_var + P(6, 6)))
				 + innovation(1) * innovation(1) / (100.f * (obs_var + P(7, 7)));

	if (!_control_status.flags.in_air || test_ratio > 1.f || (eph > 0.f && eph < 1.f)) {
		_information_events.flags.reset_pos_to_ext_obs = true;

		resetHorizontalPositionTo(gpos_corrected.latitude_deg(), gpos_corrected.longitude_deg(),
					  Vector2f(obs_var, obs_var));

		// wind is no longer consistent with the position
		resetHorizontalVelocityTo(Vector2f(_state.vel(0) - _state.wind_vel(0), _state.vel(1) - _state.wind_vel(1)),
					  Vector2f(P(3, 3), P(4, 4)));
		const float wind_var[2] {10.f, 10.f};
		resetStateCovariance(State::wind_vel, wind_var);
		// Cleared only after the velocity reset has read it: 12 m/s over ground with 4 m/s of wind
		// becomes 8 and 0, the same velocity through the air.
		_state.wind_vel.setZero();

	} else {
		_control_status.flags.heading_observable = true;

		for (unsigned i = 0; i < 2; i++) {
			const unsigned s = State::pos.idx + i;

			// the state is pulled almost fully to the observation ...
			VectorState K;

			// With P(s, s) = 9.9 the gain on the position itself is 0.99, so a 20 m innovation
			// leaves 0.2 m.
			for (unsigned j = 0; j < State::size; j++) {
				K(j) = P(j, s) / (P(s, s) + 0.1f);
			}

			clearInhibitedStateKalmanGains(K);
			fuse(K, innovation(i));

			// ... while the covariance shrinks as for an ordinary measurement
			VectorState H;
			H(s) = 1.f;

			for (unsigned j = 0; j < State::size; j++) {
				K(j) = P(j, s) / (obs_var + P(s, s));
			}

			// The zero innovation leaves the state as it is; only the covariance changes.
			measurementUpdate(K, H, obs_var, 0.f);
		}

		updateHorizontalPositionResetStatus(-Vector2f(innovation(0), innovation(1)));
		_output_predictor.resetLatLonTo(_gpos.latitude_deg(), _gpos.longitude_deg());
		_time_last_hor_pos_fuse = _time_delayed_us;
	}

	_last_known_gpos.setLatLonRad(gpos_corrected.latitude_rad(), gpos_corrected.longitude_rad());

	if (altitude_valid) {
		initialiseAltitudeTo(gpos_corrected.altitude(), matrix::fmax(epv * epv, 1e-4f));
		_last_known_gpos.setAltitude(gpos_corrected.altitude());
	}

	return true;
}
