#pragma once
// Tailsitter VTOL: hovers nose up and flies forward pitched down by about 90 degrees on the same rotors.
// Transitions rotate the attitude setpoint about a fixed axis at a constant rate.

#include "vtol_type.h"

#include <matrix/math.hpp>

class Tailsitter : public VtolType
{
public:
	explicit Tailsitter(VtolAttitudeControl *att_controller);
	~Tailsitter() override = default;

	void update_vtol_state() override;
	void update_transition_state() override;
	void update_fw_state() override;
	void fill_actuator_outputs() override;
	void waiting_on_tecs() override;
	void blendThrottleAfterFrontTransition(float scale) override;
	void parameters_update() override { updateParams(); }

	void blendThrottleBeginningBackTransition(float scale);

private:
	enum class vtol_mode {
		MC_MODE = 0,
		TRANSITION_FRONT_P1,
		TRANSITION_BACK,
		FW_MODE
	};

	bool isFrontTransitionCompletedBase() const override;

	// Start setpoint and rotation axis at the first cycle of a transition.
	void start_transition();

	vtol_mode _vtol_mode{vtol_mode::MC_MODE};
	bool _flag_was_in_trans_mode{false};
	matrix::Quatf _q_trans_start{};
	matrix::Quatf _q_trans_sp{};
	matrix::Vector3f _trans_rot_axis{};

	DEFINE_PARAMETERS_CUSTOM_PARENT(VtolType,
		(ParamFloat<kav::params::FW_PSP_OFF>) _param_fw_psp_off
	)
};
