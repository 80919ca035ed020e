#pragma once
// Pseudo-inverse allocation followed by sequential desaturation: when actuators saturate, axes are
// given up in a fixed priority (thrust, then roll and pitch, then yaw), with optional air-mode.

#include "ControlAllocationPseudoInverse.hpp"

#include <lib/parameters/module_params.h>

#include <cmath>

class ControlAllocationSequentialDesaturation : public ControlAllocationPseudoInverse, public ModuleParams
{
public:
	static constexpr float MINIMUM_YAW_MARGIN = 0.15f;

	ControlAllocationSequentialDesaturation() : ModuleParams(nullptr) { updateParams(); }
	~ControlAllocationSequentialDesaturation() override = default;

	void allocate() override;
	void updateParameters() override { updateParams(); }

	// fminf / fmaxf of a gain bound that is never NaN and a gain that may be a quiet NaN (a quotient),
	// inline; an equal gain is taken, as fminf / fmaxf take their second argument.
	static float lower_of(float bound, float k) { return (std::isnan(k) || bound < k) ? bound : k; }
	static float upper_of(float bound, float k) { return (std::isnan(k) || bound > k) ? bound : k; }

protected:
	// Gain along d that balances the worst lower and the worst upper limit violation of sp; violated (when
	// given) tells whether any actuator along d is outside its limits (else the gain is +0).
	float computeDesaturationGain(const ActuatorVector &desaturation_vector, const ActuatorVector &actuator_sp,
				      bool *violated = nullptr) const;
	void desaturateActuators(ActuatorVector &actuator_sp, const ActuatorVector &desaturation_vector,
				 bool increase_only = false) const;

	// Trim plus the mix of the given axes.
	void mixAxes(bool with_yaw);
	void mixAirmodeRP();
	void mixAirmodeRPY();
	void mixAirmodeDisabled();
	void mixYaw();

	const ActuatorVector &column(int axis) const { return _mix_columns[axis]; }

private:
	ActuatorVector _mix_columns[NUM_AXES];   // the columns of _mix, as desaturation vectors

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::MC_AIRMODE>) _param_mc_airmode
	)
};
