/*
 * Integrates IMU increments to attitude, velocity and position at the current time and keeps them
 * in step with a filter that runs on delayed data. calculateOutputStates() advances the newest
 * output; correctOutputStates() then pushes it into the ring buffers, compares the oldest entries
 * with the filter state and feeds the errors back. Attitude errors are worked off through later
 * gyro increments, velocity and position errors by shifting the buffered entries and copying the
 * newest back. Positions are relative to _global_ref, so moving it and shifting the entries belong
 * together. Vertical velocity and its integral have a second buffer of their own.
 */
#include "output_predictor.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "../float4.h"

using estimator::Float2;
using estimator::Float4;
using matrix::AxisAnglef;
using matrix::Dcmf;
using matrix::Eulerf;
using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{
constexpr float kOneG = 9.80665f;
constexpr float kFloatEpsilon = 1.1920929e-7f;

// Time step since the previous call, limited so that gaps and repeated time stamps cannot disturb the averages.
float constrainedStep(uint64_t time_us, uint64_t time_prev_us)
{
	// The signed cast turns a time stamp 5 ms in the past into -0.005 s, raised to 0.1 ms, instead
	// of a huge unsigned step.
	const float dt = static_cast<float>(static_cast<int64_t>(time_us - time_prev_us)) * 1e-6f;
	return matrix::constrain(dt, 1e-4f, 0.03f);
}

Quatf normalized(const Quatf &q)
{
	Quatf result = q;
	result.normalize();
	return result;
}
} // namespace

OutputPredictor::OutputPredictor()
{
	allocate(12);
	reset();
}

bool OutputPredictor::allocate(uint8_t size)
{
	// If the first allocation fails, the second is not attempted.
	return _output_buffer.allocate(size) && _output_vert_buffer.allocate(size);
}

void OutputPredictor::reset()
{
	_output_new = {};
	_output_vert_new = {};

	_accel_bias.setZero();
	_gyro_bias.setZero();

	// Zero marks that no call has been made yet; the step averages skip their first update on it.
	_time_last_update_states_us = 0;
	_time_last_correct_states_us = 0;

	_R_to_earth_now.setIdentity();
	_vel_imu_rel_body_ned.setZero();
	_delta_vel_sum.setZero();
	_delta_vel_dt = 0.f;
	_delta_angle_corr.setZero();
	_vel_err_integ.setZero();
	_pos_err_integ.setZero();
	_output_tracking_error.setZero();

	_delta_angle_sum.setIdentity();
	_delta_angle_sum_dt = 0.f;

	for (uint8_t i = 0; i < _output_buffer.get_length(); i++) {
		_output_buffer[i] = {};
	}

	for (uint8_t i = 0; i < _output_vert_buffer.get_length(); i++) {
		_output_vert_buffer[i] = {};
	}
}

[[gnu::flatten]] void OutputPredictor::calculateOutputStates(const uint64_t time_us, const Vector3f &delta_angle,
		const float delta_angle_dt, const Vector3f &delta_velocity, const float delta_velocity_dt)
{
	const float dt = constrainedStep(time_us, _time_last_update_states_us);

	if (_time_last_update_states_us != 0) {
		// Smoothed over about five steps. The first call has no earlier time and leaves the
		// average as it is.
		_dt_update_states_avg = 0.8f * _dt_update_states_avg + 0.2f * dt;
	}

	_time_last_update_states_us = time_us;

	const Vector3f delta_angle_bias_corrected = delta_angle - _gyro_bias * delta_angle_dt;
	const Vector3f delta_velocity_bias_corrected = delta_velocity - _accel_bias * delta_velocity_dt;
	// The attitude correction from the last correctOutputStates() is added at every step until the
	// next one replaces it.
	const Vector3f delta_angle_corrected = delta_angle_bias_corrected + _delta_angle_corr;

	_output_new.time_us = time_us;
	_output_vert_new.time_us = time_us;

	const Quatf quat_prev = _output_new.quat_nominal;
	// Must be read before the attitude changes below, since getYaw() works on _output_new.
	const float yaw_prev = getYaw();
	// The increment is in body axes, hence the multiplication from the right.
	_output_new.quat_nominal = normalized(quat_prev * Quatf(AxisAnglef(delta_angle_corrected)));
	_R_to_earth_now = Dcmf(_output_new.quat_nominal);

	Vector3f delta_vel_earth = _R_to_earth_now * delta_velocity_bias_corrected;
	// An accelerometer at rest and level measures -g on the down axis; over 4 ms this adds 0.0392
	// m/s and cancels it.
	delta_vel_earth(2) += kOneG * delta_velocity_dt;

	_delta_vel_sum += delta_vel_earth;
	_delta_vel_dt += delta_velocity_dt;

	const Vector3f vel_last = _output_new.vel;
	_output_new.vel += delta_vel_earth;
	_output_vert_new.vert_vel += delta_vel_earth(2);

	// Trapezoidal rule: going from 1.0 to 1.2 m/s within 10 ms moves 0.011 m.
	const Vector3f delta_pos = (_output_new.vel + vel_last) * (delta_velocity_dt * 0.5f);
	_output_new.pos += delta_pos;
	_output_vert_new.vert_vel_integ += delta_pos(2);
	// Sums up until the next correction sets it to zero, so a buffered entry knows the time since
	// the entry before it.
	_output_vert_new.dt += delta_velocity_dt;

	// Very short intervals would give a noisy rate or a division by zero; the previous velocity
	// offset is kept for them.
	if (delta_angle_dt > 0.001f) {
		const Vector3f ang_rate = delta_angle_corrected / delta_angle_dt;
		const Vector3f vel_imu_rel_body = ang_rate.cross(_imu_pos_body);
		_vel_imu_rel_body_ned = _R_to_earth_now * vel_imu_rel_body;
	}

	// yaw from the bias-corrected gyro alone
	const Quatf delta_quat_unaided{AxisAnglef(delta_angle_bias_corrected)};
	const float yaw_new = Eulerf::yawOf(Dcmf(quat_prev * delta_quat_unaided));
	// Only the yaw increment is taken over, so filter corrections do not enter. wrap_pi also
	// absorbs the jump at the boundary: from 3.13 to -3.13 counts as +0.023 rad.
	_unaided_yaw = matrix::wrap_pi(_unaided_yaw + yaw_new - yaw_prev);

	_delta_angle_sum = normalized(_delta_angle_sum * delta_quat_unaided);
	_delta_angle_sum_dt += delta_angle_dt;
}

[[gnu::flatten]] void OutputPredictor::correctOutputStates(const uint64_t time_delayed_us, const Quatf &quat_state,
		const Vector3f &vel_state, const LatLonAlt &gpos_state, const Vector3f &gyro_bias, const Vector3f &accel_bias)
{
	const float dt = constrainedStep(time_delayed_us, _time_last_correct_states_us);

	if (_time_last_correct_states_us != 0) {
		_dt_correct_states_avg = 0.8f * _dt_correct_states_avg + 0.2f * dt;
	}

	_time_last_correct_states_us = time_delayed_us;

	// The new biases take effect from the next calculateOutputStates(); stored entries are not
	// integrated again with them.
	_gyro_bias = gyro_bias;
	_accel_bias = accel_bias;

	// Pushed before the oldest entries are read. The corrections below end by copying the newest
	// entry back, which loses nothing because it is the output pushed here.
	_output_buffer.push(_output_new);
	_output_vert_buffer.push(_output_vert_new);

	// Copies, not references, because the buffers are modified further down.
	const outputSample output_delayed = _output_buffer.get_oldest();
	const outputVert output_vert_delayed = _output_vert_buffer.get_oldest();

	// attitude: small-angle error of the output relative to the filter, removed over the buffer delay
	const Quatf q_error = normalized(quat_state.inversed() * output_delayed.quat_nominal);
	// A quaternion and its negative are the same rotation; choosing by the scalar part gives the
	// shorter one. The negative sign opposes the error: 0.02 rad about z has q(3) = 0.01 and
	// yields -0.02.
	const float scalar = (q_error(0) >= 0.f) ? -2.f : 2.f;
	const Vector3f delta_ang_error(scalar * q_error(1), scalar * q_error(2), scalar * q_error(3));

	// At least one average update step, so the division below cannot be by zero or a negative
	// delay.
	const float time_delay = matrix::fmax(static_cast<float>(static_cast<int64_t>(_time_last_update_states_us
						- time_delayed_us)) * 1e-6f, _dt_update_states_avg);
	// Share of the error removed per IMU step: with 4 ms steps and 100 ms delay it is 0.02, half
	// of the error over one delay.
	_delta_angle_corr = delta_ang_error * (0.5f * _dt_update_states_avg / time_delay);
	_output_tracking_error(0) = delta_ang_error.norm();

	// Raising the time constant to at least one step keeps the gain at or below 1. A step of 10 ms
	// with a time constant of 0.25 s gives 0.04.
	const float vel_gain = _dt_correct_states_avg / matrix::constrain(_vel_tau, _dt_correct_states_avg, 10.f);
	const float pos_gain = _dt_correct_states_avg / matrix::constrain(_pos_tau, _dt_correct_states_avg, 10.f);

	// filter position at the delayed time relative to the current output reference
	const Vector3f pos_ref_change = gpos_state - _global_ref;

	// vertical channel
	const float vert_vel_err = vel_state(2) - output_vert_delayed.vert_vel;
	const float vert_integ_err = pos_ref_change(2) - output_vert_delayed.vert_vel_integ;
	// Position error acts through velocity here, so that the integral remains the integral of the
	// stored velocity.
	const float vert_vel_correction = vert_integ_err * pos_gain + vert_vel_err * vel_gain * 1.1f;
	applyCorrectionToVerticalOutputBuffer(vert_vel_correction, pos_ref_change(2));

	// velocity and position: proportional and integral feedback
	const Vector3f vel_err = vel_state - output_delayed.vel;
	const Vector3f pos_err = pos_ref_change - output_delayed.pos;
	_output_tracking_error(1) = vel_err.norm();
	_output_tracking_error(2) = pos_err.norm();

	_vel_err_integ += vel_err;
	// The integral term removes a steady offset that the proportional term leaves. At a gain of
	// 0.04 its factor is only 0.00016.
	const Vector3f vel_correction = vel_err * vel_gain + _vel_err_integ * (vel_gain * vel_gain * 0.1f);

	_pos_err_integ += pos_err;
	const Vector3f pos_correction = pos_err * pos_gain + _pos_err_integ * (pos_gain * pos_gain * 0.1f);

	// the reference moves to the filter position: stored positions are re-expressed relative to it
	applyCorrectionToOutputBuffer(vel_correction, pos_correction - pos_ref_change);
	// Changed last, since the position errors above are relative to the old reference. Entries
	// fell by the same amount, so global positions change only by the correction.
	_global_ref = gpos_state;
}

void OutputPredictor::applyCorrectionToVerticalOutputBuffer(const float vert_vel_correction, const float pos_ref_change)
{
	const unsigned size = _output_vert_buffer.get_length();
	const unsigned oldest = _output_vert_buffer.get_oldest_index();

	if (size == 0) {
		return;
	}

	// Every entry moves once with the reference: the oldest directly, the others through the re-integration, in
	// ring order with the preceding entry's values carried in locals.
	outputVert *const buffer = &_output_vert_buffer[0];
	float vert_vel = buffer[oldest].vert_vel + vert_vel_correction;
	float vert_vel_integ = buffer[oldest].vert_vel_integ - pos_ref_change;
	buffer[oldest].vert_vel = vert_vel;
	buffer[oldest].vert_vel_integ = vert_vel_integ;

	auto integrate = [&](outputVert & next) {
		const float next_vert_vel = next.vert_vel + vert_vel_correction;
		// Uses the preceding entry's corrected velocity, so it has to come before vert_vel is
		// overwritten. With 1.0 and 1.2 m/s, a correction of 0.1 and 10 ms, the step is 0.012 m.
		vert_vel_integ = vert_vel_integ + (vert_vel + next_vert_vel) * 0.5f * next.dt;
		vert_vel = next_vert_vel;
		next.vert_vel = vert_vel;
		next.vert_vel_integ = vert_vel_integ;
	};

	// Oldest to newest across the wrap: with 12 entries and the oldest at 5, first 6 to 11, then 0
	// to 4.
	for (unsigned i = oldest + 1; i < size; i++) {
		integrate(buffer[i]);
	}

	for (unsigned i = 0; i < oldest; i++) {
		integrate(buffer[i]);
	}

	_output_vert_new = _output_vert_buffer.get_newest();
	// The next interval starts from this entry, and the time already stored in it must not be
	// counted twice.
	_output_vert_new.dt = 0.f;
}

// Adds the same offsets to every entry, so the order of the ring does not matter and nothing is
// integrated again.
void OutputPredictor::applyCorrectionToOutputBuffer(const Vector3f &vel_correction, const Vector3f &pos_correction)
{
	// velocity and position lie next to each other: six floats added as four and two
	static_assert(std::is_standard_layout_v<outputSample>
		      && offsetof(outputSample, pos) == offsetof(outputSample, vel) + 3 * sizeof(float),
		      "velocity and position are contiguous");
	const Float4 correction_a{vel_correction(0), vel_correction(1), vel_correction(2), pos_correction(0)};
	const Float2 correction_b{pos_correction(1), pos_correction(2)};
	const unsigned size = _output_buffer.get_length();

	if (size == 0) {
		return;
	}

	unsigned char *entry = reinterpret_cast<unsigned char *>(&_output_buffer[0]) + offsetof(outputSample, vel);

	for (unsigned i = 0; i < size; i++, entry += sizeof(outputSample)) {
		Float4 a;
		Float2 b;
		// memcpy makes no demand on the alignment of the entry and avoids reading the struct
		// through a vector type.
		memcpy(&a, entry, sizeof(a));
		memcpy(&b, entry + sizeof(a), sizeof(b));
		a += correction_a;
		b += correction_b;
		memcpy(entry, &a, sizeof(a));
		memcpy(entry + sizeof(a), &b, sizeof(b));
	}

	_output_new = _output_buffer.get_newest();
}

// Moves the whole history onto the filter state at once, where correctOutputStates() would
// approach it gradually. The oldest entry ends up equal to the given state, at position zero
// relative to the new reference.
void OutputPredictor::alignOutputFilter(const Quatf &quat_state, const Vector3f &vel_state, const LatLonAlt &gpos_state)
{
	const outputSample &output_delayed = _output_buffer.get_oldest();

	// All differences are taken before the loop, because output_delayed refers to an entry that
	// the loop changes.
	const Quatf q_delta = normalized(quat_state * output_delayed.quat_nominal.inversed());
	const Vector3f vel_delta = vel_state - output_delayed.vel;
	const Vector3f pos_delta = -output_delayed.pos;

	_global_ref = gpos_state;

	for (uint8_t i = 0; i < _output_buffer.get_length(); i++) {
		_output_buffer[i].quat_nominal = normalized(q_delta * _output_buffer[i].quat_nominal);
		_output_buffer[i].vel += vel_delta;
		_output_buffer[i].pos += pos_delta;
	}

	// The vertical channel is aligned to the same state from its own delayed entry: before alignment it has
	// integrated from a level, resting guess, so its newest value is as wrong as the main output's was.
	const outputVert &output_vert_delayed = _output_vert_buffer.get_oldest();
	const float vert_vel_delta = vel_state(2) - output_vert_delayed.vert_vel;
	const float vert_vel_integ_delta = -output_vert_delayed.vert_vel_integ;

	for (uint8_t i = 0; i < _output_vert_buffer.get_length(); i++) {
		_output_vert_buffer[i].vert_vel += vert_vel_delta;
		_output_vert_buffer[i].vert_vel_integ += vert_vel_integ_delta;
	}

	_output_new = _output_buffer.get_newest();
	_output_vert_new = _output_vert_buffer.get_newest();
	_output_vert_new.dt = 0.f;
	_R_to_earth_now = Dcmf(_output_new.quat_nominal);

	// accelerations accumulated before alignment belong to the unaligned attitude
	resetVelocityDerivativeAccumulation();
}

// History and current output turn together, so the next correction does not see the reset as a
// tracking error. Multiplying from the left applies the change in the earth frame.
void OutputPredictor::resetQuaternion(const Quatf &quat_change)
{
	for (uint8_t i = 0; i < _output_buffer.get_length(); i++) {
		_output_buffer[i].quat_nominal = quat_change * _output_buffer[i].quat_nominal;
	}

	_output_new.quat_nominal = quat_change * _output_new.quat_nominal;
}

void OutputPredictor::resetHorizontalVelocityTo(const Vector2f &delta_horz_vel)
{
	for (uint8_t i = 0; i < _output_buffer.get_length(); i++) {
		_output_buffer[i].vel(0) += delta_horz_vel(0);
		_output_buffer[i].vel(1) += delta_horz_vel(1);
	}

	_output_new.vel(0) += delta_horz_vel(0);
	_output_new.vel(1) += delta_horz_vel(1);
}

// Vertical velocity is held in both buffers, and both must shift or the two channels would
// disagree.
void OutputPredictor::resetVerticalVelocityTo(const float delta_vert_vel)
{
	for (uint8_t i = 0; i < _output_buffer.get_length(); i++) {
		_output_buffer[i].vel(2) += delta_vert_vel;
	}

	for (uint8_t i = 0; i < _output_vert_buffer.get_length(); i++) {
		_output_vert_buffer[i].vert_vel += delta_vert_vel;
	}

	_output_new.vel(2) += delta_vert_vel;
	_output_vert_new.vert_vel += delta_vert_vel;
}

// Stored positions are relative to the reference, so moving it shifts the output and its history
// without touching an entry.
void OutputPredictor::resetLatLonTo(const double new_lat_deg, const double new_lon_deg)
{
	_global_ref.setLatLonDeg(new_lat_deg, new_lon_deg);
}

void OutputPredictor::resetAltitudeTo(const float new_altitude, const float vert_pos_change)
{
	(void)vert_pos_change;
	_global_ref.setAltitude(new_altitude);
}

LatLonAlt OutputPredictor::getLatLonAlt() const
{
	// The integrated position is that of the IMU; subtracting its rotated offset gives the body
	// origin.
	return _global_ref + (_output_new.pos - _R_to_earth_now * _imu_pos_body);
}

Vector3f OutputPredictor::getVelocityDerivative() const
{
	// Mean acceleration since the sums were last cleared, or zero when no time has accumulated.
	if (_delta_vel_dt > kFloatEpsilon) {
		return _delta_vel_sum / _delta_vel_dt;
	}

	return Vector3f{};
}

float OutputPredictor::getYaw() const
{
	// Recomputes only when the bytes of the attitude have changed, so code that sets
	// _output_new.quat_nominal need not invalidate the cache.
	if (!_yaw_valid || memcmp(&_yaw_quat, &_output_new.quat_nominal, sizeof(Quatf)) != 0) {
		_yaw_quat = _output_new.quat_nominal;
		_yaw = Eulerf::yawOf(Dcmf(_yaw_quat));
		_yaw_valid = true;
	}

	return _yaw;
}

// Mean body rate since the previous call: 0.02 rad gathered over 10 ms gives 2 rad/s. Reading
// clears the sums, so a second call straight after returns zero.
Vector3f OutputPredictor::getAngularVelocityAndResetAccumulator()
{
	Vector3f angular_velocity{};

	if (_delta_angle_sum_dt > kFloatEpsilon) {
		angular_velocity = Vector3f(AxisAnglef(_delta_angle_sum)) / _delta_angle_sum_dt;
	}

	_delta_angle_sum.setIdentity();
	_delta_angle_sum_dt = 0.f;
	return angular_velocity;
}
