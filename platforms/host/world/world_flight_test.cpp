// The world in flight on the virtual clock: a step every 250 us as a deadline of the clock, the
// motors following the output pulses, the scenario's events on time and a byte-identical truth log.

#include <gtest/gtest.h>

#include <kav_os/kav_os.h>
#include <world/flight_model.h>
#include <world/vehicle.h>
#include <world/world.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace kav::world;

namespace
{

double g_pulse_us = 2000.0;

void full_throttle(int count, double *high_us, bool *seen)
{
	for (int i = 0; i < count; i++) {
		high_us[i] = g_pulse_us;
		seen[i] = true;
	}
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path);
	std::stringstream s;
	s << in.rdbuf();
	return s.str();
}

std::string fly_once(const std::string &path)
{
	Scenario s;
	std::string error;
	EXPECT_EQ(scenario_parse("wind 2 1\ngust 1 1\nat 1.5 fault motor 2\n", s, error), 0) << error;
	EXPECT_EQ(World::instance().start_flight(*vehicle_model("quad_x"), s, full_throttle), 0);
	EXPECT_EQ(World::instance().open_truth_log(path.c_str()), 0);
	kav_usleep(2000000);
	World::instance().stop_flight();
	return read_file(path);
}

TEST(WorldFlight, StepsAreDeadlinesOfTheClockAndTheMotorsFollowThePulses)
{
	g_pulse_us = 1750.0;
	Scenario s;
	ASSERT_EQ(World::instance().start_flight(*vehicle_model("quad_x"), s, full_throttle), 0);
	EXPECT_TRUE(World::instance().flying());
	const uint64_t t0 = kav_monotonic_us();
	kav_usleep(1000000 + 100);
	EXPECT_EQ(kav_monotonic_us() - t0, 1000100u);
	// whatever the start time, one step per 250 us boundary
	EXPECT_NEAR(double(World::instance().flight_model()->steps()), 4000.0, 1.0);
	EXPECT_NEAR(World::instance().flight_model()->motor(0).command(), 0.75, 1e-12);
	const Truth t = World::instance().truth(kav_monotonic_us());
	EXPECT_LT(t.position_ned(2), -0.5);   // three quarters of the command lifts a vehicle that hovers at half
	EXPECT_LT(t.velocity_ned(2), -1.0);
	EXPECT_NEAR(t.altitude_m, 488.0 - t.position_ned(2), 1e-3);   // above the start place
	EXPECT_LT(t.air_pressure_pa, 95598.0);
	World::instance().set_at_rest();
	EXPECT_FALSE(World::instance().flying());
	EXPECT_EQ(World::instance().truth(0).position_ned(2), 0.0);
	g_pulse_us = 2000.0;
}

TEST(WorldFlight, TheSameScenarioTwiceWritesTheSameTruth)
{
	const std::string a = fly_once("world_flight_a.truth");
	const std::string b = fly_once("world_flight_b.truth");
	std::remove("world_flight_a.truth");
	std::remove("world_flight_b.truth");
	// the same flight, started at another time of the clock
	const auto without_time = [](const std::string &text) {
		std::istringstream in(text);
		std::string out;

		for (std::string line; std::getline(in, line);) {
			out += line.substr(line.find(' ')) + "\n";
		}

		return out;
	};
	EXPECT_EQ(without_time(a), without_time(b));
	// header and 50 samples a second
	std::istringstream lines(a);
	std::string line;
	int samples = 0;
	std::getline(lines, line);
	EXPECT_EQ(line.rfind("# time_us north_m east_m down_m", 0), 0u) << line;

	while (std::getline(lines, line)) {
		samples++;
	}

	EXPECT_NEAR(samples, 100, 1);
}

TEST(WorldFlight, TheTruthOfAStepThatDidNotMoveTheBodyIsTheOneMadeAnew)
{
	// the vehicle rests with its motors stopped, then lifts off: every step's truth against a run that
	// makes each truth anew (a new generation of the world before each read)
	static bool pulses = false;
	const auto reader = [](int count, double *high_us, bool *seen) {
		for (int i = 0; i < count; i++) {
			high_us[i] = 1750.0;
			seen[i] = pulses;
		}
	};
	const auto fly = [&reader](bool anew) {
		std::vector<Truth> truths;
		Scenario s;
		pulses = false;
		EXPECT_EQ(World::instance().start_flight(*vehicle_model("quad_x"), s, reader), 0);

		for (int i = 0; i < 400; i++) {
			pulses = i >= 200;
			kav_usleep(FlightModel::kStepUs);

			if (anew) {
				World::instance().set_vibration(0.0, Eigen::Vector3d::Zero());
			}

			truths.push_back(World::instance().truth(kav_monotonic_us()));
			truths.back().time_us = 0;   // the runs start at other times of the clock
		}

		World::instance().stop_flight();
		return truths;
	};
	const std::vector<Truth> kept = fly(false);
	const std::vector<Truth> made = fly(true);
	ASSERT_EQ(kept.size(), made.size());
	EXPECT_LT(made.back().position_ned(2), made.front().position_ned(2));   // it lifted off

	for (size_t i = 0; i < kept.size(); i++) {
		EXPECT_EQ(std::memcmp(&kept[i], &made[i], sizeof(Truth)), 0) << "step " << i;
	}
}

TEST(WorldFlight, ScenarioEventsHappenOnTime)
{
	Scenario s;
	std::string error;
	ASSERT_EQ(scenario_parse("at 0.2 stick 0.1 0 0 0.6\nat 0.3 fault gnss\nat 0.3 fault motor 1\n"
				 "at 0.4 fault sensor ms5611_spi1\nat 0.5 recover gnss\n", s, error), 0) << error;
	ASSERT_EQ(World::instance().start_flight(*vehicle_model("quad_x"), s, full_throttle), 0);
	double sticks[4];
	EXPECT_FALSE(World::instance().sticks(sticks));
	kav_usleep(350000);
	EXPECT_TRUE(World::instance().sticks(sticks));
	EXPECT_EQ(sticks[0], 0.1);
	EXPECT_EQ(sticks[3], 0.6);
	EXPECT_TRUE(World::instance().fault_active(FaultKind::Gnss));
	EXPECT_FALSE(World::instance().fault_active(FaultKind::Sensor, "ms5611_spi1"));
	const VehicleModel &v = World::instance().flight_model()->vehicle();
	EXPECT_LT(World::instance().flight_model()->motor(0).thrust(v), 0.2 * v.max_thrust);
	EXPECT_GT(World::instance().flight_model()->motor(1).thrust(v), 0.9 * v.max_thrust);
	kav_usleep(200000);
	EXPECT_FALSE(World::instance().fault_active(FaultKind::Gnss));
	EXPECT_TRUE(World::instance().fault_active(FaultKind::Sensor, "ms5611_spi1"));
	World::instance().stop_flight();
}

// A hand holds the vehicle on its nose, turns it about the vertical and puts it back on the ground.
TEST(WorldFlight, AHandHoldsAndTurnsTheVehicle)
{
	Scenario s;
	std::string error;
	ASSERT_EQ(scenario_parse("at 0.1 hold 0 -90 0\nat 0.3 turn 90\nat 0.5 ground\n", s, error), 0) << error;
	ASSERT_EQ(World::instance().start_flight(*vehicle_model("quad_x"), s, [](int count, double *, bool *seen) {
		std::fill(seen, seen + count, false);
	}), 0);
	EXPECT_FALSE(World::instance().hand_held());
	kav_usleep(200000);
	ASSERT_TRUE(World::instance().hand_held());
	Truth t = World::instance().truth(kav::host::now());
	// nose down: the accelerometer feels -g along body x
	EXPECT_NEAR(t.specific_force_body.x(), -kGravity, 1e-3);
	EXPECT_LT(t.rate_body.norm(), 2.0 * Hand::kTremorRate);
	EXPECT_NEAR((t.attitude.conjugate() * Eigen::Vector3d::UnitZ()).x(), 1.0, 1e-4);   // forward is down
	kav_usleep(150000);
	// turning at 90 deg/s about the vertical, which is body x
	t = World::instance().truth(kav::host::now());
	EXPECT_NEAR(t.rate_body.x(), M_PI / 2, 2.0 * Hand::kTremorRate);
	const Eigen::Quaterniond q0 = t.attitude;
	const uint64_t t0 = t.time_us;
	kav_usleep(100000);
	t = World::instance().truth(kav::host::now());
	EXPECT_NEAR(q0.angularDistance(t.attitude), M_PI / 2 * double(t.time_us - t0) * 1e-6, 0.01);
	EXPECT_NEAR(t.specific_force_body.x(), -kGravity, 1e-3);
	kav_usleep(150000);
	EXPECT_FALSE(World::instance().hand_held());
	t = World::instance().truth(kav::host::now());
	EXPECT_NEAR(t.specific_force_body.z(), -kGravity, 0.05);   // back on its feet
	// a live command reaches the next step
	HandCommand hold;
	hold.kind = HandCommand::Kind::Hold;
	hold.angles_deg[0] = 180.0;
	World::instance().hand_command(hold);
	kav_usleep(1000);
	ASSERT_TRUE(World::instance().hand_held());
	EXPECT_NEAR(World::instance().truth(kav::host::now()).specific_force_body.z(), kGravity, 1e-3);
	World::instance().stop_flight();
}

// Unplugged, the battery shows nothing at its terminals and the motors stop; a pressure blown into the
// pitot adds to what it measures.
TEST(WorldFlight, BatteryUnpluggedAndPitotBlown)
{
	Scenario s;
	std::string error;
	ASSERT_EQ(scenario_parse("at 0.1 battery off\nat 0.1 pitot 150\nat 0.8 battery on\nat 0.8 pitot -60\n", s, error), 0)
		<< error;
	ASSERT_EQ(World::instance().start_flight(*vehicle_model("quad_x"), s, full_throttle), 0);
	kav_usleep(50000);
	Truth t = World::instance().truth(kav::host::now());
	EXPECT_GT(t.battery_voltage_v, 14.0);
	EXPECT_TRUE(World::instance().battery_supplying());
	EXPECT_NEAR(t.dynamic_pressure_pa, 0.0, 1.0);
	kav_usleep(650000);
	t = World::instance().truth(kav::host::now());
	EXPECT_FALSE(World::instance().battery_supplying());
	EXPECT_EQ(t.battery_voltage_v, 0.0);
	EXPECT_EQ(t.battery_current_a, 0.0);
	EXPECT_NEAR(t.dynamic_pressure_pa, 150.0, 1.0);
	double rpm = 0.0, current = 0.0;
	ASSERT_TRUE(World::instance().rotor(0, rpm, current));
	EXPECT_LT(rpm, 100.0);   // full throttle on the pins, no power
	kav_usleep(300000);
	t = World::instance().truth(kav::host::now());
	EXPECT_TRUE(World::instance().battery_supplying());
	EXPECT_GT(t.battery_voltage_v, 10.0);
	EXPECT_NEAR(t.dynamic_pressure_pa, -60.0, 5.0);
	ASSERT_TRUE(World::instance().rotor(0, rpm, current));
	EXPECT_GT(rpm, 1000.0);
	World::instance().stop_flight();
}

TEST(WorldFlight, BeaconsLieOnTheGroundAndGoDarkInTheirFault)
{
	Scenario s;
	std::string error;
	ASSERT_EQ(scenario_parse("ground_step 5 10 1.5\nbeacon 7 -2 3\nbeacon 1 1\nat 0.1 pwm 1500 20000\n"
				 "at 0.2 fault beacon\nat 0.3 recover beacon\n", s, error), 0) << error;
	EXPECT_TRUE(World::instance().beacons().empty());   // no flight
	struct Pwm {
		uint32_t width{0}, period{0};
		uint64_t at{0};
	} pwm;
	World::instance().set_pwm_listener([](void *ctx, uint32_t width, uint32_t period) {
		*static_cast<Pwm *>(ctx) = Pwm{width, period, kav::host::now()};
	}, &pwm);
	ASSERT_EQ(World::instance().start_flight(*vehicle_model("quad_x"), s, full_throttle), 0);
	const uint64_t start = kav_monotonic_us();
	kav_usleep(50000);
	std::vector<WorldBeacon> b = World::instance().beacons();
	ASSERT_EQ(b.size(), 2u);
	EXPECT_EQ(b[0].position_ned, Eigen::Vector3d(7, -2, -1.5));   // on the step
	EXPECT_EQ(b[0].signature, 3);
	EXPECT_EQ(b[1].position_ned, Eigen::Vector3d(1, 1, 0));
	EXPECT_EQ(b[1].signature, 1);
	kav_usleep(200000);
	EXPECT_TRUE(World::instance().beacons().empty());
	EXPECT_EQ(pwm.width, 1500u);
	EXPECT_EQ(pwm.period, 20000u);
	EXPECT_NEAR(double(pwm.at - start), 100000.0, 500.0);
	kav_usleep(100000);
	EXPECT_EQ(World::instance().beacons().size(), 2u);
	World::instance().set_pwm_listener(nullptr, nullptr);
	World::instance().stop_flight();
}

// the plane's motor stopped, its ailerons centred, full up elevator and rudder (the nose wheel's
// output silent)
void plane_outputs(int count, double *high_us, bool *seen)
{
	const double pulses[] = {1000.0, 1500.0, 1500.0, 2000.0, 2000.0};

	for (int i = 0; i < count; i++) {
		high_us[i] = i < 5 ? pulses[i] : 0.0;
		seen[i] = i < 5;
	}
}

TEST(WorldFlight, APlaneIsCarriedTillItsReleaseAndItsSurfacesFollowTheServoPulses)
{
	Scenario s;
	std::string error;
	ASSERT_EQ(scenario_parse("vehicle plane\nair 50 15\nwind 0 3\nat 0.5 release\n", s, error), 0) << error;
	ASSERT_EQ(World::instance().start_flight(*vehicle_model("plane"), s, plane_outputs), 0);
	ASSERT_EQ(World::instance().open_truth_log("world_flight_plane.truth"), 0);
	kav_usleep(400000);
	Truth t = World::instance().truth(kav_monotonic_us());
	EXPECT_NEAR(t.position_ned(2), -50.0, 0.01);
	EXPECT_NEAR(t.airspeed_m_s, std::hypot(15.0, 3.0), 0.35);   // the wind from the left; the carrier's surge
	EXPECT_NEAR(t.beta_rad, -std::atan2(3.0, 15.0), 0.01);
	EXPECT_GT(t.dynamic_pressure_pa, 100.0);
	const FlightModel &f = *World::instance().flight_model();
	EXPECT_NEAR(f.deflection(0), 0.0, 1e-9);
	EXPECT_NEAR(f.deflection(2), 25.0 * M_PI / 180.0, 1e-4);
	EXPECT_TRUE(f.carried());
	kav_usleep(200000);
	EXPECT_FALSE(f.carried());
	t = World::instance().truth(kav_monotonic_us());
	EXPECT_GT(t.rate_body(1), 0.1);   // full up elevator pitches it up once free
	World::instance().stop_flight();

	const std::string log = read_file("world_flight_plane.truth");
	std::remove("world_flight_plane.truth");
	EXPECT_EQ(log.substr(0, log.find('\n')), "# time_us north_m east_m down_m vn_m_s ve_m_s vd_m_s qw qx qy qz p_rad_s "
		  "q_rad_s r_rad_s motor1 servo1 servo2 servo3 servo4 servo5 airspeed_m_s alpha_rad beta_rad ground_m battery_remaining battery_v battery_a rpm1");
}

} // namespace
