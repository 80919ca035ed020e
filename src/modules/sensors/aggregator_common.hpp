#pragma once
// What the magnetometer and barometer aggregators share: finding inputs, selection, failover
// report, voting priorities and the status record.

#include "data_validator/DataValidatorGroup.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/events.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/mavlink_log.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/SubscriptionCallback.hpp>
#include <vidi/topics/sensors_status.h>

#include <math.h>

#include <stdint.h>

namespace sensors
{

// The functions that log are static: each aggregator's copy logs under its own MODULE_NAME (one shared
// inline copy printed every message under the name of whichever module the linker kept).

struct FailoverReport {
	const char *sensor;        // "MAG", "BARO"
	uint32_t event_id;
	const char *event_message; // "... #{1} failure: {2}"
};

// On a new failover of the voter: the text (at most every 3 s) and the event, and the failed
// instance's voting priority drops to 1.
static inline void CheckSensorFailover(DataValidatorGroup &voter, unsigned &last_failover_count,
				hrt_abstime &last_error_message, orb_advert_t *mavlink_log_pub, uint8_t (&priority)[4],
				const FailoverReport &report, hrt_abstime now)
{
	if (voter.failover_count() == last_failover_count) {
		return;
	}

	const uint32_t flags = voter.failover_state();
	const int index = voter.failover_index();

	if (flags != DataValidator::ERROR_FLAG_NO_ERROR && index >= 0 && index < 4) {
		if (last_error_message == 0 || now > last_error_message + 3000000) {
			const char *no_data = (flags & DataValidator::ERROR_FLAG_NO_DATA) ? " OFF" : "";
			const char *stale = (flags & DataValidator::ERROR_FLAG_STALE_DATA) ? " STALE" : "";
			const char *timeout = (flags & DataValidator::ERROR_FLAG_TIMEOUT) ? " TIMEOUT" : "";
			const char *errcount = (flags & DataValidator::ERROR_FLAG_HIGH_ERRCOUNT) ? " ERR CNT" : "";
			const char *errdensity = (flags & DataValidator::ERROR_FLAG_HIGH_ERRDENSITY) ? " ERR DNST" : "";
			mavlink_log_emergency(mavlink_log_pub, "%s #%i failed: %s%s%s%s%s!\t", report.sensor, index,
					      no_data, stale, timeout, errcount, errdensity);
			KAV_ERR("%s #%i failed: %s%s%s%s%s!\t", report.sensor, index, no_data, stale, timeout, errcount,
				errdensity);
			events::send(report.event_id, {events::LogLevel::Emergency, events::LogLevelInternal::Emergency},
				     report.event_message, uint8_t(index), uint16_t(flags & 0x1f));
			last_error_message = now;
		}

		priority[index] = 1;
	}

	last_failover_count = voter.failover_count();
}

// A changed calibration priority: taken as is while the voting priority still equals the old one,
// else the distance a failover put between them is kept.
inline uint8_t UpdatedVotingPriority(uint8_t voting, int32_t old_priority, int32_t new_priority)
{
	if (new_priority <= 0) {
		return 0;
	}

	if (int32_t(voting) == old_priority) {
		return uint8_t(new_priority > 100 ? 100 : new_priority);
	}

	int32_t p = int32_t(voting) + new_priority - old_priority;
	p = p < 1 ? 1 : (p > 100 ? 100 : p);
	return uint8_t(p);
}

// An input instance not found yet is looked for at most once a second (last_look holds the time of
// the last look). Returns true when it is found (found_now: in this call).
inline bool FindInput(vIDI::SubscriptionCallbackWorkItem &sub, bool &found, hrt_abstime &last_look, hrt_abstime now,
		      bool &found_now)
{
	found_now = false;

	if (found) {
		return true;
	}

	if (last_look != 0 && now < last_look + 1000000) {
		return false;
	}

	if (sub.subscribe() && sub.advertised()) {
		found = true;
		found_now = true;
		return true;
	}

	last_look = now;
	return false;
}

// A sample's device id rebinds the calibration (and resets the voting priority) when it changed.
// Returns whether the calibration is enabled (samples of a disabled one are dropped).
template<typename Calibration>
bool BindSample(Calibration &calibration, uint32_t device_id, uint8_t &priority)
{
	if (device_id != calibration.device_id()) {
		calibration.set_device_id(device_id);
		priority = calibration.enabled() ? uint8_t(calibration.priority()) : 0;
	}

	return calibration.enabled();
}

// The first sample of input i: a validator of its own (the voter starts with one), and its callback
// while nothing is selected.
static inline void AddInput(DataValidatorGroup &voter, vIDI::SubscriptionCallbackWorkItem &sub, int i, int8_t selected,
		     const char *sensor)
{
	if (i > 0 && !voter.add_new_validator()) {
		KAV_ERR("failed to add validator for %s %i", sensor, i);
	}

	if (selected < 0) {
		sub.registerCallback();
	}
}

// The voter's best instance becomes the selection (not in a cycle with a parameter change); only its
// callback stays registered.
static inline void SelectBest(DataValidatorGroup &voter, vIDI::SubscriptionCallbackWorkItem (&subs)[4], int8_t &selected,
		       bool parameter_update, const char *sensor, bool log_switch, hrt_abstime now)
{
	int best = -1;
	voter.get_best(now, &best);

	if (best < 0 || best == selected || parameter_update) {
		return;
	}

	for (auto &sub : subs) {
		sub.unregisterCallback();
	}

	if (log_switch && selected >= 0) {
		KAV_INFO("%s switch from #%d -> #%d", sensor, selected, best);
	}

	selected = int8_t(best);
	subs[best].registerCallback();
}

// The status record without the inconsistencies, which the caller fills for the slots with a device.
template<typename Calibration>
void FillStatus(sensors_status_s &status, const Calibration (&calibration)[4], DataValidatorGroup &voter,
		int8_t selected)
{
	status = sensors_status_s{};
	status.device_id_primary = calibration[selected].device_id();

	for (unsigned i = 0; i < 4; i++) {
		status.device_ids[i] = calibration[i].device_id();
		status.inconsistency[i] = NAN;

		if (calibration[i].device_id() != 0) {
			status.healthy[i] = voter.get_sensor_state(i) == DataValidator::ERROR_FLAG_NO_ERROR;
			status.priority[i] = voter.get_sensor_priority(i);
			status.enabled[i] = calibration[i].enabled();
			status.external[i] = calibration[i].external();
		}
	}
}

template<typename Calibration>
void PrintAggregatorStatus(const char *module, const Calibration (&calibration)[4], const bool (&found)[4],
			   DataValidatorGroup &voter, int8_t selected)
{
	if (selected >= 0) {
		KAV_INFO_RAW("[%s] selected %s: %lu (%d)\n", module, Calibration::SensorString(),
			     (unsigned long)calibration[selected].device_id(), selected);
	}

	voter.print();

	for (int i = 0; i < 4; i++) {
		if (found[i] && calibration[i].priority() > 0) {
			calibration[i].PrintStatus();
		}
	}
}

// Each input instance found so far (looked for as FindInput does) handed to read(i, found_now), its
// updated flag cleared first.
template<typename Read>
void ReadInputs(vIDI::SubscriptionCallbackWorkItem (&subs)[4], bool (&found)[4], hrt_abstime (&last_look)[4],
		bool (&updated)[4], hrt_abstime now, Read read)
{
	for (int i = 0; i < 4; i++) {
		updated[i] = false;
		bool found_now = false;

		if (FindInput(subs[i], found[i], last_look[i], now, found_now)) {
			read(i, found_now);
		}
	}
}

// Up to four queued samples of one input: each binds the calibration (a disabled one's are dropped);
// the first of a new input goes to first(report), then every one to sample(report).
template<typename Report, typename Calibration, typename First, typename Sample>
void ReadSamples(vIDI::SubscriptionCallbackWorkItem &sub, Calibration &calibration, uint8_t &priority, bool first,
		 First on_first, Sample on_sample)
{
	Report report;

	for (int n = 0; n < 4 && sub.update(&report); n++) {
		if (!BindSample(calibration, report.device_id, priority)) {
			continue;
		}

		if (first) {
			first = false;
			on_first(report);
		}

		on_sample(report);
	}
}

inline float Inconsistency(float diff) { return diff; }
inline float Inconsistency(const matrix::Vector3f &diff) { return diff.norm(); }

// The status record, with each slot's inconsistency: its low-passed difference to the mean of the
// enabled inputs' latest values. Nothing while no input is selected.
template<typename Calibration, typename T>
void PublishStatus(vIDI::Publication<sensors_status_s> &pub, const Calibration (&calibration)[4], DataValidatorGroup &voter,
		   int8_t selected, const T (&last_data)[4], T (&sensor_diff)[4])
{
	if (selected < 0) {
		return;
	}

	T mean{};
	int count = 0;

	for (int i = 0; i < 4; i++) {
		if (calibration[i].device_id() != 0 && calibration[i].enabled()) {
			mean += last_data[i];
			count++;
		}
	}

	if (count > 0) {
		mean /= float(count);
	}

	sensors_status_s status;
	FillStatus(status, calibration, voter, selected);

	for (int i = 0; i < 4; i++) {
		if (calibration[i].device_id() != 0) {
			sensor_diff[i] = 0.95f * sensor_diff[i] + 0.05f * (last_data[i] - mean);
			status.inconsistency[i] = Inconsistency(sensor_diff[i]);
		}
	}

	status.timestamp = hrt_absolute_time();
	pub.publish(status);
}

} // namespace sensors
