#include "setup_calibrations.h"

#include <drivers/drv_hrt.h>
#include <kav_os/task.h>
#include <kav_os/time.h>
#include <kav_platform_common/shutdown.h>
#include <lib/parameters/param.h>
#include <vidi/Publication.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/mavlink_log.h>
#include <vidi/topics/vehicle_attitude.h>
#include <vidi/topics/vehicle_command.h>
#include <vidi/topics/vehicle_command_ack.h>
#include <vidi/topics/vehicle_status.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{

// A calibration as `commander calibrate NAME` asks for it: command 241's parameters 1 to 5.
struct SetupCalibration {
	const char *name;   // as its "[cal] calibration done: " text names it
	float param[5];
};

constexpr unsigned kPerLife = 3;

struct SetupLife {
	hrt_abstime settle_us;   // after the estimator's start, before the first calibration
	SetupCalibration calibrations[kPerLife];
};

// The gyros' offsets are the mean of 250 samples, which the chips' noise scatters by some 0.05 deg/s
// from one moment to the next: the first calibration comes a few seconds after the start, as on a bench.
const SetupLife kLives[kSetupLives] = {
	{3000000, {{"gyro", {1.f, 0.f, 0.f, 0.f, 0.f}}, {"accel", {0.f, 0.f, 0.f, 0.f, 1.f}}, {}}},
	{0, {{"level", {0.f, 0.f, 0.f, 0.f, 2.f}}, {"mag", {0.f, 1.f, 0.f, 0.f, 0.f}}, {"baro", {0.f, 0.f, 1.f, 0.f, 0.f}}}},
};

constexpr uint32_t kPreflightCalibration = 241;
constexpr unsigned kPollUs = 2000;                    // the texts come at least 10 ms apart
constexpr hrt_abstime kAnswerUs = 1000000;
constexpr hrt_abstime kRetryUs = 100000;              // the worker still busy with the one before
constexpr hrt_abstime kBootUs = 60000000;             // for the estimator to start
constexpr hrt_abstime kStartUs = 30000000;            // to have a calibration accepted
constexpr hrt_abstime kCalibrationUs = 300000000;     // to see it done: the longest takes about a minute

int g_life = 0;

bool starts_with(const char *text, const char *prefix)
{
	return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

enum class Boot { Calibrate, Hitl, Stuck };

// Until the estimator runs (the start script has started the sensors and the commander before it), or
// the start has chosen hardware in the loop: the simulator's sensors then take the board's place and
// need no calibration.
Boot wait_for_boot()
{
	vIDI::Subscription attitude{ORB_ID(vehicle_attitude)};
	vIDI::Subscription status{ORB_ID(vehicle_status)};
	const param_t hitl = param_find("SYS_HITL");

	while (!attitude.advertised() || !status.advertised() || !attitude.updated()) {
		int32_t on = 0;

		if (hitl != PARAM_INVALID && param_get(hitl, &on) == 0 && on != 0) {
			printf("vehicle setup: SYS_HITL %d, the board's sensors are not calibrated\n", int(on));
			return Boot::Hitl;
		}

		if (hrt_absolute_time() > kBootUs) {
			printf("vehicle setup: no attitude estimate after %.0f s\n", double(kBootUs) * 1e-6);
			return Boot::Stuck;
		}

		kav_usleep(kRetryUs);
	}

	printf("vehicle setup: started at %.1f s\n", double(hrt_absolute_time()) * 1e-6);
	return Boot::Calibrate;
}

// The command answer: the commander's result, or -1 when none came.
int send(const SetupCalibration &c, vIDI::Subscription &acks)
{
	vehicle_command_ack_s ack{};

	while (acks.update(&ack)) {}

	vehicle_status_s status{};
	status.system_id = 1;
	status.component_id = 1;
	vIDI::Subscription{ORB_ID(vehicle_status)}.copy(&status);

	vehicle_command_s command{};
	command.command = kPreflightCalibration;
	command.param1 = c.param[0];
	command.param2 = c.param[1];
	command.param3 = c.param[2];
	command.param4 = c.param[3];
	command.param5 = c.param[4];
	command.param6 = 0.;
	command.param7 = 0.f;
	command.source_system = status.system_id;
	command.target_system = status.system_id;
	command.source_component = status.component_id;
	command.target_component = status.component_id;
	command.timestamp = hrt_absolute_time();
	vIDI::Publication<vehicle_command_s> {ORB_ID(vehicle_command)}.publish(command);

	const hrt_abstime sent = command.timestamp;

	while (hrt_elapsed_time(&sent) < kAnswerUs) {
		while (acks.update(&ack)) {
			if (ack.command == kPreflightCalibration) {
				return ack.result;
			}
		}

		kav_usleep(kPollUs);
	}

	return -1;
}

// 0 when the calibration ended (the worker done with it) after its done text, else -1 after saying
// why. A failure text alone does not end it: the gyros' attempts are retried after one.
int run(const SetupCalibration &c)
{
	vIDI::Subscription acks{ORB_ID(vehicle_command_ack)};
	vIDI::Subscription texts{ORB_ID(mavlink_log)};
	vIDI::Subscription status{ORB_ID(vehicle_status)};
	const hrt_abstime start = hrt_absolute_time();
	int result = -1;

	while ((result = send(c, acks)) != vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED) {
		if (hrt_elapsed_time(&start) > kStartUs) {
			printf("vehicle setup: %s calibration not accepted (%d)\n", c.name, result);
			return -1;
		}

		kav_usleep(kRetryUs);
	}

	char done[64];
	snprintf(done, sizeof(done), "[cal] calibration done: %s", c.name);
	char failed[sizeof(mavlink_log_s::text)] {};
	bool done_seen = false;
	bool running = false;
	const hrt_abstime accepted = hrt_absolute_time();
	mavlink_log_s log{};
	vehicle_status_s s{};

	while (hrt_elapsed_time(&accepted) < kCalibrationUs) {
		while (texts.update(&log)) {
			log.text[sizeof(log.text) - 1] = '\0';
			done_seen = done_seen || std::strcmp(log.text, done) == 0;

			if (starts_with(log.text, "[cal] calibration failed") || starts_with(log.text, "[cal] calibration cancelled")) {
				memcpy(failed, log.text, sizeof(failed));
			}
		}

		while (status.update(&s)) {
			if (s.calibration_enabled) {
				running = true;

			} else if (running) {
				if (done_seen) {
					printf("vehicle setup: %s calibrated in %.1f s\n", c.name, double(hrt_elapsed_time(&accepted)) * 1e-6);
					return 0;
				}

				printf("vehicle setup: %s calibration failed (%s)\n", c.name, failed);
				return -1;
			}
		}

		kav_usleep(kPollUs);
	}

	printf("vehicle setup: %s calibration did not end\n", c.name);
	return -1;
}

[[noreturn]] void fail()
{
	fflush(stdout);
	_exit(kSetupFailedExit);
}

int setup_main(int, char **)
{
	const Boot boot = wait_for_boot();

	if (boot == Boot::Stuck) {
		fail();
	}

	if (boot == Boot::Calibrate) {
		kav_usleep(kLives[g_life].settle_us);
	}

	for (const SetupCalibration &c : kLives[g_life].calibrations) {
		if (boot == Boot::Calibrate && c.name != nullptr && run(c) != 0) {
			fail();
		}
	}

	const int saved = param_save_default(true);

	if (saved != 0) {
		printf("vehicle setup: parameter save failed (%d)\n", saved);
		fail();
	}

	kav_reboot_request(REBOOT_REQUEST, 0);
	return 0;
}

} // namespace

int start_setup_calibrations(int life)
{
	if (life < 0 || life >= kSetupLives) {
		return -EINVAL;
	}

	g_life = life;
	const int pid = kav_task_create("vehicle_setup", 40, 4096, setup_main, nullptr);
	return pid < 0 ? pid : 0;
}
