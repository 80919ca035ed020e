// ekf2: conversions of aiding messages into the filter's sample records.

#include "sample_conversion.hpp"

#include <cfloat>
#include <cmath>

using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace ekf2_samples
{
namespace
{
// The reported variances when they may be used, else the parameter's noise squared on every axis.
Vector3f observationVariance(const float reported[3], float noise, bool use_reported)
{
	// The squared noise is also a lower bound on reported variances. With a noise of 0.1 the floor
	// is 0.01, so a reported 1e-6 is raised to 0.01 while 0.5 is kept.
	const float floor = noise * noise;
	const Vector3f r(reported);

	// One NaN or infinite axis discards the other two reported values as well, so the result never
	// mixes the two sources.
	if (use_reported && r.isAllFinite()) {
		return Vector3f(matrix::fmax(floor, r(0)), matrix::fmax(floor, r(1)), matrix::fmax(floor, r(2)));
	}

	return Vector3f(floor, floor, floor);
}
} // namespace

int16_t relativeTimestamp(hrt_abstime message_timestamp, hrt_abstime imu_timestamp)
{
	// Each time is divided before subtracting: 998750 against 1000000 gives 9987 - 10000 = -13,
	// where dividing the difference would give -12. The signed casts keep earlier messages
	// negative.
	return int16_t(int64_t(message_timestamp) / 100 - int64_t(imu_timestamp) / 100);
}

bool quaternionUsable(const float q[4])
{
	float norm_sq = 0.f;
	bool all_zero = true;

	for (int i = 0; i < 4; i++) {
		if (!std::isfinite(q[i]) || fabsf(q[i]) > 1.00001f) {
			return false;
		}

		all_zero = all_zero && q[i] == 0.f;
		norm_sq += q[i] * q[i];
	}

	return !all_zero && fabsf(1.f - sqrtf(norm_sq)) <= 1e-5f;
}

bool airspeedFromValidated(const airspeed_validated_s &msg, estimator::airspeedSample &sample)
{
	// On refusal the sample is left untouched, so it may be read only after a true result.
	if (!std::isfinite(msg.true_airspeed_m_s) || msg.airspeed_source <= 0) {
		return false;
	}

	// The calibrated speed is a divisor below, so zero or NaN falls back to a ratio of 1. A true
	// 22 over a calibrated 20 gives 1.1.
	const bool calibrated_valid = std::isfinite(msg.calibrated_airspeed_m_s) && msg.calibrated_airspeed_m_s > FLT_EPSILON;
	sample.time_us = msg.timestamp;
	sample.true_airspeed = msg.true_airspeed_m_s;
	sample.eas2tas = calibrated_valid ? msg.true_airspeed_m_s / msg.calibrated_airspeed_m_s : 1.f;
	return true;
}

bool airspeedFromRaw(const airspeed_s &msg, float scale, estimator::airspeedSample &sample)
{
	if (!std::isfinite(msg.true_airspeed_m_s) || !std::isfinite(msg.indicated_airspeed_m_s)
	    || !(msg.indicated_airspeed_m_s > 0.f)) {
		return false;
	}

	sample.time_us = msg.timestamp_sample;
	// Only the speed is scaled, and the ratio below uses the raw values. With scale 1.5, 22 over
	// 20 gives a speed of 33 and a ratio of 1.1.
	sample.true_airspeed = msg.true_airspeed_m_s * scale;
	sample.eas2tas = msg.true_airspeed_m_s / msg.indicated_airspeed_m_s;
	return true;
}

bool extVisionFromOdometry(const vehicle_odometry_s &msg, float vel_noise, float pos_noise, float att_noise,
			   bool use_reported_variance, estimator::extVisionSample &sample)
{
	// Starting from a blank record keeps parts of a reused sample from surviving. The frames set
	// here also serve the switch cases that only break.
	sample = estimator::extVisionSample{};
	sample.pos.setNaN();
	sample.vel.setNaN();
	sample.quat.setNaN();
	sample.pos_frame = estimator::PositionFrame::LOCAL_FRAME_FRD;
	sample.vel_frame = estimator::VelocityFrame::BODY_FRAME_FRD;

	bool valid = false;

	bool velocity_frame_valid = true;

	switch (msg.velocity_frame) {
	case vehicle_odometry_s::VELOCITY_FRAME_NED: sample.vel_frame = estimator::VelocityFrame::LOCAL_FRAME_NED; break;

	case vehicle_odometry_s::VELOCITY_FRAME_FRD: sample.vel_frame = estimator::VelocityFrame::LOCAL_FRAME_FRD; break;

	case vehicle_odometry_s::VELOCITY_FRAME_BODY_FRD: break;

	default: velocity_frame_valid = false; break;
	}

	// One non-finite component drops the whole vector, which then stays NaN without affecting
	// position or orientation.
	if (velocity_frame_valid && Vector3f(msg.velocity).isAllFinite()) {
		sample.vel = Vector3f(msg.velocity);
		sample.velocity_var = observationVariance(msg.velocity_variance, vel_noise, use_reported_variance);
		valid = true;
	}

	bool position_frame_valid = true;

	switch (msg.pose_frame) {
	case vehicle_odometry_s::POSE_FRAME_NED: sample.pos_frame = estimator::PositionFrame::LOCAL_FRAME_NED; break;

	case vehicle_odometry_s::POSE_FRAME_FRD: break;

	default: position_frame_valid = false; break;
	}

	if (position_frame_valid && Vector3f(msg.position).isAllFinite()) {
		sample.pos = Vector3f(msg.position);
		sample.position_var = observationVariance(msg.position_variance, pos_noise, use_reported_variance);
		valid = true;
	}

	// Orientation does not depend on the pose frame, so it can make the sample valid when the
	// position is rejected.
	if (quaternionUsable(msg.q)) {
		sample.quat = Quatf(msg.q);
		sample.quat.normalize();
		sample.orientation_var = observationVariance(msg.orientation_variance, att_noise, use_reported_variance);
		valid = true;
	}

	sample.time_us = msg.timestamp_sample;
	sample.reset_counter = msg.reset_counter;
	sample.quality = msg.quality;

	return valid;
}

bool flowFromMessage(const vehicle_optical_flow_s &msg, estimator::flowSample &sample)
{
	sample = estimator::flowSample{};
	const float dt = float(msg.integration_timespan_us) * 1e-6f;

	// An empty span skips the division and leaves both rates at zero. Otherwise the signs flip: a
	// flow of 0.02 over 20000 us gives -1 per second.
	if (dt > FLT_EPSILON) {
		sample.flow_rate = -Vector2f(msg.pixel_flow) / dt;
		sample.gyro_rate = -Vector3f(msg.delta_angle) / dt;
	}

	// the sample is taken at the middle of the integration span (no earlier than time 0)
	const uint64_t half_span = msg.integration_timespan_us / 2;
	// Comparing first keeps the unsigned subtraction from wrapping: 100000 with a span of 20000
	// gives 90000, and 1000 with a span of 500000 gives 0.
	sample.time_us = msg.timestamp_sample > half_span ? msg.timestamp_sample - half_span : 0;
	sample.quality = msg.quality;

	// The sample is already filled when this returns false. An empty span passes, a span of one
	// second or more does not.
	return std::isfinite(msg.pixel_flow[0]) && std::isfinite(msg.pixel_flow[1]) && msg.integration_timespan_us < 1000000;
}

} // namespace ekf2_samples
