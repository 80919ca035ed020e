#pragma once
// ekf2: conversions of aiding messages into the filter's sample records, with their validity checks.

#include "EKF/common.h"

#include <drivers/drv_hrt.h>
#include <vidi/topics/airspeed.h>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/vehicle_odometry.h>
#include <vidi/topics/vehicle_optical_flow.h>

#include <stdint.h>

namespace ekf2_samples
{

// Publication time of a message relative to the IMU sample, in units of 100 us, wrapped to 16 bits.
int16_t relativeTimestamp(hrt_abstime message_timestamp, hrt_abstime imu_timestamp);

// A quaternion the filter may use: finite, not all zero, components within 1.00001, norm within 1e-5 of 1.
bool quaternionUsable(const float q[4]);

// True with a sample when the validated airspeed is finite and from a sensor or synthetic.
bool airspeedFromValidated(const airspeed_validated_s &msg, estimator::airspeedSample &sample);

// True with a sample when the raw airspeed is usable; the true airspeed is scaled.
bool airspeedFromRaw(const airspeed_s &msg, float scale, estimator::airspeedSample &sample);

// True when at least one of velocity, position and orientation is valid; invalid parts are NaN.
bool extVisionFromOdometry(const vehicle_odometry_s &msg, float vel_noise, float pos_noise, float att_noise,
			   bool use_reported_variance, estimator::extVisionSample &sample);

// Fills the sample (rates zero for an empty span); true when it may be fused.
bool flowFromMessage(const vehicle_optical_flow_s &msg, estimator::flowSample &sample);

} // namespace ekf2_samples
