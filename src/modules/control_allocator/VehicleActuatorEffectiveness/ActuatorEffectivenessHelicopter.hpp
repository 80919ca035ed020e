#pragma once
// Single-rotor helicopter: main motor, tail rotor on a motor or a servo, 3 or 4 swash-plate servos.
// No allocation through the matrix (its columns are zero): every output is computed here from the
// collective demand through the throttle and pitch curves, the swash-plate geometry, the tail's
// torque compensation and the spool-up after arming; saturation is reported per axis.

#include "HelicopterSwashPlate.hpp"

#include <ActuatorEffectiveness.hpp>

#include <lib/parameters/module_params.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/manual_control_switches.h>
#include <vidi/topics/vehicle_status.h>

class ActuatorEffectivenessHelicopter : public ModuleParams, public ActuatorEffectiveness
{
public:
	static constexpr int NUM_SWASH_PLATE_SERVOS_MAX = HelicopterSwashPlate::NUM_SWASH_PLATE_SERVOS_MAX;
	static constexpr int NUM_CURVE_POINTS = 5;

	using SwashPlateGeometry = HelicopterSwashPlate::SwashPlateGeometry;

	struct Geometry {
		SwashPlateGeometry swash_plate_servos[NUM_SWASH_PLATE_SERVOS_MAX];
		int32_t num_swash_plate_servos;
		float throttle_curve[NUM_CURVE_POINTS];
		float pitch_curve[NUM_CURVE_POINTS];
		float yaw_collective_pitch_scale;
		float yaw_collective_pitch_offset;
		float yaw_throttle_scale;
		float yaw_sign;
		float spoolup_time;
		int linearize_servos;
		float max_servo_height;
		float inverse_max_servo_throw;
	};

	ActuatorEffectivenessHelicopter(ModuleParams *parent, ActuatorType tail_actuator_type);

	bool getEffectivenessMatrix(Configuration &configuration, EffectivenessUpdateReason external_update) override;

	const char *name() const override { return "Helicopter"; }

	void updateSetpoint(const matrix::Vector<float, NUM_AXES> &control_sp, int matrix_index,
			    ActuatorVector &actuator_sp, const ActuatorVector &actuator_min,
			    const ActuatorVector &actuator_max) override;

	void getUnallocatedControl(int matrix_index, control_allocator_status_s &status) override;

	const Geometry &geometry() const { return _geometry; }

protected:
	void updateParams() override;

private:
	float throttleSpoolupProgress();

	struct ParamHandles {
		HelicopterSwashPlate::ServoParamHandles swash_plate_servos[NUM_SWASH_PLATE_SERVOS_MAX];
		param_t num_swash_plate_servos;
		param_t throttle_curve[NUM_CURVE_POINTS];
		param_t pitch_curve[NUM_CURVE_POINTS];
		param_t yaw_collective_pitch_scale;
		param_t yaw_collective_pitch_offset;
		param_t yaw_throttle_scale;
		param_t yaw_ccw;
		param_t spoolup_time;
		param_t max_servo_throw;
	};

	ParamHandles _param_handles{};
	Geometry _geometry{};
	int _first_swash_plate_servo_index{0};
	HelicopterSwashPlate::SaturationFlags _saturation_flags{};

	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	bool _armed{false};
	uint64_t _armed_time{0};

	vIDI::Subscription _manual_control_switches_sub{ORB_ID(manual_control_switches)};
	bool _main_motor_engaged{true};

	const ActuatorType _tail_actuator_type;
};
