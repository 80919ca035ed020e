#pragma once
// Tilt servos (CA_SV_TL_COUNT, CA_SV_TL<n>_*): the servos that rotate rotors, their angle range and
// the yaw and pitch torque signs they get from the rotor geometry.

#include "ActuatorEffectivenessRotors.hpp"

class ActuatorEffectivenessTilts : public ModuleParams, public ActuatorEffectiveness
{
public:
	static constexpr int MAX_COUNT = 4;

	enum class Control : int32_t {
		None = 0,
		Yaw = 1,
		Pitch = 2,
		YawAndPitch = 3,
	};

	enum class TiltDirection : int32_t {
		TowardsFront = 0,
		TowardsRight = 90,
	};

	struct Params {
		Control control;
		float min_angle;
		float max_angle;
		int tilt_direction;
	};

	explicit ActuatorEffectivenessTilts(ModuleParams *parent);
	~ActuatorEffectivenessTilts() override = default;

	bool addActuators(Configuration &configuration);
	bool getEffectivenessMatrix(Configuration &configuration, EffectivenessUpdateReason) override
	{
		return addActuators(configuration);
	}

	const char *name() const override { return "Tilts"; }

	int count() const { return _count; }
	const Params &config(int idx) const { return _params[idx]; }

	void updateTorqueSign(const ActuatorEffectivenessRotors::Geometry &geometry, bool disable_pitch = false);

	float getYawTorqueOfTilt(int tilt_index) const { return _torque[tilt_index](2); }
	bool hasYawControl() const;

	struct YawTiltSaturationFlags {
		bool tilt_yaw_pos{false};
		bool tilt_yaw_neg{false};
	};

	// Which yaw directions the tilts starting at first_tilt_idx can no longer add to.
	YawTiltSaturationFlags yawSaturation(int first_tilt_idx, const ActuatorVector &actuator_sp,
					     const ActuatorVector &actuator_min, const ActuatorVector &actuator_max) const;

	// The yaw entry of the unallocated torque from the flags (only the sign matters).
	static void reportYawSaturation(const YawTiltSaturationFlags &flags, control_allocator_status_s &status)
	{
		status.unallocated_torque[2] = flags.tilt_yaw_pos ? 1.f : (flags.tilt_yaw_neg ? -1.f : 0.f);
	}

	void updateParams() override;

private:
	struct ParamHandles {
		param_t control;
		param_t min_angle;
		param_t max_angle;
		param_t tilt_direction;
	};
	ParamHandles _param_handles[MAX_COUNT];
	param_t _count_handle;

	Params _params[MAX_COUNT] {};
	int _count{0};

	matrix::Vector3f _torque[MAX_COUNT] {};
};
