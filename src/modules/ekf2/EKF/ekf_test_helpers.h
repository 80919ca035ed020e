// Test access to the filter internals and a simple IMU simulation.
#pragma once

#include <cmath>

#include "ekf.h"

class EkfTestable : public Ekf
{
public:
	using Ekf::P;
	using Ekf::_state;
	using Ekf::_gpos;
	using Ekf::_R_to_earth;
	using Ekf::_params;
	using Ekf::_control_status;
	using Ekf::_control_status_prev;
	using Ekf::_fault_status;
	using Ekf::_state_reset_status;
	using Ekf::_state_reset_count_prev;
	using Ekf::_gyro_bias_inhibit;
	using Ekf::_accel_bias_inhibit;
	using Ekf::_time_delayed_us;
	using Ekf::_time_latest_us;
	using Ekf::_time_last_in_air;
	using Ekf::_time_last_on_ground_us;
	using Ekf::_local_origin_alt;
	using Ekf::_local_origin_lat_lon;
	using Ekf::_horizontal_deadreckon_time_exceeded;
	using Ekf::_vertical_position_deadreckon_time_exceeded;
	using Ekf::_mag_buffer;
	using Ekf::_imu_buffer;
	using Ekf::_vertical_velocity_deadreckon_time_exceeded;
	using Ekf::_time_last_hor_pos_fuse;
	using Ekf::_time_last_hor_vel_fuse;
	using Ekf::_time_last_hgt_fuse;
	using Ekf::_time_last_ver_vel_fuse;
	using Ekf::_terrain_valid;
	using Ekf::_baro_b_est;
	using Ekf::_gps_hgt_b_est;
	using Ekf::_ev_hgt_b_est;
	using Ekf::_ev_pos_b_est;
	using Ekf::_aid_src_gnss_vel;
	using Ekf::_aid_src_gnss_pos;
	using Ekf::_aid_src_gnss_hgt;
	using Ekf::_aid_src_baro_hgt;
	using Ekf::_aid_src_ev_vel;
	using Ekf::_aid_src_optical_flow;
	using Ekf::_aid_src_gravity;
	using Ekf::_aid_src_fake_pos;
	using Ekf::_aid_src_fake_hgt;
	using Ekf::_accel_lpf;
	using Ekf::_last_known_gpos;
	using Ekf::_information_events;
	using Ekf::_time_last_zero_velocity_fuse;
	using Ekf::_height_sensor_ref;
	using Ekf::_clip_counter;
	using Ekf::_time_good_vert_accel;
	using Ekf::_time_bad_vert_accel;
	using Ekf::_aid_src_rng_hgt;
	using Ekf::_aid_src_airspeed;
	using Ekf::_aid_src_sideslip;
	using Ekf::_air_density;
	using Ekf::_time_last_gnd_effect_on;
	using Ekf::_height_rate_lpf;
	using Ekf::_ang_rate_magnitude_filt;
	using Ekf::_accel_magnitude_filt;
	using Ekf::updateIMUBiasInhibit;
	using Ekf::_gyro_lpf;
	using Ekf::_earth_rate_NED;
	using Ekf::initialiseTilt;
	using Ekf::airspeedObservationVariance;
	using Ekf::_airspeed_sample_delayed;
	using Ekf::isConditionalRangeAidSuitable;
	using Ekf::controlAirDataFusion;

	using Ekf::predictState;
	using Ekf::predictCovariance;
	using Ekf::initialiseCovariance;
	using Ekf::constrainStateVariances;
	using Ekf::constrainStateVarLimitRatio;
	using Ekf::constrainBiasAndFieldVariances;
	using Ekf::updateAidSourceStatus;
	using Ekf::updateVerticalPositionAidStatus;
	using Ekf::measurementUpdate;
	using Ekf::covarianceTimes;
	using Ekf::fuse;
	using Ekf::fuseDirectStateMeasurement;
	using Ekf::fuseVelocity;
	using Ekf::fuseHorizontalVelocity;
	using Ekf::fuseHorizontalPosition;
	using Ekf::fuseYaw;
	using Ekf::computeYawInnovVarAndH;
	using Ekf::resetHorizontalVelocityTo;
	using Ekf::resetVerticalVelocityTo;
	using Ekf::resetAltitudeTo;
	using Ekf::resetHorizontalPositionTo;
	using Ekf::updateHorizontalDeadReckoningstatus;
	using Ekf::updateVerticalDeadReckoningStatus;
	using Ekf::computeGravityInnovVarAndH;
	using Ekf::predictedGravityBody;
	using Ekf::controlGravityFusion;
	using Ekf::zeroVelocityUpdate;
	using Ekf::zeroGyroUpdate;
	using Ekf::controlFakePosFusion;
	using Ekf::controlFakeHgtFusion;
	using Ekf::checkHeightSensorRefFallback;
	using Ekf::estimateInertialNavFallingLikelihood;
	using Ekf::checkVerticalAccelerationHealth;
	using Ekf::compensateBaroForDynamicPressure;
	using Ekf::isGnssHgtResetAllowed;
	using Ekf::predictedMagBody;
	using Ekf::computeMagInnovVarAndH;
	using Ekf::computeGnssYawPredInnovVarAndH;
	using Ekf::resetYawToGnss;
	using Ekf::_aid_src_gnss_yaw;
	using Ekf::fuseGnssYaw;
	using Ekf::computeAirspeedPredAndH;
	using Ekf::computeSideslipPredAndH;
	using Ekf::computeDragPredAndH;
	using Ekf::fuseDrag;
	using Ekf::Likelihood;

	// GNSS horizontal position and velocity and the magnetometer; no barometer
	void useGnssAndMag()
	{
		_params.ekf2_imu_ctrl = 7;
		_params.ekf2_gps_ctrl = 5;
		updateParameters();
		fusionControl().gps.enabled = true;
		fusionControl().mag.enabled = true;
		fusionControl().baro.enabled = false;
	}

	// starts a new fusion step for the reset bookkeeping
	void beginFusionStep() { _state_reset_count_prev = _state_reset_status.reset_count; }

	void setAttitude(const matrix::Quatf &q)
	{
		_state.quat_nominal = q;
		_R_to_earth = matrix::Dcmf(q);
	}
};

// The test field and degrees.
constexpr double kLat0 = 47.397742;
constexpr double kLon0 = 8.545594;
constexpr float kDegToRad = 0.017453292f;

// A GNSS sample of a receiver with a good 3-D fix at a place.
inline estimator::gnssSample goodGnssSample(uint64_t time_us, double lat, double lon, float alt)
{
	estimator::gnssSample g{};
	g.time_us = time_us;
	g.lat = lat;
	g.lon = lon;
	g.alt = alt;
	g.hacc = 0.5f;
	g.vacc = 0.8f;
	g.sacc = 0.2f;
	g.fix_type = 3;
	g.nsats = 14;
	g.pdop = 1.f;
	g.yaw = NAN; // a single antenna
	g.yaw_acc = NAN;
	return g;
}

// Raw IMU of a rigid body: constant body rates from a given start attitude, with the specific force of a vehicle
// whose position is fixed (gravity only).
class ImuSimulator
{
public:
	ImuSimulator(const matrix::Quatf &attitude, const matrix::Vector3f &body_rate, float dt) :
		_q(attitude), _rate(body_rate), _dt(dt) {}

	estimator::imuSample next()
	{
		// specific force in the body frame at the middle of the interval (what the sensor integrates)
		const matrix::Quatf q_mid = _q * matrix::Quatf(matrix::AxisAnglef(_rate * (0.5f * _dt)));
		const matrix::Vector3f f_mid = q_mid.rotateVectorInverse(matrix::Vector3f(0.f, 0.f, -9.80665f));

		_time_us += static_cast<uint64_t>(_dt * 1e6f + 0.5f);
		_q = _q * matrix::Quatf(matrix::AxisAnglef(_rate * _dt));
		_q.normalize();

		estimator::imuSample s{};
		s.time_us = _time_us;
		s.delta_ang = _rate * _dt;
		s.delta_vel = f_mid * _dt;
		s.delta_ang_dt = _dt;
		s.delta_vel_dt = _dt;
		return s;
	}

	void setRate(const matrix::Vector3f &body_rate) { _rate = body_rate; }
	const matrix::Quatf &attitude() const { return _q; }
	uint64_t time_us() const { return _time_us; }

private:
	matrix::Quatf _q;
	matrix::Vector3f _rate;
	float _dt;
	uint64_t _time_us{1000000};
};

// Runs `step` (one IMU sample each) until `done` holds, at most max_steps times; returns the IMU time from `since`
// then, 0 when it never held.
template<typename Step, typename Done>
uint64_t timeUntil(Step step, Done done, const ImuSimulator &imu, uint64_t since, int max_steps = 400)
{
	for (int i = 0; i < max_steps; i++) {
		step();

		if (done()) {
			return imu.time_us() - since;
		}
	}

	return 0;
}
