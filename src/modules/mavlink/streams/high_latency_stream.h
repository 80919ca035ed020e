/*
 * Condenses a stretch of flight into a single compact message for a slow link. update_data() feeds
 * new records into analysers that keep an average or a maximum, and send() scales their results
 * into the message and then restarts them. Other fields come straight from topics, some only when
 * there is news since the last message and some from the latest record. The topics read for news
 * are not touched by update_data(), so their news survives until a message is built.
 */
#pragma once
// HIGH_LATENCY2: one message for a whole period of flight on a high-latency link, the period's
// statistics packed into small scaled fields.

#include "stream_base.h"

#include "../kav_custom_mode.h"
#include "../mavlink_simple_analyzer.h"

#include <vidi/topics/airspeed.h>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/estimator_selector_status.h>
#include <vidi/topics/estimator_status.h>
#include <vidi/topics/failsafe_flags.h>
#include <vidi/topics/failure_detector_status.h>
#include <vidi/topics/geofence_result.h>
#include <vidi/topics/health_report.h>
#include <vidi/topics/mission_result.h>
#include <vidi/topics/position_controller_status.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/tecs_status.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>
#include <vidi/topics/wind.h>

class MavlinkStreamHighLatency2 : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(MavlinkStreamHighLatency2, "HIGH_LATENCY2", mav::high_latency2_s::MSG_ID)
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) MavlinkStreamHighLatency2(mavlink); }
	unsigned get_size() override { return frame_size<mav::high_latency2_s>(); }
	bool const_rate() override { return true; }

	// One bit each, or-ed into failure_flags. The message starts from zero each time, so a flag
	// stands for what was found while building that one message.
	enum FailureFlag : uint16_t {
		HL_FAILURE_FLAG_GPS = 1,
		HL_FAILURE_FLAG_DIFFERENTIAL_PRESSURE = 2,
		HL_FAILURE_FLAG_ABSOLUTE_PRESSURE = 4,
		HL_FAILURE_FLAG_3D_ACCEL = 8,
		HL_FAILURE_FLAG_3D_GYRO = 16,
		HL_FAILURE_FLAG_3D_MAG = 32,
		HL_FAILURE_FLAG_BATTERY = 128,
		HL_FAILURE_FLAG_RC_RECEIVER = 256,
		HL_FAILURE_FLAG_OFFBOARD_LINK = 512,
		HL_FAILURE_FLAG_ENGINE = 1024,
		HL_FAILURE_FLAG_GEOFENCE = 2048,
		HL_FAILURE_FLAG_ESTIMATOR = 4096,
		HL_FAILURE_FLAG_MISSION = 8192,
	};

	// Half degrees in [0, 180) of an angle in radians.
	static uint8_t half_degrees(float rad)
	{
		float deg = fmodf(rad * mavlink_streams::RAD_TO_DEG, 360.f);

		if (deg < 0.f) {
			deg += 360.f;
		}

		return uint8_t(unsigned(deg * 0.5f) % 180u);
	}

	// Collects samples between messages; update() ensures that a record is counted once however
	// often this runs. The measured call rate is passed with each sample.
	void update_data() override
	{
		const hrt_abstime t = hrt_absolute_time();

		// A low-pass filter on the call rate in Hz: 30000 is 0.03 times the million microseconds
		// in a second. Calls 20000 us apart add 1.5 each time, which settles at 50 Hz. The test
		// avoids a division by zero when two calls see the same time.
		if (t > _last_update_time) {
			_update_rate_filtered = 0.97f * _update_rate_filtered + 30000.f / float(t - _last_update_time);
		}

		_last_update_time = t;
		const float rate = _update_rate_filtered;

		airspeed_s airspeed;

		if (_airspeed_sub.update(&airspeed)) {
			_airspeed.add_value(airspeed.indicated_airspeed_m_s, rate);
		}

		tecs_status_s tecs;

		if (_tecs_status_sub.update(&tecs)) {
			_airspeed_sp.add_value(tecs.true_airspeed_sp, rate);
		}

		for (Battery &b : _batteries) {
			battery_status_s battery;

			if (b.sub.update(&battery)) {
				// Samples are added for a disconnected battery too; battery_field() leaves it out
				// by this flag when the message is built.
				b.connected = battery.connected;
				b.analyzer.add_value(battery.remaining, rate);
			}
		}

		vehicle_local_position_s lpos;

		if (_local_pos_sub.update(&lpos)) {
			// The absolute value makes the maximum cover descents as well: climbing at 2 m/s and
			// later sinking at 3 m/s reports 3.
			_climb_rate.add_value(fabsf(lpos.vz), rate);
			_groundspeed.add_value(sqrtf(lpos.vx * lpos.vx + lpos.vy * lpos.vy), rate);
		}

		sensor_gps_s gps;

		if (_gps_sub.update(&gps)) {
			_eph.add_value(gps.eph, rate);
			_epv.add_value(gps.epv, rate);
		}

		vehicle_status_s status;

		// The throttle is sampled once for each new vehicle status, not for each thrust setpoint.
		// Time spent disarmed counts as 0 and pulls the average down.
		if (_status_sub.update(&status)) {
			if (status.arming_state != vehicle_status_s::ARMING_STATE_ARMED) {
				_throttle.add_value(0.f, rate);

			} else {
				const bool fixed_wing = status.is_vtol && status.vehicle_type == vehicle_status_s::VEHICLE_TYPE_FIXED_WING;
				vehicle_thrust_setpoint_s thrust;

				if (_thrust_sub[fixed_wing ? 1 : 0].copy(&thrust)) {
					// Upward thrust is negative along the z axis, so the sign is turned: -0.6
					// counts as 0.6 and is sent as 60. A VTOL in fixed-wing flight uses the
					// forward axis of the second instance instead.
					_throttle.add_value(fixed_wing ? thrust.xyz[0] : -thrust.xyz[2], rate);
				}
			}
		}

		wind_s wind;

		if (_wind_sub.update(&wind)) {
			_windspeed.add_value(sqrtf(wind.windspeed_north * wind.windspeed_north + wind.windspeed_east * wind.windspeed_east), rate);
		}

		vehicle_air_data_s air;

		if (_air_data_sub.update(&air)) {
			_temperature.add_value(air.ambient_temperature, rate);
		}
	}

	// While the link is silent the statistics go on, restarted every 60 s.
	void update_idle() override
	{
		update_data();
		restart_while_silent(hrt_absolute_time());
	}

	// The battery field: the connected battery with samples and the lowest average (a later one on a
	// tie), its average in percent; -1 without one.
	static int8_t battery_field(const SimpleAnalyzer *const *averages, const bool *connected, unsigned n)
	{
		// -1 means that none has been found, and it must be tested before averages[best] is used.
		// With averages of 0.5, 0.3 and 0.3, all connected, the third battery is chosen and 30 is
		// returned.
		int best = -1;

		for (unsigned i = 0; i < n; ++i) {
			if (connected[i] && averages[i]->valid() &&
			    (best < 0 || averages[i]->get() * 100.f <= averages[best]->get() * 100.f)) {
				best = int(i);
			}
		}

		int8_t out = -1;

		if (best >= 0) {
			averages[best]->get_scaled(out, 100.f);
		}

		return out;
	}

private:
	// Keeps the subscription, the statistics and the connection state of one battery instance
	// together.
	struct Battery {
		vIDI::Subscription sub;
		SimpleAnalyzer analyzer{SimpleAnalyzer::AVERAGE};
		bool connected{false};
	};

	// Starts a new period for the analysers and notes when it began. It is called after a message
	// has been filled and when a silent period grows too long.
	void reset_analysers(hrt_abstime t)
	{
		for (SimpleAnalyzer *a : _period) {
			a->reset();
		}

		for (Battery &b : _batteries) {
			b.analyzer.reset();
		}

		_last_reset_time = t;
	}

	void restart_while_silent(hrt_abstime t)
	{
		// 60 s in microseconds. The samples behind the next message are thus recent ones, not an
		// average over a long silence.
		if (t > _last_reset_time + 60000000) {
			reset_analysers(t);
		}
	}

	// Tells whether the period holds at least one sample. It has to be asked before
	// reset_analysers(), which starts the statistics afresh.
	bool any_samples() const
	{
		bool any = false;

		for (const SimpleAnalyzer *a : _period) {
			any = any || a->valid();
		}

		for (const Battery &b : _batteries) {
			any = any || b.analyzer.valid();
		}

		return any;
	}

	bool send() override
	{
		const hrt_abstime t = hrt_absolute_time();

		// This check comes before write_news(), because that function consumes records whose news
		// would be lost without a message to carry them.
		if (!_mavlink->should_transmit()) {
			restart_while_silent(t);
			return false;
		}

		mav::high_latency2_s msg{};
		// Fields for which 0 would be a plausible reading start with a value that marks them as
		// unknown, and are overwritten below where data exists.
		msg.wp_num = UINT16_MAX;
		msg.eph = UINT8_MAX;
		msg.epv = UINT8_MAX;
		msg.temperature_air = INT8_MIN;
		msg.custom0 = INT8_MIN;
		msg.custom1 = INT8_MIN;
		msg.custom2 = INT8_MIN;
		msg.battery = -1;

		bool updated = any_samples();
		// The |= operator runs write_news() even when samples were already found; a
		// short-circuiting || would skip it and leave its fields unfilled. When this ends in false
		// there was no news either, so returning early loses nothing.
		updated |= write_news(msg);
		write_current(msg);

		if (!updated) {
			return false;
		}

		msg.timestamp = uint32_t(t / 1000);
		msg.type = uint8_t(_mavlink->mav_type());
		msg.autopilot = 12;

		// Speeds are sent in units of 0.2 m/s, so 12 m/s becomes 60; climb rate and position
		// accuracy use tenths. An analyser without samples is skipped, which keeps the starting
		// value of its field.
		if (_airspeed.valid()) { _airspeed.get_scaled(msg.airspeed, 5.f); }

		if (_airspeed_sp.valid()) { _airspeed_sp.get_scaled(msg.airspeed_sp, 5.f); }

		if (_groundspeed.valid()) { _groundspeed.get_scaled(msg.groundspeed, 5.f); }

		if (_windspeed.valid()) { _windspeed.get_scaled(msg.windspeed, 5.f); }

		if (_climb_rate.valid()) { _climb_rate.get_scaled(msg.climb_rate, 10.f); }

		if (_eph.valid()) { _eph.get_scaled(msg.eph, 10.f); }

		if (_epv.valid()) { _epv.get_scaled(msg.epv, 10.f); }

		if (_temperature.valid()) { _temperature.get_scaled(msg.temperature_air, 1.f); }

		if (_throttle.valid()) { _throttle.get_scaled(msg.throttle, 100.f); }

		const SimpleAnalyzer *averages[kBatteries] {};
		bool connected[kBatteries] {};

		for (unsigned i = 0; i < kBatteries; ++i) {
			// These are pointers to the live analysers, not copies, so battery_field() has to run
			// before the reset below.
			averages[i] = &_batteries[i].analyzer;
			connected[i] = _batteries[i].connected;
		}

		msg.battery = battery_field(averages, connected, kBatteries);
		reset_analysers(t);
		_mavlink->send(msg);
		return true;
	}

	// The topics with news since the last message; true when any had.
	bool write_news(mav::high_latency2_s &msg)
	{
		bool news = false;

		vehicle_attitude_setpoint_s att_sp;

		if (_att_sp_sub.update(&att_sp)) {
			msg.target_heading = half_degrees(matrix::Eulerf(matrix::Quatf(att_sp.q_d)).psi());
			news = true;
		}

		estimator_selector_status_s selector;

		if (_selector_sub.update(&selector)) {
			// Has to come before the estimator status is read, so that the flags below belong to
			// the instance now in use.
			_estimator_status_sub.ChangeInstance(selector.primary_instance);
			news = true;
		}

		estimator_status_s est;

		if (_estimator_status_sub.update(&est)) {
			// A failed GPS check raises both the estimator and the GPS flag, while a filter fault
			// raises the estimator flag alone.
			if (est.gps_check_fail_flags != 0 || est.filter_fault_flags != 0) {
				msg.failure_flags |= HL_FAILURE_FLAG_ESTIMATOR;
			}

			if (est.gps_check_fail_flags != 0) {
				msg.failure_flags |= HL_FAILURE_FLAG_GPS;
			}

			news = true;
		}

		position_controller_status_s pos_ctrl;

		if (_pos_ctrl_sub.update(&pos_ctrl)) {
			// The distance is sent in units of 10 m, so 1230 m becomes 123. convert_limit_safe()
			// fits the value into the narrower field.
			convert_limit_safe(pos_ctrl.wp_dist * 0.1f, msg.target_distance);
			news = true;
		}

		geofence_result_s fence;

		if (_geofence_sub.update(&fence)) {
			if (fence.geofence_max_dist_triggered || fence.geofence_max_alt_triggered || fence.geofence_custom_fence_triggered) {
				msg.failure_flags |= HL_FAILURE_FLAG_GEOFENCE;
			}

			news = true;
		}

		vehicle_global_position_s gpos;

		// Global position is used only once a local position is advertised. The position counts
		// 1e-7 degree, and the altitude is rounded to whole metres before it is narrowed.
		if (_local_pos_sub.advertised() && _global_pos_sub.update(&gpos)) {
			msg.latitude = int32_t(gpos.lat * 1e7);
			msg.longitude = int32_t(gpos.lon * 1e7);
			convert_limit_safe(SimpleAnalyzer::int_round(gpos.alt), msg.altitude);
			news = true;
		}

		vehicle_attitude_s att;

		if (_att_sub.update(&att)) {
			msg.heading = half_degrees(matrix::Eulerf(matrix::Quatf(att.q)).psi());
			news = true;
		}

		// a queued topic: the newest of the results since the last message
		mission_result_s mission;

		while (_mission_result_sub.update(&mission)) {
			msg.wp_num = mission.seq_current;
			news = true;
		}

		failsafe_flags_s failsafe;

		if (_failsafe_sub.update(&failsafe)) {
			msg.failure_flags |= failsafe.offboard_control_signal_lost ? HL_FAILURE_FLAG_OFFBOARD_LINK : 0;
			msg.failure_flags |= failsafe.mission_failure ? HL_FAILURE_FLAG_MISSION : 0;
			msg.failure_flags |= failsafe.manual_control_signal_lost ? HL_FAILURE_FLAG_RC_RECEIVER : 0;
			news = true;
		}

		failure_detector_status_s fd;

		if (_failure_detector_sub.update(&fd)) {
			msg.failure_flags |= fd.fd_motor ? HL_FAILURE_FLAG_ENGINE : 0;
			news = true;
		}

		return news;
	}

	// Fields from the latest records, new or not.
	void write_current(mav::high_latency2_s &msg)
	{
		airspeed_s airspeed;

		if (_airspeed_sub.copy(&airspeed) && airspeed.confidence < 0.95f) {
			msg.failure_flags |= HL_FAILURE_FLAG_DIFFERENTIAL_PRESSURE;
		}

		for (Battery &b : _batteries) {
			battery_status_s battery;

			if (b.sub.copy(&battery)) {
				b.connected = battery.connected;

				// WARNING_LOW itself does not raise the flag; only a level beyond it does.
				if (battery.warning > battery_status_s::WARNING_LOW) {
					msg.failure_flags |= HL_FAILURE_FLAG_BATTERY;
				}
			}
		}

		tecs_status_s tecs;

		if (_tecs_status_sub.copy(&tecs)) {
			convert_limit_safe(tecs.altitude_sp, msg.target_altitude);
		}

		vehicle_status_s status;

		if (_status_sub.copy(&status)) {
			// Keeps just the upper 16 bits of the custom mode, as the field is half as wide:
			// 0x03040000 becomes 0x0304.
			msg.custom_mode = uint16_t(get_kav_custom_mode(status.nav_state) >> 16);
			health_report_s health;

			if (_health_sub.copy(&health)) {
				// Only errors count here, whereas SYS_STATUS also counts warnings. The bit numbers
				// below match ABSOLUTE_PRESSURE, ACCEL, GYRO and MAGNETOMETER in
				// StreamSysStatus::Health and must change with them.
				const uint32_t flags = uint32_t(health.health_error_flags | health.arming_check_error_flags);
				msg.failure_flags |= (flags & (1u << 1)) ? HL_FAILURE_FLAG_ABSOLUTE_PRESSURE : 0;
				msg.failure_flags |= (flags & (1u << 28)) ? HL_FAILURE_FLAG_3D_ACCEL : 0;
				msg.failure_flags |= (flags & (1u << 29)) ? HL_FAILURE_FLAG_3D_GYRO : 0;
				msg.failure_flags |= (flags & (1u << 27)) ? HL_FAILURE_FLAG_3D_MAG : 0;
			}
		}

		wind_s wind;

		if (_wind_sub.copy(&wind)) {
			// With east first, atan2f gives an angle clockwise from north. A wind vector of 1 m/s
			// north and -1 m/s east is -45 degrees, which becomes 315 and is sent as 157.
			msg.wind_heading = half_degrees(atan2f(wind.windspeed_east, wind.windspeed_north));
		}
	}

	// The initialiser of _batteries lists one entry for each instance, so a change of this number
	// needs a matching change there.
	static constexpr unsigned kBatteries = 3;

	vIDI::Subscription _thrust_sub[2] {{ORB_ID(vehicle_thrust_setpoint), 0}, {ORB_ID(vehicle_thrust_setpoint), 1}};
	vIDI::Subscription _airspeed_sub{ORB_ID(airspeed)};
	vIDI::Subscription _att_sub{ORB_ID(vehicle_attitude)};
	vIDI::Subscription _att_sp_sub{ORB_ID(vehicle_attitude_setpoint)};
	vIDI::Subscription _selector_sub{ORB_ID(estimator_selector_status)};
	vIDI::Subscription _estimator_status_sub{ORB_ID(estimator_status)};
	vIDI::Subscription _pos_ctrl_sub{ORB_ID(position_controller_status)};
	vIDI::Subscription _geofence_sub{ORB_ID(geofence_result)};
	vIDI::Subscription _global_pos_sub{ORB_ID(vehicle_global_position)};
	vIDI::Subscription _local_pos_sub{ORB_ID(vehicle_local_position)};
	vIDI::Subscription _gps_sub{ORB_ID(vehicle_gps_position)};
	vIDI::Subscription _mission_result_sub{ORB_ID(mission_result)};
	vIDI::Subscription _status_sub{ORB_ID(vehicle_status)};
	vIDI::Subscription _failure_detector_sub{ORB_ID(failure_detector_status)};
	vIDI::Subscription _failsafe_sub{ORB_ID(failsafe_flags)};
	vIDI::Subscription _tecs_status_sub{ORB_ID(tecs_status)};
	vIDI::Subscription _wind_sub{ORB_ID(wind)};
	vIDI::Subscription _health_sub{ORB_ID(health_report)};
	vIDI::Subscription _air_data_sub{ORB_ID(vehicle_air_data)};

	SimpleAnalyzer _airspeed{SimpleAnalyzer::AVERAGE};
	SimpleAnalyzer _airspeed_sp{SimpleAnalyzer::AVERAGE};
	// Climb rate, eph and epv keep the worst value of the period, so a short peak is not hidden by
	// an average.
	SimpleAnalyzer _climb_rate{SimpleAnalyzer::MAX};
	SimpleAnalyzer _eph{SimpleAnalyzer::MAX};
	SimpleAnalyzer _epv{SimpleAnalyzer::MAX};
	SimpleAnalyzer _groundspeed{SimpleAnalyzer::AVERAGE};
	SimpleAnalyzer _temperature{SimpleAnalyzer::AVERAGE};
	SimpleAnalyzer _throttle{SimpleAnalyzer::AVERAGE};
	SimpleAnalyzer _windspeed{SimpleAnalyzer::AVERAGE};
	// the statistics of the period but the batteries'
	SimpleAnalyzer *const _period[9] {&_airspeed, &_airspeed_sp, &_climb_rate, &_eph, &_epv, &_groundspeed, &_temperature,
					  &_throttle, &_windspeed};
	Battery _batteries[kBatteries] {{{ORB_ID(battery_status), 0}}, {{ORB_ID(battery_status), 1}}, {{ORB_ID(battery_status), 2}}};

	// 0 at the start, so the first restart during silence happens once the uptime exceeds 60 s,
	// unless a message resets the analysers earlier.
	hrt_abstime _last_reset_time{0};
	hrt_abstime _last_update_time{0};
	float _update_rate_filtered{0.f};
};
