#pragma once
// Closes the loop between the running controller modules and the rigid-body model through the bus:
// every 1250 us the model's rates are published (800 Hz), its attitude every 5 ms and its position
// every 10 ms; the modules run on their queues while the virtual clock moves on, and the torque and
// thrust setpoints they publish drive the model for the next interval.

#include "multicopter_model.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/control_allocator_status.h>
#include <vidi/topics/vehicle_acceleration.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>
#include <vidi/topics/vehicle_torque_setpoint.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

namespace mc_model
{

class ClosedLoop
{
public:
	static constexpr uint32_t kTickUs = 1250;
	static constexpr int kModelSteps = 5;   // 4 kHz

	explicit ClosedLoop(const Vehicle &vehicle = Vehicle()) : model(vehicle) {}

	// Runs for the given time; on_tick(t) is called after each tick with the time since the start.
	void run(double seconds, const std::function<void(double)> &on_tick = nullptr)
	{
		const int ticks = int(std::lround(seconds * 1e6 / kTickUs));

		for (int i = 0; i < ticks; i++) {
			publishSensors();
			kav_usleep(kTickUs);
			takeSetpoints();

			for (int s = 0; s < kModelSteps; s++) {
				model.step(kTickUs * 1e-6 / kModelSteps);
			}

			_tick++;
			_time += kTickUs * 1e-6;

			if (on_tick) {
				on_tick(_time);
			}
		}
	}

	double time() const { return _time; }

	Multicopter model;
	bool publish_attitude{true};
	bool publish_local_position{true};
	bool publish_allocator_status{true};
	vehicle_torque_setpoint_s torque{};
	vehicle_thrust_setpoint_s thrust{};

private:
	void publishSensors()
	{
		const hrt_abstime now = hrt_absolute_time();
		// The allocator's status of the last interval comes before the new gyro sample, as on the vehicle:
		// the rate controller runs as soon as the sample is published.
		if (publish_allocator_status && _tick > 0) {
			control_allocator_status_s status{};
			bool achieved = true;

			for (int i = 0; i < 3; i++) {
				status.unallocated_torque[i] = float(model.unallocatedTorque()(i));
				achieved = achieved && model.unallocatedTorque()(i) == 0.0;
			}

			status.unallocated_thrust[2] = float(model.unallocatedThrust());
			status.torque_setpoint_achieved = achieved;
			status.thrust_setpoint_achieved = model.unallocatedThrust() == 0.0;
			status.timestamp = now;
			_allocator_pub.publish(status);
		}

		vehicle_angular_velocity_s rates{};
		rates.timestamp_sample = now;

		for (int i = 0; i < 3; i++) {
			rates.xyz[i] = float(model.rates()(i));
			rates.xyz_derivative[i] = float(model.angularAcceleration()(i));
		}

		rates.timestamp = now;
		_rates_pub.publish(rates);

		if (_tick % 4 == 0) {
			vehicle_acceleration_s accel{};
			const Eigen::Vector3d f = model.specificForce();

			for (int i = 0; i < 3; i++) { accel.xyz[i] = float(f(i)); }

			accel.timestamp_sample = now;
			accel.timestamp = now;
			_accel_pub.publish(accel);

			if (publish_attitude) {
				vehicle_attitude_s att{};
				const Eigen::Quaterniond &q = model.attitude();
				att.q[0] = float(q.w());
				att.q[1] = float(q.x());
				att.q[2] = float(q.y());
				att.q[3] = float(q.z());
				att.delta_q_reset[0] = 1.f;
				att.timestamp_sample = now;
				att.timestamp = now;
				_attitude_pub.publish(att);
			}
		}

		if (_tick % 8 == 0 && publish_local_position) {
			vehicle_local_position_s lpos{};
			const Eigen::Vector3d &p = model.position();
			const Eigen::Vector3d &v = model.velocity();
			const Eigen::Vector3d &a = model.acceleration();
			lpos.xy_valid = lpos.z_valid = lpos.v_xy_valid = lpos.v_z_valid = true;
			lpos.x = float(p.x());
			lpos.y = float(p.y());
			lpos.z = float(p.z());
			lpos.vx = float(v.x());
			lpos.vy = float(v.y());
			lpos.vz = float(v.z());
			lpos.z_deriv = float(v.z());
			lpos.ax = float(a.x());
			lpos.ay = float(a.y());
			lpos.az = float(a.z());
			const Eigen::Vector3d fwd = model.attitude() * Eigen::Vector3d::UnitX();
			lpos.heading = float(std::atan2(fwd.y(), fwd.x()));
			lpos.unaided_heading = std::numeric_limits<float>::quiet_NaN();
			lpos.heading_good_for_control = true;
			lpos.dist_bottom = float(-p.z());
			lpos.dist_bottom_valid = true;
			lpos.vxy_max = std::numeric_limits<float>::infinity();
			lpos.vz_max = std::numeric_limits<float>::infinity();
			lpos.timestamp_sample = now;
			lpos.timestamp = now;
			_lpos_pub.publish(lpos);
		}
	}

	void takeSetpoints()
	{
		_torque_sub.update(&torque);
		_thrust_sub.update(&thrust);
		model.setDemand(Eigen::Vector3d(torque.xyz[0], torque.xyz[1], torque.xyz[2]), thrust.xyz[2]);
	}

	vIDI::Publication<vehicle_angular_velocity_s> _rates_pub{ORB_ID(vehicle_angular_velocity)};
	vIDI::Publication<vehicle_attitude_s> _attitude_pub{ORB_ID(vehicle_attitude)};
	vIDI::Publication<vehicle_local_position_s> _lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_acceleration_s> _accel_pub{ORB_ID(vehicle_acceleration)};
	vIDI::Publication<control_allocator_status_s> _allocator_pub{ORB_ID(control_allocator_status)};
	vIDI::Subscription _torque_sub{ORB_ID(vehicle_torque_setpoint)};
	vIDI::Subscription _thrust_sub{ORB_ID(vehicle_thrust_setpoint)};
	uint64_t _tick{0};
	double _time{0.0};
};

} // namespace mc_model
