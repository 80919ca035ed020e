/*
 * Declares a controller driven by position samples: a new vehicle_local_position message schedules
 * Run(), while the other topics are polled and their latest content is kept in members from one
 * run to the next. The lateral side works with a course mapper and an airspeed direction
 * controller, the longitudinal side with TECS, and their results meet in one attitude setpoint.
 * The sides are not independent, because a course that is hard to hold in the wind raises the
 * airspeed asked of TECS. Quality factor and flight phase are free functions of their arguments,
 * so they can be checked without starting the module.
 */
#pragma once
// fw_lat_lon_control: the fixed-wing lateral and longitudinal setpoints to an attitude setpoint with a
// throttle demand, through the heading controller and the total energy controller, within the limits
// of the controller configurations.

#include <controller_module.hpp>
#include <drivers/drv_hrt.h>
#include <lib/fw_performance_model/PerformanceModel.hpp>
#include <lib/fw_wind/FixedWingWind.hpp>
#include <lib/mathlib/math/SlewRate.hpp>
#include <lib/npfg/AirspeedDirectionController.hpp>
#include <lib/npfg/CourseToAirspeedRefMapper.hpp>
#include <lib/parameters/module_params.h>
#include <lib/tecs/TECS.hpp>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/fixed_wing_lateral_setpoint.h>
#include <vidi/topics/fixed_wing_lateral_status.h>
#include <vidi/topics/fixed_wing_longitudinal_setpoint.h>
#include <vidi/topics/flight_phase_estimation.h>
#include <vidi/topics/lateral_control_configuration.h>
#include <vidi/topics/longitudinal_control_configuration.h>
#include <vidi/topics/normalized_unsigned_setpoint.h>
#include <vidi/topics/tecs_status.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>

// The guidance quality factor without a wind estimate: horizontal speed against its accuracy, and the
// agreement of the velocity's direction with the heading; always finite, 0..1.
float fw_guidance_quality_factor(const matrix::Vector2f &ground_velocity, float evh, float heading);

// The flight phase from the altitude reference and height-rate reference around the altitude.
uint8_t fw_flight_phase(float altitude, float altitude_reference, float height_rate_reference, float band);

class FwLateralLongitudinalControl : public controller_module::Controller<FwLateralLongitudinalControl>
{
public:
	static constexpr const char *kModuleName = "fw_lat_lon_control";

	// Being explicit, the constructor cannot be used to turn a bool into a controller by accident;
	// the default builds the plain fixed-wing variant.
	explicit FwLateralLongitudinalControl(bool vtol = false);

	// The defaults are what the first run starts from. NaN marks that no usable airspeed has been
	// seen, while a ratio of 1 is neutral: 15 m/s equivalent stays 15 m/s true.
	struct longitudinal_control_state {
		float pitch_rad{0.f};
		float altitude_msl{0.f};
		float airspeed_eas{NAN};   // the last usable calibrated airspeed
		float eas2tas{1.f};
		float height_rate{0.f};
	};

	struct lateral_control_state {
		matrix::Vector2f ground_speed;
	};

private:
	// The base class is given this class as its template argument and calls the hooks below by
	// name. They are private, so it needs friendship to reach them.
	friend Controller;

	void Run() override;
	void parameters_updated() { parameters_update(); }
	// Returned by reference, so that the base works on the very subscription that wakes Run() and
	// not on a copy.
	vIDI::SubscriptionCallbackWorkItem &callback_subscription() { return _local_pos_sub; }

	void parameters_update();
	void updateControllerConfiguration(bool force);
	void updateAirspeed();
	void updateControlState(const vehicle_local_position_s &local_pos);
	void updateTECSAltitudeTimeConstant(bool low_height, float dt);
	// The setpoint can be raised for guidance and moves at a limited rate. With a trim of 15 m/s,
	// a maximum of 20 m/s and a 25 m/s crosswind it climbs at 1 m/s per second and reaches 20
	// after about 5 s. A NaN setpoint stands for trim.
	float adapt_airspeed_setpoint(float dt, float setpoint, float guidance_min, const matrix::Vector2f &wind);
	// A finite height_rate_sp takes precedence over the altitude: 150 m together with 1 m/s flies
	// the rate and reports a NaN altitude setpoint. Eight floats follow each other from alt_sp to
	// sink_rate_target, so swapped arguments compile without a warning; check the order at the
	// call.
	void tecs_update_pitch_throttle(const vehicle_local_position_s &local_pos, float alt_sp, float airspeed_sp,
					float pitch_min, float pitch_max, float throttle_min, float throttle_max,
					float climb_rate_target, float sink_rate_target, bool disable_underspeed,
					float height_rate_sp);
	// Scales the demand by how far guidance can be relied on. A demand of 3 m/s² stays 3 at a
	// factor of 1, which applies with a valid wind estimate, and becomes 0 at a factor of 0.
	float getCorrectedLateralAccelSetpoint(const vehicle_local_position_s &local_pos, float lateral_accel_sp);
	float lateralAccelDefault() const;

	// Built with this as its work item, so this topic sets the rate of the whole controller. The
	// subscriptions below do not wake it.
	vIDI::SubscriptionCallbackWorkItem _local_pos_sub{this, ORB_ID(vehicle_local_position)};
	vIDI::Subscription _airspeed_validated_sub{ORB_ID(airspeed_validated)};
	vIDI::Subscription _flaps_setpoint_sub{ORB_ID(flaps_setpoint)};
	vIDI::Subscription _control_mode_sub{ORB_ID(vehicle_control_mode)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _vehicle_air_data_sub{ORB_ID(vehicle_air_data)};
	vIDI::Subscription _vehicle_attitude_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _vehicle_land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _fw_lateral_ctrl_sub{ORB_ID(fixed_wing_lateral_setpoint)};
	vIDI::Subscription _fw_longitudinal_ctrl_sub{ORB_ID(fixed_wing_longitudinal_setpoint)};
	vIDI::Subscription _long_control_configuration_sub{ORB_ID(longitudinal_control_configuration)};
	vIDI::Subscription _lateral_control_configuration_sub{ORB_ID(lateral_control_configuration)};

	// Unlike the other publications this one names no topic here; that is left to the constructor.
	vIDI::Publication<vehicle_attitude_setpoint_s> _attitude_sp_pub;
	vIDI::Publication<tecs_status_s> _tecs_status_pub{ORB_ID(tecs_status)};
	vIDI::PublicationData<flight_phase_estimation_s> _flight_phase_estimation_pub{ORB_ID(flight_phase_estimation)};
	vIDI::Publication<fixed_wing_lateral_status_s> _fixed_wing_lateral_status_pub{ORB_ID(fixed_wing_lateral_status)};

	vehicle_control_mode_s _control_mode{};
	vehicle_status_s _vehicle_status{};
	// Value initialisation gives zeros, which are finite and therefore not the same as the NaN
	// that marks a field as unset. The same holds for the lateral setpoint and both configurations
	// below.
	fixed_wing_longitudinal_setpoint_s _long_control_sp{};
	fixed_wing_lateral_setpoint_s _lat_control_sp{};
	longitudinal_control_configuration_s _long_configuration{};
	lateral_control_configuration_s _lateral_configuration{};
	float _flaps_setpoint{0.f};
	hrt_abstime _last_time_loop_ran{0};
	// An eight-bit counter wraps from 255 to 0, so only a difference from the last value has
	// meaning, not which one is larger.
	uint8_t _z_reset_counter{0};
	hrt_abstime _time_airspeed_last_valid{0};
	float _air_density{PerformanceModel::kAirDensitySeaLevelStandardAtmos};
	SlewRate<float> _tecs_alt_time_const_slew_rate{1.f, 0.f};
	longitudinal_control_state _long_control_state{};
	FixedWingWind _wind;
	// Limits how fast the roll setpoint may change, so a step in lateral acceleration becomes a
	// ramp. The rate of 0 is only a starting value.
	SlewRate<float> _roll_slew_rate{0.f, 0.f};
	float _yaw{0.f};
	lateral_control_state _lateral_control_state{};
	// Starts armed. It keeps a lasting uncertain condition down to one event instead of one for
	// every run.
	bool _need_report_npfg_uncertain_condition{true};
	hrt_abstime _time_of_first_reduced_roll{0};
	hrt_abstime _time_of_last_npfg_call{0};
	vehicle_attitude_setpoint_s _att_sp{};
	// Assumes the ground until the land detector says otherwise.
	bool _landed{true};
	float _can_run_factor{1.f};
	float _load_factor_from_bank_angle{1.f};
	// Rate first, then the start value: 1 m/s per second, with NaN because there is no previous
	// setpoint to ramp from yet.
	SlewRate<float> _airspeed_slew_rate_controller{1.f, NAN};
	float _min_airspeed_from_guidance{0.f};
	// The same value fw_flight_phase() gives when a reference is NaN, so a reader sees unknown
	// both before the first estimate and without a usable reference.
	uint8_t _flight_phase{flight_phase_estimation_s::FLIGHT_PHASE_UNKNOWN};
	bool _configuration_initialised{false};

	// Takes this as its parent. That works in a member initialiser because base classes are
	// constructed before members.
	PerformanceModel _performance_model{this};
	TECS _tecs;
	CourseToAirspeedRefMapper _course_to_airspeed;
	AirspeedDirectionController _airspeed_direction_control;

	// Some member names differ from their parameter, for example _param_fw_t_h_error_tc reads
	// FW_T_ALT_TC, so search by the parameter name when tracing a setting.
	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::FW_PSP_OFF>) _param_fw_psp_off,
		(ParamInt<kav::params::FW_USE_AIRSPD>) _param_fw_use_airspd,
		(ParamFloat<kav::params::NAV_FW_ALT_RAD>) _param_nav_fw_alt_rad,
		(ParamFloat<kav::params::FW_R_LIM>) _param_fw_r_lim,
		(ParamFloat<kav::params::FW_P_LIM_MAX>) _param_fw_p_lim_max,
		(ParamFloat<kav::params::FW_P_LIM_MIN>) _param_fw_p_lim_min,
		(ParamFloat<kav::params::FW_PN_R_SLEW_MAX>) _param_fw_pn_r_slew_max,
		(ParamFloat<kav::params::FW_T_HRATE_FF>) _param_fw_t_hrate_ff,
		(ParamFloat<kav::params::FW_T_ALT_TC>) _param_fw_t_h_error_tc,
		(ParamFloat<kav::params::FW_T_F_ALT_ERR>) _param_fw_t_fast_alt_err,
		(ParamFloat<kav::params::FW_T_THR_INTEG>) _param_fw_t_thr_integ,
		(ParamFloat<kav::params::FW_T_I_GAIN_PIT>) _param_fw_t_i_gain_pit,
		(ParamFloat<kav::params::FW_T_PTCH_DAMP>) _param_fw_t_ptch_damp,
		(ParamFloat<kav::params::FW_T_RLL2THR>) _param_fw_t_rll2thr,
		(ParamFloat<kav::params::FW_T_SINK_MAX>) _param_fw_t_sink_max,
		(ParamFloat<kav::params::FW_T_TAS_TC>) _param_fw_t_tas_error_tc,
		(ParamFloat<kav::params::FW_T_THR_DAMPING>) _param_fw_t_thr_damping,
		(ParamFloat<kav::params::FW_T_VERT_ACC>) _param_fw_t_vert_acc,
		(ParamFloat<kav::params::FW_T_STE_R_TC>) _param_ste_rate_time_const,
		(ParamFloat<kav::params::FW_T_SEB_R_FF>) _param_seb_rate_ff,
		(ParamFloat<kav::params::FW_T_SPDWEIGHT>) _param_t_spdweight,
		(ParamFloat<kav::params::FW_T_CLMB_R_SP>) _param_climbrate_target,
		(ParamFloat<kav::params::FW_T_SINK_R_SP>) _param_sinkrate_target,
		(ParamFloat<kav::params::FW_THR_MAX>) _param_fw_thr_max,
		(ParamFloat<kav::params::FW_THR_MIN>) _param_fw_thr_min,
		(ParamFloat<kav::params::FW_THR_SLEW_MAX>) _param_fw_thr_slew_max,
		(ParamFloat<kav::params::FW_LND_THRTC_SC>) _param_fw_thrtc_sc,
		(ParamFloat<kav::params::FW_T_THR_LOW_HGT>) _param_fw_t_thr_low_hgt,
		(ParamFloat<kav::params::FW_WIND_ARSP_SC>) _param_fw_wind_arsp_sc,
		(ParamFloat<kav::params::FW_GND_SPD_MIN>) _param_fw_gnd_spd_min,
		(ParamFloat<kav::params::NPFG_DAMPING>) _param_npfg_damping,
		(ParamFloat<kav::params::NPFG_PERIOD>) _param_npfg_period
	)
};
