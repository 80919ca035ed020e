// The standard VTOL (airframe 13000's parameters) in a front transition: one vtol_att_control cycle
// beside one control_allocator update of the same airframe (both of its allocation instances), each
// module driven on its topics on the rate_ctrl queue and timed by its own cycle counter (the target:
// a transition cycle at most one allocation update, ratio <= 1, with the chains' setpoints at their
// rates). And the image flying the standard VTOL (13000, on the I/O co-processor's MAIN outputs) in
// lockstep beside the quad's first flight (the target: at least 0.6 times the quad's speed), taking off
// and hovering.

#include <benchmark/benchmark.h>

#include "image_lockstep.hpp"

#include <drivers/drv_hrt.h>
#include <kav_host/lockstep.h>
#include <kav_os/time.h>
#include <lib/parameters/param.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <lib/perf/perf_counter.h>
#include <lib/perf/perf_counter_types.h>
#include <matrix/math.hpp>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/action_request.h>
#include <vidi/topics/actuator_motors.h>
#include <vidi/topics/actuator_servos.h>
#include <vidi/topics/airspeed_validated.h>
#include <vidi/topics/tecs_status.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_attitude_setpoint.h>
#include <vidi/topics/vehicle_control_mode.h>
#include <vidi/topics/vehicle_land_detected.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>
#include <vidi/topics/vehicle_thrust_setpoint.h>
#include <vidi/topics/vehicle_torque_setpoint.h>
#include <vidi/topics/vtol_vehicle_status.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef KAV_ROMFS
#define KAV_ROMFS "ROMFS"
#endif

extern "C" int vtol_att_control_main(int argc, char *argv[]);
extern "C" int control_allocator_main(int argc, char *argv[]);

namespace
{

int run(int (*main_fn)(int, char *[]), std::vector<std::string> args)
{
	std::vector<char *> argv;

	for (std::string &a : args) { argv.push_back(a.data()); }

	argv.push_back(nullptr);
	return main_fn(int(argv.size() - 1), argv.data());
}

// The airframe script's defaults as the start script sets them: "param set-default NAME VALUE" lines,
// following the scripts it sources. Returns the number of values set.
int apply_airframe_defaults(const std::string &script)
{
	std::ifstream in(script);
	std::string line;
	int count = 0;

	while (std::getline(in, line)) {
		std::istringstream words(line);
		std::string w0, w1, name, value;
		words >> w0;

		if (w0 == "." && (words >> w1) && w1.rfind("${R}", 0) == 0) {
			count += apply_airframe_defaults(std::string(KAV_ROMFS) + "/" + w1.substr(4));
			continue;
		}

		if (w0 != "param" || !(words >> w1 >> name >> value) || (w1 != "set-default" && w1 != "set")) {
			continue;
		}

		const param_t p = param_find(name.c_str());

		if (p == PARAM_INVALID) { continue; }

		if (param_type(p) == PARAM_TYPE_INT32) {
			const int32_t v = int32_t(std::stol(value));
			param_set(p, &v);

		} else {
			const float v = std::stof(value);
			param_set(p, &v);
		}

		count++;
	}

	return count;
}

const perf_ctr_elapsed *cycle_counter(const char *name)
{
	struct Find {
		const char *name;
		const perf_ctr_elapsed *found;
	} find{name, nullptr};

	perf_iterate_all([](perf_counter_t handle, void *user) {
		Find *f = static_cast<Find *>(user);

		if (handle->type == PC_ELAPSED && strcmp(handle->name, f->name) == 0) {
			f->found = reinterpret_cast<const perf_ctr_elapsed *>(handle);
		}
	}, &find);

	return find.found;
}

// What the rest of the vehicle publishes around the two modules in a front transition in position
// mode: the vehicle state at 200 Hz, both chains' virtual attitude setpoints at position control's
// 100 Hz, their virtual torque and thrust at the rate loop's 800 Hz.
class TransitionChain
{
public:
	static constexpr hrt_abstime kStepUs = 1250;
	static constexpr int kStateEvery = 4;
	int setpoint_every{8};
	// A new front transition every 4 s: at 9 m/s (above the blend, below the transition airspeed) it
	// neither ends nor times out, and the blend after the minimum time is part of it.
	static constexpr int kRestartEvery = 3200;

	// Call once the platform is up.
	int start()
	{
		if (apply_airframe_defaults(std::string(KAV_ROMFS) + "/etc/init.d/airframes/13000_generic_vtol_standard") < 20) {
			return -1;
		}

		publish_state();

		// as the VTOL start script does: the allocator first, then the VTOL module
		int result = 0;
		param_test::capture([&result] {
			result |= run(control_allocator_main, {"control_allocator", "start"});
			result |= run(vtol_att_control_main, {"vtol_att_control", "start"});
		});

		if (result != 0) {
			return -1;
		}

		kav_usleep(10000);
		request(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
		return 0;
	}

	void step()
	{
		const hrt_abstime now = hrt_absolute_time();

		if (_step % kRestartEvery == 0) {
			request(action_request_s::ACTION_VTOL_TRANSITION_TO_MULTICOPTER);

		} else if (_step % kRestartEvery == 1) {
			request(action_request_s::ACTION_VTOL_TRANSITION_TO_FIXEDWING);
		}

		if (_step % kStateEvery == 0) { publish_state(); }

		const float wobble = 0.01f * float(_step % 100);

		if (_step % setpoint_every == 0) {
			vehicle_attitude_setpoint_s sp{};
			sp.timestamp = now;
			matrix::Quatf(matrix::Eulerf(0.02f + wobble, -0.05f, 0.3f)).copyTo(sp.q_d);
			sp.thrust_body[2] = -0.55f;
			_mc_sp_pub.publish(sp);
			matrix::Quatf(matrix::Eulerf(0.1f, 0.04f + wobble, 0.3f)).copyTo(sp.q_d);
			sp.thrust_body[0] = 0.6f;
			sp.thrust_body[2] = 0.f;
			_fw_sp_pub.publish(sp);
		}

		vehicle_thrust_setpoint_s thrust{};
		thrust.timestamp = thrust.timestamp_sample = now;
		thrust.xyz[2] = -0.55f;
		_mc_thrust_pub.publish(thrust);
		thrust.xyz[2] = 0.f;
		thrust.xyz[0] = 0.6f;
		_fw_thrust_pub.publish(thrust);

		vehicle_torque_setpoint_s torque{};
		torque.timestamp = torque.timestamp_sample = now;
		torque.xyz[0] = 0.1f * wobble;
		torque.xyz[1] = -0.05f;
		torque.xyz[2] = 0.02f;
		_fw_torque_pub.publish(torque);
		torque.xyz[0] = -0.1f * wobble;
		_mc_torque_pub.publish(torque);   // wakes the VTOL module, whose outputs wake the allocator

		kav_usleep(kStepUs);
		_step++;
	}

	uint8_t vtol_state()
	{
		vtol_vehicle_status_s status{};
		_vtol_status_sub.copy(&status);
		return status.vehicle_vtol_state;
	}

	// Both allocation instances had finite outputs: the lift rotors and the surfaces.
	bool allocated()
	{
		actuator_motors_s motors{};
		actuator_servos_s servos{};
		return _motors_sub.copy(&motors) && _servos_sub.copy(&servos) && std::isfinite(motors.control[0])
		       && std::isfinite(servos.control[0]);
	}

private:
	void request(uint8_t action)
	{
		action_request_s a{};
		a.timestamp = hrt_absolute_time();
		a.action = action;
		_action_pub.publish(a);
	}

	void publish_state()
	{
		const hrt_abstime now = hrt_absolute_time();

		vehicle_status_s status{};
		status.timestamp = now;
		status.arming_state = vehicle_status_s::ARMING_STATE_ARMED;
		status.nav_state = vehicle_status_s::NAVIGATION_STATE_POSCTL;
		status.vehicle_type = vehicle_status_s::VEHICLE_TYPE_ROTARY_WING;
		status.is_vtol = true;
		status.in_transition_mode = true;
		status.in_transition_to_fw = true;
		status.system_id = 1;
		status.component_id = 1;
		_status_pub.publish(status);

		vehicle_control_mode_s mode{};
		mode.timestamp = now;
		mode.flag_armed = true;
		mode.flag_control_position_enabled = true;
		mode.flag_control_velocity_enabled = true;
		mode.flag_control_altitude_enabled = true;
		mode.flag_control_climb_rate_enabled = true;
		mode.flag_control_attitude_enabled = true;
		mode.flag_control_rates_enabled = true;
		mode.flag_control_allocation_enabled = true;
		_mode_pub.publish(mode);

		vehicle_land_detected_s land{};
		land.timestamp = now;
		_land_pub.publish(land);

		vehicle_local_position_s lpos{};
		lpos.timestamp = now;
		lpos.xy_valid = lpos.z_valid = lpos.v_xy_valid = lpos.v_z_valid = true;
		lpos.z = -30.f;
		lpos.vx = 8.f;
		lpos.z_global = true;
		lpos.ref_alt = 488.f;
		_lpos_pub.publish(lpos);

		vehicle_attitude_s att{};
		att.timestamp = now;
		matrix::Quatf(matrix::Eulerf(0.02f, -0.04f, 0.3f)).copyTo(att.q);
		_att_pub.publish(att);

		airspeed_validated_s airspeed{};
		airspeed.timestamp = now;
		airspeed.calibrated_airspeed_m_s = 9.f;
		airspeed.airspeed_source = airspeed_validated_s::SOURCE_SENSOR_1;
		_airspeed_pub.publish(airspeed);

		tecs_status_s tecs{};
		tecs.timestamp = now;
		tecs.altitude_reference = 488.f + 30.f;
		_tecs_pub.publish(tecs);
	}

	int _step{1};

	vIDI::Publication<vehicle_status_s> _status_pub{ORB_ID(vehicle_status)};
	vIDI::Publication<vehicle_control_mode_s> _mode_pub{ORB_ID(vehicle_control_mode)};
	vIDI::Publication<vehicle_land_detected_s> _land_pub{ORB_ID(vehicle_land_detected)};
	vIDI::Publication<vehicle_local_position_s> _lpos_pub{ORB_ID(vehicle_local_position)};
	vIDI::Publication<vehicle_attitude_s> _att_pub{ORB_ID(vehicle_attitude)};
	vIDI::Publication<airspeed_validated_s> _airspeed_pub{ORB_ID(airspeed_validated)};
	vIDI::Publication<tecs_status_s> _tecs_pub{ORB_ID(tecs_status)};
	vIDI::Publication<action_request_s> _action_pub{ORB_ID(action_request)};
	vIDI::Publication<vehicle_attitude_setpoint_s> _mc_sp_pub{ORB_ID(mc_virtual_attitude_setpoint)};
	vIDI::Publication<vehicle_attitude_setpoint_s> _fw_sp_pub{ORB_ID(fw_virtual_attitude_setpoint)};
	vIDI::Publication<vehicle_thrust_setpoint_s> _mc_thrust_pub{ORB_ID(vehicle_thrust_setpoint_virtual_mc)};
	vIDI::Publication<vehicle_thrust_setpoint_s> _fw_thrust_pub{ORB_ID(vehicle_thrust_setpoint_virtual_fw)};
	vIDI::Publication<vehicle_torque_setpoint_s> _mc_torque_pub{ORB_ID(vehicle_torque_setpoint_virtual_mc)};
	vIDI::Publication<vehicle_torque_setpoint_s> _fw_torque_pub{ORB_ID(vehicle_torque_setpoint_virtual_fw)};

	vIDI::Subscription _vtol_status_sub{ORB_ID(vtol_vehicle_status)};
	vIDI::Subscription _motors_sub{ORB_ID(actuator_motors)};
	vIDI::Subscription _servos_sub{ORB_ID(actuator_servos)};
};

// One 800 Hz step of the chain per iteration (the bench's publications, both modules, the clock's step);
// counters: the mean host time of a VTOL cycle and of an allocator update, and their ratio. Argument:
// the virtual attitude setpoints every 8th step (100 Hz, as position control publishes them: the
// target), or every step (each cycle shapes and publishes the attitude setpoint: its heaviest cycle).
void BM_VtolTransitionCycleVsAllocation(benchmark::State &state)
{
	static TransitionChain *chain = nullptr;
	static int started = -1;

	if (chain == nullptr) {
		kav::host::current_thread();
		param_test::start();
		param_control_autosave(false);
		chain = new TransitionChain;
		started = chain->start();
	}

	chain->setpoint_every = int(state.range(0));

	if (started != 0) {
		state.SkipWithError("the modules did not start with 13000's parameters");
		return;
	}

	const perf_ctr_elapsed *vtol = cycle_counter("vtol_att_control: cycle");
	const perf_ctr_elapsed *allocator = cycle_counter("control_allocator: cycle");

	if (vtol == nullptr || allocator == nullptr) {
		state.SkipWithError("no cycle counters");
		return;
	}

	const uint64_t vtol_n0 = vtol->event_count, vtol_t0 = vtol->time_total;
	const uint64_t alloc_n0 = allocator->event_count, alloc_t0 = allocator->time_total;
	int64_t in_transition = 0;

	for (auto _ : state) {
		chain->step();
		in_transition += chain->vtol_state() == vtol_vehicle_status_s::VEHICLE_VTOL_STATE_TRANSITION_TO_FW;
	}

	const double vtol_n = double(vtol->event_count - vtol_n0);
	const double alloc_n = double(allocator->event_count - alloc_n0);
	const double iterations = double(state.iterations());

	// each step one cycle of each, nearly all of them in the front transition, both instances allocated
	if (vtol_n < iterations || alloc_n < iterations || double(in_transition) < 0.99 * iterations || !chain->allocated()) {
		state.SkipWithError("not a front transition with one cycle of each module per step");
		return;
	}

	const double vtol_us = double(vtol->time_total - vtol_t0) / vtol_n;
	const double alloc_us = double(allocator->time_total - alloc_t0) / alloc_n;
	state.counters["transition_cycle_us"] = vtol_us;
	state.counters["allocation_us"] = alloc_us;
	state.counters["ratio"] = alloc_us > 0.0 ? vtol_us / alloc_us : 0.0;
	state.SetLabel(state.range(0) == 8 ? "target: ratio <= 1" : "setpoint shaped every cycle");
}
BENCHMARK(BM_VtolTransitionCycleVsAllocation)->Arg(8)->Arg(1)->MinTime(2.0);

double g_quad_virtual_per_wall = 0.0;

void BM_ImageInLockstep(benchmark::State &state)
{
	image_lockstep::fly_quad_first_flight(state);
	g_quad_virtual_per_wall = state.counters["virtual_per_wall"];
}
BENCHMARK(BM_ImageInLockstep)->Iterations(2)->Unit(benchmark::kSecond);

// The standard VTOL from a new instance: the estimator's 20 s, take-off, hovering to 85 s.
void BM_VtolImageInLockstep(benchmark::State &state)
{
	image_lockstep::fly(state, "usleep 20000000\\ncommander takeoff\\nusleep 65000000\\n", "--airframe 13000");
	const double speed = state.counters["virtual_per_wall"];
	state.counters["of_quad"] = g_quad_virtual_per_wall > 0.0 ? speed / g_quad_virtual_per_wall : 0.0;
	state.SetLabel("standard VTOL 13000 hovering; target: of_quad >= 0.6");
}
BENCHMARK(BM_VtolImageInLockstep)->Iterations(2)->Unit(benchmark::kSecond);

} // namespace
