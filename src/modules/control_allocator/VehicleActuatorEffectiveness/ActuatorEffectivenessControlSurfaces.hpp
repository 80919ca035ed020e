#pragma once
// Aerodynamic control surfaces (CA_SV_CS_COUNT, CA_SV_CS<n>_*): their torque columns and trims, and
// the flaps, spoilers and launch lock applied to the allocated setpoints.

#include <ActuatorEffectiveness.hpp>

#include <lib/parameters/module_params.h>
#include <lib/parameters/param.h>
#include <mathlib/math/SlewRate.hpp>

class ActuatorEffectivenessControlSurfaces : public ModuleParams, public ActuatorEffectiveness
{
public:
	static constexpr int MAX_COUNT = 8;

	enum class Type : int32_t {
		LeftAileron = 1,
		RightAileron = 2,
		Elevator = 3,
		Rudder = 4,
		LeftElevon = 5,
		RightElevon = 6,
		LeftVTail = 7,
		RightVTail = 8,
		LeftFlap = 9,
		RightFlap = 10,
		Airbrake = 11,
		Custom = 12,
		LeftATail = 13,
		RightATail = 14,
		SingleChannelAileron = 15,
		SteeringWheel = 16,
		LeftSpoiler = 17,
		RightSpoiler = 18,
	};

	struct Params {
		Type type;
		matrix::Vector3f torque;
		float trim;
		float scale_flap;
		float scale_spoiler;
	};

	explicit ActuatorEffectivenessControlSurfaces(ModuleParams *parent);
	~ActuatorEffectivenessControlSurfaces() override = default;

	bool addActuators(Configuration &configuration);
	bool getEffectivenessMatrix(Configuration &configuration, EffectivenessUpdateReason) override
	{
		return addActuators(configuration);
	}

	const char *name() const override { return "Control Surfaces"; }

	int count() const { return _count; }
	const Params &config(int idx) const { return _params[idx]; }

	void applyFlaps(float flaps_control, int first_actuator_idx, float dt, ActuatorVector &actuator_sp);
	void applySpoilers(float spoilers_control, int first_actuator_idx, float dt, ActuatorVector &actuator_sp);
	void applyLaunchLock(int first_actuator_idx, ActuatorVector &actuator_sp);

	void updateParams() override;

private:
	// True when an output driver's centre parameter is configured (out-of-range ones are corrected).
	bool outputCentresInUse();

	// Adds a normalized flap (flaps) or spoiler deployment to the surfaces from first_actuator_idx.
	void applyDeployment(float value, bool flaps, int first_actuator_idx, ActuatorVector &actuator_sp) const;

	struct ParamHandles {
		param_t type;
		param_t torque[3];
		param_t trim;
		param_t scale_flap;
		param_t scale_spoiler;
	};
	ParamHandles _param_handles[MAX_COUNT];
	param_t _count_handle;
	param_t _param_handle_ca_cs_laun_lk;

	Params _params[MAX_COUNT] {};
	int _count{0};
	int32_t _param_ca_cs_laun_lk{0};

	SlewRate<float> _flaps_setpoint_with_slewrate{0.f};
	SlewRate<float> _spoilers_setpoint_with_slewrate{0.f};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::CA_SV_FLAP_SLEW>) _param_ca_flap_slew
	)
};
