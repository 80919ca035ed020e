/*
 * Declares the base that airframe types build on, together with the modes and quad-chute reasons
 * shared with the controller. A type supplies the state logic and the actuator outputs; the base
 * offers default hover and forward-flight updates, transition timing and the failure checks, and
 * calls back through two hooks during the TECS hand-over. Its data falls into pointers to the
 * controller's structs, weights and time stamps that the updates keep, and parameters. Zero time
 * stamps and a NaN reference altitude stand for "not set".
 */
#pragma once
// What every VTOL airframe shares: multicopter weights, the transition clock and its density and weight
// scaling, front-transition completion and timeout, the TECS hand-over and the quad-chute checks.

#include <drivers/drv_hrt.h>
#include <lib/parameters/module_params.h>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/tecs_status.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_local_position_setpoint.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>
#include <vidi/topics/vehicle_torque_setpoint.h>
#include <vidi/topics/vtol_vehicle_status.h>

#include <cmath>

// Just pointers to the controller are used here, so the declaration is enough; the source file
// includes the full class.
class VtolAttitudeControl;

// The base checks single out TRANSITION_TO_FW: the timeout applies in that mode alone.
enum class mode {
	TRANSITION_TO_FW = 1,
	TRANSITION_TO_MC = 2,
	ROTARY_WING = 3,
	FIXED_WING = 4
};

// None must stay distinct from the rest, since check_quadchute_condition() acts on anything else.
// ExternalCommand does not come from getQuadchuteReason() but from the command handler.
enum class QuadchuteReason {
	None = 0,
	TransitionTimeout,
	ExternalCommand,
	MinimumAltBreached,
	UncommandedDescent,
	TransitionAltitudeLoss,
	MaximumPitchExceeded,
	MaximumRollExceeded,
};

// The tests set VT_FWD_THRUST_EN to these numbers, so the order is part of the parameter's
// meaning: 5 and 6 combine the height gate of 2 and 3 with the landing gate of 1.
enum class VtolForwardActuationMode {
	DISABLE = 0,
	ENABLE_WITHOUT_LAND,
	ENABLE_ABOVE_MPC_LAND_ALT1,
	ENABLE_ABOVE_MPC_LAND_ALT2,
	ENABLE_ALL_MODES,
	ENABLE_ABOVE_MPC_LAND_ALT1_WITHOUT_LAND,
	ENABLE_ABOVE_MPC_LAND_ALT2_WITHOUT_LAND,
};

class VtolType : public ModuleParams
{
public:
	explicit VtolType(VtolAttitudeControl *att_controller);
	VtolType(const VtolType &) = delete;
	VtolType &operator=(const VtolType &) = delete;
	~VtolType() override = default;

	bool init() { return true; }

	virtual void update_vtol_state() = 0;
	// pure, with the first step of every type's transition update as its body
	virtual void update_transition_state() = 0;
	// Sets full multicopter weights and the hover setpoint, and runs no quad-chute check.
	virtual void update_mc_state();
	// An override that does not call this base version loses the TECS hand-over, the throttle
	// blend and the quad-chute check along with it.
	virtual void update_fw_state();
	virtual void fill_actuator_outputs() = 0;
	// Called on each forward-flight update while altitude control is on and TECS has not taken
	// over; does nothing unless overridden.
	virtual void waiting_on_tecs() {}
	// Called during the first second after the hand-over with a scale that rises from 0 and stays
	// below 1.
	virtual void blendThrottleAfterFrontTransition(float scale) { (void)scale; }
	virtual void parameters_update() = 0;

	bool can_transition_on_ground() const;
	bool isFrontTransitionCompleted() const;
	// Call this when a transition begins, before its first update; otherwise elapsed time and lost
	// height refer to an older start.
	void resetTransitionStates();

	float getFrontTransitionTimeFactor() const;
	float getMinimumFrontTransitionTime() const;
	float getFrontTransitionTimeout() const;
	float getOpenLoopFrontTransitionTime() const;
	float getTransitionAirspeed() const;
	float getBlendAirspeed() const { return _param_vt_arsp_blend.get(); }
	bool isFrontTransitionTimeout() const;

	void check_quadchute_condition();
	bool isQuadchuteEnabled() const;
	QuadchuteReason getQuadchuteReason();
	bool isMinAltBreached() const;
	// Not const, unlike its neighbours, because it maintains _quadchute_ref_alt.
	bool isUncommandedDescent();
	bool isFrontTransitionAltitudeLoss() const;
	bool isPitchExceeded() const;
	bool isRollExceeded() const;
	void handleSpecialExternalCommandQuadchute();
	// Belongs before the checks of the same cycle: a height estimate that jumps 25 m would
	// otherwise read as a loss beyond a 20 m limit.
	void handleEkfResets();

	// Limits the hover setpoint to the minimum pitch; returns the forward thrust making up for it.
	float pusher_assist();

	mode get_mode() const { return _common_vtol_mode; }

	float mc_roll_weight() const { return _mc_roll_weight; }
	float mc_throttle_weight() const { return _mc_throttle_weight; }
	float time_since_trans_start() const { return _time_since_trans_start; }

protected:
	// Height above ground for the quad-chute and the assist: range finder, home, or the local origin.
	float height_above_ground() const;
	void set_all_weights(float w);

	// The setpoint a transition shapes: with climb-rate control the multicopter one (both chains' setpoints
	// younger than 1 s), else the fixed-wing one with its forward thrust as upward thrust. False when stale.
	bool take_transition_setpoint();

	// Forward body speed below MPC_XY_CRUISE (from the velocity, else the airspeed; false without either).
	bool isBackTransitionSpeedLow() const;

	// All four outputs zeroed, stamped now, with the samples of their virtual sources.
	void reset_actuator_outputs();

	// An override can change what completes the transition, while isFrontTransitionCompleted()
	// keeps the shortcut for the ground.
	virtual bool isFrontTransitionCompletedBase() const;

	VtolAttitudeControl *_attc;
	mode _common_vtol_mode{mode::ROTARY_WING};

	// These pointers are borrowed from the controller and not freed here. The attitude setpoint
	// and the four numbered torque and thrust structs are written through them.
	vehicle_attitude_s *_v_att;
	vehicle_attitude_setpoint_s *_v_att_sp;
	vehicle_attitude_setpoint_s *_mc_virtual_att_sp;
	vehicle_attitude_setpoint_s *_fw_virtual_att_sp;
	vehicle_control_mode_s *_v_control_mode;
	vtol_vehicle_status_s *_vtol_vehicle_status;
	vehicle_torque_setpoint_s *_vehicle_torque_setpoint_virtual_mc;
	vehicle_torque_setpoint_s *_vehicle_torque_setpoint_virtual_fw;
	vehicle_thrust_setpoint_s *_vehicle_thrust_setpoint_virtual_mc;
	vehicle_thrust_setpoint_s *_vehicle_thrust_setpoint_virtual_fw;
	vehicle_local_position_s *_local_pos;
	vehicle_local_position_setpoint_s *_local_pos_sp;
	tecs_status_s *_tecs_status;
	vehicle_land_detected_s *_land_detected;
	vehicle_torque_setpoint_s *_torque_setpoint_0;
	vehicle_torque_setpoint_s *_torque_setpoint_1;
	vehicle_thrust_setpoint_s *_thrust_setpoint_0;
	vehicle_thrust_setpoint_s *_thrust_setpoint_1;

	// A weight of 1 gives the multicopter controller full effect on that axis, 0 none.
	float _mc_roll_weight{1.f};
	float _mc_pitch_weight{1.f};
	float _mc_yaw_weight{1.f};
	float _mc_throttle_weight{1.f};

	float _thrust_transition{0.f};
	// Last forward thrust seen in forward flight, from the x axis; the one below is the
	// multicopter thrust on z, where lift is negative.
	float _last_thr_in_fw_mode{0.f};
	float _last_thr_in_mc{0.f};

	// Time of the end of the front transition, or 0. The TECS hand-over and the 5 s altitude-loss
	// window are measured from it.
	hrt_abstime _trans_finished_ts{0};
	hrt_abstime _transition_start_timestamp{0};
	float _time_since_trans_start{0.f};

	bool _tecs_running{false};
	hrt_abstime _tecs_running_ts{0};

	hrt_abstime _last_loop_ts{0};
	// Seconds between two transition updates, limited to the range 0.0001 to 0.02.
	float _transition_dt{0.f};

	// An altitude, positive up, with NaN for no descent being watched; the transition start height
	// below is a z value, positive down, so resets shift the two with opposite signs.
	float _quadchute_ref_alt{NAN};
	bool _quadchute_command_treated{false};
	float _local_position_z_start_of_transition{0.f};
	// Last reset counter handled, so that one reset is applied once although the message repeats
	// it.
	int _altitude_reset_counter{0};
	// Start of the throttle blend; 0 means no blend is pending.
	hrt_abstime _throttle_blend_start_ts{0};

	// The type in an entry has to match the parameter's own: the pitch and roll limits are whole
	// degrees and are converted to float before the radians.
	DEFINE_PARAMETERS_CUSTOM_PARENT(ModuleParams,
		(ParamBool<kav::params::VT_ELEV_MC_LOCK>) _param_vt_elev_mc_lock,
		(ParamFloat<kav::params::VT_FW_MIN_ALT>) _param_vt_fw_min_alt,
		(ParamFloat<kav::params::VT_QC_ALT_LOSS>) _param_vt_qc_alt_loss,
		(ParamInt<kav::params::VT_FW_QC_P>) _param_vt_fw_qc_p,
		(ParamInt<kav::params::VT_FW_QC_R>) _param_vt_fw_qc_r,
		(ParamFloat<kav::params::VT_QC_T_ALT_LOSS>) _param_vt_qc_t_alt_loss,
		(ParamInt<kav::params::VT_FW_QC_HMAX>) _param_vt_fw_qc_hmax,
		(ParamFloat<kav::params::VT_F_TR_OL_TM>) _param_vt_f_tr_ol_tm,
		(ParamFloat<kav::params::VT_TRANS_MIN_TM>) _param_vt_trans_min_tm,
		(ParamFloat<kav::params::VT_F_TRANS_DUR>) _param_vt_f_trans_dur,
		(ParamFloat<kav::params::VT_B_TRANS_DUR>) _param_vt_b_trans_dur,
		(ParamFloat<kav::params::VT_ARSP_TRANS>) _param_vt_arsp_trans,
		(ParamFloat<kav::params::VT_F_TRANS_THR>) _param_vt_f_trans_thr,
		(ParamFloat<kav::params::VT_ARSP_BLEND>) _param_vt_arsp_blend,
		(ParamFloat<kav::params::VT_TRANS_TIMEOUT>) _param_vt_trans_timeout,
		(ParamFloat<kav::params::MPC_XY_CRUISE>) _param_mpc_xy_cruise,
		(ParamInt<kav::params::VT_FW_DIFTHR_EN>) _param_vt_fw_difthr_en,
		(ParamFloat<kav::params::VT_FW_DIFTHR_S_Y>) _param_vt_fw_difthr_s_y,
		(ParamFloat<kav::params::VT_FW_DIFTHR_S_P>) _param_vt_fw_difthr_s_p,
		(ParamFloat<kav::params::VT_FW_DIFTHR_S_R>) _param_vt_fw_difthr_s_r,
		(ParamFloat<kav::params::VT_PITCH_MIN>) _param_vt_pitch_min,
		(ParamFloat<kav::params::VT_FWD_THRUST_SC>) _param_vt_fwd_thrust_sc,
		(ParamInt<kav::params::VT_FWD_THRUST_EN>) _param_vt_fwd_thrust_en,
		(ParamFloat<kav::params::MPC_LAND_ALT1>) _param_mpc_land_alt1,
		(ParamFloat<kav::params::MPC_LAND_ALT2>) _param_mpc_land_alt2,
		(ParamFloat<kav::params::VT_LND_PITCH_MIN>) _param_vt_lnd_pitch_min,
		(ParamFloat<kav::params::WEIGHT_BASE>) _param_weight_base,
		(ParamFloat<kav::params::WEIGHT_GROSS>) _param_weight_gross
	)
};
