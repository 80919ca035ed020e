#pragma once
// RC input: the aux channels chosen by MNT_MAN_ROLL, MNT_MAN_PITCH and MNT_MAN_YAW as angles or rates.

#include "input.h"

#include <vidi/topics/manual_control_setpoint.h>

namespace gimbal
{

class InputRC : public InputBase
{
public:
	explicit InputRC(const Parameters &parameters);
	~InputRC() override;

	int initialize() override;
	UpdateResult update(unsigned int timeout_ms, ControlData &control_data, bool already_active) override;
	void print_status() const override;

protected:
	virtual UpdateResult _read_control_data_from_subscription(ControlData &control_data, bool already_active);

	int _manual_control_setpoint_sub{-1};

private:
	float aux_value(const manual_control_setpoint_s &setpoint, int32_t channel) const;

	float _last_set_aux_values[3] {};
};

} // namespace gimbal
