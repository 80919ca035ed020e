#pragma once
// Traffic conflicts: whether a reported aircraft is on a collision course, the list of aircraft in
// conflict, the operator warnings and whether the navigator has to act.

#include <drivers/drv_hrt.h>
#include <lib/geo/geo.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/transponder_report.h>

#include <stdint.h>

enum class TRAFFIC_STATE {
	NO_CONFLICT = 0,
	ADD_CONFLICT = 1,
	REMIND_CONFLICT = 2,
	REMOVE_OLD_CONFLICT = 3,
	BUFFER_FULL = 4
};

struct conflict_detection_params_s {
	float crosstrack_separation;
	float vertical_separation;
	int32_t collision_time_threshold;
	uint8_t traffic_avoidance_mode;
};

static constexpr int kTrafficBufferSize = 10;

struct traffic_buffer_s {
	uint32_t icao_address[kTrafficBufferSize];
	hrt_abstime timestamp[kTrafficBufferSize];
	int size;
};

class AdsbConflict
{
public:
	static constexpr hrt_abstime kRemindIntervalUs = 60000000;
	static constexpr hrt_abstime kExpiryUs = 120000000;
	static constexpr hrt_abstime kBufferFullIntervalUs = 60000000;

	void set_conflict_detection_params(float hor, float ver, int32_t time, int32_t mode);

	// The report to evaluate; true when it carries position, altitude, heading and velocity.
	bool set_report(const transponder_report_s &report);
	const transponder_report_s &report() const { return _transponder_report; }

	void detect_traffic_conflict(double lat, double lon, float alt, float vx, float vy, float vz);
	// Bookkeeping and warnings for the evaluated report; true when the navigator has to act.
	bool handle_traffic_conflict();
	TRAFFIC_STATE get_traffic_state(hrt_abstime now);
	bool send_traffic_warning(int heading_deg, int distance_m);
	void remove_expired_conflicts();

	// A fake report at distance and direction (rad) from the given position.
	void fake_traffic(const char *callsign, float distance, float direction, float heading, float altitude_diff,
			  float hor_velocity, float ver_velocity, int emitter_type, uint32_t icao_address,
			  double lat, double lon, float alt);
	// The fake reports of the shell verb around the given position: publishes the one at index.
	static constexpr int kFakeTrafficCount = 24;
	void publish_fake_traffic(int index, double lat, double lon, float alt);
	void print_buffer() const;

	bool conflict_detected() const { return _conflict_detected; }
	int buffer_size() const { return _traffic_buffer.size; }
	int traffic_avoidance_mode() const { return _conflict_detection_params.traffic_avoidance_mode; }

private:
	int find(uint32_t icao) const;
	void remove_at(int index);

	transponder_report_s _transponder_report{};
	bool _conflict_detected{false};
	TRAFFIC_STATE _traffic_state{TRAFFIC_STATE::NO_CONFLICT};
	TRAFFIC_STATE _traffic_state_previous{TRAFFIC_STATE::NO_CONFLICT};
	conflict_detection_params_s _conflict_detection_params{500.f, 500.f, 60, 1};
	traffic_buffer_s _traffic_buffer{};
	crosstrack_error_s _crosstrack_error{};
	hrt_abstime _last_traffic_warning_time{0};
	hrt_abstime _last_buffer_full_warning_time{0};
	bool _buffer_full_warned{false};

	transponder_report_s tr{};
	vIDI::Publication<transponder_report_s> _fake_traffic_pub{ORB_ID(transponder_report)};
};
