#pragma once
// Runs one check on its own report, as the framework's reporting pass does, and collects what it
// reported: results, events (id and own arguments) and operator texts.

#include <gtest/gtest.h>

#include "../HealthAndArmingCheckBase.hpp"

#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <modules/commander/operator_records_test_helper.h>

#include <string>
#include <vector>

class CheckRun
{
public:
	CheckRun()
	{
		status.arming_state = vehicle_status_s::ARMING_STATE_DISARMED;
		status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
	}

	void run(HealthAndArmingCheckBase &check)
	{
		clear();
		check.updateParams();
		report.reset();
		report.setMavlinkLogPub(&_pub);
		check.checkAndReport(context, report);
		report.finalize();
		report.report(true);
		report.setMavlinkLogPub(nullptr);
		collect();
	}

	// Ids of the check's events (the summaries left out).
	std::vector<uint32_t> ids() const
	{
		std::vector<uint32_t> v;

		for (const event_s &e : events) {
			v.push_back(e.id);
		}

		return v;
	}

	// The first own argument (after modes and component) of the only event.
	uint8_t firstArgument() const { return events.size() == 1 ? events[0].arguments[5] : 0xff; }
	uint32_t modes() const
	{
		uint32_t m = 0;

		if (events.size() == 1) {
			memcpy(&m, events[0].arguments, 4);
		}

		return m;
	}

	bool canArmAll() const { return report.results().arming_checks.can_arm == NavModes::All; }
	bool canArmNone() const { return uint32_t(report.results().arming_checks.can_arm) == 0; }
	uint32_t healthError() const { return uint32_t(report.results().health.error); }
	uint32_t healthWarning() const { return uint32_t(report.results().health.warning); }
	uint32_t armingError() const { return uint32_t(report.results().arming_checks.error); }
	uint32_t armingWarning() const { return uint32_t(report.results().arming_checks.warning); }
	uint32_t present() const { return uint32_t(report.results().health.is_present); }

	vehicle_status_s status{};
	failsafe_flags_s flags{};
	Context context{status};
	Report report{flags, 0};
	std::vector<event_s> events;
	std::vector<std::string> texts;

private:
	void clear()
	{
		events.clear();
		texts.clear();
	}

	void collect()
	{
		_records.collect();

		for (const event_s &e : _records.events) {
			if (e.id != events::ID("commander_arming_check_summary") && e.id != events::ID("commander_health_summary")) {
				events.push_back(e);
			}
		}

		texts = _records.texts;
		_records.events.clear();
		_records.texts.clear();
	}

	orb_advert_t _pub{nullptr};
	OperatorRecords _records;
};
