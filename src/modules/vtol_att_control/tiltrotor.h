#pragma once
// Tiltrotor VTOL: rotors tilted from vertical (hover) to horizontal (forward flight) by one collective
// tilt, published for the allocator with the collective thrust.

#include "vtol_type.h"

#include <vidi/Publication.hpp>
#include <vidi/topics/tiltrotor_extra_controls.h>

class Tiltrotor : public VtolType
{
public:
	explicit Tiltrotor(VtolAttitudeControl *att_controller);
	~Tiltrotor() override = default;

	void update_vtol_state() override;
	void update_transition_state() override;
	void update_mc_state() override;
	void update_fw_state() override;
	void fill_actuator_outputs() override;
	void waiting_on_tecs() override;
	void blendThrottleAfterFrontTransition(float scale) override;
	void parameters_update() override { updateParams(); }

	void blendThrottleDuringBacktransition(float scale, float target_throttle);

private:
	enum class vtol_mode {
		MC_MODE = 0,
		TRANSITION_FRONT_P1,
		TRANSITION_FRONT_P2,
		TRANSITION_BACK,
		FW_MODE
	};

	bool isFrontTransitionCompletedBase() const override;

	// Roll weight of the first front-transition stage: 1 at the blend point, 0 at the transition point.
	float front_transition_roll_weight() const;

	vtol_mode _vtol_mode{vtol_mode::MC_MODE};
	float _tilt_control{0.f};

	vIDI::Publication<tiltrotor_extra_controls_s> _tiltrotor_extra_controls_pub{ORB_ID(tiltrotor_extra_controls)};

	DEFINE_PARAMETERS_CUSTOM_PARENT(VtolType,
		(ParamFloat<kav::params::VT_TILT_MC>) _param_vt_tilt_mc,
		(ParamFloat<kav::params::VT_TILT_TRANS>) _param_vt_tilt_trans,
		(ParamFloat<kav::params::VT_TILT_FW>) _param_vt_tilt_fw,
		(ParamFloat<kav::params::VT_TRANS_P2_DUR>) _param_vt_trans_p2_dur,
		(ParamFloat<kav::params::VT_BT_TILT_DUR>) _param_vt_bt_tilt_dur
	)
};
