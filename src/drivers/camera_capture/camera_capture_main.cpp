// camera_capture: the shell command, camera_capture {start|stop|on|off|reset|status}.

#include "CameraCapture.h"

#include <kav_os/kav_os.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/log.h>

#include <new>
#include <string.h>

namespace
{

// Null means not running. It is set only once the instance has started and cleared before the
// instance is deleted.
kav::atomic<CameraCapture *> g_capture{nullptr};

// 100 rounds of 10 ms give the work item up to about one second to stop.
constexpr int kStopRounds = 100;
constexpr unsigned kStopRoundUs = 10000;

int usage()
{
	KAV_INFO("usage: camera_capture {start|stop|on|off|reset|status}\n");
	return 1;
}

int start()
{
	if (g_capture.load() != nullptr) {
		KAV_WARN("already running");
		return 0;
	}

	CameraCapture *capture = new (std::nothrow) CameraCapture();

	if (capture == nullptr) {
		KAV_ERR("alloc failed");
		return 1;
	}

	if (capture->start() != 0) {
		delete capture;
		return 1;
	}

	g_capture.store(capture);
	return 0;
}

// Run executes on the work queue's thread, so the object is deleted only after stopped() reports
// that it has left. On a timeout the object and g_capture both stay, and a later stop can try
// again.
int stop(CameraCapture *capture)
{
	capture->request_stop();

	for (int i = 0; i < kStopRounds && !capture->stopped(); i++) {
		kav_usleep(kStopRoundUs);
	}

	if (!capture->stopped()) {
		KAV_ERR("failed to stop");
		return 1;
	}

	g_capture.store(nullptr);
	delete capture;
	return 0;
}

} // namespace

extern "C" int camera_capture_main(int argc, char *argv[])
{
	if (argc < 2 || argv[1] == nullptr) {
		return usage();
	}

	const char *verb = argv[1];

	if (strcmp(verb, "start") == 0) {
		return start();
	}

	// The verb is checked before the instance, so an unknown verb prints the usage even when
	// nothing is running.
	const char *const verbs[] = {"stop", "status", "on", "off", "reset"};
	bool known = false;

	for (const char *v : verbs) {
		known |= strcmp(verb, v) == 0;
	}

	if (!known) {
		return usage();
	}

	CameraCapture *capture = g_capture.load();

	if (capture == nullptr) {
		KAV_WARN("not running");
		return 1;
	}

	if (strcmp(verb, "stop") == 0) {
		return stop(capture);
	}

	if (strcmp(verb, "status") == 0) {
		capture->status();

	} else if (strcmp(verb, "on") == 0) {
		capture->set_capture_control(true);

	} else if (strcmp(verb, "off") == 0) {
		capture->set_capture_control(false);

	} else {
		// Only "reset" is left here, as the list above let no other verb through.
		capture->reset_statistics();
	}

	return 0;
}
