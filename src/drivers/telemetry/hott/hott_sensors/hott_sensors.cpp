// hott_sensors: the vehicle as a HoTT receiver toward an external GAM sensor, whose replies become
// esc_status.

#include <comms.h>
#include <messages.h>

#include <drivers/drv_hrt.h>
#include <kav_os/fs.h>
#include <kav_os/time.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/tasks.h>
#include <perf/perf_counter.h>
#include <vidi/Publication.hpp>

#include <string.h>

namespace
{

constexpr const char *kUsage = "usage: hott_sensors start|status|stop [-d <device>]";
// The sensor sends a byte every few milliseconds: a longer gap ends the reply.
constexpr int kByteTimeoutMs = 50;

kav::atomic_bool thread_running{false};
kav::atomic_bool thread_should_exit{false};

// Reads one reply: up to the start byte, then the whole message. Bytes before the start byte and a
// reply that breaks off, lacks its stop byte or fails its checksum count as bad.
bool recv_data(int uart, uint8_t *buffer, perf_counter_t bad)
{
	uint8_t b = 0;

	if (!read_byte(uart, 1000, &b)) {
		return false;
	}

	while (b != START_BYTE) {
		perf_count(bad);

		if (!read_byte(uart, kByteTimeoutMs, &b)) {
			return false;
		}
	}

	buffer[0] = b;

	for (size_t i = 1; i < MESSAGE_BUFFER_SIZE; i++) {
		if (!read_byte(uart, kByteTimeoutMs, &buffer[i])) {
			perf_count(bad);
			return false;
		}
	}

	if (buffer[MESSAGE_BUFFER_SIZE - 2] != STOP_BYTE || hott_checksum(buffer) != buffer[MESSAGE_BUFFER_SIZE - 1]) {
		perf_count(bad);
		return false;
	}

	return true;
}

int hott_sensors_thread_main(int argc, char *argv[])
{
	KAV_WARN("starting");
	const char *device = device_option(argc, argv, "/dev/ttyS0");

	if (device == nullptr) {
		KAV_ERR("missing parameter to -d\n%s", kUsage);
		return 1;
	}

	const int uart = open_uart(device);

	if (uart < 0) {
		KAV_ERR("Open fail, exiting.");
		return 1;
	}

	thread_running.store(true);
	perf_counter_t bad = perf_alloc(PC_COUNT, "hott_sensors: bad reply");
	vIDI::Publication<esc_status_s> esc_pub{ORB_ID(esc_status)};
	const uint8_t request[2] = {BINARY_MODE_REQUEST_ID, GAM_SENSOR_ID};
	uint8_t buffer[MESSAGE_BUFFER_SIZE];

	while (!thread_should_exit.load()) {
		send_with_echo(uart, request, sizeof(request), 3000);
		kav_usleep(5000);

		if (!recv_data(uart, buffer, bad)) {
			continue;   // no new reply: nothing to publish
		}

		if (buffer[1] == GAM_SENSOR_ID) {
			gam_module_msg msg;
			memcpy(&msg, buffer, sizeof(msg));
			esc_pub.publish(esc_status_from_gam(msg, hrt_absolute_time()));

		} else {
			KAV_WARN("Unknown sensor ID: %d", buffer[1]);
		}
	}

	KAV_WARN("exiting");
	kav_close(uart);
	perf_free(bad);
	thread_running.store(false);
	return 0;
}

} // namespace

extern "C" int hott_sensors_main(int argc, char *argv[])
{
	return hott_task_command({"hott_sensors", 1024, hott_sensors_thread_main, kUsage, &thread_running, &thread_should_exit,
				  [] { KAV_INFO("is running"); }}, argc, argv);
}
