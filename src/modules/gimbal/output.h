#pragma once
// The base of the gimbal manager's outputs: angles from quaternions, regions of interest and rates, the
// vehicle's attitude taken out on stabilised axes, the limits and a first-order filter.

#include "common.h"

#include <lib/geo/map_projection.h>
#include <mathlib/math/filter/AlphaFilter.hpp>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/mount_orientation.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_land_detected.h>

#include <math.h>

namespace gimbal
{

class OutputBase
{
public:
	explicit OutputBase(const Parameters &parameters);
	virtual ~OutputBase() = default;

	virtual void update(const ControlData &control_data, bool new_setpoints, uint8_t &gimbal_device_id) = 0;
	virtual void print_status() const = 0;

	void set_stabilize(bool roll, bool pitch, bool yaw);
	// Stops rates of a request older than 2 s; true when one was stopped.
	bool check_and_handle_setpoint_timeout(ControlData &control_data, hrt_abstime now);
	void publish();

	const float *angle_outputs() const { return _angle_outputs; }

protected:
	void _set_angle_setpoints(const ControlData &control_data);
	void _handle_position_update(const ControlData &control_data, bool force_update = false);
	void _calculate_angle_output(hrt_abstime t);
	bool _compensated(int axis) const { return _stabilize[axis] && _absolute_angle[axis]; }

	MapProjection _projection_reference;
	const Parameters &_parameters;

	float _q_setpoint[4] {NAN, NAN, NAN, NAN};
	float _angle_velocity[3] {NAN, NAN, NAN};
	bool _stabilize[3] {false, false, false};
	bool _absolute_angle[3] {true, true, false};

	AlphaFilter<matrix::Vector3f> _angle_outputs_filtered;
	float _angle_outputs[3] {0.f, 0.f, 0.f};
	matrix::Eulerf _last_valid_setpoint{0.f, 0.f, 0.f};
	hrt_abstime _last_update;

private:
	vIDI::Subscription _vehicle_attitude_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _vehicle_global_position_sub{ORB_ID(vehicle_global_position)};
	vIDI::Subscription _vehicle_land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Publication<mount_orientation_s> _mount_orientation_pub{ORB_ID(mount_orientation)};
	bool _landed{true};
};

} // namespace gimbal
