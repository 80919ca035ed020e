#pragma once
// The AUX output: normalised servo controls on gimbal_controls for mounts on actuator channels.

#include "output.h"

#include <vidi/topics/gimbal_controls.h>
#include <vidi/topics/gimbal_device_attitude_status.h>

namespace gimbal
{

class OutputRC : public OutputBase
{
public:
	explicit OutputRC(const Parameters &parameters) : OutputBase(parameters) {}

	void update(const ControlData &control_data, bool new_setpoints, uint8_t &gimbal_device_id) override;
	void print_status() const override;

	// An angle of axis 0..2 mapped to -1..1 against the axis's limits.
	float map_to_control(int axis, float angle) const;

private:
	void _stream_device_attitude_status();

	vIDI::Publication<gimbal_controls_s> _gimbal_controls_pub{ORB_ID(gimbal_controls)};
	vIDI::Publication<gimbal_device_attitude_status_s> _attitude_status_pub{ORB_ID(gimbal_device_attitude_status)};
};

} // namespace gimbal
