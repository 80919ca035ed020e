#pragma once
// Rotor geometry (CA_ROTOR_COUNT, CA_ROTOR<n>_*) turned into effectiveness columns.

#include <ActuatorEffectiveness.hpp>

#include <lib/parameters/module_params.h>
#include <lib/parameters/param.h>
#include <matrix/math.hpp>

class ActuatorEffectivenessTilts;

class ActuatorEffectivenessRotors : public ModuleParams, public ActuatorEffectiveness
{
public:
	enum class AxisConfiguration {
		Configurable = 0,
		FixedForward = 1,
		FixedUpwards = 2,
	};

	static constexpr int NUM_ROTORS_MAX = 12;

	struct RotorGeometry {
		matrix::Vector3f position;
		matrix::Vector3f axis;
		float thrust_coef;
		float moment_ratio;
		int tilt_index;
	};

	struct Geometry {
		RotorGeometry rotors[NUM_ROTORS_MAX];
		int num_rotors{0};
		bool propeller_torque_disabled{false};
		bool yaw_by_differential_thrust_disabled{false};
		bool propeller_torque_disabled_non_upwards{false};
		bool three_dimensional_thrust_disabled{false};
	};

	ActuatorEffectivenessRotors(ModuleParams *parent, AxisConfiguration axis_config = AxisConfiguration::Configurable,
				    bool tilt_support = false);
	~ActuatorEffectivenessRotors() override = default;

	bool getEffectivenessMatrix(Configuration &configuration, EffectivenessUpdateReason external_update) override;

	void getDesiredAllocationMethod(AllocationMethod allocation_method_out[MAX_NUM_MATRICES]) const override
	{
		allocation_method_out[0] = AllocationMethod::SEQUENTIAL_DESATURATION;
	}

	void getNormalizeRPY(bool normalize[MAX_NUM_MATRICES]) const override { normalize[0] = true; }

	const char *name() const override { return "Rotors"; }

	// Writes the rotor columns from first_actuator_idx on; the number of columns written.
	static int computeEffectivenessMatrix(const Geometry &geometry, EffectivenessMatrix &effectiveness,
					      int actuator_start_index = 0);

	bool addActuators(Configuration &configuration);

	void enablePropellerTorque(bool enable) { _geometry.propeller_torque_disabled = !enable; }
	void enableYawByDifferentialThrust(bool enable) { _geometry.yaw_by_differential_thrust_disabled = !enable; }
	void enablePropellerTorqueNonUpwards(bool enable) { _geometry.propeller_torque_disabled_non_upwards = !enable; }
	void enableThreeDimensionalThrust(bool enable) { _geometry.three_dimensional_thrust_disabled = !enable; }

	const Geometry &geometry() const { return _geometry; }

	uint32_t getMotors() const;
	uint32_t getUpwardsMotors() const;
	uint32_t getForwardsMotors() const;

	// The upward axis pitched by tilt_angle and turned towards tilt_direction (radians).
	static matrix::Vector3f tiltedAxis(float tilt_angle, float tilt_direction);

	// Sets the axes of tilted rotors from the collective tilt (-1..1); the rotors that are not tilted.
	uint32_t updateAxisFromTilts(const ActuatorEffectivenessTilts &tilts, float collective_tilt_control);

	void updateParams() override;

private:
	template<typename Predicate>
	uint32_t motorsWhere(Predicate axis_matches) const;

	const AxisConfiguration _axis_config;
	const bool _tilt_support;

	struct ParamHandles {
		param_t position_x;
		param_t position_y;
		param_t position_z;
		param_t axis_x;
		param_t axis_y;
		param_t axis_z;
		param_t thrust_coef;
		param_t moment_ratio;
		param_t tilt_index;
	};
	ParamHandles _param_handles[NUM_ROTORS_MAX];
	param_t _count_handle;
	int32_t _count{0}; // CA_ROTOR_COUNT as last read

	Geometry _geometry{};
};
