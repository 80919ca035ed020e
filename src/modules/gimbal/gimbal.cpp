// gimbal: the gimbal manager's task, which asks its inputs for pointing requests and lets one output drive
// the mount, and its shell command.

#include "input_mavlink.h"
#include "input_rc.h"
#include "input_test.h"
#include "output_mavlink.h"
#include "output_rc.h"

#include <kav_os/time.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <kav_platform_common/tasks.h>
#include <vidi/SubscriptionInterval.hpp>
#include <vidi/topics/parameter_update.h>

#include <errno.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace gimbal
{

namespace
{

// Runs the gimbal manager as a background task and answers its shell verbs. The task builds its
// inputs and one output from the parameters, then loops: the inputs write a pointing request into
// the shared ControlData, the output ages it and turns it into mount commands, and the output's
// device id goes back into the same record for the inputs. Verbs run in the caller's context and
// reach the task's ThreadData through an atomic pointer, which is set only while the loop runs.
// One flag asks the task to end, and another tells start() and stop() whether it is alive.
struct ThreadData {
	static constexpr int kInputs = 3;
	InputBase *input_objs[kInputs] {};
	int input_objs_len{0};
	int last_input_active{-1};
	OutputBase *output_obj{nullptr};
	InputTest *test_input{nullptr};
	ControlData control_data{};
	Parameters parameters{};
};

kav::atomic_bool g_thread_should_exit{false};
kav::atomic_bool g_thread_running{false};
kav::atomic<ThreadData *> g_thread_data{nullptr};

// Fills input_objs in polling order, with the test input always first. On failure it leaves what
// was created in place, and destroy() frees it. Automatic mode uses all kInputs = 3 slots, so a
// further input there needs a larger array.
int create_inputs(ThreadData &td)
{
	Parameters &p = td.parameters;
	td.test_input = new (std::nothrow) InputTest(p);
	td.input_objs[td.input_objs_len++] = td.test_input;

	switch (MntModeIn(p.mnt_mode_in)) {
	case MntModeIn::MNT_MODE_IN_AUTO:
		td.input_objs[td.input_objs_len++] = new (std::nothrow) InputMavlinkGimbalV2(p);
		td.input_objs[td.input_objs_len++] = new (std::nothrow) InputRC(p);
		break;

	case MntModeIn::MNT_MODE_IN_RC:
		td.input_objs[td.input_objs_len++] = new (std::nothrow) InputRC(p);
		break;

	case MntModeIn::MNT_MODE_IN_MAVLINK_ROI:
		td.input_objs[td.input_objs_len++] = new (std::nothrow) InputMavlinkROI(p);
		break;

	case MntModeIn::MNT_MODE_IN_MAVLINK_DO_MOUNT:
		td.input_objs[td.input_objs_len++] = new (std::nothrow) InputMavlinkCmdMount(p);
		break;

	case MntModeIn::MNT_MODE_IN_MAVLINK_V2:
		td.input_objs[td.input_objs_len++] = new (std::nothrow) InputMavlinkGimbalV2(p);
		break;

	// An unknown mode, and also the disabled value -1, is logged but is no failure: the task goes
	// on with the test input alone.
	default:
		KAV_ERR("invalid input mode %ld", long(p.mnt_mode_in));
		break;
	}

	// Allocation is checked only after the switch, because the slots are filled without looking at
	// the result. All pointers must be known to be valid before initialize() is called on any of
	// them.
	for (int i = 0; i < td.input_objs_len; i++) {
		if (td.input_objs[i] == nullptr) {
			KAV_ERR("input objs memory allocation failed");
			return -ENOMEM;
		}
	}

	for (int i = 0; i < td.input_objs_len; i++) {
		if (td.input_objs[i]->initialize() != 0) {
			KAV_ERR("Input %d failed", i);
			return -EINVAL;
		}
	}

	return 0;
}

// Unlike an unknown input mode, an unknown output mode is an error: the loop calls output_obj
// without a check, so it must exist before run().
int create_output(ThreadData &td)
{
	switch (MntModeOut(td.parameters.mnt_mode_out)) {
	case MntModeOut::AUX:
		td.output_obj = new (std::nothrow) OutputRC(td.parameters);
		break;

	case MntModeOut::MAVLINK_V1:
		td.output_obj = new (std::nothrow) OutputMavlinkV1(td.parameters);
		break;

	case MntModeOut::MAVLINK_V2:
		td.output_obj = new (std::nothrow) OutputMavlinkV2(td.parameters);
		break;

	default:
		KAV_ERR("invalid output mode %ld", long(td.parameters.mnt_mode_out));
		return -EINVAL;
	}

	if (td.output_obj == nullptr) {
		KAV_ERR("output memory allocation failed");
		return -ENOMEM;
	}

	return 0;
}

// One pass over the inputs; true when one of them produced a request.
bool update_inputs(ThreadData &td, unsigned timeout_ms)
{
	for (int i = 0; i < td.input_objs_len; i++) {
		const bool active = td.last_input_active == i;
		// Only the active input may block, or all of them while none is active; the others are
		// polled with a timeout of 0. With input 1 active, input 0 is asked first without waiting
		// and can still take over, and then input 1 gets the full timeout.
		const bool may_wait = active || td.last_input_active == -1;

		switch (td.input_objs[i]->update(may_wait ? timeout_ms : 0, td.control_data, active)) {
		case InputBase::UpdateResult::NoUpdate:
			// An active input that has nothing new loses its place. The inputs after it in this
			// pass then see -1 and may wait as well.
			if (active) {
				td.last_input_active = -1;
			}

			break;

		case InputBase::UpdateResult::UpdatedActive:
			td.last_input_active = i;
			return true;

		// The request is used, but the input does not stay active, so in the next pass every input
		// may wait again.
		case InputBase::UpdateResult::UpdatedActiveOnce:
			td.last_input_active = -1;
			return true;

		case InputBase::UpdateResult::UpdatedNotActive:
			break;
		}
	}

	return false;
}

void run(ThreadData &td, vIDI::SubscriptionInterval &parameter_update_sub)
{
	while (!g_thread_should_exit.load()) {
		// The subscription's interval of 1000000 us limits this to one re-read a second, however
		// often parameters change.
		if (parameter_update_sub.updated()) {
			parameter_update_s update;
			parameter_update_sub.copy(&update);
			read_parameters(td.parameters);
		}

		const bool aux = td.parameters.mnt_mode_out == int32_t(MntModeOut::AUX);
		const unsigned timeout_ms = aux ? 10 : 20;
		const hrt_abstime pass_start = hrt_absolute_time();
		bool new_setpoints = update_inputs(td, timeout_ms);

		// A pass that took under 1 ms without a request means that no input blocked. Without this
		// sleep the loop would spin and take the processor from other tasks.
		if (!new_setpoints && hrt_elapsed_time(&pass_start) < 1000) {
			kav_usleep(timeout_ms * 1000);   // no input waited: keep the loop's pace
		}

		const int32_t stab = td.parameters.mnt_do_stab;
		const bool all = stab == int32_t(MntDoStabilize::ALL_AXES);
		// The arguments are roll, pitch and yaw. A value of 3 (PITCH_LOCK) gives false, true,
		// false, and ALL_AXES sets all three. They are set in every pass so that a changed
		// parameter takes effect without a restart.
		td.output_obj->set_stabilize(all, all || stab == int32_t(MntDoStabilize::PITCH_LOCK),
					     all || stab == int32_t(MntDoStabilize::YAW_LOCK));

		// This may change control_data, so it has to come before update(); the output then acts on
		// the timed-out request in the same pass.
		if (td.output_obj->check_and_handle_setpoint_timeout(td.control_data, hrt_absolute_time())) {
			new_setpoints = true;
		}

		// Called in every pass, even without a new request, because smoothing, turn rates and a
		// followed location go on between requests. The last argument is written by the output and
		// read by the inputs in the next pass.
		td.output_obj->update(td.control_data, new_setpoints, td.control_data.device_compid);

		if (aux) {
			td.output_obj->publish();
		}
	}
}

void destroy(ThreadData *td)
{
	if (td == nullptr) {
		return;
	}

	// Also handles a partly built ThreadData: slots that were never filled are beyond
	// input_objs_len, and deleting a null pointer does nothing.
	for (int i = 0; i < td->input_objs_len; i++) {
		delete td->input_objs[i];
	}

	delete td->output_obj;
	delete td;
}

int gimbal_thread_main(int, char *[])
{
	ThreadData *td = new (std::nothrow) ThreadData();

	if (td == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	// The parameters come first, since they choose which inputs and output are built and are
	// passed to their constructors.
	if (read_parameters(td->parameters) != 0) {
		KAV_ERR("could not get mount parameters!");
		delete td;
		return -1;
	}

	vIDI::SubscriptionInterval parameter_update_sub{ORB_ID(parameter_update), 1000000};
	g_thread_running.store(true);

	if (create_inputs(*td) == 0 && create_output(*td) == 0) {
		// The pointer is published only once everything is built and is cleared before destroy(),
		// so a verb that loads it outside this span gets null and answers "not running".
		g_thread_data.store(td);
		run(*td, parameter_update_sub);
		g_thread_data.store(nullptr);
	}

	destroy(td);
	// Cleared last: stop() waits for this flag, so when it returns the objects are gone and a new
	// start can follow.
	g_thread_running.store(false);
	return 0;
}

// Returns 1 so that callers can return its result directly. A null reason prints only the help,
// for callers that have already given their own warning.
int usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("gimbal", "driver");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start the gimbal manager");
	PRINT_MODULE_USAGE_COMMAND_DESCR("stop", "Stop it");
	PRINT_MODULE_USAGE_COMMAND_DESCR("status", "Print the inputs, the primary controller and the output");
	PRINT_MODULE_USAGE_COMMAND_DESCR("primary-control", "Set who is in control");
	PRINT_MODULE_USAGE_ARG("<sysid> <compid>", "MAVLink system and component id", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("test", "Point the mount at angles (deg) or turn it at rates (deg/s)");
	PRINT_MODULE_USAGE_ARG("roll|pitch|yaw|rollrate|pitchrate|yawrate <value>", "One or more pairs", false);
	return 1;
}

int start()
{
	if (g_thread_running.load()) {
		KAV_WARN("mount driver already running");
		return 1;
	}

	// A previous stop() leaves this flag true; if it were not cleared before the spawn, the new
	// task would leave its loop at once.
	g_thread_should_exit.store(false);

	if (kav_task_spawn_cmd("gimbal", SCHED_DEFAULT, 100, 2100, gimbal_thread_main, nullptr) < 0) {
		KAV_ERR("failed to start");
		return 1;
	}

	// Waits at most 100 x 5 ms = 0.5 s for the task to report that it is running.
	for (int i = 0; i < 100 && !g_thread_running.load(); i++) {
		kav_usleep(5000);
	}

	return 0;
}

int stop()
{
	if (!g_thread_running.load()) {
		KAV_WARN("mount driver not running");
		return 1;
	}

	g_thread_should_exit.store(true);

	while (g_thread_running.load()) {
		kav_usleep(100000);
	}

	return 0;
}

void status(const ThreadData &td)
{
	if (td.last_input_active == -1) {
		KAV_INFO_RAW("Input: None\n");

	} else {
		KAV_INFO_RAW("Input Selected\n");
		td.input_objs[td.last_input_active]->print_status();
	}

	// With no active input the index is -1 and matches no slot, so all inputs are listed as not
	// selected.
	for (int i = 0; i < td.input_objs_len; i++) {
		if (i != td.last_input_active) {
			KAV_INFO_RAW("Input not selected\n");
			td.input_objs[i]->print_status();
		}
	}

	KAV_INFO_RAW("Primary control:   %d/%d\n", td.control_data.sysid_primary_control,
	       td.control_data.compid_primary_control);

	if (td.output_obj != nullptr) {
		td.output_obj->print_status();

	} else {
		KAV_INFO_RAW("Output: None\n");
	}
}

int test(ThreadData &td, int argc, char *argv[])
{
	if (argc < 4) {
		return usage("unrecognized command");
	}

	float angles[3] {0.f, 0.f, 0.f};
	float rates[3] {0.f, 0.f, 0.f};
	bool angle_set = false, rate_set = false;
	static const char *const kAngleNames[3] {"roll", "pitch", "yaw"};
	static const char *const kRateNames[3] {"rollrate", "pitchrate", "yawrate"};

	// Arguments come in name and value pairs from index 2. A trailing name without a value never
	// enters the inner loop, stays unknown and is rejected, as in "test pitch 5 yaw". Nothing is
	// handed to the test input until the whole line is parsed, and axes that are not named are
	// sent as 0.
	for (int i = 2; i < argc; i += 2) {
		bool known = false;

		for (int axis = 0; axis < 3 && i + 1 < argc; axis++) {
			const float value = float(strtol(argv[i + 1], nullptr, 10));   // whole degrees

			if (strcmp(argv[i], kAngleNames[axis]) == 0) {
				angles[axis] = value;
				angle_set = known = true;

			} else if (strcmp(argv[i], kRateNames[axis]) == 0) {
				rates[axis] = value;
				rate_set = known = true;
			}
		}

		if (!known) {
			KAV_WARN("Unknown argument: %s", argv[i]);
			return usage(nullptr);
		}
	}

	if (angle_set && rate_set) {
		KAV_WARN("This driver doesn't support both, angles and rates, to be set");
		return 1;
	}

	if (angle_set) {
		td.test_input->set_test_input_angles(angles[0], angles[1], angles[2]);

	} else if (rate_set) {
		td.test_input->set_test_input_angle_rates(rates[0], rates[1], rates[2]);

	} else {
		KAV_WARN("No angles or angle rates set");
		return 1;
	}

	return 0;
}

int primary_control(ThreadData &td, int argc, char *argv[])
{
	if (argc != 4) {
		KAV_WARN("not enough arguments");
		return usage(nullptr);
	}

	td.control_data.sysid_primary_control = uint8_t(strtoul(argv[2], nullptr, 10));
	td.control_data.compid_primary_control = uint8_t(strtoul(argv[3], nullptr, 10));
	KAV_INFO("Control set to: %d/%d", td.control_data.sysid_primary_control, td.control_data.compid_primary_control);
	return 0;
}

} // namespace

} // namespace gimbal

extern "C" int gimbal_main(int argc, char *argv[])
{
	using namespace gimbal;

	if (argc < 2 || argv[1] == nullptr) {
		return usage("missing command");
	}

	const char *verb = argv[1];

	if (strcmp(verb, "start") == 0) {
		return start();
	}

	if (strcmp(verb, "stop") == 0) {
		return stop();
	}

	// The verb is checked before the task, so a misspelled one gets "unrecognized command" even
	// when nothing is running.
	const bool needs_task = strcmp(verb, "status") == 0 || strcmp(verb, "test") == 0
				|| strcmp(verb, "primary-control") == 0;

	if (!needs_task) {
		return usage("unrecognized command");
	}

	ThreadData *td = g_thread_data.load();

	if (!g_thread_running.load() || td == nullptr) {
		KAV_INFO("not running");
		return 1;
	}

	if (strcmp(verb, "status") == 0) {
		status(*td);
		return 0;
	}

	if (strcmp(verb, "test") == 0) {
		return test(*td, argc, argv);
	}

	return primary_control(*td, argc, argv);
}
