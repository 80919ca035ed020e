// Ranging beacons: position from four beacons without GNSS, ranges against GeographicLib's ECEF, the sample
// checks, the height gain and the gate.
#include <gtest/gtest.h>

#include <random>

#include <GeographicLib/Geocentric.hpp>

#include "aiding_test_helpers.h"
#include "ekf_test_helpers.h"

using namespace estimator;
using matrix::Quatf;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{

// The using-declarations make these Ekf members accessible to the tests.
class BeaconEkf : public EkfTestable
{
public:
	using Ekf::computeRangingBeaconPredAndH;
	using Ekf::fuseRangingBeacon;
	using Ekf::_aid_src_ranging_beacon;
};

constexpr float kGroundAlt = 400.f;

// geodetic position of a north-east offset (m) from the test field at an altitude
void offsetToLatLon(const Vector2f &ne, double &lat, double &lon)
{
	MapProjection proj(kLat0, kLon0);
	proj.reproject(ne(0), ne(1), lat, lon);
}

// Straight-line distance between two geodetic points (degrees, metres), computed by an independent
// library so that the filter's own ECEF conversion is not tested against itself.
double geographicLibRange(double lat1, double lon1, double alt1, double lat2, double lon2, double alt2)
{
	const GeographicLib::Geocentric &earth = GeographicLib::Geocentric::WGS84();
	double x1, y1, z1, x2, y2, z2;
	earth.Forward(lat1, lon1, alt1, x1, y1, z1);
	earth.Forward(lat2, lon2, alt2, x2, y2, z2);
	return std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2) + (z1 - z2) * (z1 - z2));
}

// A vehicle at rest with four beacons 200 m apart around the test field; the origin is set first.
struct BeaconSim {
	BeaconSim()
	{
		ekf._params.ekf2_imu_ctrl = 7;
		ekf._params.ekf2_rngbc_ctrl = 1;
		ekf._params.ekf2_rngbc_noise = 0.5f;
		ekf.updateParameters();
		ekf.fusionControl().rngbcn.enabled = true;
		// Without the barometer, the altitude set in run() is not corrected by a pressure height.
		ekf.fusionControl().baro.enabled = false;
		offsetToLatLon(truth_ne, truth_lat, truth_lon);
	}

	// Advances the simulation in 5 ms steps and can be called repeatedly: the step counter, IMU
	// and noise generator carry on where the last call ended.
	void run(float seconds)
	{
		static const Vector2f beacons[4] {{100.f, 100.f}, {100.f, -100.f}, {-100.f, -100.f}, {-100.f, 100.f}};

		// Adding 0.5 rounds to the nearest step, so run(0.005f) makes exactly one step despite
		// float error.
		for (int i = 0; i < int(seconds * 200.f + 0.5f); i++) {
			const imuSample s = imu.next();
			ekf.setIMUData(s);

			// The position can be set only once the filter is initialised, and only once, or it
			// would undo the fusion. It starts at the field centre, 10 m from the true offset (8,
			// -6), which the ranges have to correct.
			if (!origin_set && ekf.filter_initialised()) {
				ekf.setLatLonOrigin(kLat0, kLon0, 25.f);
				ekf.resetLatLonTo(kLat0, kLon0, 25.f);
				ekf.initialiseAltitudeTo(kGroundAlt + truth_height, 0.01f);
				origin_set = true;
			}

			// One range every 50 ms from the four beacons in turn: step 0 uses beacon 0, step 10
			// beacon 1, step 40 beacon 0 again. A single beacon is therefore heard every 200 ms.
			if (beacons_on && step % 10 == 0) {
				const int b = (step / 10) % 4;
				rangingBeaconSample r{};
				r.time_us = s.time_us;
				r.beacon_id = uint8_t(b);
				offsetToLatLon(beacons[b], r.beacon_lat, r.beacon_lon);
				r.beacon_alt = kGroundAlt;
				// The slant range includes the 2 m height difference, with noise of 0.5 m standard
				// deviation on top; the variance below is its square.
				r.range_m = float(geographicLibRange(truth_lat, truth_lon, kGroundAlt + truth_height, r.beacon_lat,
							     r.beacon_lon, kGroundAlt)) + noise(rng);
				r.range_var = 0.25f;
				ekf.setRangingBeaconData(r);
			}

			sendFlagsAndUpdate(ekf, s.time_us, step++, false);
		}
	}

	BeaconEkf ekf;
	ImuSimulator imu{Quatf(), Vector3f(), 0.005f};
	Vector2f truth_ne{8.f, -6.f};
	float truth_height{2.f};
	double truth_lat{0.0};
	double truth_lon{0.0};
	// The fixed seed repeats the same noise in every run, so the position tolerance is not a
	// matter of luck.
	std::mt19937 rng{7};
	std::normal_distribution<float> noise{0.f, 0.5f};
	bool origin_set{false};
	bool beacons_on{true};
	int step{0};
};

TEST(RangingBeaconTest, FourBeaconsGiveThePositionWithoutGnss)
{
	BeaconSim sim;
	sim.run(30.f);
	EXPECT_TRUE(sim.ekf.control_status().flags.rngbcn_fusion);
	const Vector2f pos = sim.ekf.getLocalHorizontalPosition();
	EXPECT_LT((pos - sim.truth_ne).norm(), 1.5f) << pos(0) << " " << pos(1);
	// Holds only for ids 0 to 3, the ones the simulation sends.
	EXPECT_EQ(sim.ekf.aid_src_ranging_beacon().device_id, sim.ekf.aid_src_ranging_beacon().device_id & 3u);
}

// Without ranges the beacon fusion is stopped once its last fusion is more than 10 s old.
TEST(RangingBeaconTest, FusionStopsTenSecondsAfterTheLastRange)
{
	BeaconSim sim;
	sim.run(30.f);
	ASSERT_TRUE(sim.ekf.control_status().flags.rngbcn_fusion);
	sim.beacons_on = false;
	sim.run(0.3f); // the buffered ranges are used up
	// Read after the buffer has drained, so no later fusion can move the time the limits below
	// refer to.
	const uint64_t last_fuse = sim.ekf.aid_src_ranging_beacon().time_last_fuse;
	sim.run(9.5f);
	EXPECT_TRUE(sim.ekf.control_status().flags.rngbcn_fusion);

	// Single steps locate the stop to within a few milliseconds; the 11 s bound ends the loop if
	// the fusion does not stop.
	while (sim.ekf.control_status().flags.rngbcn_fusion && sim.ekf.time_delayed_us() < last_fuse + 11000000) {
		sim.run(0.005f);
	}

	EXPECT_FALSE(sim.ekf.control_status().flags.rngbcn_fusion);
	EXPECT_GT(sim.ekf.time_delayed_us(), last_fuse + 10000000);
	// The stop must come after 10 s but at most 10 ms late.
	EXPECT_LE(sim.ekf.time_delayed_us(), last_fuse + 10010000);
}

// Covers both hemispheres and a beacon 100 m straight below, where the horizontal part of the
// direction vanishes.
TEST(RangingBeaconTest, PredictedRangesMatchGeographicLibToAMillimetre)
{
	BeaconEkf ekf;
	struct Case {
		double lat, lon;
		float alt;
		double beacon_lat, beacon_lon;
		float beacon_alt;
	};
	const Case cases[] {
		{47.397742, 8.545594, 500.f, 47.399, 8.547, 420.f},
		{-33.9, 151.2, 30.f, -33.898, 151.203, 10.f},
		{64.1, -21.9, 120.f, 64.1, -21.9, 20.f},   // straight below
	};

	for (const Case &c : cases) {
		ekf._gpos.setLatLonDeg(c.lat, c.lon);
		ekf._gpos.setAltitude(c.alt);
		rangingBeaconSample s{};
		s.beacon_lat = c.beacon_lat;
		s.beacon_lon = c.beacon_lon;
		s.beacon_alt = c.beacon_alt;
		float range = 0.f;
		Ekf::VectorState H;
		ekf.computeRangingBeaconPredAndH(s, range, H);
		EXPECT_NEAR(range, geographicLibRange(c.lat, c.lon, c.alt, c.beacon_lat, c.beacon_lon, c.beacon_alt), 1e-3);
		// a unit vector from the beacon to the vehicle on the position states only
		EXPECT_NEAR(H(6) * H(6) + H(7) * H(7) + H(8) * H(8), 1.f, 1e-4f);
	}
}

TEST(RangingBeaconTest, BadSamplesAndAMissingOriginAreNotFused)
{
	// Each row breaks one condition and keeps the others good, so a failure names the check that
	// let the sample through.
	struct Case {
		const char *name;
		float range;
		float range_var;
		double lat;
		float alt;
		bool set_origin;
	};
	const Case cases[] {
		{"zero range", 0.f, 0.25f, 47.398, 400.f, true},
		{"negative range", -5.f, 0.25f, 47.398, 400.f, true},
		{"NaN range", NAN, 0.25f, 47.398, 400.f, true},
		{"NaN variance", 100.f, NAN, 47.398, 400.f, true},
		{"NaN beacon latitude", 100.f, 0.25f, NAN, 400.f, true},
		{"latitude beyond 90", 100.f, 0.25f, 91.0, 400.f, true},
		{"NaN beacon altitude", 100.f, 0.25f, 47.398, NAN, true},
		{"no origin", 100.f, 0.25f, 47.398, 400.f, false},
	};

	for (const Case &c : cases) {
		BeaconEkf ekf;
		ekf._params.ekf2_rngbc_ctrl = 1;
		ekf.fusionControl().rngbcn.enabled = true;
		ImuSimulator imu(Quatf(), Vector3f(), 0.005f);

		// 600 steps of 5 ms are 3 s, with a sample sent every 50 ms, so the filter has time to
		// initialise and reach the buffered ranges.
		for (int i = 0; i < 600; i++) {
			const imuSample s = imu.next();
			ekf.setIMUData(s);

			if (c.set_origin && i == 10) {
				ekf.setLatLonOrigin(kLat0, kLon0, 25.f);
				ekf.setAltOrigin(500.f, 1.f);
			}

			if (i % 10 == 0) {
				ekf.setRangingBeaconData(rangingBeaconSample{s.time_us, 1, c.range, c.range_var, c.lat, kLon0, c.alt});
			}

			if (ekf.imu_updated()) {
				ekf.update();
			}
		}

		// fuseRangingBeacon() writes the sample time before it applies the gate, so a zero here
		// shows that the sample never got that far and was not merely rejected by the gate.
		EXPECT_EQ(ekf._aid_src_ranging_beacon.timestamp_sample, 0u) << c.name;
		EXPECT_FALSE(ekf.control_status().flags.rngbcn_fusion) << c.name;
		EXPECT_TRUE(std::isfinite(ekf._gpos.altitude())) << c.name;
	}
}

// The beacon lies 100 m straight below, so the range carries almost purely height information: the
// strictest case for the zeroed height gain.
TEST(RangingBeaconTest, ABeaconBelowDoesNotCorrectTheHeightAndTheGateIsUsedAsSet)
{
	BeaconEkf ekf;
	ekf.initialiseCovariance();
	ekf._params.ekf2_rngbc_noise = 0.1f;
	ekf._params.ekf2_rngbc_gate = 0.5f;
	ekf._gpos.setLatLonDeg(kLat0, kLon0);
	ekf._gpos.setAltitude(500.f);
	rangingBeaconSample s{};
	s.beacon_lat = kLat0;
	s.beacon_lon = kLon0;
	s.beacon_alt = 400.f;
	// The innovation is about -0.05 m. The measurement variance of 0.01 alone gives a sigma of 0.1
	// m, and the height variance widens it, so even the 0.5 gate accepts it.
	s.range_m = 100.05f;
	s.range_var = 0.001f;   // below the parameter's variance

	float range = 0.f;
	Ekf::VectorState H;
	ekf.computeRangingBeaconPredAndH(s, range, H);
	EXPECT_NEAR(H(8), -1.f, 1e-4f);   // moving down shortens the range
	EXPECT_NEAR(H(6), 0.f, 1e-3f);
	EXPECT_NEAR(H(7), 0.f, 1e-3f);

	ASSERT_TRUE(ekf.fuseRangingBeacon(s));
	EXPECT_FLOAT_EQ(ekf._aid_src_ranging_beacon.observation_variance, 0.01f);
	// The altitude must stay exactly as set even though the range was fused and disagreed with it.
	EXPECT_FLOAT_EQ(ekf._gpos.altitude(), 500.f);

	// a 0.5 sigma gate rejects an innovation of one sigma
	s.range_m = range - sqrtf(ekf._aid_src_ranging_beacon.innovation_variance);
	EXPECT_FALSE(ekf.fuseRangingBeacon(s));
	EXPECT_TRUE(ekf._aid_src_ranging_beacon.innovation_rejected);
}

} // namespace
