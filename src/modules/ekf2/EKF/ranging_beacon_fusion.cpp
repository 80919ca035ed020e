// Ranging beacons: one range to a beacon at a known geodetic position per update, fused on the horizontal and
// vertical position Jacobian with the height gain removed.
#include "ekf.h"

using namespace estimator;
using matrix::Vector3d;
using matrix::Vector3f;

namespace
{
constexpr uint64_t kRngBcnFusionTimeoutUs{10000000};
} // namespace

// Takes at most one sample per call. A sample with a bad range, variance or beacon position, or
// one that arrives before the origin is set, is consumed and dropped.
void Ekf::controlRangingBeaconFusion(const imuSample &imu_delayed)
{
	_fc.rngbcn.available = (_params.ekf2_rngbc_ctrl != 0);

	if (_ranging_beacon_buffer == nullptr || !_fc.rngbcn.enabled || _params.ekf2_rngbc_ctrl == 0) {
		_control_status.flags.rngbcn_fusion = false;
		return;
	}

	rangingBeaconSample sample;

	if (_ranging_beacon_buffer->pop_first_older_than(imu_delayed.time_us, &sample)) {
		const bool sample_valid = std::isfinite(sample.range_m) && sample.range_m > 0.f
					  && std::isfinite(sample.range_var) && isLatLonValid(sample.beacon_lat, sample.beacon_lon)
					  && std::isfinite(sample.beacon_alt);
		const bool origin_valid = _local_origin_lat_lon.isInitialized() && std::isfinite(_local_origin_alt);

		if (sample_valid && origin_valid) {
			fuseRangingBeacon(sample);
		}
	}

	// Checked without regard to a new sample, so silent beacons and lasting rejections both end
	// the fusion.
	if (_control_status.flags.rngbcn_fusion
	    && isTimedOut(_aid_src_ranging_beacon.time_last_fuse, kRngBcnFusionTimeoutUs)) {
		_control_status.flags.rngbcn_fusion = false;
	}
}

void Ekf::computeRangingBeaconPredAndH(const rangingBeaconSample &sample, float &range_pred, VectorState &H) const
{
	LatLonAlt beacon;
	beacon.setLatLonDeg(sample.beacon_lat, sample.beacon_lon);
	beacon.setAltitude(sample.beacon_alt);
	// Subtracted in double: ECEF coordinates reach about 6.4 million metres, where a float
	// resolves only 0.5 m. The difference is small enough to convert afterwards.
	const Vector3d delta = beacon.toEcef() - _gpos.toEcef();
	range_pred = static_cast<float>(delta.norm());

	const Vector3f delta_f(static_cast<float>(delta(0)), static_cast<float>(delta(1)), static_cast<float>(delta(2)));
	const Vector3f rel = _gpos.computeRotEcefToNed() * delta_f;
	// The epsilon avoids a division by zero when vehicle and beacon coincide; the direction is
	// then zero.
	const Vector3f u = rel / sqrtf(rel.norm_squared() + kFloatEpsilon);

	H.setZero();

	for (unsigned i = 0; i < 3; i++) {
		// Moving towards the beacon shortens the range, hence the minus sign.
		H(State::pos.idx + i) = -u(i);
	}
}

// Returns true only if the range was fused; a rejected one still updates the aid source status.
bool Ekf::fuseRangingBeacon(const rangingBeaconSample &sample)
{
	float range_pred = 0.f;
	VectorState H;
	computeRangingBeaconPredAndH(sample, range_pred, H);

	// The parameter sets a floor: noise 0.1 m turns a reported variance of 0.001 into 0.01.
	const float R = matrix::fmax(sample.range_var, _params.ekf2_rngbc_noise * _params.ekf2_rngbc_noise);
	const float innovation = range_pred - sample.range_m;
	const float innovation_var = innovationVariance(H, R);

	estimator_aid_source1d_s &aid_src = _aid_src_ranging_beacon;
	// the gate is used as set, even below 1
	updateAidSourceStatus(aid_src, sample.time_us, sample.range_m, R, innovation, innovation_var,
			      _params.ekf2_rngbc_gate);
	aid_src.device_id = sample.beacon_id;

	// The negated comparison also refuses a NaN variance.
	if (aid_src.innovation_rejected || !(innovation_var > 0.f)) {
		return false;
	}

	VectorState K = covarianceTimes(H) / innovation_var;
	// beacons do not correct the height
	K(State::pos.idx + 2) = 0.f;
	// H keeps its vertical element although the height gain is zero, so the height uncertainty
	// still counts in the innovation variance.
	measurementUpdate(K, H, R, innovation);

	aid_src.fused = true;
	aid_src.time_last_fuse = _time_delayed_us;
	_time_last_hor_pos_fuse = _time_delayed_us;
	_control_status.flags.rngbcn_fusion = true;
	return true;
}
