// Shared step of the aiding tests' simulations.
#pragma once

#include "ekf_test_helpers.h"

// After the samples of one IMU step: the system flags every 20 steps (at rest exactly when on the ground),
// then the filter update when one is due.
inline void sendFlagsAndUpdate(Ekf &ekf, uint64_t time_us, int step, bool in_air, bool fixed_wing = false)
{
	if (step % 20 == 0) {
		estimator::systemFlagUpdate flags{};
		flags.time_us = time_us;
		flags.in_air = in_air;
		flags.at_rest = !in_air;
		flags.is_fixed_wing = fixed_wing;
		ekf.setSystemFlagData(flags);
	}

	if (ekf.imu_updated()) {
		ekf.update();
	}
}

class RangeEkf : public EkfTestable
{
public:
	using Ekf::updateTerrainValidity;
	using Ekf::getHaglVar;
	using Ekf::_time_last_terrain_fuse;
	using Ekf::_time_last_range_buffer_push;
	using Ekf::controlOpticalFlowFusion;
	using Ekf::controlTerrainFakeFusion;
};

// A level vehicle heading north over ground of a given height, with a baro, a downward range finder and
// optionally optical flow and GNSS.
struct RangeSim {
	explicit RangeSim(int32_t hgt_ref = static_cast<int32_t>(estimator::HeightSensor::BARO),
			  estimator::RngCtrl rng_ctrl = estimator::RngCtrl::CONDITIONAL)
	{
		ekf._params.ekf2_imu_ctrl = 7;   // with gravity fusion the tilt aligns at rest
		ekf._params.ekf2_hgt_ref = hgt_ref;
		ekf._params.ekf2_rng_ctrl = static_cast<int32_t>(rng_ctrl);
		ekf.updateParameters();
		ekf.fusionControl().baro.enabled = true;
		ekf.fusionControl().rng.enabled = true;
		ekf.set_rangefinder_limits(0.1f, 20.f);
	}

	// Runs for `seconds` with the vertical acceleration `accel_up`.
	void run(float seconds, float accel_up = 0.f)
	{
		for (int i = 0; i < int(seconds * 200.f + 0.5f); i++) {
			estimator::imuSample s = imu.next();
			s.delta_vel(0) += accel_ne(0) * dt;
			s.delta_vel(1) += accel_ne(1) * dt;
			s.delta_vel(2) -= accel_up * dt;
			alt += (vel_up + 0.5f * accel_up * dt) * dt;
			vel_up += accel_up * dt;
			pos_ne += (vel_ne + accel_ne * (0.5f * dt)) * dt;
			vel_ne += accel_ne * dt;
			ekf.setIMUData(s);

			if (step % 4 == 0) {
				ekf.setBaroData(estimator::baroSample{s.time_us, alt, false});
			}

			if (step % 10 == 0 && send_range) {
				ekf.setRangeData(estimator::sensor::rangeSample{s.time_us, replace_range ? range : alt - ground, 100});
			}

			if (step % 10 == 5 && send_flow) {
				// a level sensor heading north sees the ground move by -v/h about its axes
				const matrix::Vector2f rate = flow_from_motion ? matrix::Vector2f(vel_ne(1), -vel_ne(0)) / trueHagl()
							      : flow_rate;
				ekf.setOpticalFlowData(estimator::flowSample{s.time_us, rate, flow_gyro, flow_quality});
			}

			if (step % 20 == 0 && send_gnss) {
				estimator::gnssSample g = goodGnssSample(s.time_us, 0.0, 0.0, alt);
				MapProjection(kLat0, kLon0).reproject(pos_ne(0), pos_ne(1), g.lat, g.lon);
				g.vel = matrix::Vector3f(vel_ne(0), vel_ne(1), -vel_up);
				ekf.setGpsData(g);
			}

			sendFlagsAndUpdate(ekf, s.time_us, step++, in_air, fixed_wing);

			if (give_heading && ekf.control_status().flags.tilt_align && !ekf.control_status().flags.yaw_align) {
				ekf.set_yaw_aligned(true);
			}
		}
	}

	// climbs (or descends) by `dh` in 4 s, half accelerating and half braking
	void climb(float dh)
	{
		const float a = dh / 4.f;
		run(2.f, a);
		run(2.f, -a);
		vel_up = 0.f;
	}

	// at rest on the ground (where the tilt aligns), then up to the height above ground `hagl`
	void takeOffTo(float hagl)
	{
		alt = ground + 0.1f;
		in_air = false;
		run(3.f);
		in_air = true;
		climb(hagl - 0.1f);
		run(1.f);
	}

	float trueHagl() const { return alt - ground; }
	const estimator::filter_control_status_u &cs() const { return ekf.control_status(); }

	RangeEkf ekf;
	ImuSimulator imu{matrix::Quatf(), matrix::Vector3f(), 0.005f};
	const float dt{0.005f};
	float alt{0.1f};
	float vel_up{0.f};
	float ground{0.f};
	int step{0};
	bool send_range{true};
	bool replace_range{false};
	float range{0.f};
	bool in_air{true};
	bool fixed_wing{false};
	bool send_flow{false};
	matrix::Vector2f flow_rate{};
	matrix::Vector3f flow_gyro{NAN, NAN, NAN};
	uint8_t flow_quality{255};
	bool flow_from_motion{false};
	// horizontal motion of the level vehicle, which heads north
	matrix::Vector2f accel_ne{};
	matrix::Vector2f vel_ne{};
	matrix::Vector2f pos_ne{};
	bool send_gnss{false};
	bool give_heading{false};   // yaw aligned once the tilt is, as by an external heading
};
