// Carries the delayed filter state forward to the newest IMU sample with complementary-filter corrections.
#pragma once

#include <cstdint>

#include <lib/geo/lat_lon_alt.h>
#include <matrix/math.hpp>

#include "../ring_buffer.h"

// Call allocate, reset and alignOutputFilter first; then calculateOutputStates runs per raw IMU
// sample and correctOutputStates per delayed filter update. The states are kept at the IMU and
// getVelocity shifts them to the body origin, so a new getter must choose which point it reports.
class OutputPredictor
{
public:
	struct outputSample {
		uint64_t time_us{0};
		matrix::Quatf quat_nominal{};
		matrix::Vector3f vel{};
		matrix::Vector3f pos{}; // NED offset from the geodetic reference
	};

	// A second vertical channel beside outputSample, whose velocity also reacts to the height
	// error.
	struct outputVert {
		uint64_t time_us{0};
		float vert_vel{0.f};
		float vert_vel_integ{0.f};
		float dt{0.f};
	};

	OutputPredictor();

	bool allocate(uint8_t size);
	void reset();

	void calculateOutputStates(uint64_t time_us, const matrix::Vector3f &delta_angle, float delta_angle_dt,
				   const matrix::Vector3f &delta_velocity, float delta_velocity_dt);

	void correctOutputStates(uint64_t time_delayed_us, const matrix::Quatf &quat_state, const matrix::Vector3f &vel_state,
				 const LatLonAlt &gpos_state, const matrix::Vector3f &gyro_bias, const matrix::Vector3f &accel_bias);

	void alignOutputFilter(const matrix::Quatf &quat_state, const matrix::Vector3f &vel_state, const LatLonAlt &gpos_state);

	void resetQuaternion(const matrix::Quatf &quat_change);
	// Takes the velocity jump, not the new velocity. Stored samples shift too, so the next
	// correction does not see the reset as an error.
	void resetHorizontalVelocityTo(const matrix::Vector2f &delta_horz_vel);
	void resetVerticalVelocityTo(float delta_vert_vel);
	void resetLatLonTo(double new_lat_deg, double new_lon_deg);
	void resetAltitudeTo(float new_altitude, float vert_pos_change);

	const matrix::Quatf &getQuaternion() const { return _output_new.quat_nominal; }
	// yaw (Euler 3-2-1) of getQuaternion(); kept for the next prediction step, which starts from that attitude
	float getYaw() const;
	// Removes the lever arm's motion: turning at 1 rad/s about the body origin with the IMU 0.5 m
	// ahead, the IMU's 0.5 m/s sideways cancels to zero.
	matrix::Vector3f getVelocity() const { return _output_new.vel - _vel_imu_rel_body_ned; }
	// Can differ from getVelocity()(2): a 2 m height error at position gain 0.02 moves this by
	// 0.04 m/s and leaves the other unchanged.
	float getVerticalPositionDerivative() const { return _output_vert_new.vert_vel - _vel_imu_rel_body_ned(2); }
	LatLonAlt getLatLonAlt() const;
	const LatLonAlt &getGlobalReference() const { return _global_ref; }
	const matrix::Vector3f &getOutputPosition() const { return _output_new.pos; }
	const matrix::Dcmf &getRotationNow() const { return _R_to_earth_now; }
	const matrix::Vector3f &getImuOffset() const { return _imu_pos_body; }

	matrix::Vector3f getVelocityDerivative() const;
	void resetVelocityDerivativeAccumulation()
	{
		_delta_vel_sum.setZero();
		_delta_vel_dt = 0.f;
	}

	// Four 5 ms steps of 0.005 rad read as 1 rad/s; a second call straight after returns zero, so
	// two consumers cannot share it.
	matrix::Vector3f getAngularVelocityAndResetAccumulator();
	float getUnaidedYaw() const { return _unaided_yaw; }
	const matrix::Vector3f &getOutputTrackingError() const { return _output_tracking_error; }

	void set_imu_offset(const matrix::Vector3f &offset) { _imu_pos_body = offset; }
	// Stored unchecked; the limits act during correction. At a 10 ms filter period, 0.25 s gives
	// gain 0.01 / 0.25 = 0.04, while 20 s acts as 10 s (0.001).
	void set_vel_correction_tc(float tau) { _vel_tau = tau; }
	void set_pos_correction_tc(float tau) { _pos_tau = tau; }

private:
	void applyCorrectionToVerticalOutputBuffer(float vert_vel_correction, float pos_ref_change);
	void applyCorrectionToOutputBuffer(const matrix::Vector3f &vel_correction, const matrix::Vector3f &pos_correction);

	LatLonAlt _global_ref{};
	TimestampedRingBuffer<outputSample> _output_buffer{};
	TimestampedRingBuffer<outputVert> _output_vert_buffer{};

	matrix::Vector3f _accel_bias{};
	matrix::Vector3f _gyro_bias{};

	float _dt_update_states_avg{0.005f};
	float _dt_correct_states_avg{0.01f};
	uint64_t _time_last_update_states_us{0};
	uint64_t _time_last_correct_states_us{0};

	outputSample _output_new{};
	outputVert _output_vert_new{};
	matrix::Dcmf _R_to_earth_now{};
	matrix::Vector3f _vel_imu_rel_body_ned{};

	matrix::Vector3f _delta_vel_sum{};
	float _delta_vel_dt{0.f};

	// Feeds the attitude error in gradually: 1 degree at a 100 ms delay adds 0.5 x 0.005 / 0.1 =
	// 0.025 degrees per 5 ms step.
	matrix::Vector3f _delta_angle_corr{};
	matrix::Vector3f _vel_err_integ{};
	matrix::Vector3f _pos_err_integ{};
	matrix::Vector3f _output_tracking_error{};
	matrix::Vector3f _imu_pos_body{};

	matrix::Quatf _delta_angle_sum{};
	float _delta_angle_sum_dt{0.f};
	float _unaided_yaw{0.f};

	// _yaw: the yaw of the attitude _yaw_quat (its bits), once _yaw_valid
	mutable matrix::Quatf _yaw_quat{};
	mutable float _yaw{0.f};
	mutable bool _yaw_valid{false};

	float _vel_tau{0.25f};
	float _pos_tau{0.25f};
};
