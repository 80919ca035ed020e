/*
 * Declares a work item that each new local position wakes; it feeds the vertical acceleration and
 * the thrust really produced into a filter and publishes the estimate with a validity flag.
 * Vehicle status and landing state are kept between cycles and decide whether a cycle fuses. When
 * they or the timing no longer allow it, the validity is dropped at once and is granted again only
 * after a wait.
 */
#pragma once
// mc_hover_thrust_estimator: estimates in flight the thrust that holds a multicopter in hover.

#include "zero_order_hover_thrust_ekf.hpp"

#include <drivers/drv_hrt.h>
#include <hysteresis/hysteresis.h>
#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <kav_platform_common/module.h>
#include <lib/parameters/module_params.h>
#include <lib/perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/control_allocator_status.h>
#include <vidi/topics/hover_thrust_estimate.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>

class MulticopterHoverThrustEstimator : public ModuleBase, public ModuleParams, public kav::WorkItem
{
public:
	MulticopterHoverThrustEstimator();
	~MulticopterHoverThrustEstimator() override;

	static Descriptor desc;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason = nullptr);

	bool init();

	int print_status() override;
	void request_stop() override;
	kav::WorkItem *module_work_item() override { return this; }

	void updateParams() override;

private:
	void Run() override;
	void reset();
	void publishStatus(hrt_abstime timestamp_sample);
	void publishInvalidStatus();

	ZeroOrderHoverThrustEkf _hover_thrust_ekf;

	vIDI::Publication<hover_thrust_estimate_s> _hover_thrust_ekf_pub{ORB_ID(hover_thrust_estimate)};

	vIDI::SubscriptionCallbackWorkItem _vehicle_local_position_sub{this, ORB_ID(vehicle_local_position)};
	// The interval is in microseconds, so parameter changes are picked up at most once a second.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::Subscription _hover_thrust_estimate_sub{ORB_ID(hover_thrust_estimate)};
	vIDI::Subscription _vehicle_land_detected_sub{ORB_ID(vehicle_land_detected)};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _vehicle_attitude_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _vehicle_thrust_setpoint_sub{ORB_ID(vehicle_thrust_setpoint)};
	vIDI::Subscription _control_allocator_status_sub{ORB_ID(control_allocator_status)};

	// Timestamp of the last local position handled, also when nothing was fused, so dt spans just
	// the step between two handled messages.
	hrt_abstime _timestamp_last{0};

	bool _armed{false};
	bool _landed{false};
	// Latched on above 1 m and cleared by a landing, unlike a plain height check.
	bool _in_air{false};
	bool _valid{false};

	// Delays the change to valid; _valid holds its result, which is also what the last status
	// message said.
	systemlib::Hysteresis _valid_hysteresis{false};

	perf_counter_t _cycle_perf;

	// Differs from any sensible deviation, so the first updateParams() applies the parameter.
	float _ht_err_init_applied{-1.f};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::HTE_HT_NOISE>) _param_hte_ht_noise,
		(ParamFloat<kav::params::HTE_ACC_GATE>) _param_hte_acc_gate,
		(ParamFloat<kav::params::HTE_HT_ERR_INIT>) _param_hte_ht_err_init,
		(ParamFloat<kav::params::HTE_THR_RANGE>) _param_hte_thr_range,
		(ParamFloat<kav::params::HTE_VXY_THR>) _param_hte_vxy_thr,
		(ParamFloat<kav::params::HTE_VZ_THR>) _param_hte_vz_thr,
		(ParamFloat<kav::params::MPC_THR_HOVER>) _param_mpc_thr_hover
	)
};
