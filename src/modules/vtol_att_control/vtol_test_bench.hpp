/*
 * Lets a gtest case fly the module by hand: the case edits a struct of inputs, starts the module,
 * and advances time in fixed steps. A step stamps and publishes a full snapshot, sleeps so the
 * module can run, then gathers its answers into a struct of latest outputs and growing lists of
 * events and texts. The fixture owns the bench and makes it lazily, so parameters can be set
 * before the module starts. Tear-down order matters: the bench stops the module and drops its
 * publications before the bus is cleared.
 */
#pragma once
// Test bench of vtol_att_control: publishes the vehicle's topics and both chains' virtual outputs
// every 10 ms of the virtual clock and keeps what the module publishes.

#include "vtol_att_control_main.h"

#include <bus_reset_test.h>
#include <kav_os/time.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <matrix/math.hpp>
#include <module_command.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/event.h>
#include <vidi/topics/mavlink_log.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

extern "C" int vtol_att_control_main(int argc, char *argv[]);

namespace vtol_test
{

constexpr float kDeg = float(M_PI) / 180.f;

// Runs one module command such as start or stop and returns its exit code; started() expects 0
// from start.
inline int vtol(std::vector<std::string> args)
{
	return mc_model::runCommand(vtol_att_control_main, "vtol_att_control", args);
}

// What each step publishes.
struct Inputs {
	// The defaults describe an armed vehicle in the air, so can_transition_on_ground() is false
	// and a front transition has to meet its time and airspeed conditions.
	bool armed{true};
	bool landed{false};
	uint8_t nav_state{vehicle_status_s::NAVIGATION_STATE_POSCTL};
	bool auto_mode{false};
	bool climb_rate{true};
	bool altitude{true};
	// Local z points down, so -20 is 20 m above the local origin; with ref_alt at 400 the altitude
	// is 400 + 20 = 420 m.
	float z{-20.f};
	float vx{0.f};
	bool v_xy_valid{true};
	bool dist_bottom_valid{false};
	float dist_bottom{0.f};
	// Change this together with delta_z: handleEkfResets() applies delta_z just when the counter
	// differs from the one it last saw, so a delta alone has no effect.
	uint8_t z_reset_counter{0};
	float delta_z{0.f};
	bool z_global{true};
	float ref_alt{400.f};
	float roll{0.f}, pitch{0.f}, yaw{0.f};                 // attitude
	float mc_roll{0.f}, mc_pitch{0.f}, mc_yaw{0.f};        // multicopter setpoint
	float fw_roll{0.f}, fw_pitch{0.f}, fw_yaw{0.f};        // fixed-wing setpoint
	// Body z points down, so negative thrust lifts; the fixed-wing thrust below acts along body x
	// and is positive forward.
	float mc_thrust_z{-0.5f};
	float fw_thrust_x{0.6f};
	// The six torque values of the two chains differ, so an output taken from the wrong axis or
	// chain shows up as a wrong number.
	float mc_torque[3] {0.1f, 0.2f, 0.3f};
	float fw_torque[3] {0.4f, 0.5f, 0.6f};
	bool publish_mc{true};
	bool publish_fw{true};
	// Setting this back to NaN during a run stops new samples; the last one published then just
	// grows older.
	float airspeed{NAN};                                   // NaN: no airspeed published
	int8_t airspeed_source{airspeed_validated_s::SOURCE_SENSOR_1};
	bool air_data{false};
	float rho{1.225f};
	float tecs_altitude_reference{NAN};                    // NaN: no TECS status published
	bool land_setpoint{false};
};

// Torque and thrust hold the latest sample of instances 0 and 1. The status count adds up over the
// bench's life, so messages within a period are the difference of two readings.
struct Outputs {
	vtol_vehicle_status_s status{};
	vehicle_torque_setpoint_s torque[2] {};
	vehicle_thrust_setpoint_s thrust[2] {};
	vehicle_attitude_setpoint_s att_sp{};
	int status_count{0};
};

// Takes radians and fills four quaternion elements; used for the vehicle's attitude as well as for
// both chains' setpoints.
inline void setpoint_q(float roll, float pitch, float yaw, float q[4])
{
	matrix::Quatf(matrix::Eulerf(roll, pitch, yaw)).copyTo(q);
}

class Bench
{
public:
	Inputs in;
	Outputs out;
	std::vector<event_s> events;
	std::vector<std::string> texts;

	// Stops a module left running, clears the bus and the store; VT_TYPE 2 unless set otherwise.
	static void reset()
	{
		// The module is told to stop before the store and the bus are cleared, so it does not go
		// on working on top of the cleared state.
		param_test::capture([] { vtol({"stop"}); });
		param_test::reset_store();
		vidi_test::reset_bus();
		// Has to follow reset_store(), which would drop the value again.
		param_test::set_int("VT_TYPE", 2);
	}

	// The destructor body runs before the members are destroyed, so the module is stopped while
	// the publications and subscriptions still exist.
	~Bench() { param_test::capture([] { vtol({"stop"}); }); }

	// Returns the exit code of the start command and keeps its text for log(). The 2 ms sleep
	// moves the virtual clock on before the first step publishes.
	int start()
	{
		int result = -1;
		_log = param_test::capture([&result] { result = vtol({"start"}); });
		kav_usleep(2000);
		return result;
	}

	const std::string &log() const { return _log; }

	// The pointer belongs to the running module, so it must be fetched again after restart(),
	// which stops that module.
	VtolAttitudeControl *module() { return ModuleBase::get_instance<VtolAttitudeControl>(VtolAttitudeControl::desc); }

	// One 10 ms step: the state topics first, the chains' outputs last (their torque wakes the module).
	void step()
	{
		// One time stamp serves the whole step, so the messages of a step are equally old for the
		// module's freshness checks.
		const hrt_abstime now = hrt_absolute_time();
		publish_state(now);

		if (in.publish_mc) {
			vehicle_attitude_setpoint_s sp{};
			sp.timestamp = now;
			setpoint_q(in.mc_roll, in.mc_pitch, in.mc_yaw, sp.q_d);
			// The same thrust goes into the attitude setpoint and the thrust topic, so both tell
			// the module the same thing; the other axes stay zero.
			sp.thrust_body[2] = in.mc_thrust_z;
			_mc_sp.publish(sp);
			vehicle_thrust_setpoint_s thrust{};
			thrust.timestamp = thrust.timestamp_sample = now;
			thrust.xyz[2] = in.mc_thrust_z;
			_mc_thrust.publish(thrust);
		}

		if (in.publish_fw) {
			vehicle_attitude_setpoint_s sp{};
			sp.timestamp = now;
			setpoint_q(in.fw_roll, in.fw_pitch, in.fw_yaw, sp.q_d);
			// Forward thrust sits in element 0, which is where take_transition_setpoint() reads it
			// when it turns it into upward thrust.
			sp.thrust_body[0] = in.fw_thrust_x;
			_fw_sp.publish(sp);
			vehicle_thrust_setpoint_s thrust{};
			thrust.timestamp = thrust.timestamp_sample = now;
			thrust.xyz[0] = in.fw_thrust_x;
			_fw_thrust.publish(thrust);
		}

		// Both torques follow the blocks above, so that a module woken by either one finds this
		// step's setpoints and thrusts already on the bus. The multicopter torque is the last
		// message of the step.
		if (in.publish_fw) { publish_torque(_fw_torque, in.fw_torque, now); }

		if (in.publish_mc) { publish_torque(_mc_torque, in.mc_torque, now); }

		// The module answers while this sleep passes. Collecting before it would return the
		// outputs of the step before.
		kav_usleep(10000);
		collect();
	}

	// Steps for seconds; calls each(t) after every step with the time since the first.
	template<typename F>
	void run(double seconds, F each)
	{
		// Rounding guards against binary fractions: 0.29 * 100.0 comes out slightly below 29 and a
		// plain cast would give 28 steps.
		const int steps = int(std::lround(seconds * 100.0));

		for (int i = 1; i <= steps; ++i) {
			step();
			// The first call gets 0.01, so run(0.1) passes 0.01 up to 0.10.
			each(i * 0.01);
		}
	}

	void run(double seconds) { run(seconds, [](double) {}); }

	// Steps until the reported state is `state`; the seconds it took, or -1 after `limit` seconds.
	double run_until_state(uint8_t state, double limit)
	{
		for (int i = 1; i <= int(limit * 100.0); ++i) {
			step();

			// Tested after a step, so a state that already holds gives 0.01 rather than 0.
			if (out.status.vehicle_vtol_state == state) { return i * 0.01; }
		}

		return -1.0;
	}

	// Publishes without moving the clock, so the request is waiting when the next step wakes the
	// module.
	void action(uint8_t action)
	{
		action_request_s a{};
		a.timestamp = hrt_absolute_time();
		a.action = action;
		_action.publish(a);
	}

	// The tests put the wanted VTOL state in param1 and 1 in param2 for an immediate transition.
	// Like action(), this takes effect with the steps that follow.
	void command(float param1, float param2 = 0.f, bool external = true, uint8_t target_system = 0,
		     uint8_t target_component = 0)
	{
		vehicle_command_s cmd{};
		cmd.timestamp = hrt_absolute_time();
		cmd.command = vehicle_command_s::VEHICLE_CMD_DO_VTOL_TRANSITION;
		cmd.param1 = param1;
		cmd.param2 = param2;
		cmd.target_system = target_system;
		cmd.target_component = target_component;
		cmd.source_system = 255;
		cmd.source_component = 190;
		cmd.from_external = external;
		_command.publish(cmd);
	}

	// Empties the subscription, so a second call returns just the acks that came since. collect()
	// does not read this topic.
	std::vector<vehicle_command_ack_s> acks()
	{
		std::vector<vehicle_command_ack_s> list;
		vehicle_command_ack_s ack;

		while (_ack_sub.update(&ack)) { list.push_back(ack); }

		return list;
	}

	// Forward flight from hover through a front transition at the given airspeed.
	void fly_to_fw(float airspeed = 12.f)
	{
		// The airspeed keeps being published after the transition. At 12 m/s, above the 10 m/s
		// transition airspeed the tests expect without weights, the transition ends after about 2
		// s.
		in.airspeed = airspeed;
		action(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
		// The result is dropped, so a case that depends on forward flight has to check the
		// reported state itself.
		run_until_state(vtol_vehicle_status_s::VEHICLE_VTOL_STATE_FW, 20.0);
	}

	// Undoes setpoint_q() for one angle, in radians. Near 90 degrees of pitch, roll and yaw can no
	// longer be told apart.
	static float pitch_of(const float q[4]) { return matrix::Eulerf(matrix::Quatf(q)).theta(); }
	static float roll_of(const float q[4]) { return matrix::Eulerf(matrix::Quatf(q)).phi(); }

private:
	void publish_torque(vIDI::Publication<vehicle_torque_setpoint_s> &pub, const float xyz[3], hrt_abstime now)
	{
		vehicle_torque_setpoint_s torque{};
		torque.timestamp = torque.timestamp_sample = now;

		for (int i = 0; i < 3; ++i) { torque.xyz[i] = xyz[i]; }

		pub.publish(torque);
	}

	// Builds each message from zero on each call, so fields not set here are sent as zero and
	// nothing carries over from the step before.
	void publish_state(hrt_abstime now)
	{
		vehicle_status_s status{};
		status.timestamp = now;
		// The armed state travels twice, here and as flag_armed below; can_transition_on_ground()
		// and isQuadchuteEnabled() read this one.
		status.arming_state = in.armed ? vehicle_status_s::ARMING_STATE_ARMED : vehicle_status_s::ARMING_STATE_DISARMED;
		status.nav_state = in.nav_state;
		status.is_vtol = true;
		status.system_id = 1;
		status.component_id = 1;
		_status.publish(status);

		vehicle_control_mode_s mode{};
		mode.timestamp = now;
		mode.flag_armed = in.armed;
		mode.flag_control_auto_enabled = in.auto_mode;
		mode.flag_control_climb_rate_enabled = in.climb_rate;
		mode.flag_control_altitude_enabled = in.altitude;
		mode.flag_control_attitude_enabled = true;
		_mode.publish(mode);

		vehicle_land_detected_s land{};
		land.timestamp = now;
		land.landed = in.landed;
		_land.publish(land);

		vehicle_local_position_s lpos{};
		lpos.timestamp = now;
		// Both altitude-loss checks of VtolType need a valid z, so it is fixed to true.
		lpos.z_valid = true;
		lpos.z = in.z;
		lpos.v_xy_valid = in.v_xy_valid;
		// vy and vz stay zero, so this north velocity equals the forward body speed just while yaw
		// and pitch are zero; at a yaw of 180 degrees the forward speed is -vx.
		lpos.vx = in.vx;
		lpos.z_global = in.z_global;
		lpos.ref_alt = in.ref_alt;
		lpos.dist_bottom_valid = in.dist_bottom_valid;
		lpos.dist_bottom = in.dist_bottom;
		lpos.z_reset_counter = in.z_reset_counter;
		lpos.delta_z = in.delta_z;
		_lpos.publish(lpos);

		vehicle_attitude_s att{};
		att.timestamp = now;
		setpoint_q(in.roll, in.pitch, in.yaw, att.q);
		_att.publish(att);

		position_setpoint_triplet_s triplet{};
		triplet.timestamp = now;
		triplet.current.valid = in.land_setpoint;
		triplet.current.type = in.land_setpoint ? position_setpoint_s::SETPOINT_TYPE_LAND : 0;
		_triplet.publish(triplet);

		if (std::isfinite(in.airspeed)) {
			airspeed_validated_s as{};
			as.timestamp = now;
			as.calibrated_airspeed_m_s = in.airspeed;
			as.airspeed_source = in.airspeed_source;
			_airspeed.publish(as);
		}

		if (in.air_data) {
			vehicle_air_data_s air{};
			air.timestamp = now;
			air.rho = in.rho;
			_air.publish(air);
		}

		if (std::isfinite(in.tecs_altitude_reference)) {
			// update_fw_state() ends its wait for TECS when this time stamp is not older than
			// _trans_finished_ts, so with altitude control on, a case needs this topic to get past
			// the hand-over.
			tecs_status_s tecs{};
			tecs.timestamp = now;
			tecs.altitude_reference = in.tecs_altitude_reference;
			_tecs.publish(tecs);
		}
	}

	void collect()
	{
		vtol_vehicle_status_s status;

		// Drains the subscription so that status_count counts messages; the copy() calls below
		// take just the latest sample.
		while (_status_sub.update(&status)) {
			out.status = status;
			out.status_count++;
		}

		_torque0_sub.copy(&out.torque[0]);
		_torque1_sub.copy(&out.torque[1]);
		_thrust0_sub.copy(&out.thrust[0]);
		_thrust1_sub.copy(&out.thrust[1]);
		_att_sp_sub.copy(&out.att_sp);
		event_s e;

		// Events and texts pile up over the bench's life and are not cleared between steps, so a
		// count covers the whole case.
		while (_event_sub.update(&e)) { events.push_back(e); }

		mavlink_log_s text;

		while (_text_sub.update(&text)) { texts.emplace_back(text.text); }
	}

	std::string _log;

	vIDI::Publication<vehicle_status_s> _status{ORB_ID(vehicle_status)};
	vIDI::Publication<vehicle_control_mode_s> _mode{ORB_ID(vehicle_control_mode)};
	vIDI::Publication<vehicle_land_detected_s> _land{ORB_ID(vehicle_land_detected)};
	vIDI::Publication<vehicle_local_position_s> _lpos{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_attitude_s> _att{ORB_ID(vehicle_attitude)};
	vIDI::Publication<position_setpoint_triplet_s> _triplet{ORB_ID(position_setpoint_triplet)};
	vIDI::Publication<airspeed_validated_s> _airspeed{ORB_ID(airspeed_validated)};
	vIDI::Publication<vehicle_air_data_s> _air{ORB_ID(vehicle_air_data)};
	vIDI::Publication<tecs_status_s> _tecs{ORB_ID(tecs_status)};
	vIDI::Publication<action_request_s> _action{ORB_ID(action_request)};
	vIDI::Publication<vehicle_command_s> _command{ORB_ID(vehicle_command)};
	vIDI::Publication<vehicle_attitude_setpoint_s> _mc_sp{ORB_ID(mc_virtual_attitude_setpoint)};
	vIDI::Publication<vehicle_attitude_setpoint_s> _fw_sp{ORB_ID(fw_virtual_attitude_setpoint)};
	vIDI::Publication<vehicle_thrust_setpoint_s> _mc_thrust{ORB_ID(vehicle_thrust_setpoint_virtual_mc)};
	vIDI::Publication<vehicle_thrust_setpoint_s> _fw_thrust{ORB_ID(vehicle_thrust_setpoint_virtual_fw)};
	vIDI::Publication<vehicle_torque_setpoint_s> _mc_torque{ORB_ID(vehicle_torque_setpoint_virtual_mc)};
	vIDI::Publication<vehicle_torque_setpoint_s> _fw_torque{ORB_ID(vehicle_torque_setpoint_virtual_fw)};

	vIDI::Subscription _status_sub{ORB_ID(vtol_vehicle_status)};
	// Instance 0 carries the multicopter side and instance 1 the fixed-wing side, matching the
	// sources whose sample times reset_actuator_outputs() copies.
	vIDI::Subscription _torque0_sub{ORB_ID(vehicle_torque_setpoint), 0};
	vIDI::Subscription _torque1_sub{ORB_ID(vehicle_torque_setpoint), 1};
	vIDI::Subscription _thrust0_sub{ORB_ID(vehicle_thrust_setpoint), 0};
	vIDI::Subscription _thrust1_sub{ORB_ID(vehicle_thrust_setpoint), 1};
	vIDI::Subscription _att_sp_sub{ORB_ID(vehicle_attitude_setpoint)};
	vIDI::Subscription _event_sub{ORB_ID(event)};
	vIDI::Subscription _text_sub{ORB_ID(mavlink_log)};
	vIDI::Subscription _ack_sub{ORB_ID(vehicle_command_ack)};
};

// Each case starts from a clean store and bus with VT_TYPE 2; bench() is made on first use.
class Fixture : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		// Turns off the background saving of parameters, so the values the cases set are not
		// written out.
		param_control_autosave(false);
	}

	void SetUp() override { Bench::reset(); }

	void TearDown() override
	{
		// This is the unique_ptr's reset and the next line the static one; the bench has to go
		// first, while its topics still exist.
		_bench.reset();
		Bench::reset();
	}

	// Made on demand, so a case can set parameters first and then edit the inputs before the
	// module starts. The reference dies with restart().
	Bench &bench()
	{
		if (!_bench) { _bench = std::make_unique<Bench>(); }

		return *_bench;
	}

	// The bench with the module started and 0.1 s of steps.
	Bench &started()
	{
		// The ASSERT macros of gtest need a void function, so a failed start is reported with its
		// log and the steps below still run.
		EXPECT_EQ(bench().start(), 0) << bench().log();
		bench().run(0.1);
		return bench();
	}

	// A new case within a test.
	void restart()
	{
		// Puts the parameters back as well, so a loop over cases has to set its own after this
		// call and before started().
		_bench.reset();
		Bench::reset();
	}

	std::unique_ptr<Bench> _bench;
};

} // namespace vtol_test
