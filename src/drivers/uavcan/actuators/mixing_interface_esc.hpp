#pragma once
// The mixing-output layer's ESC and servo channels on the CAN bus (UAVCAN_EC_*, UAVCAN_SV_*): each a
// work item on the node's queue that runs its mixing output under the node's mutex.

#include "esc.hpp"
#include "servo.hpp"

#include <kav_os/pthread.h>
#include <lib/mixer_module/mixer_module.hpp>

class UavcanMixingInterfaceESC : public OutputModuleInterface
{
public:
	static constexpr int MAX_ACTUATORS = UavcanEscController::MAX_ACTUATORS;

	UavcanMixingInterfaceESC(kav_mutex_t &node_mutex, UavcanEscController &controller);

	bool updateOutputs(float outputs[MAX_ACTUATORS], unsigned num_outputs, unsigned num_control_groups_updated) override;
	void mixerChanged() override;

	MixingOutput &mixingOutput() { return _mixing_output; }

private:
	void Run() override;

	kav_mutex_t &_node_mutex;
	UavcanEscController &_esc_controller;
	MixingOutput _mixing_output{"UAVCAN_EC", MAX_ACTUATORS, *this, MixingOutput::SchedulingPolicy::Auto, false, false, 1};
};

class UavcanMixingInterfaceServo : public OutputModuleInterface
{
public:
	static constexpr int MAX_ACTUATORS = UavcanServoController::MAX_ACTUATORS;

	UavcanMixingInterfaceServo(kav_mutex_t &node_mutex, UavcanServoController &controller);

	bool updateOutputs(float outputs[MAX_ACTUATORS], unsigned num_outputs, unsigned num_control_groups_updated) override;

	MixingOutput &mixingOutput() { return _mixing_output; }

private:
	void Run() override;

	kav_mutex_t &_node_mutex;
	UavcanServoController &_servo_controller;
	MixingOutput _mixing_output{"UAVCAN_SV", MAX_ACTUATORS, *this, MixingOutput::SchedulingPolicy::Auto, false, false, 1};
};
