// fw_autotune_attitude_control on a small closed loop: two lags per axis (the surface's servo and the roll
// damping, 2.2 rad/s per unit torque) under a rate loop of P and feed-forward taken from the parameters,
// with the excitation added to its setpoint as the attitude controller does. A roll tune from start to
// test, the amplitude search that never reaches its target, pitch only, the aborts, bad gains, requests
// that are not for this vehicle, a later request after the module went idle, and a VTOL's torque instance.

#include <gtest/gtest.h>

#include <bus_reset_test.h>
#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <lib/parameters/param.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <module_command.hpp>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/autotune_attitude_control_status.h>
#include <vidi/topics/manual_control_setpoint.h>
#include <vidi/topics/mavlink_log.h>
#include <vidi/topics/parameter_update.h>
#include <vidi/topics/vehicle_angular_velocity.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/vehicle_torque_setpoint.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

// Exercises the module through its command line, topics and parameters, with the fixture standing
// in for the vehicle. Each tick() turns the last published excitation and the present gains into
// torque, steps the three axes, publishes rates and torque, sleeps 4 ms and then drains the
// module's topics into _states, _last, _out and the counters. runUntil() repeats that until a
// wanted state is the latest one, and the tests judge the collected history. Where a test sets
// parameters, it does so before the module starts.
extern "C" int fw_autotune_attitude_control_main(int argc, char *argv[]);

using Status = autotune_attitude_control_status_s;

namespace
{

constexpr uint8_t kOwnSystem = 1;
constexpr uint8_t kOwnComponent = 1;
// Both the plant's step and the pause in tick() (4000 us); they have to change together, or the
// plant runs at another speed than the module's clock.
constexpr float kDt = 0.004f;

int tuner(std::vector<std::string> args)
{
	return mc_model::runCommand(fw_autotune_attitude_control_main, "fw_autotune_attitude_control", args);
}

float param(const char *name)
{
	// Starts as NaN so that a read that leaves it untouched fails the numeric checks instead of
	// passing as 0.
	float v = NAN;
	param_get(param_find(name), &v);
	return v;
}

// Two overloads because the parameter call takes an untyped pointer: the literal's type has to
// match the parameter's, hence int32_t(1) beside 500.f. Without a notification, _param_updates
// counts none of the test's own writes.
void setParam(const char *name, float v) { param_set_no_notification(param_find(name), &v); }

void setParam(const char *name, int32_t v) { param_set_no_notification(param_find(name), &v); }

const char *const kRollGains[] = {"FW_RR_P", "FW_RR_I", "FW_RR_FF", "FW_R_TC"};
const char *const kPitchGains[] = {"FW_PR_P", "FW_PR_I", "FW_PR_FF", "FW_P_TC"};
const char *const kYawGains[] = {"FW_YR_P", "FW_YR_I", "FW_YR_FF"};

// One axis: torque -> servo lag -> rate lag of static gain `gain`.
struct Axis {
	float gain{2.2f};
	float servo{0.f};
	float rate{0.f};

	// From rest a torque of 1 gives servo 0.004 / 0.03 = 0.133 and, as the servo moves first, rate
	// 2.2 x 0.133 x 0.125 = 0.037 in the same step. Held, the rate settles at 2.2, so the ideal
	// feed-forward is 1 / 2.2 = 0.4545.
	void step(float torque)
	{
		servo += (torque - servo) * kDt / 0.03f;
		rate += (gain * servo - rate) * kDt / 0.032f;
	}
};

} // namespace

// gtest builds a new fixture for each test, so the members start afresh; the parameter store and
// the bus outlive it and are reset in between.
class FwAutotuneTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		// The bus is reset before the three subscriptions exist and, in TearDown(), after they are
		// gone, so they do not span a reset.
		vidi_test::reset_bus();
		_status_sub = std::make_unique<vIDI::Subscription>(ORB_ID(autotune_attitude_control_status));
		_param_update_sub = std::make_unique<vIDI::Subscription>(ORB_ID(parameter_update));
		_log_sub = std::make_unique<vIDI::Subscription>(ORB_ID(mavlink_log));
	}

	void TearDown() override
	{
		// The module stops first, while the topics and parameters it uses are still in place. The
		// result is not checked, as a test may have stopped it already.
		param_test::capture([] { tuner({"stop"}); });
		_status_sub.reset();
		_param_update_sub.reset();
		_log_sub.reset();
		param_test::reset_store();
		vidi_test::reset_bus();
	}

	void start(const std::vector<std::string> &args = {"start"})
	{
		// A failed ASSERT leaves the lambda and not start(), so the status below is published all
		// the same.
		_out += param_test::capture([&] { ASSERT_EQ(tuner(args), 0); });
		publishVehicleStatus(vehicle_status_s::NAVIGATION_STATE_POSCTL);
	}

	void publishVehicleStatus(uint8_t nav_state)
	{
		vehicle_status_s status{};
		status.arming_state = vehicle_status_s::ARMING_STATE_ARMED;
		status.nav_state = nav_state;
		status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_FIXED_WING;
		status.system_id = kOwnSystem;
		status.component_id = kOwnComponent;
		status.timestamp = hrt_absolute_time();
		_vehicle_status_pub.publish(status);
	}

	void requestStart(uint8_t target_system = kOwnSystem, uint8_t target_component = 0, float param2 = 0.f)
	{
		vehicle_command_s cmd{};
		cmd.command = vehicle_command_s::VEHICLE_CMD_DO_AUTOTUNE_ENABLE;
		cmd.param1 = 1.f;
		cmd.param2 = param2;
		cmd.target_system = target_system;
		cmd.target_component = target_component;
		cmd.timestamp = hrt_absolute_time();
		_command_pub.publish(cmd);
	}

	void publishAux1(float aux1)
	{
		manual_control_setpoint_s manual{};
		manual.aux1 = aux1;
		manual.aux2 = manual.aux3 = manual.aux4 = manual.aux5 = manual.aux6 = NAN;
		manual.timestamp = hrt_absolute_time();
		_manual_pub.publish(manual);
	}

	// One rate-loop cycle: the setpoint (the excitation in the states the attitude controller adds it
	// in), the torque from the present P and feed-forward, the plant's step, the samples published.
	void tick()
	{
		// Read from the store in each tick, so gains the module writes act on the loop from the
		// next tick on, which is what its test state needs.
		const char *p[] {"FW_RR_P", "FW_PR_P", "FW_YR_P"};
		const char *ff[] {"FW_RR_FF", "FW_PR_FF", "FW_YR_FF"};
		vehicle_torque_setpoint_s torque{};
		vehicle_angular_velocity_s rates{};

		for (int i = 0; i < 3; i++) {
			const bool excited = _last.state != Status::STATE_IDLE && _last.state != Status::STATE_COMPLETE
					     && _last.state != Status::STATE_FAIL;
			const float sp = excited ? _last.rate_sp[i] : 0.f;
			// P works on the error and the feed-forward on the setpoint: with 1 / 2.2 on a gain of
			// 2.2, a constant setpoint is met by the feed-forward alone and the error goes to 0.
			torque.xyz[i] = param(p[i]) * (sp - _axes[i].rate) + param(ff[i]) * sp;
			_axes[i].step(torque.xyz[i]);
			rates.xyz[i] = _axes[i].rate;
		}

		rates.timestamp_sample = rates.timestamp = hrt_absolute_time();
		// Rates go out before the torque because the torque topic is what wakes the module; it
		// then finds the rates of the same cycle.
		_rates_pub.publish(rates);
		torque.timestamp_sample = torque.timestamp = hrt_absolute_time();

		if (_torque_instance_1) {
			_torque_instance_1->publish(torque);

		} else {
			_torque_pub.publish(torque);
		}
		kav_usleep(4000);

		Status s;

		// Reads until nothing is left. Repeats of a state are dropped, which leaves _states as the
		// list of transitions that the tests compare.
		while (_status_sub->update(&s)) {
			if (_states.empty() || _states.back() != s.state) {
				_states.push_back(s.state);
			}

			_last = s;

			if (s.state == Status::STATE_ROLL) {
				// Overwritten while the state lasts, so the final estimate remains after the
				// module leaves it.
				_roll_kff = s.kff;
			}

			if (s.state == Status::STATE_ROLL_AMPLITUDE_DETECTION) {
				// the scaled sine before its low-pass was taken off: out = r - f, f += alpha (r - f)
				const float r = s.rate_sp[0] + _signal_filter;
				// Updated after r is rebuilt, in the order of scaleInputSignal(). For a constant r
				// of 1 the outputs are 1 and then 1 - 0.0909 = 0.909, and adding the filter back
				// gives 1 both times. A publication left out would shift the later values.
				_signal_filter += 0.02f / 0.22f * (r - _signal_filter);
				_roll_sine.push_back(r);
			}
		}

		mavlink_log_s log;

		while (_log_sub->update(&log)) {
			// Texts go into the same string as the shell output, in order of arrival, so their
			// positions can be compared.
			_out += std::string(log.text) + "\n";
		}

		parameter_update_s update;

		while (_param_update_sub->update(&update)) {
			_param_updates++;
		}
	}

	// Runs the loop until the tuner publishes the state or the time is up.
	bool runUntil(uint8_t state, float seconds)
	{
		for (int n = 0; n < int(seconds / kDt); n++) {
			tick();

			// Looks at the latest state even when this tick brought none, so waiting for a state
			// already reached succeeds at the first tick. A state entered and left within one tick
			// is missed here but found by seen().
			if (!_states.empty() && _states.back() == state) {
				return true;
			}
		}

		return false;
	}

	static std::vector<float> values(const char *const *names, size_t n)
	{
		std::vector<float> v;

		for (size_t i = 0; i < n; i++) { v.push_back(param(names[i])); }

		return v;
	}

	bool seen(uint8_t state) const { return std::find(_states.begin(), _states.end(), state) != _states.end(); }

	Axis _axes[3];
	std::unique_ptr<vIDI::Subscription> _status_sub;
	std::unique_ptr<vIDI::Subscription> _param_update_sub;
	std::unique_ptr<vIDI::Subscription> _log_sub;   // the operator texts
	std::vector<uint8_t> _states;
	Status _last{};
	float _roll_kff{NAN};
	float _signal_filter{0.f};
	std::vector<float> _roll_sine;   // the roll excitation per publication in the amplitude search
	int _param_updates{0};
	std::string _out;
	vIDI::Publication<vehicle_status_s> _vehicle_status_pub{ORB_ID(vehicle_status)};
	vIDI::Publication<vehicle_command_s> _command_pub{ORB_ID(vehicle_command)};
	vIDI::Publication<manual_control_setpoint_s> _manual_pub{ORB_ID(manual_control_setpoint)};
	vIDI::Publication<vehicle_angular_velocity_s> _rates_pub{ORB_ID(vehicle_angular_velocity)};
	vIDI::Publication<vehicle_torque_setpoint_s> _torque_pub{ORB_ID(vehicle_torque_setpoint)};
	// the torque of a VTOL's chain in fixed-wing flight, when set
	std::unique_ptr<vIDI::PublicationMulti<vehicle_torque_setpoint_s>> _torque_instance_1;
};

TEST_F(FwAutotuneTest, RollTuneFindsTheFeedForwardAppliesTestsAndReturnsToIdle)
{
	setParam("FW_AT_AXES", int32_t(1));
	const std::vector<float> pitch = values(kPitchGains, 4);
	const std::vector<float> yaw = values(kYawGains, 3);
	start();
	requestStart();
	ASSERT_TRUE(runUntil(Status::STATE_TEST, 90.f)) << "last " << int(_last.state) << " states " << ::testing::PrintToString(std::vector<int>(_states.begin(), _states.end())) << " at " << hrt_absolute_time() << _out;

	// the roll gains are written and in use for the test; the other axes keep theirs
	EXPECT_NEAR(param("FW_RR_FF"), 1.f / 2.2f, 0.05f / 2.2f);
	EXPECT_GT(param("FW_RR_P"), 0.f);
	EXPECT_GT(param("FW_RR_I"), 0.f);
	// The attitude gain is held within 1 to 5 per second, and 1 / 5 = 0.2 and 1 / 1 = 1 bound the
	// time constant.
	EXPECT_GE(param("FW_R_TC"), 0.2f);
	EXPECT_LE(param("FW_R_TC"), 1.f);
	EXPECT_EQ(values(kPitchGains, 4), pitch);
	EXPECT_EQ(values(kYawGains, 3), yaw);
	EXPECT_EQ(_param_updates, 1) << "one notification for the set";

	ASSERT_TRUE(runUntil(Status::STATE_IDLE, 8.f)) << "last " << int(_last.state) << " states " << ::testing::PrintToString(std::vector<int>(_states.begin(), _states.end())) << " at " << hrt_absolute_time();
	// An axis that is not selected still passes through its amplitude detection and pause states;
	// its identification state, STATE_PITCH or STATE_YAW, is absent.
	const std::vector<uint8_t> sequence{Status::STATE_INIT, Status::STATE_ROLL_AMPLITUDE_DETECTION, Status::STATE_ROLL,
					    Status::STATE_ROLL_PAUSE, Status::STATE_PITCH_AMPLITUDE_DETECTION,
					    Status::STATE_PITCH_PAUSE, Status::STATE_YAW_AMPLITUDE_DETECTION,
					    Status::STATE_YAW_PAUSE, Status::STATE_VERIFICATION, Status::STATE_APPLY,
					    Status::STATE_TEST, Status::STATE_COMPLETE, Status::STATE_IDLE};
	EXPECT_EQ(_states, sequence);

	const size_t started = _out.find("Autotune started");
	const size_t finished = _out.find("Autotune finished successfully");
	const size_t idle = _out.find("Autotune returned to idle");
	ASSERT_NE(started, std::string::npos) << _out;
	EXPECT_LT(started, finished);
	EXPECT_NE(idle, std::string::npos);
	// idle is a found position here and npos is the largest size_t, so this also fails if the
	// finish text is missing.
	EXPECT_LT(finished, idle);
	EXPECT_EQ(_out.find("Autotune axis timeout"), std::string::npos);
}

TEST_F(FwAutotuneTest, AnAmplitudeThatNeverReachesItsTargetGrowsEachSecondToItsMaximumAndIdentificationStarts)
{
	_axes[0].gain = 0.05f;   // the roll hardly answers
	setParam("FW_AT_AXES", int32_t(1));
	// At the largest amplitude of 5 the sine peaks at 5 x 0.3927 / 0.4 = 4.9 rad/s, which the
	// limit must not cut.
	setParam("FW_R_RMAX", 500.f);   // no limit on the sine: its amplitude shows
	start();
	requestStart();
	ASSERT_TRUE(runUntil(Status::STATE_ROLL_AMPLITUDE_DETECTION, 10.f));
	const hrt_abstime search_start = hrt_absolute_time();
	ASSERT_TRUE(runUntil(Status::STATE_ROLL, 60.f)) << "last " << int(_last.state);
	// 50 increases of about a second each (a period of 1 s and a publication or two), past the 30 s that
	// stop a stuck state
	const float search_s = float(hrt_absolute_time() - search_start) * 1e-6f;
	EXPECT_GT(search_s, 50.f);
	EXPECT_LT(search_s, 54.f);
	EXPECT_EQ(_out.find("Autotune axis timeout"), std::string::npos) << _out;

	// the amplitude of the 1 Hz sine (rad/s x FW_R_TC x 8 / pi) over each second of the search
	std::vector<float> amp;
	// Publications per second of the search, rounded down. A window of this size stands for
	// roughly one amplitude, and a shorter rest at the end is dropped.
	const size_t per_second = size_t(_roll_sine.size() / search_s);

	for (size_t i = 0; i + per_second <= _roll_sine.size(); i += per_second) {
		float peak = 0.f;

		for (size_t k = i; k < i + per_second; k++) { peak = std::fmax(peak, std::fabs(_roll_sine[k])); }

		// Undoes the scaling of scaleInputSignal() for a time constant of 0.4: amplitude 0.1 went
		// out as 0.098 rad/s and comes back as 0.1.
		amp.push_back(peak * 0.4f * 8.f / 3.14159265f);
	}

	ASSERT_GE(amp.size(), 50u);
	EXPECT_NEAR(amp[0], 0.1f, 0.01f);
	// Each increase takes slightly more than a second, so window 10 holds amplitudes around 1.0
	// and 1.1.
	EXPECT_NEAR(amp[10], 1.05f, 0.1f);
	EXPECT_NEAR(amp[25], 2.5f, 0.15f);
	EXPECT_NEAR(amp.back(), 5.f, 0.15f);
}

TEST_F(FwAutotuneTest, PitchOnlySkipsRollAndWritesThePitchGainsWithOneNotification)
{
	setParam("FW_AT_AXES", int32_t(2));
	// With this setting the module holds the gains back until the vehicle is disarmed, so the run
	// stops in STATE_WAIT_FOR_DISARM first.
	setParam("FW_AT_APPLY", int32_t(1));
	const std::vector<float> roll = values(kRollGains, 4);
	start();
	requestStart();
	ASSERT_TRUE(runUntil(Status::STATE_WAIT_FOR_DISARM, 90.f)) << "last " << int(_last.state) << " states " << ::testing::PrintToString(std::vector<int>(_states.begin(), _states.end())) << " at " << hrt_absolute_time() << _out;
	const std::vector<uint8_t> head{Status::STATE_INIT, Status::STATE_ROLL_AMPLITUDE_DETECTION, Status::STATE_ROLL_PAUSE,
					Status::STATE_PITCH_AMPLITUDE_DETECTION, Status::STATE_PITCH};
	ASSERT_GE(_states.size(), head.size());
	EXPECT_EQ(std::vector<uint8_t>(_states.begin(), _states.begin() + head.size()), head);
	EXPECT_FALSE(seen(Status::STATE_ROLL));
	EXPECT_EQ(_param_updates, 0) << "nothing written before the disarm";

	publishVehicleStatus(vehicle_status_s::NAVIGATION_STATE_POSCTL);
	// A copy of the last status with arming_state alone changed: the flight mode stays, so a mode
	// change cannot abort the tune here.
	vehicle_status_s disarmed = mc_model::latest<vehicle_status_s>(ORB_ID(vehicle_status));
	disarmed.arming_state = vehicle_status_s::ARMING_STATE_DISARMED;
	_vehicle_status_pub.publish(disarmed);
	ASSERT_TRUE(runUntil(Status::STATE_COMPLETE, 1.f));
	EXPECT_EQ(values(kRollGains, 4), roll);
	EXPECT_NEAR(param("FW_PR_FF"), 1.f / 2.2f, 0.05f / 2.2f);
	EXPECT_NE(param("FW_P_TC"), 0.4f);
	EXPECT_EQ(_param_updates, 1) << "FW_P_TC, written last, notifies";
}

TEST_F(FwAutotuneTest, AbortsEndInFailWithNothingWrittenAndALaterRequestStartsAgain)
{
	struct Case {
		const char *name;
		bool aux;   // started by aux1 and aborted by its switch; else by command and a mode change
	};
	const Case cases[] = {{"aux switch off", true}, {"flight mode change", false}};

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		setParam("FW_AT_MAN_AUX", int32_t(c.aux ? 1 : 0));
		start();

		if (c.aux) {
			publishAux1(1.f);

		} else {
			requestStart();
		}

		ASSERT_TRUE(runUntil(Status::STATE_ROLL_AMPLITUDE_DETECTION, 10.f)) << "last " << int(_last.state) << " states " << ::testing::PrintToString(std::vector<int>(_states.begin(), _states.end())) << " at " << hrt_absolute_time();

		if (c.aux) {
			publishAux1(0.f);

		} else {
			publishVehicleStatus(vehicle_status_s::NAVIGATION_STATE_AUTO_LOITER);
		}

		ASSERT_TRUE(runUntil(Status::STATE_FAIL, 0.5f));
		EXPECT_NE(_out.find("Autotune aborted before finishing"), std::string::npos);
		EXPECT_FLOAT_EQ(param("FW_RR_P"), 0.05f);
		ASSERT_TRUE(runUntil(Status::STATE_IDLE, 3.f));
		// This target is not expected to come, which keeps the loop running for the full second in
		// idle; the result is not used.
		runUntil(0xff, 1.f);

		// idle, the module still sees a request
		if (c.aux) {
			publishAux1(1.f);

		} else {
			requestStart();
		}

		ASSERT_TRUE(runUntil(Status::STATE_INIT, 0.5f)) << "last " << int(_last.state) << " states " << ::testing::PrintToString(std::vector<int>(_states.begin(), _states.end())) << " at " << hrt_absolute_time();

		param_test::capture([] { tuner({"stop"}); });
		param_test::reset_store();
		_states.clear();
		// Without this the abort text of the first case would satisfy the check of the second.
		_out.clear();
	}
}

TEST_F(FwAutotuneTest, BadGainsFailAndWriteNothing)
{
	// a roll that answers the wrong way: a negative feed-forward, refused
	_axes[0].gain = -2.2f;
	setParam("FW_AT_AXES", int32_t(1));
	// With P at 0 there is no feedback, and a feed-forward of -0.3 on a gain of -2.2 gives a rate
	// of 0.66 times the setpoint, so the roll still follows the sign of the excitation.
	setParam("FW_RR_P", 0.f);
	setParam("FW_RR_FF", -0.3f);   // the loop stays stable on the reversed plant
	start();
	requestStart();
	ASSERT_TRUE(runUntil(Status::STATE_FAIL, 90.f)) << "last " << int(_last.state) << " states " << ::testing::PrintToString(std::vector<int>(_states.begin(), _states.end())) << " at " << hrt_absolute_time();
	EXPECT_TRUE(seen(Status::STATE_VERIFICATION));
	EXPECT_FALSE(seen(Status::STATE_APPLY));
	// About 1 / -2.2 = -0.45, outside the 0 to 2 that areGainsGood() accepts.
	EXPECT_LT(_roll_kff, 0.f) << "the identified feed-forward";
	EXPECT_FLOAT_EQ(param("FW_RR_FF"), -0.3f);
	EXPECT_FLOAT_EQ(param("FW_R_TC"), 0.4f);
	EXPECT_EQ(_param_updates, 0);
}

TEST_F(FwAutotuneTest, OnlyAStartRequestForThisVehicleStarts)
{
	struct Case {
		const char *name;
		uint8_t target_system, target_component;
		float param2;
		bool starts;
	};
	// The accepted request comes last, because after it the module is no longer idle and a refusal
	// could not be told apart.
	const Case cases[] = {
		{"another system", 7, 0, 0.f, false},
		{"another component", kOwnSystem, 9, 0.f, false},
		{"param2 not 0", kOwnSystem, 0, 1.f, false},
		{"own component", kOwnSystem, kOwnComponent, 0.f, true},
	};
	start();

	for (const Case &c : cases) {
		SCOPED_TRACE(c.name);
		requestStart(c.target_system, c.target_component, c.param2);
		EXPECT_EQ(runUntil(Status::STATE_INIT, 0.5f), c.starts);
	}
}

TEST_F(FwAutotuneTest, OnAVtolTheTorqueOfInstanceOneDrivesTheTune)
{
	start({"start", "vtol"});
	// Sent before any torque is published: once instance 1 wakes the module, it still finds this
	// request.
	requestStart();
	// Advertised first so that it takes instance 0 and the publication made below gets instance 1.
	ASSERT_TRUE(_torque_pub.advertise());
	EXPECT_FALSE(runUntil(Status::STATE_INIT, 1.f)) << "instance 0 does not wake it";

	_torque_instance_1 = std::make_unique<vIDI::PublicationMulti<vehicle_torque_setpoint_s>>(
				     ORB_ID(vehicle_torque_setpoint));
	ASSERT_TRUE(_torque_instance_1->advertise());
	EXPECT_TRUE(runUntil(Status::STATE_ROLL_AMPLITUDE_DETECTION, 6.f)) << "last " << int(_last.state);
	EXPECT_TRUE(seen(Status::STATE_INIT));
}

// Needs no vehicle status or tune, so it does without start(). The status and the unknown command
// are judged by the printed text, not by their return values.
TEST_F(FwAutotuneTest, ShellCommands)
{
	const std::string out = param_test::capture([] {
		EXPECT_EQ(tuner({"start", "vtol"}), 0);
		tuner({"status"});
		tuner({"bogus"});
	});
	EXPECT_NE(out.find("fw_autotune_attitude_control: cycle time"), std::string::npos) << out;
	EXPECT_NE(out.find("unknown command"), std::string::npos) << out;
	EXPECT_NE(out.find("VTOL mode"), std::string::npos) << out;
}
