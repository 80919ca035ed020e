/*
 * Each run samples the receivers, counts those with a fix and compares the positions of two, then
 * turns the results into the gnss_lost flag and events. The peak count and the hysteresis carry
 * over between runs, so a verdict depends on earlier runs as well as on the present samples.
 * reportReceivers names the receivers behind a shortfall, while a disagreement is reported
 * separately.
 */
#include "gnssRedundancyChecks.hpp"

#include "checkLogLevels.hpp"
#include "operatorText.hpp"

#include <lib/geo/geo.h>

#include <math.h>

using namespace check_levels;

GnssRedundancyChecks::GnssRedundancyChecks()
{
	// A change has to persist for 2,000,000 µs in either direction, so a brief position jump
	// neither raises nor clears the disagreement.
	_divergence_hysteresis.set_hysteresis_time_from(false, 2000000);
	_divergence_hysteresis.set_hysteresis_time_from(true, 2000000);
}

void GnssRedundancyChecks::checkAndReport(const Context &, Report &reporter)
{
	const hrt_abstime now = hrt_absolute_time();
	bool online[kReceivers] {};
	bool fixed[kReceivers] {};
	sensor_gps_s fixes[kReceivers] {};
	int fixed_count = 0;

	for (int i = 0; i < kReceivers; ++i) {
		sensor_gps_s gps;
		online[i] = _sensor_gps_sub[i].copy(&gps) && gps.device_id != 0 && isFresh(gps.timestamp, now, 1000000);
		fixed[i] = online[i] && gps.fix_type > 2;

		if (fixed[i]) {
			fixes[fixed_count++] = gps;
		}
	}

	if (fixed_count > _peak_fixed_count) {
		// The peak only rises, so once two receivers have held a fix together, losing one draws a
		// warning even if none is required.
		_peak_fixed_count = uint8_t(fixed_count);
	}

	float divergence = 0.f;
	bool disagree = false;

	if (fixed_count >= 2) {
		float north = 0.f, east = 0.f;
		get_vector_to_next_waypoint(fixes[0].latitude_deg, fixes[0].longitude_deg, fixes[1].latitude_deg,
					    fixes[1].longitude_deg, north, east);
		// The offsets are in the body frame and the position difference is north/east, so without
		// a heading only their lengths can be compared. With 6 m between fixes, 1 m between
		// antennas and eph 1 m on both, divergence is 5 m against a limit of 3 x 1.41 = 4.24 m.
		const float dx = _param_sens_gps0_offx.get() - _param_sens_gps1_offx.get();
		const float dy = _param_sens_gps0_offy.get() - _param_sens_gps1_offy.get();
		divergence = fabsf(sqrtf(north * north + east * east) - sqrtf(dx * dx + dy * dy));
		disagree = divergence > 3.f * sqrtf(fixes[0].eph * fixes[0].eph + fixes[1].eph * fixes[1].eph);
	}

	_divergence_hysteresis.set_state_and_update(disagree, now);

	const int required = _param_sys_has_num_gnss.get();
	const bool below_required = required > 0 && fixed_count < required;
	const bool divergence_is_loss = required >= 2;
	const bool act = _param_com_gnssloss_act.get() >= 1;
	// COM_GNSSLOSS_ACT has no part in this flag; it sets the level of the events and whether they
	// withhold modes.
	reporter.failsafeFlags().gnss_lost = below_required || (_divergence_hysteresis.get_state() && divergence_is_loss);

	if (below_required) {
		reportReceivers(reporter, required, online, fixed, act ? NavModes::All : NavModes::None, act ? kError : kWarning);

	} else if (fixed_count < _peak_fixed_count && _peak_fixed_count >= 2) {
		reportReceivers(reporter, _peak_fixed_count, online, fixed, NavModes::None, kWarning);
	}

	if (_divergence_hysteresis.get_state()) {
		const bool error = divergence_is_loss && act;
		reporter.healthFailure(error ? NavModes::All : NavModes::None, Report::index(health_component_t::gps),
				       events::ID("check_gps_position_divergence"), error ? kError : kWarning,
				       "GPS receivers disagree by {3:.1}m", divergence);
	}
}

void GnssRedundancyChecks::reportReceivers(Report &reporter, int count, const bool online[], const bool fixed[],
		NavModes modes, const events::LogLevels &levels)
{
	const HealthComponentIndex kGps = Report::index(health_component_t::gps);

	for (int i = 0; i < count && i < kReceivers; ++i) {
		if (!online[i]) {
			reporter.healthFailure(modes, kGps, events::ID("check_gnss_receiver_offline"), levels, "GPS {3} offline",
					       uint8_t(i));

		} else if (!fixed[i]) {
			reporter.healthFailure(modes, kGps, events::ID("check_gnss_receiver_no_fix"), levels, "GPS {3} lost fix",
					       uint8_t(i));
		}
	}
}
