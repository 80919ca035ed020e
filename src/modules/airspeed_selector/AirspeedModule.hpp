/*
 * Declares a work-queue module that keeps one AirspeedValidator per sensor slot, plus a separate
 * sideslip wind estimator. Subscriptions feed the cached message structs, the validators judge
 * each sensor on its own, and the selected source is kept as a plain int next to the previous one.
 * Parameters reach the checks through the validators' own copies, so the module's values and the
 * validators' thresholds are two separate sets of state.
 */
#pragma once
// airspeed_selector: the airspeed the vehicle uses (a validated sensor, ground minus wind, or the
// synthetic airspeed from throttle) on airspeed_validated, and the wind estimates on airspeed_wind.

#include "AirspeedValidator.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/SubscriptionMultiArray.hpp>
#include <vidi/topics/airspeed.h>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/airspeed_wind.h>
#include <vidi/topics/estimator_selector_status.h>
#include <vidi/topics/estimator_status.h>
#include <vidi/topics/flight_phase_estimation.h>
#include <vidi/topics/launch_detection_status.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/position_setpoint.h>
#include <vidi/topics/tecs_status.h>
#include <vidi/topics/vehicle_acceleration.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_rates_setpoint.h>
#include <vidi/topics/vehicle_status.h>

class AirspeedModule : public ModuleBase, public ModuleParams, public kav::ScheduledWorkItem
{
public:
	// Sizes the validators, timestamps, scales and subscriptions. Raising it also needs a new
	// sensor value in AirspeedSource ahead of synthetic, another _wind_est_pub initialiser and
	// another scale parameter; a fourth _param_airspeed_scale entry would otherwise start at 0
	// instead of 1.
	static constexpr int MAX_NUM_AIRSPEED_SENSORS = 3;
	static Descriptor desc;

	AirspeedModule();
	~AirspeedModule() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	int print_status() override;
	kav::WorkItem *module_work_item() override { return this; }
	void start();

private:
	// Sensor sources count from 1 while the per-sensor arrays count from 0, so sensor_2 goes with
	// index 1. Being unscoped, the values convert implicitly to the int that _valid_airspeed_src
	// holds.
	enum AirspeedSource : int {
		disabled = -1,
		ground_minus_wind = 0,
		sensor_1 = 1,
		sensor_2 = 2,
		sensor_3 = 3,
		synthetic = 4,
	};

	// Executes on the work queue's thread, which other work items may share, so it must not block
	// or sleep.
	void Run() override;
	void init();
	void check_for_connected_airspeed_sensors();
	void update_params();
	void poll_topics();
	void update_wind_estimator_sideslip();
	void update_ground_minus_wind_airspeed();
	void update_throttle_filter(hrt_abstime now);
	float get_synthetic_airspeed(float throttle);
	void select_airspeed_and_publish();
	int fallback_source() const;
	void inform(int previous, int source);
	float scale_param(int i) const;

	vIDI::Publication<airspeed_validated_s> _airspeed_validated_pub{ORB_ID(airspeed_validated)};
	// One entry more than there are sensors: three validators each yield an airspeed_wind_s, and
	// _wind_estimate_sideslip is the fourth.
	vIDI::PublicationMulti<airspeed_wind_s> _wind_est_pub[MAX_NUM_AIRSPEED_SENSORS + 1] {
		vIDI::PublicationMulti<airspeed_wind_s>{ORB_ID(airspeed_wind)},
		vIDI::PublicationMulti<airspeed_wind_s>{ORB_ID(airspeed_wind)},
		vIDI::PublicationMulti<airspeed_wind_s>{ORB_ID(airspeed_wind)},
		vIDI::PublicationMulti<airspeed_wind_s>{ORB_ID(airspeed_wind)},
	};
	orb_advert_t _mavlink_log_pub{nullptr};

	// The interval is in microseconds, so parameter changes are taken up at most once per second.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _tecs_status_sub{ORB_ID(tecs_status)};
	vIDI::Subscription _estimator_selector_status_sub{ORB_ID(estimator_selector_status)};
	vIDI::Subscription _estimator_status_sub{ORB_ID(estimator_status)};
	vIDI::Subscription _vehicle_acceleration_sub{ORB_ID(vehicle_acceleration)};
	vIDI::Subscription _vehicle_air_data_sub{ORB_ID(vehicle_air_data)};
	vIDI::Subscription _vehicle_attitude_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _vehicle_land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _vehicle_local_position_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _vehicle_rates_setpoint_sub{ORB_ID(vehicle_rates_setpoint)};
	vIDI::Subscription _position_setpoint_sub{ORB_ID(position_setpoint)};
	vIDI::Subscription _launch_detection_status_sub{ORB_ID(launch_detection_status)};
	// Takes the ORB_ID::airspeed enum value rather than the ORB_ID() metadata pointer, because the
	// array builds one subscription per topic instance from it.
	vIDI::SubscriptionMultiArray<airspeed_s, MAX_NUM_AIRSPEED_SENSORS> _airspeed_subs{ORB_ID::airspeed};
	vIDI::Subscription _flight_phase_estimation_sub{ORB_ID(flight_phase_estimation)};

	// The cached messages start zeroed, so their timestamps read 0 until a first copy arrives. A
	// TECS timestamp of 0 counts as stale in check_first_principle() once the clock is past 0.5 s.
	tecs_status_s _tecs_status{};
	estimator_status_s _estimator_status{};
	vehicle_acceleration_s _accel{};
	vehicle_air_data_s _vehicle_air_data{};
	vehicle_land_detected_s _vehicle_land_detected{};
	vehicle_local_position_s _vehicle_local_position{};
	vehicle_status_s _vehicle_status{};
	position_setpoint_s _position_setpoint{};
	launch_detection_status_s _launch_detection_status{};
	flight_phase_estimation_s _flight_phase{};

	WindEstimator _wind_estimator_sideslip;
	airspeed_wind_s _wind_estimate_sideslip{};
	int32_t _number_of_airspeed_sensors{0};
	int32_t _prev_number_of_airspeed_sensors{0};
	// Each validator owns its wind estimator, scale and check timers, so a failure on one sensor
	// leaves the state of the others untouched.
	AirspeedValidator _airspeed_validator[MAX_NUM_AIRSPEED_SENSORS];
	matrix::Quatf _q_att{};
	hrt_abstime _time_now_usec{0};
	// Both source fields start as disabled, so no change of source is seen until a first one is
	// selected.
	int _valid_airspeed_src{disabled};
	int _prev_airspeed_src{disabled};
	bool _initialized{false};
	bool _gnss_lpos_valid{false};
	bool _in_takeoff_situation{true};
	// NAN stands for no estimate yet. Ordered comparisons with NAN are false, so test these two
	// with isfinite() before use.
	float _ground_minus_wind_TAS{NAN};
	float _ground_minus_wind_CAS{NAN};
	bool _armed_prev{false};
	hrt_abstime _time_last_airspeed_update[MAX_NUM_AIRSPEED_SENSORS] {};
	perf_counter_t _perf_elapsed;
	// Starts at the neutral factor 1; a zero scale would turn every reading into zero airspeed.
	float _param_airspeed_scale[MAX_NUM_AIRSPEED_SENSORS] {1.f, 1.f, 1.f};
	// This pitch offset and the throttle maximum below sit outside DEFINE_PARAMETERS, so
	// updateParams() does not refresh them; they have to be read through their handles.
	param_t _param_handle_pitch_sp_offset{PARAM_INVALID};
	float _param_pitch_sp_offset{0.f};
	param_t _param_handle_fw_thr_max{PARAM_INVALID};
	float _param_fw_thr_max{0.f};
	AlphaFilter<float> _throttle_filtered;
	uint64_t _t_last_throttle_fw{0};

	// updateParams() refreshes these members only. The checks compare against the validators'
	// copies, so a changed threshold takes effect once it has been passed on to each validator.
	DEFINE_PARAMETERS(
		(ParamInt<kav::params::ASPD_PRIMARY>) _param_airspeed_primary_index,
		(ParamInt<kav::params::ASPD_DO_CHECKS>) _param_airspeed_checks_on,
		(ParamInt<kav::params::ASPD_FALLBACK>) _param_airspeed_fallback,
		(ParamFloat<kav::params::ASPD_SCALE_1>) _param_airspeed_scale_1,
		(ParamFloat<kav::params::ASPD_SCALE_2>) _param_airspeed_scale_2,
		(ParamFloat<kav::params::ASPD_SCALE_3>) _param_airspeed_scale_3,
		(ParamInt<kav::params::ASPD_SCALE_APPLY>) _param_aspd_scale_apply,
		(ParamFloat<kav::params::ASPD_WIND_NSD>) _param_aspd_wind_nsd,
		(ParamFloat<kav::params::ASPD_TAS_NOISE>) _param_west_tas_noise,
		(ParamFloat<kav::params::ASPD_FS_INNOV>) _tas_innov_threshold,
		(ParamFloat<kav::params::ASPD_FS_INTEG>) _tas_innov_integ_threshold,
		(ParamFloat<kav::params::ASPD_FS_T_STOP>) _checks_fail_delay,
		(ParamFloat<kav::params::ASPD_FS_T_START>) _checks_clear_delay,
		(ParamFloat<kav::params::ASPD_WERR_THR>) _param_wind_sigma_max_synth_tas,
		(ParamFloat<kav::params::ASPD_FP_T_WINDOW>) _aspd_fp_t_window,
		(ParamFloat<kav::params::FW_AIRSPD_STALL>) _param_fw_airspd_stall,
		(ParamFloat<kav::params::FW_AIRSPD_MIN>) _param_fw_airspd_min,
		(ParamFloat<kav::params::FW_AIRSPD_TRIM>) _param_fw_airspd_trim,
		(ParamFloat<kav::params::FW_AIRSPD_MAX>) _param_fw_airspd_max,
		(ParamFloat<kav::params::FW_THR_ASPD_MIN>) _param_fw_thr_aspd_min,
		(ParamFloat<kav::params::FW_THR_TRIM>) _param_fw_thr_trim,
		(ParamFloat<kav::params::FW_THR_ASPD_MAX>) _param_fw_thr_aspd_max
	)
};
