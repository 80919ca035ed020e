/*
 * Lays out an estimator that drives itself: after Start, topic callbacks and a delayed schedule
 * call Run on the work queue. Its owner starts and stops it and can read the gains, while the
 * estimate leaves only through the published topic. Filter states, last fused measurements and
 * fusion timestamps belong together and are cleared as one by reset.
 */
#pragma once
// Follow-target estimator: the target's reports (follow_target) through a fixed-gain position, velocity
// and acceleration filter into a continuous estimate in the local frame (follow_target_estimator).

#include <drivers/drv_hrt.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <lib/geo/map_projection.h>
#include <lib/parameters/module_params.h>
#include <matrix/math.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/follow_target.h>
#include <vidi/topics/follow_target_estimator.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/vehicle_local_position.h>

// G_p, H_p and K_p spread a position residual over position, velocity and acceleration; G_v and
// H_v spread a velocity residual over velocity and acceleration. responsiveness is the clamped
// parameter they were computed from.
struct filter_gains_s {
	float G_p;
	float H_p;
	float K_p;
	float G_v;
	float H_v;
	float responsiveness;
};

// Metres and seconds, north-east-down. If one component is not finite, update resets all three
// vectors.
struct filter_states_s {
	matrix::Vector3f pos_ned_est;
	matrix::Vector3f vel_ned_est;
	matrix::Vector3f acc_ned_est;
};

class TargetEstimator : public ModuleParams, public kav::ScheduledWorkItem
{
public:
	TargetEstimator();
	~TargetEstimator() override;

	TargetEstimator(const TargetEstimator &) = delete;
	TargetEstimator &operator=(const TargetEstimator &) = delete;

	// Resets, reads the parameters and registers the wake-ups; false when that fails.
	bool Start();
	void Stop();

	// Holds zeros and a responsiveness of -1 until the second run, as the first only notes the
	// time.
	const filter_gains_s &gains() const { return _filter_gains; }

	// In microseconds, so 3 s.
	static constexpr hrt_abstime kStaleTimeout = 3000000;
	static constexpr float kAccelerationMax = 20.f;
	// a report at least this far from the prediction (or twice the largest speed over the time) is not fused
	static constexpr float kGateMin = 10.f;

private:
	void update_filter_gains(filter_gains_s &filter_gains) const;
	void Run() override;
	void update();
	void prediction_update(float deltatime);
	void measurement_update(const follow_target_s &follow_target);
	bool measurement_can_be_fused(const matrix::Vector3f &current_measurement, const matrix::Vector3f &previous_measurement,
				      hrt_abstime last_fusion_timestamp, hrt_abstime now, float min_delta_ms) const;
	void reset();
	void publish(hrt_abstime now, bool valid, bool stale);

	filter_gains_s _filter_gains{0.f, 0.f, 0.f, 0.f, 0.f, -1.f};
	filter_states_s _filter_states{};
	MapProjection _reference_position{};
	vehicle_local_position_s _vehicle_local_position{};

	hrt_abstime _last_iteration_timestamp{0};
	hrt_abstime _last_filter_reset_timestamp{0};
	// Position and velocity have separate times because a report may be fused for one and not the
	// other; 0 means not fused since the last reset.
	hrt_abstime _last_position_fusion_timestamp{0};
	hrt_abstime _last_velocity_fusion_timestamp{0};
	// Time of the last report that passed the gate, fused or not; staleness counts from here.
	hrt_abstime _last_follow_target_timestamp{0};

	// Compared with new reports to spot repeats; NaN makes the next finite one count as changed.
	matrix::Vector3f _pos_measurement_old{NAN, NAN, NAN};
	matrix::Vector3f _vel_measurement_old{NAN, NAN, NAN};

	uint64_t _prediction_count{0};
	uint64_t _fusion_count{0};

	vIDI::SubscriptionCallbackWorkItem _follow_target_sub{this, ORB_ID(follow_target)};
	vIDI::SubscriptionCallbackWorkItem _vehicle_local_position_sub{this, ORB_ID(vehicle_local_position)};
	// The interval is in microseconds, so parameters are reread at most once a second.
	vIDI::SubscriptionInterval _parameter_update_sub{ORB_ID(parameter_update), 1000000};
	vIDI::PublicationMulti<follow_target_estimator_s> _follow_target_estimator_pub{ORB_ID(follow_target_estimator)};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::FLW_TGT_RS>) _param_flw_tgt_rs,
		(ParamFloat<kav::params::MPC_XY_VEL_MAX>) _param_mpc_xy_vel_max
	)
};
