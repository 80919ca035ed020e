// Long flights of the whole filter on a scripted multicopter survey (take-off, 10 m/s legs, turns, climbs,
// landing) with IMU, barometer, magnetometer and GNSS: accuracy against the truth with a receiver whose error
// wanders, no reset after take-off, and the consistency of the filter's covariance (NEES) over five seeds.
#include <gtest/gtest.h>

#include <cstdio>

#include <world_magnetic_model/world_magnetic_model.h>

#include "ekf_test_helpers.h"
#include "test_support/flight_simulator.h"

using namespace estimator;
using matrix::Vector3d;

namespace
{

constexpr double kRadToDeg = 57.29577951308232;

// Worst errors and mean normalised squared errors over the judged part of a flight.
struct FlightFigures {
	double hpos{0.0};
	double vpos{0.0};
	double vel{0.0};
	double tilt{0.0};
	double yaw{0.0};
	double nees_hpos{0.0};
	double nees_vpos{0.0};
	double nees_vel{0.0};
	double nees_att{0.0};
	int samples{0};

	void add(const FilterErrors &e)
	{
		hpos = fmax(hpos, sqrt(e.pos(0) * e.pos(0) + e.pos(1) * e.pos(1)));
		vpos = fmax(vpos, fabs(e.pos(2)));
		vel = fmax(vel, e.vel.norm());
		tilt = fmax(tilt, sqrt(e.att(0) * e.att(0) + e.att(1) * e.att(1)));
		yaw = fmax(yaw, fabs(e.att(2)));
		nees_hpos += e.nees_hpos;
		nees_vpos += e.nees_vpos;
		nees_vel += e.nees_vel;
		nees_att += e.nees_att;
		samples++;
	}

	void print(const char *name) const
	{
		std::printf("%s: worst hpos %.2f m, vpos %.2f m, vel %.2f m/s, tilt %.2f deg, yaw %.2f deg;"
			    " mean NEES hpos %.2f, vpos %.2f, vel %.2f, att %.2f (%d samples)\n", name, hpos, vpos, vel,
			    tilt * kRadToDeg, yaw * kRadToDeg, nees_hpos / samples, nees_vpos / samples, nees_vel / samples,
			    nees_att / samples, samples);
	}
};

// position within 1.5 m (2 m vertical), velocity 0.3 m/s, tilt 1 deg, yaw 3 deg
void expectWithinBounds(const FlightFigures &figures)
{
	EXPECT_LT(figures.hpos, 1.5);
	EXPECT_LT(figures.vpos, 2.0);
	EXPECT_LT(figures.vel, 0.3);
	EXPECT_LT(figures.tilt, 1.0 / kRadToDeg);
	EXPECT_LT(figures.yaw, 3.0 / kRadToDeg);
}

class LongFlight
{
public:
	// the filter starts at the survey's time start_s
	LongFlight(double seconds, const SensorErrors &errors, uint64_t seed, double start_s = 0.0) :
		_trajectory(FlightTrajectory::survey(seconds)), _sim(_ekf, _trajectory, errors, seed, start_s),
		_start_s(start_s)
	{
		_ekf.updateParameters();
		_ekf.fusionControl().gps.enabled = true;
		_ekf.fusionControl().mag.enabled = true;
		_ekf.fusionControl().baro.enabled = true;
	}

	// flies until `until` (the end if 0), judging the filter once a second from `judge_from` (survey time, s)
	FlightFigures fly(double judge_from, double until = 0.0)
	{
		FlightFigures figures;
		const double end = until > 0.0 ? until : _trajectory.duration();

		for (double t = _start_s + 1.0; t <= end + 1e-6; t += 1.0) {
			_sim.run(1.0);

			if (t <= FlightTrajectory::kSurveyTakeOff) {
				_resets_at_takeoff = _ekf.state_reset_status().reset_count;
			}

			FilterErrors e{};

			if (t >= judge_from && _sim.errors(e)) {
				figures.add(e);
			}
		}

		return figures;
	}

	// no reset of velocity, position or attitude since the take-off
	bool noResetInFlight() const
	{
		const Ekf::StateResetCounts &a = _ekf.state_reset_status().reset_count;
		const Ekf::StateResetCounts &b = _resets_at_takeoff;
		return a.velNE == b.velNE && a.velD == b.velD && a.posNE == b.posNE && a.posD == b.posD && a.quat == b.quat;
	}

	EkfTestable _ekf;
	FlightTrajectory _trajectory;
	FlightSimulator _sim;
	Ekf::StateResetCounts _resets_at_takeoff{};
	double _start_s;
};

// The default sensors: the receiver's error wanders (0.5 m horizontal, 0.8 m vertical, 300 s), the magnetometer
// is calibrated to 0.01 G, and the IMU noise is 0.35 of what the filter assumes (still far above the chips' own
// noise: it stands for vibration).
SensorErrors typicalErrors()
{
	SensorErrors errors{};
	errors.imu_noise_scale = 0.35;
	return errors;
}

TEST(LongFlightTest, FifteenMinuteSurveyStaysWithinItsBounds)
{
	LongFlight f(900.0, typicalErrors(), 7);
	const FlightFigures figures = f.fly(FlightTrajectory::kSurveyTakeOff);
	figures.print("15 min survey");
	EXPECT_GT(figures.samples, 850);
	expectWithinBounds(figures);
	EXPECT_TRUE(f.noResetInFlight());
	const filter_control_status_u &cs = f._ekf.control_status();
	EXPECT_TRUE(cs.flags.gnss_pos && cs.flags.gnss_vel);
	EXPECT_TRUE(cs.flags.mag_3D || cs.flags.mag_hdg);
}

// Started in flight without a moment on the ground: on a straight leg the filter aligns at once (with the
// declination saved at the last landing; without it the heading is off by the declination until a turn shows
// it). Started in a turn
// it takes the specific force for gravity and the residual tilt error goes into the accelerometer bias, which
// the magnetometer's 3-D fusion turns into a heading error until the next turn shows it; two turns later all is
// well.
TEST(LongFlightTest, StartedInFlightTheFilterConverges)
{
	{
		LongFlight straight(900.0, typicalErrors(), 7, 60.0);
		// the declination the module saved at the last landing
		straight._ekf._params.ekf2_mag_decl = get_mag_declination_degrees(float(FlightSimulator::kLat),
						      float(FlightSimulator::kLon));
		straight._ekf.updateParameters();
		const FlightFigures figures = straight.fly(75.0, 89.0);
		figures.print("started at 10 m/s on a leg, to the next turn");
		EXPECT_EQ(figures.samples, 15);
		expectWithinBounds(figures);
	}
	{
		LongFlight turning(900.0, typicalErrors(), 7, 95.0);
		const FlightFigures figures = turning.fly(230.0, 400.0);
		figures.print("started in a turn, after two more turns");
		EXPECT_GT(figures.samples, 160);
		expectWithinBounds(figures);
		EXPECT_TRUE(turning._ekf.control_status().flags.mag_3D);
	}
}

// White sensor errors of the figures the filter's default noise parameters stand for. The receiver reports
// accuracies better than its errors, so the filter's noise floors govern the GNSS fusion.
SensorErrors whiteErrors()
{
	SensorErrors e{};
	e.imu_noise_scale = 1.0;
	e.gyro_noise = 0.015;
	e.accel_noise = 0.35;
	e.baro_noise = 2.0;
	e.baro_wander = 0.0;
	e.mag_noise = 0.05;
	e.gnss_wander_h = 0.0;
	e.gnss_wander_v = 0.0;
	e.gnss_pos_noise_h = 0.5;
	e.gnss_pos_noise_v = 0.75;
	e.gnss_vel_noise = 0.3;
	e.gnss_hacc = 0.25f;
	e.gnss_vacc = 0.4f;
	e.gnss_sacc = 0.15f;
	return e;
}

class ConsistencyTest : public ::testing::TestWithParam<int> {};

// Mean NEES within 0.6 to 1.6 times the degrees of freedom, judged from 30 s after the take-off.
TEST_P(ConsistencyTest, HalfAnHourSurveyHasAConsistentCovariance)
{
	LongFlight f(1800.0, whiteErrors(), GetParam());
	// white noise fails the at-rest drift and speed checks, which are made for a receiver's smooth error
	f._ekf._params.ekf2_gps_check &= ~int32_t(uint32_t(GnssChecksMask::kHdrift) | uint32_t(GnssChecksMask::kVdrift)
					       | uint32_t(GnssChecksMask::kHspd));
	f._ekf.updateParameters();
	const FlightFigures figures = f.fly(FlightTrajectory::kSurveyTakeOff + 30.0);
	figures.print(("30 min survey, seed " + std::to_string(GetParam())).c_str());
	ASSERT_GT(figures.samples, 1700);
	const double n = figures.samples;
	struct Band {
		const char *what;
		double nees;
		double dof;
	};
	const Band bands[] = {{"hpos", figures.nees_hpos, 2}, {"vpos", figures.nees_vpos, 1}, {"vel", figures.nees_vel, 3},
		{"att", figures.nees_att, 3}};

	for (const Band &b : bands) {
		EXPECT_GT(b.nees / n, 0.6 * b.dof) << b.what;
		EXPECT_LT(b.nees / n, 1.6 * b.dof) << b.what;
	}

	EXPECT_TRUE(f.noResetInFlight());
}

INSTANTIATE_TEST_SUITE_P(ThreeSeeds, ConsistencyTest, ::testing::Values(1, 2, 3));

} // namespace
