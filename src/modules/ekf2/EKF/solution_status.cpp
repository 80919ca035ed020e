/*
 * Condenses the filter's state into figures for its users: accuracy estimates, control limits,
 * innovation test ratios, status bits and counts of active aiding sources. The methods are const
 * and read the control flags to choose which aiding sources take part, then combine their stored
 * innovations or ratios. Two small accumulators do the combining, one keeping the worst ratio and
 * one the average. NAN stands for a ratio or limit that is not available.
 */
#include "ekf.h"

#include <cfloat>

using namespace estimator;
using matrix::Vector2f;

namespace
{
// Reads only the first two elements, so a three-axis innovation yields its horizontal part.
float norm2(const float *v) { return sqrtf(v[0] * v[0] + v[1] * v[1]); }

// Largest magnitude of the filtered, signed test ratios fed in; reads out as its square root. A source whose
// ratio is not finite (a broken innovation, never fused) does not hide the ratios of the others; with no finite
// ratio at all the result is not available.
class TestRatioMax
{
public:
	void add(const float *ratios, int count)
	{
		for (int i = 0; i < count; i++) {
			add(ratios[i]);
		}
	}
	void add(float ratio)
	{
		if (std::isfinite(ratio)) {
			// Filtered ratios carry a sign, so magnitudes are compared: 0.25 and -0.64 give 0.64,
			// which result() returns as 0.8.
			_max = matrix::fmax(_max, fabsf(ratio));
			_contributed = true;
		}
	}
	// The flag separates a true maximum of 0 from having had no finite input.
	float result() const { return _contributed ? sqrtf(_max) : NAN; }

private:
	float _max{0.f};
	bool _contributed{false};
};

// Mean of the square roots of the finite test ratios fed in, at least the smallest normal float.
class TestRatioMean
{
public:
	void add(float ratio)
	{
		if (std::isfinite(ratio)) {
			// Roots are taken before averaging: 0.25 and 0.81 give (0.5 + 0.9) / 2 = 0.7.
			_sum += sqrtf(fabsf(ratio));
			_count++;
		}
	}
	// The floor keeps the result above 0 whenever a source contributed, even if its ratio was
	// exactly 0.
	float result() const { return (_count > 0) ? matrix::fmax(_sum / static_cast<float>(_count), FLT_MIN) : NAN; }

private:
	float _sum{0.f};
	int _count{0};
};
} // namespace

void Ekf::get_ekf_lpos_accuracy(float *ekf_eph, float *ekf_epv) const
{
	// Diagonal elements 6 to 8 of the covariance are the position variances and 3 to 5 the
	// velocity variances; the two horizontal ones are summed before the root.
	float hpos_err = sqrtf(P(6, 6) + P(7, 7));

	// dead-reckoning too long: the innovations are a better measure of the error than the covariance
	if (_horizontal_deadreckon_time_exceeded) {
		if (_control_status.flags.gnss_pos) {
			// An innovation can only raise the estimate, never lower it below the covariance
			// figure.
			hpos_err = matrix::fmax(hpos_err, norm2(_aid_src_gnss_pos.innovation));
		}

		if (_control_status.flags.ev_pos) {
			hpos_err = matrix::fmax(hpos_err, norm2(_aid_src_ev_pos.innovation));
		}
	}

	*ekf_eph = hpos_err;
	*ekf_epv = sqrtf(P(8, 8));
}

void Ekf::get_ekf_vel_accuracy(float *ekf_evh, float *ekf_evv) const
{
	float hvel_err = sqrtf(P(3, 3) + P(4, 4));

	if (_horizontal_deadreckon_time_exceeded) {
		float vel_err_conservative = 0.f;

		if (_control_status.flags.opt_flow) {
			// Flow innovations are angular rates, so multiplying by height gives a speed: 0.3
			// rad/s at 2 m is 0.6 m/s. The lower bound keeps a height near zero from hiding the
			// error.
			const float gndclearance = matrix::fmax(_params.ekf2_min_rng, 0.1f);
			vel_err_conservative = matrix::fmax(gndclearance, getHagl()) * norm2(_aid_src_optical_flow.innovation);
		}

		if (_control_status.flags.gnss_pos) {
			vel_err_conservative = matrix::fmax(vel_err_conservative, norm2(_aid_src_gnss_pos.innovation));
		}

		if (_control_status.flags.gnss_vel) {
			vel_err_conservative = matrix::fmax(vel_err_conservative, norm2(_aid_src_gnss_vel.innovation));
		}

		if (_control_status.flags.ev_pos) {
			vel_err_conservative = matrix::fmax(vel_err_conservative, norm2(_aid_src_ev_pos.innovation));
		}

		if (_control_status.flags.ev_vel) {
			vel_err_conservative = matrix::fmax(vel_err_conservative, norm2(_aid_src_ev_vel.innovation));
		}

		// With no listed source active the conservative error is 0 and the covariance figure
		// stands.
		hvel_err = matrix::fmax(hvel_err, vel_err_conservative);
	}

	*ekf_evh = hvel_err;
	*ekf_evv = sqrtf(P(5, 5));
}

// Limits are set only while the filter depends on a single sensor; those left at NAN mean no
// limit.
void Ekf::get_ekf_ctrl_limits(float *vxy_max, float *vz_max, float *hagl_min, float *hagl_max_z,
			      float *hagl_max_xy) const
{
	*vxy_max = NAN;
	*vz_max = NAN;
	*hagl_min = NAN;
	*hagl_max_z = NAN;
	*hagl_max_xy = NAN;

	const float rangefinder_hagl_min = _range_sensor.getValidMinVal();
	// Keeps a 10 % margin below the sensor's maximum: 10 m becomes 9 m.
	const float rangefinder_hagl_max = 0.9f * _range_sensor.getValidMaxVal();

	const bool relying_on_rangefinder = isOnlyActiveSourceOfVerticalPositionAiding(_control_status.flags.rng_hgt);

	if (relying_on_rangefinder) {
		*hagl_min = rangefinder_hagl_min;
		*hagl_max_z = rangefinder_hagl_max;
	}

	const bool relying_on_optical_flow = isOnlyActiveSourceOfHorizontalAiding(_control_status.flags.opt_flow);

	if (relying_on_optical_flow) {
		float flow_hagl_min = _flow_min_distance;
		float flow_hagl_max = _flow_max_distance;

		// When the terrain estimate depends on the range finder or is not valid, the height must
		// suit both sensors. Flow limits of 0.1 to 30 m with range limits of 0.2 to 9 m become 0.2
		// to 9 m.
		if ((_control_status.flags.rng_terrain && !_control_status.flags.opt_flow_terrain) || !_terrain_valid) {
			flow_hagl_min = matrix::fmax(flow_hagl_min, rangefinder_hagl_min);
			flow_hagl_max = matrix::fmin(flow_hagl_max, rangefinder_hagl_max);
		}

		// Speed over height is the rate the flow sensor sees, so the permitted speed grows with
		// height; half the maximum rate at 2 m with a limit of 8 rad/s allows 8 m/s. The
		// horizontal height limit below keeps a margin of 10 %, but at most 1 m: 5 m gives 4.5 m
		// and 30 m gives 29 m.
		const float flow_constrained_height = matrix::constrain(getHagl(), flow_hagl_min, flow_hagl_max);

		// keep within the range of rates that the flow sensor can measure
		*vxy_max = 0.5f * _flow_max_rate * flow_constrained_height;
		*hagl_min = flow_hagl_min;
		*hagl_max_xy = matrix::fmax(0.9f * flow_hagl_max, flow_hagl_max - 1.f);
	}
}

float Ekf::getHeadingInnovationTestRatio() const
{
	TestRatioMax ratio;

	if (_control_status.flags.mag_hdg || _control_status.flags.mag_3D) {
		ratio.add(_aid_src_mag.test_ratio_filtered, 3);
	}

	if (_control_status.flags.gnss_yaw) {
		ratio.add(_aid_src_gnss_yaw.test_ratio_filtered);
	}

	if (_control_status.flags.ev_yaw) {
		ratio.add(_aid_src_ev_yaw.test_ratio_filtered);
	}

	return ratio.result();
}

float Ekf::getHorizontalVelocityInnovationTestRatio() const
{
	TestRatioMax ratio;

	if (_control_status.flags.gnss_vel) {
		ratio.add(_aid_src_gnss_vel.test_ratio_filtered, 2);
	}

	if (_control_status.flags.ev_vel) {
		ratio.add(_aid_src_ev_vel.test_ratio_filtered, 2);
	}

	// Flow is counted only when no other horizontal source is active, unlike the GNSS and external
	// vision velocities.
	if (isOnlyActiveSourceOfHorizontalAiding(_control_status.flags.opt_flow)) {
		ratio.add(_aid_src_optical_flow.test_ratio_filtered, 2);
	}

	return ratio.result();
}

float Ekf::getVerticalVelocityInnovationTestRatio() const
{
	TestRatioMax ratio;

	if (_control_status.flags.gnss_vel) {
		// Element 2 is the vertical axis, which the horizontal ratio leaves out.
		ratio.add(_aid_src_gnss_vel.test_ratio_filtered[2]);
	}

	if (_control_status.flags.ev_vel) {
		ratio.add(_aid_src_ev_vel.test_ratio_filtered[2]);
	}

	return ratio.result();
}

float Ekf::getHorizontalPositionInnovationTestRatio() const
{
	TestRatioMax ratio;

	if (_control_status.flags.gnss_pos) {
		ratio.add(_aid_src_gnss_pos.test_ratio_filtered, 2);
	}

	if (_control_status.flags.ev_pos) {
		ratio.add(_aid_src_ev_pos.test_ratio_filtered, 2);
	}

	if (_control_status.flags.aux_gpos) {
		ratio.add(getAuxGlobalPositionTestRatio());
	}

	return ratio.result();
}

// Height sources are averaged, so one poor source raises the figure without setting it alone, as
// it would with a maximum.
float Ekf::getVerticalPositionInnovationTestRatio() const
{
	TestRatioMean mean;

	if (_control_status.flags.baro_hgt) {
		mean.add(_aid_src_baro_hgt.test_ratio_filtered);
	}

	if (_control_status.flags.gps_hgt) {
		mean.add(_aid_src_gnss_hgt.test_ratio_filtered);
	}

	if (_control_status.flags.rng_hgt) {
		mean.add(_aid_src_rng_hgt.test_ratio_filtered);
	}

	if (_control_status.flags.ev_hgt) {
		mean.add(_aid_src_ev_hgt.test_ratio_filtered);
	}

	return mean.result();
}

float Ekf::getHeightAboveGroundInnovationTestRatio() const
{
	TestRatioMean mean;

	if (_control_status.flags.opt_flow_terrain) {
		// The larger of the two flow axes is used, so flow enters the mean as one source and not
		// two.
		mean.add(matrix::fmax(fabsf(_aid_src_optical_flow.test_ratio_filtered[0]),
			       fabsf(_aid_src_optical_flow.test_ratio_filtered[1])));
	}

	if (_control_status.flags.rng_terrain) {
		mean.add(_aid_src_rng_hgt.test_ratio_filtered);
	}

	return mean.result();
}

float Ekf::getHeadingInnov() const
{
	// The filtered magnetometer heading innovation is the fallback when none of the heading flags
	// below is set.
	float innov = _mag_heading_innov_lpf.getState();

	if (_control_status.flags.mag_hdg || _control_status.flags.mag_3D) {
		innov = matrix::fmax(matrix::fmax(_aid_src_mag.innovation[0], _aid_src_mag.innovation[1]),
				     _aid_src_mag.innovation[2]);
	}

	if (_control_status.flags.gnss_yaw) {
		innov = _aid_src_gnss_yaw.innovation;
	}

	if (_control_status.flags.ev_yaw) {
		innov = _aid_src_ev_yaw.innovation;
	}

	return innov;
}

float Ekf::getHeadingInnovVar() const
{
	if (_control_status.flags.mag_hdg || _control_status.flags.mag_3D) {
		return matrix::fmax(matrix::fmax(_aid_src_mag.innovation_variance[0], _aid_src_mag.innovation_variance[1]),
			     _aid_src_mag.innovation_variance[2]);
	}

	if (_control_status.flags.gnss_yaw) {
		return _aid_src_gnss_yaw.innovation_variance;
	}

	if (_control_status.flags.ev_yaw) {
		return _aid_src_ev_yaw.innovation_variance;
	}

	// Without an active heading source the variance is reported as 0, not NAN.
	return 0.f;
}

float Ekf::getHeadingInnovRatio() const
{
	if (_control_status.flags.mag_hdg || _control_status.flags.mag_3D) {
		return matrix::fmax(matrix::fmax(_aid_src_mag.test_ratio[0], _aid_src_mag.test_ratio[1]),
				    _aid_src_mag.test_ratio[2]);
	}

	if (_control_status.flags.gnss_yaw) {
		return _aid_src_gnss_yaw.test_ratio;
	}

	if (_control_status.flags.ev_yaw) {
		return _aid_src_ev_yaw.test_ratio;
	}

	return 0.f;
}

uint16_t Ekf::get_ekf_soln_status() const
{
	const filter_control_status_u &cs = _control_status;

	// Takes the worst unfiltered ratio over three velocity axes and two position axes; GNSS height
	// is not included.
	float gnss_test_ratio_max = 0.f;

	for (int i = 0; i < 3; i++) {
		gnss_test_ratio_max = matrix::fmax(gnss_test_ratio_max, _aid_src_gnss_vel.test_ratio[i]);
	}

	for (int i = 0; i < 2; i++) {
		gnss_test_ratio_max = matrix::fmax(gnss_test_ratio_max, _aid_src_gnss_pos.test_ratio[i]);
	}

	const bool pos_horiz_rel = !_horizontal_deadreckon_time_exceeded;

	// Each condition owns a fixed bit, so reordering would change the meaning of the word. If only
	// tilt alignment and the horizontal dead-reckoning condition hold, bits 0, 1 and 3 are set and
	// the result is 1 + 2 + 8 = 11.
	uint16_t status = 0;
	status |= cs.flags.tilt_align ? (1u << 0) : 0u;
	status |= !_horizontal_deadreckon_time_exceeded ? (1u << 1) : 0u;
	// Vertical velocity stays flagged as long as either the velocity or the position aiding has
	// not timed out.
	status |= (!_vertical_velocity_deadreckon_time_exceeded || !_vertical_position_deadreckon_time_exceeded)
		  ? (1u << 2) : 0u;
	status |= pos_horiz_rel ? (1u << 3) : 0u;
	// An absolute position needs the origin as well, since the local estimate cannot be placed on
	// the globe without it.
	status |= (pos_horiz_rel && _local_origin_lat_lon.isInitialized()) ? (1u << 4) : 0u;
	status |= isVerticalAidingActive() ? (1u << 5) : 0u;
	status |= _terrain_valid ? (1u << 6) : 0u;
	status |= (cs.flags.fake_pos || cs.flags.valid_fake_pos || cs.flags.vehicle_at_rest) ? (1u << 7) : 0u;
	status |= isHorizontalAidingActive() ? (1u << 8) : 0u;
	status |= (cs.flags.gnss_pos || cs.flags.aux_gpos) ? (1u << 9) : 0u;
	// A test ratio above 1 means the innovation lies outside its gate.
	status |= (gnss_test_ratio_max > 1.f) ? (1u << 10) : 0u;
	status |= (_fault_status.flags.bad_acc_vertical || _fault_status.flags.bad_acc_clipping) ? (1u << 11) : 0u;
	return status;
}

int Ekf::getNumberOfActiveHorizontalPositionAidingSources() const
{
	const filter_control_status_u &cs = _control_status;
	return int(cs.flags.gnss_pos) + int(cs.flags.ev_pos) + int(cs.flags.aux_gpos) + int(cs.flags.rngbcn_fusion);
}

int Ekf::getNumberOfActiveHorizontalVelocityAidingSources() const
{
	const filter_control_status_u &cs = _control_status;
	// Airspeed and sideslip count as one source, and only when both are fused.
	return int(cs.flags.opt_flow) + int(cs.flags.gnss_vel) + int(cs.flags.ev_vel)
	       + int(cs.flags.fuse_aspd && cs.flags.fuse_beta);
}

int Ekf::getNumberOfActiveHorizontalAidingSources() const
{
	// A sensor that aids both position and velocity counts twice: GNSS with both flags set
	// contributes 2.
	return getNumberOfActiveHorizontalPositionAidingSources() + getNumberOfActiveHorizontalVelocityAidingSources();
}

int Ekf::getNumberOfActiveVerticalPositionAidingSources() const
{
	const filter_control_status_u &cs = _control_status;
	return int(cs.flags.baro_hgt) + int(cs.flags.gps_hgt) + int(cs.flags.rng_hgt) + int(cs.flags.ev_hgt);
}

int Ekf::getNumberOfActiveVerticalVelocityAidingSources() const
{
	return int(_control_status.flags.gnss_vel) + int(_control_status.flags.ev_vel);
}

bool Ekf::isNorthEastAidingActive() const
{
	const filter_control_status_u &cs = _control_status;
	// External vision position counts only once yaw is aligned, because its axes need not point
	// north and east otherwise.
	return cs.flags.gnss_pos || cs.flags.aux_gpos || cs.flags.gnss_vel || (cs.flags.ev_pos && cs.flags.yaw_align);
}
