/*
 * Two interchangeable outputs turn the control data passed to update() into messages for a gimbal
 * reached over MAVLink. Both rely on the setpoint state kept by OutputBase. The v1 class computes
 * the angles itself and sends them as commands, while the v2 class first looks for a device and
 * then passes on quaternion and rates.
 */
#pragma once
// The MAVLink outputs: gimbal protocol v1 commands on gimbal_v1_command, and gimbal protocol v2 device
// setpoints on gimbal_device_set_attitude with the device found by its GIMBAL_DEVICE_INFORMATION.

#include "output.h"

#include <vidi/topics/gimbal_device_attitude_status.h>
#include <vidi/topics/gimbal_device_information.h>
#include <vidi/topics/gimbal_device_set_attitude.h>
#include <vidi/topics/vehicle_command.h>

namespace gimbal
{

class OutputMavlinkV1 : public OutputBase
{
public:
	explicit OutputMavlinkV1(const Parameters &parameters) : OutputBase(parameters) {}

	void update(const ControlData &control_data, bool new_setpoints, uint8_t &gimbal_device_id) override;
	void print_status() const override;

private:
	void _stream_device_attitude_status();
	vehicle_command_s _command(uint32_t command) const;

	// Carries the same message type as vehicle_command but on a topic of its own, so mount
	// commands stay apart from the general command stream.
	vIDI::Publication<vehicle_command_s> _gimbal_v1_command_pub{ORB_ID(gimbal_v1_command)};
	vIDI::Publication<gimbal_device_attitude_status_s> _attitude_status_pub{ORB_ID(gimbal_device_attitude_status)};
	// Type of the last setpoint that led to a configure command; compared with each new setpoint
	// to detect a change.
	ControlData::Type _previous_control_data_type{ControlData::Type::Neutral};
};

class OutputMavlinkV2 : public OutputBase
{
public:
	explicit OutputMavlinkV2(const Parameters &parameters) : OutputBase(parameters) {}

	void update(const ControlData &control_data, bool new_setpoints, uint8_t &gimbal_device_id) override;
	void print_status() const override;

private:
	void _publish_gimbal_device_set_attitude();
	void _request_gimbal_device_information();
	void _check_for_gimbal_device_information();

	vIDI::Publication<gimbal_device_set_attitude_s> _gimbal_device_set_attitude_pub{ORB_ID(gimbal_device_set_attitude)};
	vIDI::Publication<vehicle_command_s> _vehicle_command_pub{ORB_ID(vehicle_command)};
	vIDI::Subscription _gimbal_device_information_sub{ORB_ID(gimbal_device_information)};
	uint8_t _gimbal_device_id{0};
	// Time of the last request, which limits requests to one per second.
	hrt_abstime _last_gimbal_device_checked{0};
	bool _gimbal_device_found{false};
};

} // namespace gimbal
