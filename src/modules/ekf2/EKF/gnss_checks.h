// GNSS quality checks: failure bits, drift rates and pass state. The check logic lands with the GNSS sources;
// the state, its read-outs and its reset are shared now.
#pragma once

#include <cmath>
#include <cstdint>

#include <matrix/math.hpp>

namespace estimator
{

class GnssChecks
{
public:
	union gps_check_fail_status_u {
		struct {
			uint16_t fix     : 1;
			uint16_t nsats   : 1;
			uint16_t pdop    : 1;
			uint16_t hacc    : 1;
			uint16_t vacc    : 1;
			uint16_t sacc    : 1;
			uint16_t hdrift  : 1;
			uint16_t vdrift  : 1;
			uint16_t hspeed  : 1;
			uint16_t vspeed  : 1;
			uint16_t spoofed : 1;
			uint16_t jammed  : 1;
		} flags;
		uint16_t value;
	};

	// Pass state and drift filters; the initial-checks flag is kept.
	void reset()
	{
		_passed = false;
		_time_last_pass_us = 0;
		_time_last_fail_us = 0;
		resetDriftFilters();
	}

	bool passed() const { return _passed; }
	bool initialChecksPassed() const { return _initial_checks_passed; }
	uint64_t getLastPassUs() const { return _time_last_pass_us; }
	uint64_t getLastFailUs() const { return _time_last_fail_us; }
	const gps_check_fail_status_u &getFailStatus() const { return _check_fail_status; }
	float horizontal_position_drift_rate_m_s() const { return _horizontal_position_drift_rate_m_s; }
	float vertical_position_drift_rate_m_s() const { return _vertical_position_drift_rate_m_s; }
	float filtered_horizontal_velocity_m_s() const { return _filtered_horizontal_velocity_m_s; }

private:
	void resetDriftFilters()
	{
		_lat_lon_alt_deriv_filt.setZero();
		_vel_ne_filt.setZero();
		_vel_d_filt = 0.f;
		_horizontal_position_drift_rate_m_s = NAN;
		_vertical_position_drift_rate_m_s = NAN;
		_filtered_horizontal_velocity_m_s = NAN;
	}

	gps_check_fail_status_u _check_fail_status{};
	float _horizontal_position_drift_rate_m_s{NAN};
	float _vertical_position_drift_rate_m_s{NAN};
	float _filtered_horizontal_velocity_m_s{NAN};
	matrix::Vector3f _lat_lon_alt_deriv_filt{};
	matrix::Vector2f _vel_ne_filt{};
	float _vel_d_filt{0.f};
	uint64_t _time_last_fail_us{0};
	uint64_t _time_last_pass_us{0};
	bool _initial_checks_passed{false};
	bool _passed{false};
};

} // namespace estimator
