// hott_telemetry: the vehicle as HoTT sensors (GAM, EAM, GPS) toward a HoTT receiver that polls
// them on a single-wire line.

#include <comms.h>
#include <messages.h>

#include <drivers/drv_hrt.h>
#include <kav_os/fs.h>
#include <kav_os/time.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/tasks.h>
#include <perf/perf_counter.h>
#include <vidi/Subscription.hpp>

#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

constexpr const char *kUsage =
	"usage: hott_telemetry start|status|stop [-d <device>] [-t <timeout ms>] [-r <read delay us>] [-w <write delay us>]";
constexpr int kModeLogSize = 16;
constexpr int kMaxFailures = 100;

kav::atomic_bool thread_running{false};
kav::atomic_bool thread_should_exit{false};
int timeout_ms = 3500;
int read_delay_us = 4000;
int write_delay_us = 3000;
uint8_t g_mode_log[kModeLogSize];   // newest first

// in the order status prints them
enum Counter { REOPEN, RECONNECTS, REQUESTS, BIN_REPLIES, TEXT_REPLIES, UNKNOWN_REPLIES, DEAD_REPLIES, COUNTERS };
// Indexed by Counter, so both lists must keep the same order. The reset after a reopen also relies
// on REOPEN and RECONNECTS standing before REQUESTS.
constexpr const char *kCounterNames[COUNTERS] = {"reopen port      ", "reconnects       ", "requests        ",
					       "bin replies     ", "text replies    ", "unknown replies ", "dead replies    "
					      };
perf_counter_t g_perf[COUNTERS];

void count(Counter c)
{
	perf_count(g_perf[c]);
}

struct Topics {
	vIDI::Subscription battery{ORB_ID(battery_status)};
	vIDI::Subscription gps{ORB_ID(vehicle_gps_position)};
	vIDI::Subscription home{ORB_ID(home_position)};
	vIDI::Subscription air_data{ORB_ID(vehicle_air_data)};
	vIDI::Subscription airspeed{ORB_ID(airspeed)};
	vIDI::Subscription esc{ORB_ID(esc_status)};
	hott_home_s home_pos{};
};

// Builds the reply to a sensor id into buffer; false for an id that is not answered.
bool build_reply(uint8_t id, Topics &t, uint8_t *buffer)
{
	switch (id) {
	case GAM_SENSOR_ID: {
			// Zeroed first because the result of copy() is not tested: a sample it does not fill
			// is reported as zeros.
			esc_status_s esc{};
			t.esc.copy(&esc);
			build_gam_response(esc, buffer);
			return true;
		}

	case EAM_SENSOR_ID: {
			vehicle_air_data_s air{};
			battery_status_s bat{};
			airspeed_s aspd{};
			t.air_data.copy(&air);
			t.battery.copy(&bat);
			t.airspeed.copy(&aspd);
			build_eam_response(air, bat, aspd, buffer);
			return true;
		}

	case GPS_SENSOR_ID: {
			sensor_gps_s gps{};
			home_position_s home{};
			t.gps.copy(&gps);

			// Only a new sample with a valid position replaces home_pos, so later replies keep
			// using the last good home.
			if (t.home.update(&home) && home.valid_hpos) {
				t.home_pos = {home.lat, home.lon, true};
			}

			build_gps_response(gps, t.home_pos, buffer);
			return true;
		}

	default:
		return false;
	}
}

void log_mode(uint8_t mode)
{
	// The two ranges overlap, which memcpy() does not allow. The oldest of the 16 entries drops
	// off the end.
	memmove(&g_mode_log[1], &g_mode_log[0], kModeLogSize - 1);
	g_mode_log[0] = mode;
}

// -t, -r and -w among the words into the settings; 0, or 1 after saying what is wrong.
int read_settings(int argc, char *argv[])
{
	const struct {
		const char *short_name;
		const char *long_name;
		int *value;
	} options[] = {{"-t", "--timeout", &timeout_ms}, {"-r", "--read-delay", &read_delay_us}, {"-w", "--write-delay", &write_delay_us}};

	for (int i = 0; i < argc; i++) {
		for (const auto &o : options) {
			if (strcmp(argv[i], o.short_name) != 0 && strcmp(argv[i], o.long_name) != 0) {
				continue;
			}

			if (i + 1 >= argc) {
				KAV_ERR("missing parameter to %s\n%s", o.short_name, kUsage);
				return 1;
			}

			char *end = nullptr;
			const long v = strtol(argv[i + 1], &end, 10);

			// strtol() leaves end at the first character it cannot use, so "x" fails the first
			// test and "20ms" the second. The upper limit keeps the value within an int.
			if (end == argv[i + 1] || *end != '\0' || v < 0 || v > 1000000) {
				KAV_ERR("invalid parameter to %s\n%s", o.short_name, kUsage);
				return 1;
			}

			*o.value = int(v);
		}
	}

	return 0;
}

int hott_telemetry_thread_main(int argc, char *argv[])
{
	const char *device = device_option(argc, argv, "/dev/ttyS6");

	if (device == nullptr) {
		KAV_ERR("missing parameter to -d\n%s", kUsage);
		return 1;
	}

	for (int i = 0; i < COUNTERS; i++) {
		g_perf[i] = perf_alloc(PC_COUNT, kCounterNames[i]);
	}

	// Set once the counters exist, because from here on a status command prints them.
	thread_running.store(true);
	int uart = open_uart(device);

	if (uart < 0) {
		KAV_ERR("Failed opening HoTT UART, exiting.");
		thread_running.store(false);
		return 1;
	}

	Topics *topics = new (std::nothrow) Topics();

	if (topics == nullptr) {
		KAV_ERR("could not allocate memory");
		kav_close(uart);
		thread_running.store(false);
		return 1;
	}

	bool connected = true;
	int failures = 0;
	uint8_t buffer[MESSAGE_BUFFER_SIZE];
	bool have_reply = false;

	// The flag is tested only between requests, so on a silent line a stop waits for the running
	// poll timeout, up to 3.5 s by default.
	while (!thread_should_exit.load()) {
		uint8_t mode = 0;
		bool good = false;

		if (!read_byte(uart, timeout_ms, &mode)) {
			KAV_WARN("UART timeout on TX/RX port");

		} else {
			count(REQUESTS);
			log_mode(mode);
			// After a mode byte other than the binary one no id is read, so a stray byte is used
			// up alone and the next one is taken as a mode.
			uint8_t id = 0;

			// a request cut after its mode byte is a failure as a timeout is
			if (mode == BINARY_MODE_REQUEST_ID && read_byte(uart, timeout_ms, &id)) {
				bool send = false;

				if (id == BINARY_MODE_REQUEST_ID) {
					count(DEAD_REPLIES);
					// buffer still holds the last reply built, since an unknown id leaves it
					// untouched, and that reply is sent again. Before the first one there is
					// nothing to repeat.
					send = have_reply;

				} else if (build_reply(id, *topics, buffer)) {
					count(BIN_REPLIES);
					send = have_reply = true;

				} else {
					// Nothing is sent for this id, but a whole request did arrive, so it still
					// ends a run of failures.
					count(UNKNOWN_REPLIES);
				}

				// A single failure between two good requests leaves failures at 0 and is not
				// counted as a reconnect.
				if (!connected && failures > 0) {
					count(RECONNECTS);
				}

				connected = true;
				failures = 0;   // a good reply ends a run of failures
				good = true;

				if (send) {
					kav_usleep(uint64_t(read_delay_us));
					// The last byte is the checksum of those before it, so it is set once the
					// reply is complete.
					buffer[MESSAGE_BUFFER_SIZE - 1] = hott_checksum(buffer);
					// With the default 3 ms after each byte, 45 bytes take at least 135 ms, and no
					// request is handled meanwhile.
					send_with_echo(uart, buffer, MESSAGE_BUFFER_SIZE, uint32_t(write_delay_us));
				}
			}
		}

		if (good) {
			continue;
		}

		// The first failure of a run only clears connected and the second makes failures 1, so the
		// count passes 100 at the 102nd in a row. connected stays false over a reopen, so if
		// failures go on the next one comes after 101.
		if (!connected) {
			failures++;
		}

		connected = false;

		if (failures > kMaxFailures) {
			count(REOPEN);
			kav_close(uart);
			uart = open_uart(device);
			failures = 0;

			// The totals of reopens and reconnects are kept; the request and reply counts start
			// again with the new port.
			for (int c = REQUESTS; c < COUNTERS; c++) {
				perf_reset(g_perf[c]);
			}

			if (uart < 0) {
				KAV_ERR("Failed opening HoTT UART, exiting.");
				break;
			}
		}
	}

	KAV_WARN("exiting");

	// uart is negative here only when the reopen failed, and the old descriptor was closed before
	// that.
	if (uart >= 0) {
		kav_close(uart);
	}

	delete topics;
	// Cleared before the counters are freed, so that a status command issued later does not print
	// them.
	thread_running.store(false);

	for (perf_counter_t &c : g_perf) {
		perf_free(c);
		c = nullptr;
	}

	return uart >= 0 ? 0 : 1;
}

void print_status()
{
	KAV_WARN("is running");
	char modes[kModeLogSize * 3 + 1] {};

	// The log is newest first and is walked backwards, so the latest request ends the line. Each
	// entry takes three characters, as in "80 ", and 16 of them with the terminator fill the 49
	// bytes.
	for (int i = kModeLogSize - 1, n = 0; i >= 0; i--) {
		n += snprintf(modes + n, sizeof(modes) - size_t(n), "%2x ", g_mode_log[i]);
	}

	KAV_INFO_RAW("%s", modes);
	KAV_INFO_RAW("\npoll timeout     : %i ms\n", timeout_ms);
	KAV_INFO_RAW("post write delay : %i us\n", write_delay_us);
	KAV_INFO_RAW("post read delay  : %i us\n", read_delay_us);

	for (perf_counter_t c : g_perf) {
		perf_print_counter(c);
	}
}

} // namespace

extern "C" int hott_telemetry_main(int argc, char *argv[])
{
	// Settings are taken with every command, not just start: "status -t 200" stores the new
	// timeout, and it holds for later starts too. -d is left to the task, which gets the words
	// after start.
	if (argc >= 2 && read_settings(argc - 2, argv + 2) != 0) {
		return 1;
	}

	return hott_task_command({"hott_telemetry", 1500, hott_telemetry_thread_main, kUsage, &thread_running,
				  &thread_should_exit, print_status}, argc, argv);
}
