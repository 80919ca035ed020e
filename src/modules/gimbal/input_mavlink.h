/*
 * Declares three interchangeable gimbal inputs that fill a shared ControlData request and report
 * through UpdateResult whether it changed. Descriptors start at -1, so initialize() has to run
 * before update(). In InputMavlinkGimbalV2, update() waits on five topics, hands commands to
 * _process_command(), funnels attitude and rate requests through
 * _set_control_data_from_set_attitude(), and ends with _report(), which publishes the manager's
 * own topics.
 */
#pragma once
// The MAVLink inputs of the gimbal manager: the navigator's region of interest, the mount commands and
// the gimbal manager protocol v2.

#include "input.h"

#include <matrix/math.hpp>

#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/gimbal_device_attitude_status.h>
#include <vidi/topics/gimbal_device_information.h>
#include <vidi/topics/gimbal_manager_information.h>
#include <vidi/topics/gimbal_manager_set_attitude.h>
#include <vidi/topics/gimbal_manager_set_manual_control.h>
#include <vidi/topics/gimbal_manager_status.h>

namespace gimbal
{

class InputMavlinkROI : public InputBase
{
public:
	explicit InputMavlinkROI(const Parameters &parameters) : InputBase(parameters) {}
	~InputMavlinkROI() override;

	int initialize() override;
	UpdateResult update(unsigned int timeout_ms, ControlData &control_data, bool already_active) override;
	void print_status() const override;

private:
	int _vehicle_roi_sub{-1};
	int _position_setpoint_triplet_sub{-1};
	uint8_t _cur_roi_mode{vehicle_roi_s::ROI_NONE};
};

class InputMavlinkCmdMount : public InputBase
{
public:
	explicit InputMavlinkCmdMount(const Parameters &parameters) : InputBase(parameters) {}
	~InputMavlinkCmdMount() override;

	int initialize() override;
	UpdateResult update(unsigned int timeout_ms, ControlData &control_data, bool already_active) override;
	void print_status() const override;

private:
	UpdateResult _process_command(ControlData &control_data, const vehicle_command_s &cmd);

	int _vehicle_command_sub{-1};
};

class InputMavlinkGimbalV2 : public InputBase
{
public:
	explicit InputMavlinkGimbalV2(const Parameters &parameters) : InputBase(parameters) {}
	~InputMavlinkGimbalV2() override;

	int initialize() override;
	UpdateResult update(unsigned int timeout_ms, ControlData &control_data, bool already_active) override;
	void print_status() const override;

private:
	// Indexes both _subs and the updated flags in update(). kTopics must stay last, because it
	// serves as the array size.
	enum Topic { kSetAttitude, kRoi, kTriplet, kCommand, kManualControl, kTopics };

	UpdateResult _process_command(ControlData &control_data, const vehicle_command_s &cmd);
	UpdateResult _configure(ControlData &control_data, const vehicle_command_s &cmd);
	UpdateResult _pitch_yaw(ControlData &control_data, const vehicle_command_s &cmd);
	// A non-finite quaternion or rate means "not given" and is passed on as it is.
	void _set_control_data_from_set_attitude(ControlData &control_data, uint32_t flags, const matrix::Quatf &q,
			const matrix::Vector3f &angular_velocity);
	bool _from_primary(const ControlData &control_data, uint8_t sysid, uint8_t compid) const;
	void _report(const ControlData &control_data);

	// A new Topic needs its own -1 here: a missing initializer would become 0, which can be a real
	// descriptor.
	int _subs[kTopics] {-1, -1, -1, -1, -1};
	vIDI::Subscription _gimbal_device_attitude_status_sub{ORB_ID(gimbal_device_attitude_status)};
	vIDI::Subscription _gimbal_device_information_sub{ORB_ID(gimbal_device_information)};
	vIDI::Publication<gimbal_manager_information_s> _gimbal_manager_info_pub{ORB_ID(gimbal_manager_information)};
	vIDI::Publication<gimbal_manager_status_s> _gimbal_manager_status_pub{ORB_ID(gimbal_manager_status)};
	// Kept between update() calls, because the region of interest and the setpoint triplet arrive
	// on separate topics and both handlers need the mode.
	uint8_t _cur_roi_mode{vehicle_roi_s::ROI_NONE};
	// The device id last dealt with by _report(). At 0, nothing is announced until a device id
	// other than 0 appears.
	uint8_t _last_device_compid{0};
};

} // namespace gimbal
