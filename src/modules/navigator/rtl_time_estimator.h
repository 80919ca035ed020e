/*
 * Keeps a running sum that the add methods raise and getEstimate() reads without clearing, so one
 * object can serve many estimates as long as reset() comes before each.
 */
#pragma once
// Time the return takes: horizontal legs at the cruise (fixed wing: ground) speed, vertical legs at the
// climb or descent rate, and waits.

#include <lib/parameters/module_params.h>
#include <matrix/math.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/rtl_time_estimate.h>
#include <vidi/topics/wind.h>

class RtlTimeEstimator : public ModuleParams
{
public:
	RtlTimeEstimator();

	void update();
	// Clears the sum only: vehicle type, wind and parameters stay as they were.
	void reset() { _time_estimate = 0.f; _is_valid = false; }
	void setVehicleType(uint8_t vehicle_type) { _vehicle_type = vehicle_type; }
	void addDistance(float hor_dist, const matrix::Vector2f &direction, float vert_dist);
	void addVertDistance(float alt);
	void addWait(float time_s);
	rtl_time_estimate_s getEstimate() const;

private:
	float cruiseSpeed() const;
	float climbRate() const;
	float descentRate() const;
	float groundSpeed(const matrix::Vector2f &direction) const;
	float vertTime(float alt) const;
	// Reads the parameter store at each call, so the speeds follow a changed parameter without
	// update().
	static float paramValue(param_t handle);

	float _time_estimate{0.f};
	// Set by the first finite leg or wait, even one of zero length.
	bool _is_valid{false};
	uint8_t _vehicle_type;
	wind_s _wind{};

	param_t _mpc_z_v_auto_up;
	param_t _mpc_z_v_auto_dn;
	param_t _fw_t_clmb_r_sp;
	param_t _fw_t_sink_r_sp;
	param_t _fw_airspd_trim;
	param_t _fw_gnd_spd_min;
	param_t _mpc_xy_cruise;
	param_t _ro_speed_lim;

	vIDI::Subscription _wind_sub{ORB_ID(wind)};

	DEFINE_PARAMETERS(
		(ParamFloat<kav::params::RTL_TIME_FACTOR>) _param_rtl_time_factor,
		(ParamInt<kav::params::RTL_TIME_MARGIN>) _param_rtl_time_margin
	)
};
