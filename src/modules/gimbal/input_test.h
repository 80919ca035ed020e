#pragma once
// The shell's test input: angles or rates set by `gimbal test`.

#include "input.h"

#include <kav_platform_common/atomic.h>

namespace gimbal
{

class InputTest : public InputBase
{
public:
	explicit InputTest(const Parameters &parameters);

	int initialize() override { return 0; }
	UpdateResult update(unsigned int timeout_ms, ControlData &control_data, bool already_active) override;
	void print_status() const override;

	// From the shell's task: angles in degrees, the rates then cleared.
	void set_test_input_angles(float roll_deg, float pitch_deg, float yaw_deg);
	// From the shell's task: rates in degrees per second, the angles then cleared.
	void set_test_input_angle_rates(float rollrate_deg_s, float pitchrate_deg_s, float yawrate_deg_s);

private:
	float _roll_deg{NAN};
	float _pitch_deg{NAN};
	float _yaw_deg{NAN};
	float _rollrate_deg_s{NAN};
	float _pitchrate_deg_s{NAN};
	float _yawrate_deg_s{NAN};
	kav::atomic_bool _has_been_set{false};
};

} // namespace gimbal
