// mc_autotune_attitude_control on the rigid-body model with the attitude and rate modules: a whole
// sequence from detuned gains to saved ones, apply and test in the air with the revert, logging only,
// the aborts, requests that are not for this vehicle, and a later request after the module went idle.

#include <gtest/gtest.h>

#include <closed_loop.hpp>
#include <kav_os/time.h>
#include <lib/parameters/param.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <module_command.hpp>
#include <vehicle_inputs.hpp>
#include <vidi/Publication.hpp>
#include <bus_reset_test.h>
#include <vidi/topics/actuator_controls_status.h>
#include <vidi/topics/autotune_attitude_control_status.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_status.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" int mc_autotune_attitude_control_main(int argc, char *argv[]);
extern "C" int mc_att_control_main(int argc, char *argv[]);
extern "C" int mc_rate_control_main(int argc, char *argv[]);

using Status = autotune_attitude_control_status_s;

namespace
{

// Passes one shell command to the tuner through its own entry point and returns the exit code,
// which the start checks expect to be 0.
int tuner(std::vector<std::string> args)
{
	return mc_model::runCommand(mc_autotune_attitude_control_main, "mc_autotune_attitude_control", args);
}

float param(const char *name)
{
	// NAN fails the near and float-equality checks of the tests, so a read that leaves v untouched
	// cannot pass for a gain.
	float v = NAN;
	param_get(param_find(name), &v);
	return v;
}

// The overload follows the argument's type, because the store takes an untyped pointer: 2.f goes
// in as a float, an int32_t as an integer. The tests set their values before startHover() starts
// the modules.
void setParam(const char *name, float v) { param_set_no_notification(param_find(name), &v); }

void setParam(const char *name, int32_t v) { param_set_no_notification(param_find(name), &v); }

// The order matters: the convergence test reads the nine gains in this order, appends the three
// attitude gains, and picks roll and pitch by index through a mask.
const char *const kRateGains[] = {"MC_ROLLRATE_P", "MC_ROLLRATE_I", "MC_ROLLRATE_D", "MC_PITCHRATE_P",
				  "MC_PITCHRATE_I", "MC_PITCHRATE_D", "MC_YAWRATE_P", "MC_YAWRATE_I", "MC_YAWRATE_D"
				 };

// Sent in the vehicle status as the vehicle's own address; a request reaches the tuner when its
// target matches these or is 0.
constexpr uint8_t kOwnSystem = 1;
constexpr uint8_t kOwnComponent = 1;

} // namespace

// Flies the tuner in closed loop with the attitude and rate modules. A test sets parameters, calls
// startHover() and requestStart(), then steps the loop with runUntil(), which gathers the states
// the tuner went through. Tests with several flights stop the modules, reset the store and clear
// the states between them.
class McAutotuneTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		// The bus is reset before subscribing, so no status left by an earlier test is taken for
		// one of this test.
		vidi_test::reset_bus();
		_status_sub = std::make_unique<vIDI::Subscription>(ORB_ID(autotune_attitude_control_status));
	}

	void TearDown() override
	{
		// The modules stop first, since the parameter store and the bus reset below are what they
		// work on.
		stopModules();
		_status_sub.reset();
		param_test::reset_store();
		vidi_test::reset_bus();
	}

	static void stopModules()
	{
		// Tests also call this between their cases, so TearDown() may stop modules that are
		// already stopped; capture() keeps whatever they print out of the test log.
		param_test::capture([] {
			tuner({"stop"});
			mc_model::runCommand(mc_att_control_main, "mc_att_control", {"stop"});
			mc_model::runCommand(mc_rate_control_main, "mc_rate_control", {"stop"});
		});
	}

	// Starts the three modules and holds the vehicle level in a hover of the model.
	void startHover()
	{
		mc_model::Vehicle vehicle;
		vehicle.unit_torque.z() = 9.5;   // a yaw quick enough that x0.4 gains settle it within its 20 s
		_loop = std::make_unique<mc_model::ClosedLoop>(vehicle);
		// A failed ASSERT_EQ in here returns from the lambda only: the failure is recorded, but
		// startHover() goes on.
		param_test::capture([] {
			ASSERT_EQ(mc_model::runCommand(mc_rate_control_main, "mc_rate_control", {"start"}), 0);
			ASSERT_EQ(mc_model::runCommand(mc_att_control_main, "mc_att_control", {"start"}), 0);
			ASSERT_EQ(tuner({"start"}), 0);
		});
		_inputs.publishLanded(false);
		_inputs.publishMode(true, false, false, true, true, false, true);
		publishVehicleStatus(true, vehicle_status_s::NAVIGATION_STATE_ALTCTL);
		// Positions are north, east, down, so -50 is 50 m up. Thrust is negative for the same
		// reason, and starting the thrust state at the hover value spares the model an initial
		// drop.
		_loop->model.setPosition(Eigen::Vector3d(0.0, 0.0, -50.0));
		_loop->model.setThrustState(-_loop->model.vehicle().hoverThrust());
		// A level attitude, the quaternion (1, 0, 0, 0), at hover thrust, sent once. The half
		// second after it lets the loop settle before a test makes its request.
		vehicle_attitude_setpoint_s sp{};
		sp.q_d[0] = 1.f;
		sp.thrust_body[2] = -float(_loop->model.vehicle().hoverThrust());
		sp.timestamp = hrt_absolute_time();
		_att_sp_pub.publish(sp);
		_loop->run(0.5);
	}

	void publishVehicleStatus(bool armed, uint8_t nav_state)
	{
		// Besides announcing the vehicle, this drives the tuner: armed = false after the tuning
		// lets it save the gains, and another nav_state during it makes it abort.
		vehicle_status_s status{};
		status.arming_state = armed ? vehicle_status_s::ARMING_STATE_ARMED : vehicle_status_s::ARMING_STATE_DISARMED;
		status.nav_state = nav_state;
		status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
		status.system_id = kOwnSystem;
		status.component_id = kOwnComponent;
		status.timestamp = hrt_absolute_time();
		_vehicle_status_pub.publish(status);
	}

	void requestStart(float param1 = 1.f, float param2 = 0.f, uint8_t target_system = kOwnSystem,
			  uint8_t target_component = 0)
	{
		// The defaults form the request that starts a tuning: param1 = 1, param2 = 0, own system
		// and component 0, which addresses every component.
		vehicle_command_s cmd{};
		cmd.command = vehicle_command_s::VEHICLE_CMD_DO_AUTOTUNE_ENABLE;
		cmd.param1 = param1;
		cmd.param2 = param2;
		cmd.target_system = target_system;
		cmd.target_component = target_component;
		cmd.timestamp = hrt_absolute_time();
		_command_pub.publish(cmd);
	}

	// Runs the loop until the tuner publishes the state or the time is up; records every state seen.
	bool runUntil(uint8_t state, double seconds, const std::function<void(double)> &on_tick = nullptr)
	{
		const double end = _loop->time() + seconds;

		while (_loop->time() < end) {
			// At least one 50 ms slice is flown before the state is judged, and a state entered
			// and left within one slice is recorded but does not end the wait.
			_loop->run(0.05, on_tick);
			Status s;

			// Drains all the queued messages, so short states are kept, and stores a state only
			// when it differs from the one before: many ROLL messages in a row give a single
			// entry.
			while (_status_sub->update(&s)) {
				if (_states.empty() || _states.back() != s.state) {
					_states.push_back(s.state);
				}

				_last = s;
			}

			if (!_states.empty() && _states.back() == state) {
				return true;
			}
		}

		return false;
	}

	mc_model::VehicleInputs _inputs;
	std::unique_ptr<mc_model::ClosedLoop> _loop;
	std::unique_ptr<vIDI::Subscription> _status_sub;
	// Must be cleared before another flight in the same test, or the last state of the previous
	// one could satisfy the next runUntil() at once.
	std::vector<uint8_t> _states;
	// Kept for the failure messages, which print where the tuner stood when the time ran out.
	Status _last{};
	vIDI::Publication<vehicle_status_s> _vehicle_status_pub{ORB_ID(vehicle_status)};
	vIDI::Publication<vehicle_command_s> _command_pub{ORB_ID(vehicle_command)};
	vIDI::Publication<vehicle_attitude_setpoint_s> _att_sp_pub{ORB_ID(vehicle_attitude_setpoint)};
	vIDI::Publication<manual_control_setpoint_s> _manual_pub{ORB_ID(manual_control_setpoint)};
};

TEST_F(McAutotuneTest, DetunedGainsConvergeToTheSameSetSavedOnDisarm)
{
	std::vector<std::vector<float>> results;

	// The factors are reciprocal, 1 / 0.4 = 2.5, so the roll rate P of 0.15 is flown once at 0.06
	// and once at 0.375.
	for (const float factor : {0.4f, 2.5f}) {

		for (const char *name : kRateGains) {
			setParam(name, param(name) * factor);
		}

		startHover();
		requestStart();
		ASSERT_TRUE(runUntil(Status::STATE_WAIT_FOR_DISARM, 70.0)) << "factor " << factor << " last " << int(_last.state);
		const std::vector<uint8_t> sequence{Status::STATE_INIT, Status::STATE_ROLL, Status::STATE_ROLL_PAUSE,
						    Status::STATE_PITCH, Status::STATE_PITCH_PAUSE, Status::STATE_YAW,
						    Status::STATE_YAW_PAUSE, Status::STATE_VERIFICATION, Status::STATE_APPLY,
						    Status::STATE_WAIT_FOR_DISARM};
		// the first record may be one of init or roll
		ASSERT_GE(_states.size(), sequence.size() - 1);
		// The sequence has ten states and the assertion above demands at least nine, so end() - 9
		// stays inside the vector; the leading init is left out of the comparison.
		EXPECT_EQ(std::vector<uint8_t>(_states.end() - 9, _states.end()),
			  std::vector<uint8_t>(sequence.end() - 9, sequence.end()));
		EXPECT_FLOAT_EQ(param("MC_ROLLRATE_K"), 1.f) << "nothing written before the disarm";
		EXPECT_NEAR(param("MC_ROLLRATE_P"), 0.15f * factor, 1e-6f);

		// Only the disarm lets the tuner go on from here: it writes the gains, reports complete
		// and then falls back to idle.
		publishVehicleStatus(false, vehicle_status_s::NAVIGATION_STATE_ALTCTL);
		ASSERT_TRUE(runUntil(Status::STATE_COMPLETE, 1.0));
		ASSERT_TRUE(runUntil(Status::STATE_IDLE, 3.0));

		std::vector<float> gains;

		for (const char *name : kRateGains) { gains.push_back(param(name)); }

		for (const char *name : {"MC_ROLL_P", "MC_PITCH_P", "MC_YAW_P"}) { gains.push_back(param(name)); }

		results.push_back(gains);

		// Without the reset the second pass would multiply the gains just saved by 2.5 instead of
		// the defaults.
		stopModules();
		param_test::reset_store();
		_states.clear();
	}

	// roll and pitch identify the same plant whatever the gains flown; the yaw of the model (slow at x0.4,
	// barely settled within its 20 s) only has to give a plausible set
	const bool roll_pitch[] {true, true, true, true, true, true, false, false, false, true, true, false};

	// No gain may be negative, and the comparison also fails on NaN. Roll and pitch must further
	// agree between the two flights within 30 % of the result at x0.4.
	for (size_t i = 0; i < results[0].size(); i++) {
		for (const std::vector<float> &r : results) {
			EXPECT_GE(r[i], 0.f) << "gain " << i;
		}

		if (roll_pitch[i]) {
			EXPECT_NEAR(results[1][i], results[0][i], 0.3f * results[0][i]) << "gain " << i;
		}
	}
}

// With MC_AT_APPLY 0 the flight ends without touching a gain. With 2 the new gains are flown in a
// test state, and there they are either kept or, when the control power gets too high, taken back.
TEST_F(McAutotuneTest, ApplyModes)
{
	struct Case {
		int32_t apply;
		bool high_control_power;   // in the test in the air
		uint8_t end;
		bool changed;              // the rate gains differ from the defaults at the end
	};
	const Case cases[] = {
		{0, false, Status::STATE_COMPLETE, false},
		{2, false, Status::STATE_COMPLETE, true},
		{2, true, Status::STATE_FAIL, false},   // reverted
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "MC_AT_APPLY " << c.apply << (c.high_control_power ? " high power" : ""));
		setParam("MC_AT_APPLY", c.apply);
		setParam("MC_ROLLRATE_K", 2.f);   // the revert gives its ideal form: P = 0.3, K = 1, I = 0.4
		startHover();
		requestStart();
		vIDI::Publication<actuator_controls_status_s> power_pub{ORB_ID(actuator_controls_status_0)};
		// The rate K was set to 2 and the new set is stored with K = 1, so reading 1 during the
		// test state shows that the new gains are in place while still flying.
		bool tested_with_new_gains = false;
		ASSERT_TRUE(runUntil(c.end, 40.0, [&](double) {
			// Read from the bus rather than through _status_sub, so that runUntil() still receives
			// every message for its record.
			const Status s = mc_model::latest<Status>(ORB_ID(autotune_attitude_control_status));

			if (s.state == Status::STATE_TEST) {
				tested_with_new_gains = tested_with_new_gains || param("MC_ROLLRATE_K") == 1.f;

				// Sent only once the test state is reached, so the failure comes from the flight
				// on the new gains and not from the identification before it.
				if (c.high_control_power) {
					actuator_controls_status_s power{};
					power.control_power[0] = 0.2f;
					power.timestamp = hrt_absolute_time();
					power_pub.publish(power);
				}
			}
		})) << "last " << int(_last.state);
		EXPECT_EQ(tested_with_new_gains, c.apply == 2);
		const bool test_seen = std::find(_states.begin(), _states.end(), Status::STATE_TEST) != _states.end();
		EXPECT_EQ(test_seen, c.apply == 2);

		if (c.changed) {
			EXPECT_FLOAT_EQ(param("MC_ROLLRATE_K"), 1.f);
			EXPECT_NE(param("MC_ROLLRATE_P"), 0.15f);

		} else if (c.apply == 0) {
			EXPECT_FLOAT_EQ(param("MC_ROLLRATE_K"), 2.f);
			EXPECT_FLOAT_EQ(param("MC_ROLLRATE_P"), 0.15f);

		} else {
			// The revert multiplies K into the other gains: 0.15 * 2 = 0.3, 0.2 * 2 = 0.4 and
			// 0.003 * 2 = 0.006. The products are those flown before, so the controller acts as it
			// did.
			EXPECT_FLOAT_EQ(param("MC_ROLLRATE_K"), 1.f);
			EXPECT_NEAR(param("MC_ROLLRATE_P"), 0.3f, 1e-6f);
			EXPECT_NEAR(param("MC_ROLLRATE_I"), 0.4f, 1e-6f);
			EXPECT_NEAR(param("MC_ROLLRATE_D"), 0.006f, 1e-6f);
			// Gains that K of roll does not scale come back at their defaults.
			EXPECT_FLOAT_EQ(param("MC_ROLL_P"), 4.f);
			EXPECT_FLOAT_EQ(param("MC_YAWRATE_P"), 0.2f);
			EXPECT_FLOAT_EQ(param("MC_YAW_P"), 2.8f);
		}

		stopModules();
		param_test::reset_store();
		_states.clear();
	}
}

TEST_F(McAutotuneTest, AbortsEndInFailAndALaterRequestStartsAgain)
{
	enum class Abort { roll_stick, pitch_stick, mode_change, no_excitation };
	struct Case {
		const char *name;
		Abort abort;
		double within_s;
	};
	const Case cases[] = {
		{"roll stick", Abort::roll_stick, 1.0},
		{"pitch stick", Abort::pitch_stick, 1.0},
		{"mode change", Abort::mode_change, 1.0},
		{"no excitation: the axis never converges", Abort::no_excitation, 22.0},
	};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		// With no amplitude there is nothing to identify, so this case can end only by the axis
		// running out of time, hence its limit of 22 s against 1 s for the others.
		setParam("MC_AT_SYSID_AMP", c.abort == Abort::no_excitation ? 0.f : 0.7f);
		startHover();
		requestStart();
		ASSERT_TRUE(runUntil(Status::STATE_ROLL, 5.0));
		_loop->run(0.5);
		manual_control_setpoint_s manual{};
		// The stick limit lies between 0.04 and 0.06. Each stick case moves one axis beyond it and
		// leaves the other inside, and the mode change case keeps both inside, so the cause of the
		// abort is unambiguous.
		manual.roll = c.abort == Abort::roll_stick ? 0.06f : 0.04f;
		manual.pitch = c.abort == Abort::pitch_stick ? -0.06f : -0.04f;
		manual.timestamp = hrt_absolute_time();
		_manual_pub.publish(manual);

		if (c.abort == Abort::mode_change) {
			// The vehicle stays armed and only the mode differs from the altitude control it
			// hovered in.
			publishVehicleStatus(true, vehicle_status_s::NAVIGATION_STATE_POSCTL);
		}

		ASSERT_TRUE(runUntil(Status::STATE_FAIL, c.within_s)) << "last " << int(_last.state);
		EXPECT_FLOAT_EQ(param("MC_ROLLRATE_P"), 0.15f);
		// The sticks return to neutral before the next request, since a deflection still standing
		// would abort that one too.
		manual.roll = manual.pitch = 0.f;
		manual.timestamp = hrt_absolute_time();
		_manual_pub.publish(manual);
		ASSERT_TRUE(runUntil(Status::STATE_IDLE, 3.0));
		_loop->run(0.5);

		// the idle module has let go of the torque samples; a new request still starts it
		requestStart();
		ASSERT_TRUE(runUntil(Status::STATE_ROLL, 2.0)) << "last " << int(_last.state);

		stopModules();
		param_test::reset_store();
		_states.clear();
	}
}

// One hover serves the rejected requests one after another: each gets half a second in which the
// tuner must not leave idle.
TEST_F(McAutotuneTest, OnlyAStartRequestForThisVehicleStarts)
{
	struct Case {
		const char *name;
		float param1, param2;
		uint8_t target_system, target_component;
		bool starts;
	};
	const Case cases[] = {
		{"param1 not 1", 0.f, 0.f, kOwnSystem, 0, false},
		{"axis selection in param2", 1.f, 1.f, kOwnSystem, 0, false},
		{"another system", 1.f, 0.f, 7, 0, false},
		{"another component", 1.f, 0.f, kOwnSystem, 9, false},
		{"own component", 1.f, 0.f, kOwnSystem, kOwnComponent, true},
		{"any system", 1.f, 0.f, 0, 0, true},
	};
	startHover();

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		requestStart(c.param1, c.param2, c.target_system, c.target_component);
		// Init can be over before the slice ends, in which case runUntil() misses it and the last
		// state is already roll; either counts as started.
		EXPECT_EQ(runUntil(Status::STATE_INIT, 0.5) || (!_states.empty() && _states.back() == Status::STATE_ROLL),
			  c.starts);

		if (c.starts) {
			break;
		}
	}
}

TEST_F(McAutotuneTest, ShellCommands)
{
	// The usage and status texts are captured, so the checks below look for them in the string;
	// TearDown() stops the module.
	const std::string out = param_test::capture([] {
		EXPECT_EQ(tuner({"start"}), 0);
		tuner({"status"});
		tuner({"bogus"});
	});
	EXPECT_NE(out.find("mc_autotune_attitude_control: cycle time"), std::string::npos) << out;
	EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
}
