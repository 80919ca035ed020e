/*
 * Declares the VTOL type whose own four-state machine refines the common mode of VtolType. Its
 * overrides share the state and the pusher throttle kept here.
 */
#pragma once
// Standard VTOL: lift rotors for hover, a separate pusher and control surfaces for forward flight.

#include "vtol_type.h"

class Standard : public VtolType
{
public:
	explicit Standard(VtolAttitudeControl *att_controller);
	~Standard() override = default;

	void update_vtol_state() override;
	void update_transition_state() override;
	void update_mc_state() override;
	void update_fw_state() override;
	void fill_actuator_outputs() override;
	void waiting_on_tecs() override;
	void blendThrottleAfterFrontTransition(float scale) override;
	void parameters_update() override;

	float pusher_throttle() const { return _pusher_throttle; }

private:
	enum class vtol_mode {
		MC_MODE = 0,
		TRANSITION_TO_FW,
		TRANSITION_TO_MC,
		FW_MODE
	};

	vtol_mode _vtol_mode{vtol_mode::MC_MODE};
	// Carried across states: the value reached in the front transition is what waiting_on_tecs()
	// and the throttle blend start from.
	float _pusher_throttle{0.f};
	float _airspeed_trans_blend_margin{0.f};
	// In microseconds; used to turn the slew rate into a step per call.
	hrt_abstime _last_time_pusher_transition_update{0};
	// Seconds; replaced by parameters_update() with the capped parameter value.
	float _back_trans_ramp{3.f};

	DEFINE_PARAMETERS_CUSTOM_PARENT(VtolType,
		(ParamFloat<kav::params::VT_PSHER_SLEW>) _param_vt_psher_slew,
		(ParamFloat<kav::params::VT_B_TRANS_RAMP>) _param_vt_b_trans_ramp,
		(ParamFloat<kav::params::FW_PSP_OFF>) _param_fw_psp_off
	)
};
