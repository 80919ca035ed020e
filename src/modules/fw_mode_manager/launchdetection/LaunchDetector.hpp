#pragma once
// Launch detection for hand and catapult launches: a launch is an acceleration above a threshold for
// long enough; the motor can be held back for a delay after it.

#include <lib/parameters/module_params.h>

#include <stdint.h>

namespace launchdetection
{

enum LaunchDetectionState : uint8_t {
	STATE_WAITING_FOR_LAUNCH = 0,
	STATE_LAUNCH_DETECTED_DISABLED_MOTOR = 1,
	STATE_FLYING = 2
};

class LaunchDetector : public ModuleParams
{
public:
	explicit LaunchDetector(ModuleParams *parent) : ModuleParams(parent) {}
	~LaunchDetector() override = default;

	// dt in s, accel_norm in m/s^2.
	void update(float dt, float accel_norm);
	uint8_t getLaunchDetected() const { return _state; }
	void reset();
	void forceSetFlyingState() { _state = STATE_FLYING; }

private:
	static constexpr float kInfoInterval = 4.f;   // s between the "running" reports

	float _motor_delay_counter{0.f};
	float _info_delay_counter_s{kInfoInterval};
	float _acceleration_detected_counter{0.f};
	uint8_t _state{STATE_WAITING_FOR_LAUNCH};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::FW_LAUN_AC_THLD>) _param_laun_acc_thld,
		(ParamFloat<kav::params::FW_LAUN_AC_T>) _param_laun_acc_t,
		(ParamFloat<kav::params::FW_LAUN_MOT_DEL>) _param_laun_mot_del
	)
};

} // namespace launchdetection
