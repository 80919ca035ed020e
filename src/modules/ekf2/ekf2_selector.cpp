// ekf2_selector: instance scoring, switch rules and republication of the primary's outputs.

#include "ekf2_selector.hpp"

#include <kav_platform_common/log.h>

#include <cfloat>
#include <cmath>
#include <matrix/math.hpp>

using matrix::Quatf;
using matrix::Vector2f;

namespace
{
// Microseconds, as are the two below. A status stamped 1000000 counts as lost once the clock
// passes 1050000.
constexpr hrt_abstime kStatusTimeoutUs = 50000;
// 10 s between switches made merely for a better score, so that two instances of similar quality
// do not keep trading places.
constexpr hrt_abstime kSwitchHoldUs = 10000000;
// A warning on the primary must last 1 s before it lifts the 10 s hold; a single bad test ratio
// does not.
constexpr hrt_abstime kWarningHoldUs = 1000000;

float radians(float degrees) { return degrees * matrix::pi<float> / 180.f; }

// A message newer than the last handled one and young enough to pass on.
template<typename T>
bool republishable(const T &msg, const T &last, hrt_abstime age_limit_us, hrt_abstime now)
{
	// The age test adds the limit to the message time instead of subtracting it from `now`: these
	// times are unsigned, and with now = 5000 and a limit of 10000 the subtraction would wrap. An
	// equal sample time is refused, so a duplicate is not passed on.
	return msg.timestamp_sample > last.timestamp_sample && msg.timestamp + age_limit_us >= now;
}

// Selector bookkeeping of one reset counter and its delta for a republished topic.
template<typename Delta>
void followReset(bool first, bool same_slot, uint8_t msg_counter, uint8_t last_counter, const Delta &msg_delta,
		 const Delta &value_change, uint8_t &counter, Delta &delta)
{
	// With no earlier message to compare against, the instance's own counter and delta are taken
	// over. When neither this nor a later branch applies, both outputs stay as they are and go on
	// describing the last reset.
	if (first) {
		counter = msg_counter;
		delta = msg_delta;

	} else if (same_slot && msg_counter == uint8_t(last_counter + 1)) {
		// Exactly one reset in the same instance, so its own delta is exact. The cast lets 255
		// followed by 0 count as one step; without it the sum would be the int 256 and would not
		// match.
		counter++;
		delta = msg_delta;

	} else if (!same_slot || msg_counter != last_counter) {
		// After a switch, or when a reset message was missed, the instance's delta does not cover
		// the whole jump, so the difference between the two values is used. The counter moves by
		// one even if the instance went from 3 to 6.
		counter++;
		delta = value_change;
	}
}
} // namespace

EKF2Selector::EstimatorInstance::EstimatorInstance(EKF2Selector *selector, uint8_t i) :
	estimator_attitude_sub{selector, ORB_ID(estimator_attitude), i},
	estimator_status_sub{selector, ORB_ID(estimator_status), i},
	estimator_local_position_sub{ORB_ID(estimator_local_position), i},
	estimator_global_position_sub{ORB_ID(estimator_global_position), i},
	estimator_odometry_sub{ORB_ID(estimator_odometry), i},
	estimator_wind_sub{ORB_ID(estimator_wind), i},
	instance(i)
{
	// An instance has to look good for 1 s before it leaves the unhealthy state; no delay is set
	// here for the way back.
	healthy.set_hysteresis_time_from(false, 1000000);
}

// Slot i subscribes to topic instance i, and the rest of the code uses the slot index as the
// instance number, so the order of this list must not change.
EKF2Selector::EKF2Selector() :
	ModuleParams(nullptr),
	ScheduledWorkItem("ekf2_selector", kav::wq_configurations::nav_and_controllers),
	_instance{{this, 0}, {this, 1}, {this, 2}, {this, 3}, {this, 4}, {this, 5}, {this, 6}, {this, 7}, {this, 8}}
{
	for (int i = 0; i < IMU_STATUS_SIZE; i++) {
		// NAN marks a place without an IMU; UpdateImuConsistency() counts it as 0 when a sensor
		// first appears there.
		_accumulated_gyro_error[i] = NAN;
		_accumulated_accel_error[i] = NAN;
	}
}

EKF2Selector::~EKF2Selector()
{
	// The callbacks refer to this work item, so they have to be gone before its members are
	// destroyed.
	Stop();
}

void EKF2Selector::Stop()
{
	for (EstimatorInstance &inst : _instance) {
		inst.estimator_attitude_sub.unregisterCallback();
		inst.estimator_status_sub.unregisterCallback();
	}

	// Comes after the unregistering: a callback that was still active could otherwise queue
	// another run right after the schedule was cleared.
	ScheduleClear();
}

// Reasons are tried in order and the first that fits is printed, so a filter fault hides a
// timeout. With no reason on either side, as when a better score wins, nothing is logged.
void EKF2Selector::PrintInstanceChange(uint8_t old_instance, uint8_t new_instance)
{
	const EstimatorInstance &old = _instance[old_instance];
	const char *old_reason = nullptr;

	if (old.filter_fault) {
		old_reason = " (filter fault)";

	} else if (old.timeout) {
		old_reason = " (timeout)";

	} else if (_gyro_fault_detected) {
		old_reason = " (gyro fault)";

	} else if (_accel_fault_detected) {
		old_reason = " (accel fault)";

	} else if (!old.healthy.get_state() && old.healthy_count > 0) {
		old_reason = " (unhealthy)";
	}

	// Reads the pending request, which is why DecideSwitch() clears it after SelectInstance() and
	// not before.
	const char *new_reason = (new_instance == _request_instance.load()) ? " (user selected)" : nullptr;

	if (old_reason != nullptr || new_reason != nullptr) {
		KAV_WARN("primary EKF changed %u%s -> %u%s", unsigned(old_instance), old_reason ? old_reason : "",
			 unsigned(new_instance), new_reason ? new_reason : "");
	}
}

bool EKF2Selector::SelectInstance(uint8_t instance)
{
	// Choosing the current primary again changes nothing, so the change count, the hold time and
	// the scores are left alone.
	if (instance >= kSlots || instance == _selected_instance) {
		return false;
	}

	// The device IDs come from the slot's last status message, so an instance that has not
	// reported yet has none to announce. Run() checks for that at the first selection.
	sensor_selection_s selection{};
	selection.timestamp = hrt_absolute_time();
	selection.accel_device_id = _instance[instance].accel_device_id;
	selection.gyro_device_id = _instance[instance].gyro_device_id;
	_sensor_selection_pub.publish(selection);

	// At the first selection there is no old slot to release or to report.
	if (_selected_instance != INVALID_INSTANCE) {
		EstimatorInstance &old = _instance[_selected_instance];
		old.estimator_attitude_sub.unregisterCallback();
		old.estimator_status_sub.unregisterCallback();
		PrintInstanceChange(_selected_instance, instance);
	}

	// From here on the new primary's attitude and status wake the selector, while other slots are
	// read whenever a run takes place.
	_instance[instance].estimator_attitude_sub.registerCallback();
	_instance[instance].estimator_status_sub.registerCallback();

	const hrt_abstime now = hrt_absolute_time();
	_selected_instance = instance;
	_instance_changed_count++;
	_last_instance_change = now;
	_instance[instance].time_last_selected = now;

	// The scores were gathered against the old primary; a lead of -0.8 over that one says nothing
	// about the new one.
	for (uint8_t i = 0; i < _available_instances; i++) {
		_instance[i].relative_test_ratio = 0.f;
	}

	return true;
}

// Accumulates each IMU's inconsistency against its limit; names the faulty one when it can be told.
void EKF2Selector::UpdateImuConsistency(uint32_t &faulty_gyro, uint32_t &faulty_accel)
{
	// Zero means no faulty sensor could be named, and it is also what the caller sees when there
	// is no new IMU status.
	faulty_gyro = 0;
	faulty_accel = 0;
	sensors_status_imu_s status;

	if (!_sensors_status_imu.update(&status)) {
		return;
	}

	// The signed cast turns a status older than the last one into a negative step, which is cut to
	// 0 instead of becoming a huge unsigned value. The upper bound keeps a gap of 1 s from
	// counting as more than 0.02 s of error.
	const float dt = matrix::fmin(matrix::fmax(float(int64_t(status.timestamp - _last_update_us)) * 1e-6f, 0.f), 0.02f);
	_last_update_us = status.timestamp;

	// Holds pointers and references, so the loop below writes straight into the members and the
	// caller's outputs, and gyro and accel share one set of rules.
	struct Check {
		const uint32_t *ids;
		const float *inconsistency;
		float *accumulated;
		float rate_limit;
		float limit;
		bool &fault_detected;
		uint32_t &faulty;
	};

	// The gyro parameters are converted from degrees to match an inconsistency in rad/s; the accel
	// parameters are used as they are.
	const Check checks[2] {
		{status.gyro_device_ids, status.gyro_inconsistency_rad_s, _accumulated_gyro_error,
		 radians(_param_ekf2_sel_imu_angle_rate.get()), radians(_param_ekf2_sel_imu_angle.get()),
		 _gyro_fault_detected, faulty_gyro},
		{status.accel_device_ids, status.accel_inconsistency_m_s_s, _accumulated_accel_error,
		 _param_ekf2_sel_imu_accel.get(), _param_ekf2_sel_imu_velocity.get(), _accel_fault_detected, faulty_accel},
	};

	for (const Check &c : checks) {
		int count = 0;
		int exceeding = 0;
		int largest = -1;

		for (int i = 0; i < IMU_STATUS_SIZE; i++) {
			if (c.ids[i] == 0) {
				c.accumulated[i] = NAN;
				continue;
			}

			const float previous = std::isfinite(c.accumulated[i]) ? c.accumulated[i] : 0.f;
			// Only the excess over the rate limit builds up, and smaller values drain it again
			// down to 0. With a limit of 0.1 and a step of 0.02 s, an inconsistency of 0.3 adds
			// 0.004, while 0.05 takes away 0.001.
			c.accumulated[i] = matrix::fmax(0.f, previous + (c.inconsistency[i] - c.rate_limit) * dt);
			count++;

			if (c.accumulated[i] > c.limit) {
				exceeding++;
			}

			if (largest < 0 || c.accumulated[i] > c.accumulated[largest]) {
				largest = i;
			}
		}

		// A single sensor has nothing to disagree with, so a fault needs at least two.
		if (exceeding > 0 && count >= 2) {
			c.fault_detected = true;

			// with two sensors it cannot be told which one is wrong
			if (count >= 3) {
				c.faulty = c.ids[largest];
			}
		}
	}
}

bool EKF2Selector::UpdateErrorScores()
{
	// Cleared on each run and raised again only by a new IMU status that exceeds a limit, so both
	// stay false in a run without such a message.
	_gyro_fault_detected = false;
	_accel_fault_detected = false;

	uint32_t faulty_gyro = 0;
	uint32_t faulty_accel = 0;
	UpdateImuConsistency(faulty_gyro, faulty_accel);

	const uint8_t available_before = _available_instances;
	bool primary_updated = false;
	bool health_changed = false;
	const hrt_abstime now = hrt_absolute_time();

	for (uint8_t i = 0; i < kSlots; i++) {
		EstimatorInstance &inst = _instance[i];
		const bool healthy_before = inst.healthy.get_state();
		estimator_status_s status;

		if (inst.estimator_status_sub.update(&status)) {
			inst.accel_device_id = status.accel_device_id;
			inst.gyro_device_id = status.gyro_device_id;
			inst.baro_device_id = status.baro_device_id;
			inst.mag_device_id = status.mag_device_id;
			inst.timestamp_last = status.timestamp;

			// Highest reporting slot plus one, not a count of reporters: slot 3 on its own gives
			// 4. It does not fall here, so a timed-out instance still counts.
			if (i + 1 > _available_instances) {
				_available_instances = i + 1;
			}

			// Zero, negative and non-finite ratios become 1, the level that raises a warning. An
			// instance without usable checks would otherwise look perfect and win.
			auto ratio_or_one = [](float r) { return (std::isfinite(r) && r > 0.f) ? r : 1.f; };
			const float vel = ratio_or_one(status.vel_test_ratio);
			const float pos = ratio_or_one(status.pos_test_ratio);
			const float hgt = ratio_or_one(status.hgt_test_ratio);
			// Height can only make the result worse. Velocity 0.4, position 0.6 and height 0.3
			// give max(0.5, 0.3) = 0.5; with height 0.9 the result is 0.9.
			inst.combined_test_ratio = matrix::fmax(0.5f * (vel + pos), hgt);
			// Filter faults take the health away; a high ratio does not, it sets the warning
			// below.
			inst.healthy.set_state_and_update(status.filter_fault_flags == 0 && inst.combined_test_ratio > 0.f,
							  status.timestamp);
			inst.warning = inst.combined_test_ratio >= 1.f;
			inst.filter_fault = status.filter_fault_flags != 0;
			inst.timeout = false;

			if (!inst.warning) {
				// DecideSwitch() measures from this time how long a warning has lasted.
				inst.time_last_no_warning = status.timestamp;
			}

			// A NaN would survive the additions further down, so the score starts from 0.
			if (!std::isfinite(inst.relative_test_ratio)) {
				inst.relative_test_ratio = 0.f;
			}

			if (i == _selected_instance) {
				primary_updated = true;
			}

		} else if (!inst.timeout && inst.timestamp_last != 0 && now > inst.timestamp_last + kStatusTimeoutUs) {
			// Reached once per dropout, because the timeout flag blocks it until the next status
			// clears it. Slots that have not reported yet are left out by the zero timestamp.
			inst.healthy.set_state_and_update(false, now);
			inst.timeout = true;
		}

		if ((faulty_gyro != 0 && faulty_gyro == inst.gyro_device_id)
		    || (faulty_accel != 0 && faulty_accel == inst.accel_device_id)) {
			// Runs after the status has been judged, so an instance fed by the faulty IMU is
			// marked down even if its own filter reports no fault.
			inst.healthy.set_state_and_update(false, now);
		}

		if (inst.healthy.get_state() != healthy_before) {
			_selector_status_publish = true;
			health_changed = true;

			if (inst.healthy.get_state()) {
				inst.healthy_count++;
			}
		}
	}

	// Scores move only when the primary has a new ratio; comparing against the same old value on
	// each run would count one difference several times.
	if (primary_updated) {
		const float primary_ratio = _instance[_selected_instance].combined_test_ratio;
		// With a gyro fault any lower ratio counts in an instance's favour; otherwise the lead has
		// to exceed at least 0.05.
		const float threshold = _gyro_fault_detected ? 0.f : matrix::fmax(_param_ekf2_sel_err_red.get(), 0.05f);

		for (uint8_t i = 0; i < _available_instances; i++) {
			if (i == _selected_instance) {
				continue;
			}

			EstimatorInstance &inst = _instance[i];
			const float d = inst.combined_test_ratio - primary_ratio;

			// Negative means better than the primary. With a primary at 0.5 and a threshold of
			// 0.2, an instance at 0.6 adds 0.1 and one at 0.2 adds -0.3, while one at 0.4 is
			// ignored because its lead is too small.
			if (d > 0.f || d < -threshold) {
				inst.relative_test_ratio = matrix::constrain(inst.relative_test_ratio + d, -_rel_err_score_lim,
							   _rel_err_score_lim);

				if (d < -threshold && inst.relative_test_ratio < 1.f) {
					_selector_status_publish = true;
				}
			}
		}
	}

	// Run() makes a switch decision only when this is true, that is, when there is something new
	// to judge.
	return _available_instances != available_before || health_changed || primary_updated;
}

void EKF2Selector::DecideSwitch()
{
	// Used as an array index without a check, so a primary must be selected already; Run() returns
	// early until there is one.
	const uint8_t p = _selected_instance;
	const EstimatorInstance &primary = _instance[p];
	const hrt_abstime now = hrt_absolute_time();

	// Starting at 0 means that only an instance with a negative score, one that has done better
	// than the primary, can become the alternative.
	float lowest_relative = 0.f;
	float lowest_combined = FLT_MAX;
	uint8_t best = p;
	uint8_t best_other_imu = INVALID_INSTANCE;
	uint8_t best_alternative = INVALID_INSTANCE;
	bool alternative_available = false;

	for (uint8_t i = 0; i < _available_instances; i++) {
		const EstimatorInstance &inst = _instance[i];

		if (i == p || !inst.healthy.get_state()) {
			continue;
		}

		if (inst.relative_test_ratio < lowest_relative) {
			best_alternative = i;
			lowest_relative = inst.relative_test_ratio;

			if (lowest_relative <= -_rel_err_thresh && now > inst.time_last_selected + kSwitchHoldUs) {
				alternative_available = true;
			}
		}

		if (inst.combined_test_ratio > 0.f && inst.combined_test_ratio < lowest_combined) {
			lowest_combined = inst.combined_test_ratio;
			best = i;

			// A different accel ID stands for a different IMU here; the gyro ID is not compared.
			if (inst.accel_device_id != primary.accel_device_id) {
				best_other_imu = i;
			}
		}
	}

	const uint8_t request = _request_instance.load();

	if (!primary.healthy.get_state()) {
		// An unhealthy primary is replaced without any hold time. An instance on another IMU is
		// preferred, since the trouble may lie in the sensor they would otherwise share.
		if (best_other_imu < _available_instances && best_other_imu != p) {
			SelectInstance(best_other_imu);

		} else if (best < _available_instances && best != p) {
			SelectInstance(best);
		}

	} else if (alternative_available
		   && (now > _last_instance_change + kSwitchHoldUs
		       || (primary.warning && now > primary.time_last_no_warning + kWarningHoldUs))) {
		SelectInstance(best_alternative);

	} else if (request != INVALID_INSTANCE) {
		// A user request is looked at only if neither case above applied in this pass; until then
		// it stays pending.
		if (request != p && request < _available_instances) {
			SelectInstance(request);

		} else {
			KAV_ERR("unable to switch to user selected instance %d", int(request));
		}

		// Cleared whether or not the switch worked, so a refused request is logged once.
		_request_instance.store(INVALID_INSTANCE);
	}
}

void EKF2Selector::PublishSelectorStatus(bool changed)
{
	const hrt_abstime now = hrt_absolute_time();

	// With nothing changed and no IMU fault, the status goes out about once a second; a change, a
	// pending publish flag or a fault sends it at once.
	if (!_selector_status_publish && !changed && now <= _last_status_publish + 1000000
	    && !_gyro_fault_detected && !_accel_fault_detected) {
		return;
	}

	estimator_selector_status_s status{};
	status.timestamp = now;
	status.last_instance_change = _last_instance_change;
	status.instance_changed_count = _instance_changed_count;

	if (_selected_instance < kSlots) {
		const EstimatorInstance &primary = _instance[_selected_instance];
		status.accel_device_id = primary.accel_device_id;
		status.baro_device_id = primary.baro_device_id;
		status.gyro_device_id = primary.gyro_device_id;
		status.mag_device_id = primary.mag_device_id;
	}

	for (int i = 0; i < kSlots; i++) {
		status.combined_test_ratio[i] = _instance[i].combined_test_ratio;
		status.relative_test_ratio[i] = _instance[i].relative_test_ratio;
		status.healthy[i] = _instance[i].healthy.get_state();
	}

	for (int i = 0; i < IMU_STATUS_SIZE; i++) {
		status.accumulated_gyro_error[i] = _accumulated_gyro_error[i];
		status.accumulated_accel_error[i] = _accumulated_accel_error[i];
	}

	status.primary_instance = _selected_instance;
	status.instances_available = _available_instances;
	status.gyro_fault_detected = _gyro_fault_detected;
	status.accel_fault_detected = _accel_fault_detected;
	_estimator_selector_status_pub.publish(status);
	_last_status_publish = now;
	_selector_status_publish = false;
}

void EKF2Selector::PublishVehicleAttitude()
{
	vehicle_attitude_s att;

	if (!_instance[_selected_instance].estimator_attitude_sub.update(&att)) {
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	const bool first = _attitude_instance_prev == INVALID_INSTANCE;
	const bool same_slot = _attitude_instance_prev == _selected_instance;

	if (first) {
		_quat_reset_counter = att.quat_reset_counter;
		_delta_q_reset = Quatf(att.delta_q_reset);

	} else if (same_slot && att.quat_reset_counter == uint8_t(_attitude_last.quat_reset_counter + 1)) {
		// One reset in the same instance, so the delta it reports is exact. The cast covers the
		// counter's wrap from 255 to 0.
		_quat_reset_counter++;
		_delta_q_reset = Quatf(att.delta_q_reset);

	} else if (!same_slot || att.quat_reset_counter != _attitude_last.quat_reset_counter) {
		_quat_reset_counter++;
		// Rotations cannot be subtracted, so the change is the new attitude times the inverse of
		// the old one: going from 10 to 30 degrees of yaw gives a 20 degree yaw rotation.
		// Normalising removes rounding drift.
		_delta_q_reset = (Quatf(att.q) * Quatf(_attitude_last.q).inversed()).normalized();
	}

	// Decided before the next line stores the message; afterwards it would be compared with itself
	// and nothing would be published.
	const bool publish = republishable(att, _attitude_last, 10000, now);
	// Stored even if the message is too old to publish, so that a reset it carried is already in
	// the counter when the next one goes out.
	_attitude_last = att;
	_attitude_instance_prev = _selected_instance;

	if (publish) {
		att.timestamp = now;
		_delta_q_reset.copyTo(att.delta_q_reset);
		att.quat_reset_counter = _quat_reset_counter;
		_vehicle_attitude_pub.publish(att);
	}
}

void EKF2Selector::PublishVehicleLocalPosition()
{
	vehicle_local_position_s lpos;

	if (!_instance[_selected_instance].estimator_local_position_sub.update(&lpos)) {
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	const bool first = _local_position_instance_prev == INVALID_INSTANCE;
	const bool same = _local_position_instance_prev == _selected_instance;
	// A reference to the member, so the comparisons below must come before the member is
	// overwritten.
	const vehicle_local_position_s &last = _local_position_last;

	followReset(first, same, lpos.xy_reset_counter, last.xy_reset_counter, Vector2f(lpos.delta_xy),
		    Vector2f(lpos.x - last.x, lpos.y - last.y), _xy_reset_counter, _delta_xy_reset);
	followReset(first, same, lpos.z_reset_counter, last.z_reset_counter, lpos.delta_z, lpos.z - last.z,
		    _z_reset_counter, _delta_z_reset);
	followReset(first, same, lpos.vxy_reset_counter, last.vxy_reset_counter, Vector2f(lpos.delta_vxy),
		    Vector2f(lpos.vx - last.vx, lpos.vy - last.vy), _vxy_reset_counter, _delta_vxy_reset);
	followReset(first, same, lpos.vz_reset_counter, last.vz_reset_counter, lpos.delta_vz, lpos.vz - last.vz,
		    _vz_reset_counter, _delta_vz_reset);
	// The wrap gives the short way round: from 3.1 to -3.1 rad is a change of about +0.08, not
	// -6.2.
	followReset(first, same, lpos.heading_reset_counter, last.heading_reset_counter, lpos.delta_heading,
		    matrix::wrap_pi(lpos.heading - last.heading), _heading_reset_counter, _delta_heading_reset);
	followReset(first, same, lpos.dist_bottom_reset_counter, last.dist_bottom_reset_counter, lpos.delta_dist_bottom,
		    lpos.dist_bottom - last.dist_bottom, _hagl_reset_counter, _delta_hagl_reset);

	// The age limit is 20 ms here, against 10 ms for attitude.
	const bool publish = republishable(lpos, last, 20000, now);
	_local_position_last = lpos;
	_local_position_instance_prev = _selected_instance;

	if (publish) {
		// Only the publication time is renewed; the sample time still says when the data was
		// measured. Deltas and counters are the selector's own, so readers see one unbroken
		// sequence across switches.
		lpos.timestamp = now;
		_delta_xy_reset.copyTo(lpos.delta_xy);
		lpos.xy_reset_counter = _xy_reset_counter;
		lpos.delta_z = _delta_z_reset;
		lpos.z_reset_counter = _z_reset_counter;
		_delta_vxy_reset.copyTo(lpos.delta_vxy);
		lpos.vxy_reset_counter = _vxy_reset_counter;
		lpos.delta_vz = _delta_vz_reset;
		lpos.vz_reset_counter = _vz_reset_counter;
		lpos.delta_heading = _delta_heading_reset;
		lpos.heading_reset_counter = _heading_reset_counter;
		lpos.delta_dist_bottom = _delta_hagl_reset;
		lpos.dist_bottom_reset_counter = _hagl_reset_counter;
		_vehicle_local_position_pub.publish(lpos);
	}
}

void EKF2Selector::PublishVehicleGlobalPosition()
{
	vehicle_global_position_s gpos;

	if (!_instance[_selected_instance].estimator_global_position_sub.update(&gpos)) {
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	const bool first = _global_position_instance_prev == INVALID_INSTANCE;
	const bool same = _global_position_instance_prev == _selected_instance;
	const vehicle_global_position_s &last = _global_position_last;

	// Latitude and longitude carry no delta here, so a counter is enough: any change in the
	// instance's counter, or a switch, adds one.
	if (first) {
		_lat_lon_reset_counter = gpos.lat_lon_reset_counter;

	} else if (!same || gpos.lat_lon_reset_counter != last.lat_lon_reset_counter) {
		_lat_lon_reset_counter++;
	}

	followReset(first, same, gpos.alt_reset_counter, last.alt_reset_counter, gpos.delta_alt, gpos.alt - last.alt,
		    _alt_reset_counter, _delta_alt_reset);

	const bool publish = republishable(gpos, last, 20000, now);
	_global_position_last = gpos;
	_global_position_instance_prev = _selected_instance;

	if (publish) {
		gpos.timestamp = now;
		gpos.lat_lon_reset_counter = _lat_lon_reset_counter;
		gpos.alt_reset_counter = _alt_reset_counter;
		gpos.delta_alt = _delta_alt_reset;
		_vehicle_global_position_pub.publish(gpos);
	}
}

void EKF2Selector::PublishVehicleOdometry()
{
	vehicle_odometry_s odom;

	if (!_instance[_selected_instance].estimator_odometry_sub.update(&odom)) {
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	const bool first = _odometry_instance_prev == INVALID_INSTANCE;
	const bool same = _odometry_instance_prev == _selected_instance;

	if (first) {
		_odometry_reset_counter = odom.reset_counter;

	} else if (!same || odom.reset_counter != _odometry_last.reset_counter) {
		// One counter covers the whole message, so a jump from 4 to 6 in the instance still shows
		// up as a single reset.
		_odometry_reset_counter++;
	}

	const bool publish = republishable(odom, _odometry_last, 20000, now);
	_odometry_last = odom;
	_odometry_instance_prev = _selected_instance;

	if (publish) {
		odom.timestamp = now;
		odom.reset_counter = _odometry_reset_counter;
		_vehicle_odometry_pub.publish(odom);
	}
}

void EKF2Selector::PublishWindEstimate()
{
	wind_s wind;

	if (!_instance[_selected_instance].estimator_wind_sub.update(&wind)) {
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	// Wind has no reset counter to follow, and up to 100 ms of age is accepted.
	const bool publish = republishable(wind, _wind_last, 100000, now);
	_wind_last = wind;

	if (publish) {
		wind.timestamp = now;
		_wind_pub.publish(wind);
	}
}

void EKF2Selector::Run()
{
	if (_parameter_update_sub.updated()) {
		parameter_update_s pupdate;
		// Copying marks the update as read; without it the parameters would be reloaded on each
		// run.
		_parameter_update_sub.copy(&pupdate);
		updateParams();
	}

	// Taken before UpdateErrorScores(), which may raise the number.
	const uint8_t available_before = _available_instances;
	const bool updated = UpdateErrorScores();

	if (_selected_instance == INVALID_INSTANCE) {
		for (uint8_t i = 0; i < _available_instances; i++) {
			// The lowest slot that has reported both IDs is taken. Health is not asked for, so
			// outputs can start before the 1 s health delay has passed.
			if (_instance[i].accel_device_id != 0 && _instance[i].gyro_device_id != 0) {
				SelectInstance(i);
				break;
			}
		}

		if (_selected_instance == INVALID_INSTANCE) {
			// No callback is registered before the first selection, so the timer has to bring the
			// next run.
			ScheduleDelayed(100000);
			return;
		}
	}

	if (updated) {
		const uint8_t primary_before = _selected_instance;
		const uint32_t changes_before = _instance_changed_count;
		// Comes before the publishing below, so that a switch takes effect on the outputs of the
		// same run.
		DecideSwitch();
		PublishSelectorStatus(_available_instances != available_before || _selected_instance != primary_before
				      || _instance_changed_count != changes_before);
	}

	PublishVehicleAttitude();
	PublishVehicleLocalPosition();
	PublishVehicleGlobalPosition();
	PublishVehicleOdometry();
	PublishWindEstimate();

	// Backs up the callbacks: if the primary falls silent nothing else would wake the selector,
	// and its timeout would go unnoticed.
	ScheduleDelayed(FILTER_UPDATE_PERIOD);
}

void EKF2Selector::PrintStatus()
{
	KAV_INFO("available instances: %u", unsigned(_available_instances));

	if (_selected_instance == INVALID_INSTANCE) {
		KAV_WARN("selected instance: None");
	}

	for (uint8_t i = 0; i < _available_instances; i++) {
		const EstimatorInstance &inst = _instance[i];
		// The relative score stands in parentheses, and the star marks the primary.
		KAV_INFO("%u: ACC: %lu, GYRO: %lu, MAG: %lu, %s, test ratio: %.7f (%.5f) %s", unsigned(i),
			 (unsigned long)inst.accel_device_id, (unsigned long)inst.gyro_device_id,
			 (unsigned long)inst.mag_device_id, inst.healthy.get_state() ? "healthy" : "unhealthy",
			 double(inst.combined_test_ratio), double(inst.relative_test_ratio), i == _selected_instance ? "*" : "");
	}
}
