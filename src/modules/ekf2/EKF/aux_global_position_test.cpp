// Auxiliary global positions: the first sets the origin, alone they hold the position of a moving vehicle
// (sample latency included), a reset counter change re-anchors or stops, bad samples are never fused.
#include <gtest/gtest.h>

#include <random>

#include "aiding_test_helpers.h"
#include "ekf_test_helpers.h"

using namespace estimator;
using matrix::Vector2f;
using matrix::Vector3f;

namespace
{

constexpr float kDt = 0.005f;
constexpr float kGroundAlt = 400.f;

class AgpEkf : public EkfTestable
{
public:
	using Ekf::_aux_global_position;
};

// A level vehicle heading north that moves horizontally at a constant height, with a barometer and one
// auxiliary position source in slot 0 at 10 Hz. The source's fixes are `latency` old when they arrive.
struct AgpSim {
	AgpSim()
	{
		ekf._params.ekf2_imu_ctrl = 7;
		ekf._params.ekf2_delay_max = 200.f;   // the module's default: a horizon 200 ms back
		// The fields above are written straight into the filter's parameter struct, so
		// updateParameters() follows them before the first sample arrives.
		ekf.updateParameters();
		ekf.fusionControl().baro.enabled = true;
		ekf.fusionControl().agp[0].enabled = true;
		// The source has to exist before setParams(), which dereferences source(0): that pointer
		// is null until addSource(0) has succeeded. EXPECT is used because a gtest ASSERT cannot
		// return from a constructor.
		EXPECT_TRUE(ekf.aux_global_position().addSource(0));
		params.ctrl = 1;
		params.noise = 0.5f;
		setParams();
	}

	// `params` is the simulation's own copy; a change to it reaches the source only through this
	// call, which copies the whole struct.
	void setParams() { ekf.aux_global_position().source(0)->setParams(params); }
	AgpSource &source() { return *ekf.aux_global_position().source(0); }

	// the source's position of a local north-east truth
	void toLatLon(const Vector2f &ne, double &lat, double &lon) const
	{
		MapProjection(kLat0, kLon0).reproject(ne(0), ne(1), lat, lon);
	}

	void run(float seconds)
	{
		// Adding one half rounds to the nearest step count: 0.2 s / 0.005 s gives 40 passes even
		// if the float quotient lands just below 40.
		for (int i = 0; i < int(seconds / kDt + 0.5f); i++) {
			imuSample s{};
			time_us += uint64_t(kDt * 1e6f);
			s.time_us = time_us;
			// At constant height an accelerometer reads -g on the down axis. Level and heading
			// north, the body axes coincide with north-east-down, so `accel` goes in without a
			// rotation.
			s.delta_vel = Vector3f(accel(0), accel(1), -CONSTANTS_ONE_G) * kDt;
			s.delta_ang_dt = kDt;
			s.delta_vel_dt = kDt;
			// The position is advanced before the velocity, so it uses the speed at the start of
			// the step; with the half-square term this is exact for a constant acceleration.
			pos += vel * kDt + accel * (0.5f * kDt * kDt);
			vel += accel * kDt;
			history[step % kHistory] = pos;
			ekf.setIMUData(s);

			// Waits for the filter to initialise; the yaw_align test ends the block once the flag
			// is up, so later heading estimates are not overwritten.
			if (ekf.filter_initialised() && !ekf.control_status().flags.yaw_align) {
				// an external heading, as the module applies one
				ekf.resetQuatStateYaw(0.f, 0.01f);
				ekf.set_yaw_aligned(true);
			}

			if (step % 4 == 0) {
				ekf.setBaroData(baroSample{s.time_us, kGroundAlt + height, false});
			}

			if (step % 20 == 0 && send_agp) {
				const int lag_steps = int(latency / kDt + 0.5f);
				// Adding kHistory keeps the index from going negative. With 0.15 s of latency the
				// lag is 30 steps, so step 0 reads entry 170, still zero and therefore the
				// position at rest.
				const Vector2f fix = history[(step - lag_steps + kHistory) % kHistory] + offset;
				AuxGlobalPositionSample a{};
				// The stamp is the arrival time although the fix is `latency` old. bufferData()
				// takes the slot's delay off, so params.delay must match the latency for the two
				// to line up.
				a.time_us = s.time_us;
				a.id = 7;
				toLatLon(fix + Vector2f(noise(rng), noise(rng)) * eph, a.latitude, a.longitude);
				a.altitude_amsl = kGroundAlt + height;
				a.eph = eph;
				a.epv = 2.f;
				a.lat_lon_reset_counter = reset_counter;

				// Runs after the sample is complete, so the field it spoils is not written again
				// before bufferData(); a null pointer leaves the sample as built.
				if (corrupt) {
					corrupt(a);
				}

				source().bufferData(a, ekf.time_delayed_us());
			}

			// `step` advances here, after its last use as history index and rate divider; the
			// helper still gets the old value.
			sendFlagsAndUpdate(ekf, s.time_us, step++, in_air);

			// Errors are gathered only while airborne and fusing, so a stretch without fusion goes
			// unnoticed in max_error and the tests check the flag as well. The sum is signed:
			// noise averages out of it while a constant lag stays.
			if (in_air && ekf.control_status().flags.aux_gpos) {
				const Vector2f error = Vector2f(ekf.getPosition().xy()) - pos;
				max_error = fmaxf(max_error, error.norm());
				error_sum += error;
				error_count++;
			}
		}
	}

	// at rest for 3 s, then in the air
	void takeOff()
	{
		in_air = false;
		run(3.f);
		in_air = true;
		run(1.f);
	}

	// 200 steps of 5 ms hold one second of truth, so `latency` has to stay below 1 s.
	static constexpr int kHistory = 200;
	AgpEkf ekf;
	AgpSource::Params params{};
	uint64_t time_us{1000000};
	Vector2f pos{};
	Vector2f vel{};
	Vector2f accel{};
	Vector2f history[kHistory] {};
	Vector2f offset{};
	float height{10.f};
	float latency{0.f};
	float eph{1.f};
	uint8_t reset_counter{0};
	bool send_agp{true};
	bool in_air{true};
	float max_error{0.f};
	Vector2f error_sum{};
	int error_count{0};
	void (*corrupt)(AuxGlobalPositionSample &) {nullptr};
	int step{0};
	// The fixed seed gives the same noise sequence in each run; the unit-normal draws are scaled
	// by `eph`, which is thus the standard deviation per axis.
	std::mt19937 rng{11};
	std::normal_distribution<float> noise{0.f, 1.f};
};

TEST(AuxGlobalPositionTest, TheFirstPositionSetsTheOriginAndTheAltitude)
{
	AgpSim sim;
	// Flying for a second without fixes shows that neither the barometer nor the heading sets an
	// origin, so the one found later comes from the source. The altitude is then expected at 400 +
	// 10 = 410 m.
	sim.send_agp = false;
	sim.takeOff();
	ASSERT_FALSE(sim.ekf.global_origin_valid());

	sim.send_agp = true;
	sim.run(0.2f);
	EXPECT_TRUE(sim.ekf.global_origin_valid());
	EXPECT_TRUE(sim.ekf.control_status().flags.aux_gpos);
	EXPECT_EQ(sim.source().state(), AgpSource::State::kActive);
	EXPECT_LT(Vector2f(sim.ekf.getPosition().xy()).norm(), 3.f);
	EXPECT_NEAR(sim.ekf.getLatLonAlt().altitude(), kGroundAlt + sim.height, 2.f);
	EXPECT_TRUE(sim.ekf.fusionControl().agp[0].available);
}

TEST(AuxGlobalPositionTest, AloneAtOneMetreEphAMovingVehicleStaysWithinTwoMetres)
{
	AgpSim sim;
	sim.takeOff();
	sim.accel = Vector2f(2.f, 0.f);    // to 6 m/s north
	sim.run(3.f);
	sim.accel = Vector2f();
	sim.run(10.f);
	// Four seconds at -1.5 m/s2 north take the 6 m/s down to zero while the east speed grows to 6
	// m/s.
	sim.accel = Vector2f(-1.5f, 1.5f);   // turn to the east
	sim.run(4.f);
	sim.accel = Vector2f();
	sim.run(10.f);
	EXPECT_TRUE(sim.ekf.control_status().flags.aux_gpos);
	EXPECT_LT(sim.max_error, 2.f);
	// The last 10 s are flown without acceleration, so the state on the delayed horizon can be
	// compared with the present true velocity.
	EXPECT_LT((Vector2f(sim.ekf.state().vel.xy()) - sim.vel).norm(), 0.5f);
}

// The fixes arrive 150 ms late and the slot's delay says so: at 12 m/s the filter compares them with its
// position on the delayed horizon, so neither the innovations nor the position carry a lag.
TEST(AuxGlobalPositionTest, ADelayedSourceOnAFastVehicleLeavesNoAlongTrackError)
{
	AgpSim sim;
	sim.latency = 0.15f;
	sim.params.delay = 150.f;
	sim.eph = 0.3f;
	// The noise parameter goes down together with `eph`, because the larger of the two sets the
	// variance.
	sim.params.noise = 0.3f;
	sim.setParams();
	sim.takeOff();
	sim.accel = Vector2f(3.f, 0.f);
	sim.run(4.f);
	sim.accel = Vector2f();
	sim.run(2.f);
	// The statistics restart after the acceleration (4 s at 3 m/s2 gives 12 m/s), so they cover
	// steady flight alone.
	sim.max_error = 0.f;
	sim.error_sum = Vector2f();
	sim.error_count = 0;
	sim.run(10.f);

	EXPECT_TRUE(sim.ekf.control_status().flags.aux_gpos);
	const Vector2f mean_error = sim.error_sum / float(sim.error_count);
	// An uncorrected 150 ms at 12 m/s would show as a mean error of 1.8 m, well above this limit.
	EXPECT_LT(mean_error.norm(), 0.3f);
	EXPECT_LT(sim.max_error, 0.8f);
	EXPECT_NEAR(sim.ekf.state().vel(0), 12.f, 0.3f);
}

TEST(AuxGlobalPositionTest, AResetCounterChangeReanchorsOrStops)
{
	struct Case {
		int32_t mode;
		bool reanchors;
	};
	// Mode 2 has no enumerator in AgpSource::Mode; here a counter change must stop the source
	// instead of moving the position.
	const Case cases[] {{0, true}, {1, true}, {2, false}};

	for (const Case &c : cases) {
		AgpSim sim;
		sim.params.mode = c.mode;
		sim.setParams();
		sim.takeOff();
		sim.run(5.f);
		ASSERT_EQ(sim.source().state(), AgpSource::State::kActive) << c.mode;
		const uint8_t resets = sim.ekf.state_reset_status().reset_count.posNE;

		// the source's frame moves by 40 m and it says so
		sim.offset = Vector2f(30.f, -26.f);
		sim.reset_counter++;
		// 0.4 s exceeds the 200 ms horizon, so the filter gets to the samples that carry the new
		// counter.
		sim.run(0.4f);

		if (c.reanchors) {
			EXPECT_EQ(sim.source().state(), AgpSource::State::kActive) << c.mode;
			EXPECT_GT(sim.ekf.state_reset_status().reset_count.posNE, resets) << c.mode;
			EXPECT_LT((Vector2f(sim.ekf.getPosition().xy()) - sim.pos - sim.offset).norm(), 3.f) << c.mode;

		} else {
			// stopped, then starting again on the next samples, which are rejected
			EXPECT_NE(sim.source().state(), AgpSource::State::kActive) << c.mode;
			EXPECT_FALSE(sim.ekf.control_status().flags.aux_gpos) << c.mode;
			EXPECT_LT((Vector2f(sim.ekf.getPosition().xy()) - sim.pos).norm(), 3.f) << c.mode;
		}
	}
}

TEST(AuxGlobalPositionTest, BadPositionsAreNeverFused)
{
	// Lambdas without captures convert to the plain function pointer that `corrupt` is. They cover
	// NaN, infinity and values outside 90 degrees of latitude and 180 of longitude.
	void (*const corruptions[])(AuxGlobalPositionSample &) {
		[](AuxGlobalPositionSample & a) { a.latitude = NAN; },
		[](AuxGlobalPositionSample & a) { a.longitude = INFINITY; },
		[](AuxGlobalPositionSample & a) { a.latitude = 95.0; },
		[](AuxGlobalPositionSample & a) { a.latitude = -90.5; },
		[](AuxGlobalPositionSample & a) { a.longitude = 181.0; },
	};

	for (unsigned i = 0; i < sizeof(corruptions) / sizeof(corruptions[0]); i++) {
		// without an origin: none is set
		AgpSim sim;
		sim.corrupt = corruptions[i];
		sim.takeOff();
		sim.run(2.f);
		EXPECT_FALSE(sim.ekf.global_origin_valid()) << i;
		EXPECT_FALSE(sim.ekf.control_status().flags.aux_gpos) << i;
		EXPECT_EQ(sim.source().aidSource().time_last_fuse, 0u) << i;

		// an active source: a bad sample stops it and leaves the state alone
		AgpSim active;
		active.takeOff();
		active.run(3.f);
		ASSERT_TRUE(active.ekf.control_status().flags.aux_gpos) << i;
		active.corrupt = corruptions[i];
		// Far shorter than the 5 s data timeout, so the stop must come from the bad samples and
		// not from silence.
		active.run(0.4f);
		EXPECT_FALSE(active.ekf.control_status().flags.aux_gpos) << i;
		EXPECT_TRUE(active.ekf.state().pos.isAllFinite()) << i;
		// The comparison is also false for NaN, so it checks for a finite latitude as well as for
		// the range.
		EXPECT_TRUE(active.ekf.getLatLonAlt().latitude_deg() < 90.0) << i;
		EXPECT_LT((Vector2f(active.ekf.getPosition().xy()) - active.pos).norm(), 3.f) << i;
	}
}

TEST(AuxGlobalPositionTest, TheNoiseParameterBoundsTheVariance)
{
	struct Case {
		float noise, eph, variance;
	};
	// The expected variance is the square of the larger of noise and eph: 0.5 and 2 give 4. Two
	// values of 0.005 would give 2.5e-5 and are raised to 1e-4; a NaN eph leaves the noise
	// parameter alone.
	const Case cases[] {{1.f, 0.2f, 1.f}, {0.5f, 2.f, 4.f}, {0.005f, 0.005f, 1e-4f}, {1.f, NAN, 1.f}};

	for (const Case &c : cases) {
		AgpSim sim;
		sim.params.noise = c.noise;
		sim.eph = c.eph;
		sim.setParams();
		sim.takeOff();
		EXPECT_NEAR(sim.source().aidSource().observation_variance[0], c.variance, 1e-6f) << c.noise << " " << c.eph;
	}
}

TEST(AuxGlobalPositionTest, SilenceForFiveSecondsStopsTheSource)
{
	AgpSim sim;
	sim.takeOff();
	sim.run(2.f);
	ASSERT_TRUE(sim.ekf.control_status().flags.aux_gpos);
	sim.send_agp = false;
	// 4 s of silence stay within kDataTimeoutUs, and the 2 s that follow pass it.
	sim.run(4.f);
	EXPECT_TRUE(sim.ekf.control_status().flags.aux_gpos);
	sim.run(2.f);
	EXPECT_FALSE(sim.ekf.control_status().flags.aux_gpos);
	EXPECT_EQ(sim.source().state(), AgpSource::State::kStopped);
}

TEST(AuxGlobalPositionTest, ADisabledOrUnavailableSourceIsNotFused)
{
	for (int disable = 0; disable < 2; disable++) {
		AgpSim sim;
		sim.takeOff();
		ASSERT_TRUE(sim.ekf.control_status().flags.aux_gpos);

		if (disable == 0) {
			sim.ekf.fusionControl().agp[0].enabled = false;

		} else {
			sim.params.ctrl = 0;
			sim.setParams();
		}

		// Read after the source is switched off but before another pass, so a single later fusion
		// would change the value.
		const uint64_t last_fuse = sim.source().aidSource().time_last_fuse;
		sim.run(1.f);
		EXPECT_FALSE(sim.ekf.control_status().flags.aux_gpos) << disable;
		EXPECT_EQ(sim.source().aidSource().time_last_fuse, last_fuse) << disable;
		// `available` follows the slot's own ctrl parameter, whereas clearing `enabled` leaves it
		// set.
		EXPECT_EQ(sim.ekf.fusionControl().agp[0].available, disable == 0) << disable;
	}
}

// Beside fused GNSS positions a source 50 m off is rejected: it stays starting and never resets the position,
// whichever its mode; one that agrees starts by fusion.
TEST(AuxGlobalPositionTest, BesideGnssARejectedSourceStaysStartingWithoutAReset)
{
	struct Case {
		int32_t mode;
		float offset;
		AgpSource::State state;
	};
	const Case cases[] {{0, 50.f, AgpSource::State::kStarting}, {1, 50.f, AgpSource::State::kStarting},
		{0, 0.f, AgpSource::State::kActive}};

	for (const Case &c : cases) {
		RangeSim sim;
		sim.ekf._params.ekf2_gps_ctrl = 5;
		sim.ekf._params.min_health_time_us = 1000000;
		sim.ekf.updateParameters();
		sim.ekf.fusionControl().gps.enabled = true;
		sim.ekf.fusionControl().agp[0].enabled = true;
		sim.send_range = false;
		sim.send_gnss = true;
		sim.give_heading = true;
		sim.takeOffTo(5.f);
		sim.run(3.f);
		ASSERT_TRUE(sim.cs().flags.gnss_pos);

		AuxGlobalPosition &agp = sim.ekf.aux_global_position();
		// The source is added only once GNSS positions are fused, so it meets a position that
		// something else already holds.
		ASSERT_TRUE(agp.addSource(0));
		AgpSource::Params params{};
		params.ctrl = 1;
		params.mode = c.mode;
		params.noise = 1.f;
		agp.source(0)->setParams(params);
		const uint8_t resets = sim.ekf.state_reset_status().reset_count.posNE;

		for (int i = 0; i < 30; i++) {
			AuxGlobalPositionSample a{};
			a.time_us = sim.imu.time_us();
			MapProjection(kLat0, kLon0).reproject(sim.pos_ne(0) + c.offset, sim.pos_ne(1), a.latitude, a.longitude);
			a.altitude_amsl = sim.alt;
			a.eph = 1.f;
			agp.source(0)->bufferData(a, sim.ekf.time_delayed_us());
			sim.run(0.1f);
		}

		EXPECT_EQ(agp.source(0)->state(), c.state) << c.mode << " " << c.offset;
		EXPECT_EQ(sim.cs().flags.aux_gpos, c.state == AgpSource::State::kActive) << c.mode << " " << c.offset;
		// The count must not move even for the source that agrees: it becomes active by fusing,
		// not by resetting.
		EXPECT_EQ(sim.ekf.state_reset_status().reset_count.posNE, resets) << c.mode << " " << c.offset;
	}
}

TEST(AuxGlobalPositionTest, SourcesAreCreatedOncePerSlotAndServedOnePerStep)
{
	AuxGlobalPosition agp;
	// -1 and 4 lie just outside the slots 0 to 3.
	EXPECT_FALSE(agp.addSource(-1));
	EXPECT_FALSE(agp.addSource(4));
	EXPECT_TRUE(agp.addSource(2));
	AgpSource *const first = agp.source(2);
	// A repeated call succeeds but keeps the existing object, so pointers handed out earlier stay
	// good and the count stays 1.
	EXPECT_TRUE(agp.addSource(2));
	EXPECT_EQ(agp.source(2), first);
	EXPECT_EQ(agp.numSources(), 1);
	EXPECT_EQ(agp.source(0), nullptr);
	EXPECT_FALSE(agp.anyActive());
	EXPECT_TRUE(std::isnan(agp.testRatio()));
}

} // namespace
