#pragma once
// Throw launch: after arming the motors stay locked until the vehicle has been thrown and falls.

#include <lib/parameters/module_params.h>
#include <matrix/math.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/vehicle_local_position.h>

enum class ThrowLaunchState : uint8_t {
	DISABLED = 0,
	IDLE = 1,
	ARMED = 2,
	UNSAFE = 3,
	FLYING = 4,
};

class MulticopterThrowLaunch : public ModuleParams
{
public:
	explicit MulticopterThrowLaunch(ModuleParams *parent) : ModuleParams(parent) {}

	void update(bool armed);

	ThrowLaunchState state() const { return _throw_launch_state; }

	// IDLE, ARMED or UNSAFE: the motors stay stopped.
	bool isThrowLaunchInProgress() const
	{
		return _throw_launch_state == ThrowLaunchState::IDLE || _throw_launch_state == ThrowLaunchState::ARMED
		       || _throw_launch_state == ThrowLaunchState::UNSAFE;
	}

private:
	vIDI::Subscription _vehicle_local_position_sub{ORB_ID(vehicle_local_position)};
	ThrowLaunchState _throw_launch_state{ThrowLaunchState::DISABLED};
	matrix::Vector3f _last_velocity{};

	DEFINE_PARAMETERS(
		(ParamBool<kav::params::COM_THROW_EN>) _param_com_throw_en,
		(ParamFloat<kav::params::COM_THROW_SPEED>) _param_com_throw_speed
	)
};
