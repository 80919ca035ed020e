/*
 * Turns battery status messages into failsafe flags, health and arming failures and operator
 * texts. A pass first walks the battery instances, reporting missing, disconnected and faulty ones
 * while gathering the worst warning, lowest charge, shortest flight time and oldest timestamp.
 * From these it updates the warning flag, decides on the charge report, compares the flight time
 * with the return estimate and settles the unhealthy flag. The armed state and the connections
 * seen at arming are kept between passes.
 */
#include "batteryChecks.hpp"

#include "operatorText.hpp"

#include <math.h>

namespace
{
using LL = events::LogLevel;
using LLI = events::LogLevelInternal;
const HealthComponentIndex kBattery = Report::index(health_component_t::battery);

// Indexed by the bit number in the faults field, so order and length must match the bit loop in
// checkAndReport().
const char *const kFaultTexts[] {
	"under voltage", "over voltage", "cell fault", "over current", "over temperature", "under temperature",
	"voltage mismatch", "incompatible firmware", "incompatible model", "hardware fault", "failed to arm",
};
} // namespace

void BatteryChecks::checkAndReport(const Context &context, Report &reporter)
{
	failsafe_flags_s &flags = reporter.failsafeFlags();

	// The flags outlive the pass, so they are reset here; otherwise old battery warnings would
	// stay in force with the check switched off.
	if (_param_cbrk_supply_chk.get() == kSupplyCheckBreaker) {
		flags.battery_unhealthy = false;
		flags.battery_low_remaining_time = false;
		flags.battery_warning = battery_status_s::WARNING_NONE;
		return;
	}

	const hrt_abstime now = hrt_absolute_time();
	const bool armed = context.isArmed();
	hrt_abstime oldest_update = now;
	int connected = 0;
	bool missing = false, fault = false;
	uint8_t worst_warning = battery_status_s::WARNING_NONE;
	float worst_flight_time = NAN;
	float lowest_charge = 1.f;

	for (int i = 0; i < kBatteries; ++i) {
		battery_status_s b;

		if (!_battery_status_subs[i].copy(&b)) {
			continue;
		}

		const int number = i + 1;

		if (b.is_required && !b.connected) {
			reporter.healthFailure(NavModes::All, kBattery, events::ID("check_battery_missing"),
					       events::LogLevels{LL::Error, LLI::Error}, "Battery missing", uint8_t(number));
			CHECK_TEXT_CRITICAL(reporter, "Battery %i missing\t", number);
			missing = true;
		}

		// Records the connections on the first armed pass. A battery absent at that moment is
		// therefore not reported as disconnected later in the flight.
		if (armed && !_last_armed) {
			_battery_connected_at_arming[i] = b.connected;
		}

		if (armed && !b.connected && _battery_connected_at_arming[i]) {
			reporter.healthFailure(NavModes::All, kBattery, events::ID("check_battery_disconnected"),
					       events::LogLevels{LL::Emergency, LLI::Emergency}, "Battery disconnected", uint8_t(number));
			CHECK_TEXT_CRITICAL(reporter, "Battery %i disconnected\t", number);

			if (worst_warning < battery_status_s::WARNING_CRITICAL) {
				worst_warning = battery_status_s::WARNING_CRITICAL;
			}
		}

		if (!b.connected) {
			continue;
		}

		++connected;
		oldest_update = b.timestamp < oldest_update ? b.timestamp : oldest_update;

		for (uint8_t bit = 0; bit < 11; ++bit) {
			// Bit 3 (0x8) gives "over current". Bits from 11 up are ignored, which keeps the index
			// inside kFaultTexts.
			if (b.faults & (1u << bit)) {
				reporter.healthFailure(NavModes::All, kBattery, events::ID("check_battery_fault"),
						       events::LogLevels{LL::Emergency, LLI::Warning}, "Battery fault", uint8_t(number), bit,
						       uint8_t(armed ? 1 : 0));

				CHECK_TEXT_EMERGENCY(reporter, "Battery %d: %s. %s \t", number, kFaultTexts[bit], armed ? "Land now!" : "");

				fault = true;
			}
		}

		worst_warning = b.warning > worst_warning ? b.warning : worst_warning;

		// NAN stands for no estimate yet and compares false with everything, hence the separate
		// test that lets the first finite value in.
		if (isfinite(b.time_remaining_s) && (!isfinite(worst_flight_time) || b.time_remaining_s < worst_flight_time)) {
			worst_flight_time = b.time_remaining_s;
		}

		lowest_charge = b.remaining < lowest_charge ? b.remaining : lowest_charge;
	}

	// While armed the flag can rise but not fall: after 3, a reading of 1 leaves it at 3.
	// Disarmed, it follows the current reading.
	if (!armed || worst_warning > flags.battery_warning) {
		flags.battery_warning = worst_warning;
	}

	const uint8_t w = flags.battery_warning;
	// The bound just below zero lets a parameter of 0 count as set, while -1 switches the minimum
	// off.
	const bool min_set = _param_com_arm_bat_min.get() >= -1.1920929e-7f;
	const bool below_min = min_set && lowest_charge < _param_com_arm_bat_min.get();
	const bool level = w >= battery_status_s::WARNING_LOW && w <= battery_status_s::WARNING_EMERGENCY;
	bool report = false;
	NavModes modes = NavModes::None;

	if (armed) {
		report = level;
		modes = w >= battery_status_s::WARNING_CRITICAL ? NavModes::All : NavModes::None;

	} else if (level) {
		report = true;
		// Disarmed with a minimum set, the charge alone decides about arming: a critical warning
		// at charge 0.5 with a minimum of 0.3 is reported but does not block.
		modes = (min_set ? below_min : w >= battery_status_s::WARNING_CRITICAL) ? NavModes::All : NavModes::None;

	} else if (below_min) {
		report = true;
		modes = NavModes::All;
	}

	if (report) {
		if (w == battery_status_s::WARNING_CRITICAL) {
			reporter.armingCheckFailure(modes, kBattery, events::ID("check_battery_critical"),
						    events::LogLevels{LL::Critical, LLI::Critical}, "Critical battery");
			CHECK_TEXT_CRITICAL(reporter, "Critical battery\t");

		} else if (w == battery_status_s::WARNING_EMERGENCY) {
			reporter.armingCheckFailure(modes, kBattery, events::ID("check_battery_emergency"),
						    events::LogLevels{LL::Emergency, LLI::Emergency}, "Emergency battery level");

			CHECK_TEXT_EMERGENCY(reporter, "Emergency battery level\t");

		} else {
			// Also reached without a warning level, when the charge is below the minimum, such as
			// 0.5 against 0.6.
			reporter.armingCheckFailure(modes, kBattery, events::ID("check_battery_low"),
						    events::LogLevels{LL::Critical, LLI::Critical}, "Low battery");
			CHECK_TEXT_CRITICAL(reporter, "Low battery\t");
		}
	}

	rtlEstimateCheck(context, reporter, worst_flight_time);

	// One connected battery with data older than 5 s is enough, since the oldest timestamp counts.
	const bool stale = connected > 0 && now > oldest_update + 5000000;
	flags.battery_unhealthy = stale || missing || fault || w == battery_status_s::WARNING_FAILED;

	// Missing batteries and faults have sent their own events above, so this one covers stale data
	// and the failed warning level.
	if (flags.battery_unhealthy && !missing && !fault) {
		reporter.healthFailure(NavModes::All, kBattery, events::ID("check_battery_unhealthy"),
				       events::LogLevels{LL::Error, LLI::Error}, "Battery unhealthy");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Battery unhealthy");
	}

	if (connected > 0) {
		reporter.setIsPresent(health_component_t::battery);
	}

	// Must stay after the loop, which detects the moment of arming by comparing with the previous
	// pass.
	_last_armed = armed;
}

void BatteryChecks::rtlEstimateCheck(const Context &context, Report &reporter, float worst_flight_time_s)
{
	failsafe_flags_s &flags = reporter.failsafeFlags();
	rtl_time_estimate_s estimate;
	const bool usable = _rtl_time_estimate_sub.copy(&estimate) && isFresh(estimate.timestamp, hrt_absolute_time(), 3000000)
			    && estimate.valid && context.isArmed() && isfinite(worst_flight_time_s);
	// The 10 % margin stops the flag from flickering. With 300 s left, an estimate of 310 sets it,
	// 280 keeps it (limit 308) and 260 clears it (limit 286).
	const float limit = flags.battery_low_remaining_time ? 1.1f * estimate.safe_time_estimate : estimate.safe_time_estimate;
	flags.battery_low_remaining_time = usable && worst_flight_time_s <= limit;

	if (flags.battery_low_remaining_time) {
		reporter.armingCheckFailure(NavModes::All, kBattery, events::ID("check_battery_rem_flight_time_low"),
					    events::LogLevels{LL::Error, LLI::Error}, "Remaining flight time low");
	}
}
