// GNSS quality checks: full checks with drift filters on the ground, reduced checks in flight, and the health
// time a sample stream must pass for before it is used.
#pragma once

#include <cmath>
#include <cstdint>

#include <lib/geo/map_projection.h>
#include <matrix/math.hpp>

#include "common.h"
#include "parameters.h"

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

	GnssChecks(const parameters &params, const filter_control_status_u &control_status) :
		_params(params), _control_status(control_status) {}

	// Evaluates one sample at the delayed time time_us; true when the sample may be used.
	bool run(const gnssSample &gnss, uint64_t time_us);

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

	// The check sets; each returns whether no enabled check failed.
	bool runInitialFixChecks(const gnssSample &gnss);
	bool runSimplifiedChecks(const gnssSample &gnss);
	void runOnGroundGnssChecks(const gnssSample &gnss);

private:
	bool isEnabled(GnssChecksMask bit) const { return (uint32_t(_params.ekf2_gps_check) & uint32_t(bit)) != 0; }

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
	MapProjection lat_lon_prev{};
	float _alt_prev{0.f};
	matrix::Vector3f _lat_lon_alt_deriv_filt{};
	matrix::Vector2f _vel_ne_filt{};
	float _vel_d_filt{0.f};
	uint64_t _time_last_fail_us{0};
	uint64_t _time_last_pass_us{0};
	bool _initial_checks_passed{false};
	bool _passed{false};

	const parameters &_params;
	const filter_control_status_u &_control_status;
};

} // namespace estimator
