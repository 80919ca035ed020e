#pragma once
// Coaxial helicopter: two counter-rotating motors (yaw by their difference) and 2 to 4 swash-plate
// servos for roll and pitch, outputs computed here like the single-rotor model's.

#include "HelicopterSwashPlate.hpp"

#include <ActuatorEffectiveness.hpp>

#include <lib/parameters/module_params.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/vehicle_status.h>

class ActuatorEffectivenessHelicopterCoaxial : public ModuleParams, public ActuatorEffectiveness
{
public:
	static constexpr int NUM_SWASH_PLATE_SERVOS_MAX = HelicopterSwashPlate::NUM_SWASH_PLATE_SERVOS_MAX;

	using SwashPlateGeometry = HelicopterSwashPlate::SwashPlateGeometry;

	struct Geometry {
		SwashPlateGeometry swash_plate_servos[NUM_SWASH_PLATE_SERVOS_MAX];
		int32_t num_swash_plate_servos;
		float spoolup_time;
	};

	explicit ActuatorEffectivenessHelicopterCoaxial(ModuleParams *parent);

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
		param_t spoolup_time;
	};

	ParamHandles _param_handles{};
	Geometry _geometry{};
	int _first_swash_plate_servo_index{0};
	HelicopterSwashPlate::SaturationFlags _saturation_flags{};

	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	bool _armed{false};
	uint64_t _armed_time{0};
};
