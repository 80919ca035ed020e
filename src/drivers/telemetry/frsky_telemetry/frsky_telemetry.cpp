// frsky_telemetry: vehicle telemetry to a FrSky receiver, S.Port (polled, 57600 baud, three
// electrical variants) or D-type (free running, 9600 baud), found by scanning or named on the
// command line.

#include "frsky_data.h"
#include "sPort_data.h"

#include <drivers/drv_hrt.h>
#include <kav_os/fs.h>
#include <kav_os/termios.h>
#include <kav_os/time.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <kav_platform_common/tasks.h>

#include <errno.h>
#include <new>
#include <stdlib.h>
#include <string.h>

namespace
{

// The numeric order matters: parse_options casts an index of kModes to this type, scan steps
// through the S.Port variants with phase + 1, and status uses the value as an index into kStates.
enum frsky_state_t { SCANNING = 0, SPORT, SPORT_SINGLE_WIRE, SPORT_SINGLE_WIRE_INVERT, DTYPE };

// Set by the task before thread_running and emptied when it ends; status prints it.
char g_device_name[32];
kav::atomic<int> frsky_state{SCANNING};
// Owned by the task: true from the moment its port is open until that port is closed again. Start
// and stop both wait on it.
kav::atomic_bool thread_running{false};
// Set by stop and polled by the task's loops; start clears it before it spawns the next task.
kav::atomic_bool thread_should_exit{false};
// Writes that the port accepted in this run, not bytes.
kav::atomic<long> sentPackets{0};
// Shared by scan and run_dtype, so a frame that is half read when the scan ends is completed by
// the first reads of the run.
FrskyHostParser g_host_parser;

constexpr int kSingleWireOn = KAV_SER_SINGLEWIRE_ENABLED | KAV_SER_SINGLEWIRE_PULLDOWN | KAV_SER_SINGLEWIRE_PUSHPULL;

void usage()
{
	PRINT_MODULE_USAGE_NAME("frsky_telemetry", "communication");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAM_STRING('d', "/dev/ttyS6", "<file:dev>", "Select Serial Device", true);
	PRINT_MODULE_USAGE_PARAM_INT('t', 0, 0, 60, "Scanning timeout [s] (default: no timeout)", true);
	PRINT_MODULE_USAGE_PARAM_STRING('m', "auto", "sport|sport_single|sport_single_invert|dtype",
					"Select protocol (default: auto-detect)", true);
	PRINT_MODULE_USAGE_COMMAND("stop");
	PRINT_MODULE_USAGE_COMMAND("status");
}

// What the command line selects. device points into argv and is not a copy, a timeout of 0 scans
// without limit, and SCANNING as state means that the protocol is to be detected.
struct Options {
	const char *device{"/dev/ttyS6"};
	uint32_t scan_timeout_ms{0};
	frsky_state_t state{SCANNING};
};

// 0, or -EINVAL for an unknown option or mode.
int parse_options(int argc, char *argv[], Options &o)
{
	// Parsing begins at argv[1]; argv[0] is a name and is skipped.
	int myoptind = 1;
	const char *myoptarg = nullptr;
	int ch;

	while ((ch = kav_getopt(argc, argv, "d:t:m:", &myoptind, &myoptarg)) != -1) {
		switch (ch) {
		case 'd':
			o.device = myoptarg;
			break;

		case 't': {
				char *end = nullptr;
				const long s = strtol(myoptarg, &end, 10);

				// Refuses text without digits ("abc"), trailing characters ("5s") and values
				// outside 0 to 60.
				if (end == myoptarg || *end != '\0' || s < 0 || s > 60) {
					return -EINVAL;
				}

				o.scan_timeout_ms = uint32_t(s) * 1000u;
				break;
			}

		case 'm': {
				// Same order as frsky_state_t, with "auto" in the place of SCANNING:
				// "sport_single" is index 2, SPORT_SINGLE_WIRE.
				static const char *const kModes[] = {"auto", "sport", "sport_single", "sport_single_invert", "dtype"};
				bool known = false;

				for (int i = 0; i < 5; i++) {
					if (strcmp(myoptarg, kModes[i]) == 0) {
						o.state = frsky_state_t(i);
						known = true;
					}
				}

				if (!known) {
					return -EINVAL;
				}

				break;
			}

		default:
			return -EINVAL;
		}
	}

	return 0;
}

// Changes only the two speeds in uart_config and applies the whole structure, so the raw 8N1
// settings made at opening stay in force.
int set_uart_speed(int uart, kav_termios *uart_config, kav_speed_t speed)
{
	if (kav_cfsetispeed(uart_config, speed) < 0 || kav_cfsetospeed(uart_config, speed) < 0) {
		return -1;
	}

	return kav_tcsetattr(uart, KAV_TCSANOW, uart_config) < 0 ? -1 : 0;
}

void set_uart_single_wire(int uart, bool single_wire)
{
	if (kav_ioctl(uart, KAV_TIOCSSINGLEWIRE, single_wire ? kSingleWireOn : 0) < 0) {
		KAV_WARN("setting TIOCSSINGLEWIRE failed");
	}
}

void set_uart_invert(int uart, bool invert)
{
	kav_ioctl(uart, KAV_TIOCSINVERT, invert ? (KAV_SER_INVERT_ENABLED_RX | KAV_SER_INVERT_ENABLED_TX) : 0);
}

// Opens and configures the port (raw, 8N1, 9600 baud); the descriptor, or a negative value.
int sPort_open_uart(const char *uart_name, kav_termios *uart_config, kav_termios *uart_config_original)
{
	// Non-blocking, because run_dtype reads on every pass whether or not bytes have come, and scan
	// empties the input with a read that must not wait.
	const int uart = kav_open(uart_name, KAV_O_RDWR | KAV_O_NONBLOCK);

	if (uart < 0) {
		KAV_ERR("Error opening port: %s (%i)", uart_name, -uart);
		return -1;
	}

	if (kav_tcgetattr(uart, uart_config_original) < 0) {
		KAV_ERR("tcgetattr %s: %d\n", uart_name, errno);
		kav_close(uart);
		return -1;
	}

	*uart_config = *uart_config_original;
	uart_config->c_oflag &= ~KAV_OPOST;
	// The whole size mask has to be cleared before CS8 is set, or old size bits could mix with it.
	uart_config->c_cflag &= ~(KAV_CSTOPB | KAV_PARENB | KAV_CSIZE | KAV_CRTSCTS);
	uart_config->c_cflag |= KAV_CS8 | KAV_CREAD | KAV_CLOCAL;
	uart_config->c_iflag &= ~(KAV_IGNBRK | KAV_BRKINT | KAV_PARMRK | KAV_ISTRIP | KAV_INLCR | KAV_IGNCR | KAV_ICRNL |
				  KAV_IXON);
	uart_config->c_lflag &= ~(KAV_ECHO | KAV_ECHONL | KAV_ICANON | KAV_ISIG | KAV_IEXTEN);

	if (kav_cfsetispeed(uart_config, KAV_B9600) < 0 || kav_cfsetospeed(uart_config, KAV_B9600) < 0) {
		KAV_ERR("%s: %d (cfsetispeed, cfsetospeed)\n", uart_name, errno);
		kav_close(uart);
		return -1;
	}

	if (kav_tcsetattr(uart, KAV_TCSANOW, uart_config) < 0) {
		KAV_ERR("%s (tcsetattr)\n", uart_name);
		kav_close(uart);
		return -1;
	}

	return uart;
}

// Waits up to timeout_ms for input; true when some is there.
bool wait_input(int uart, int timeout_ms)
{
	kav_pollfd fds{};
	fds.fd = uart;
	fds.events = KAV_POLLIN;
	// A poll error is negative and so counts as no input, like a timeout.
	return kav_poll(&fds, 1, timeout_ms) > 0;
}

uint32_t now_ms()
{
	// Microseconds to milliseconds; the 32-bit result wraps after about 49.7 days, so times should
	// be compared by unsigned difference.
	return uint32_t(hrt_absolute_time() / 1000);
}

// Makes one write and counts it as one packet if at least one byte was accepted. A length of 0
// means there is nothing to send and touches neither the port nor the counter.
void write_all(int uart, const uint8_t *buf, size_t len)
{
	if (len > 0 && kav_write(uart, buf, len) > 0) {
		sentPackets.fetch_add(1);
	}
}

// S.Port: two bytes or more, 0x7E at offset 0 (or 1) and at every second byte after it.
bool looks_like_sport(const uint8_t *sbuf, int nbytes)
{
	// Also catches a failed read, whose count is negative.
	if (nbytes < 2) {
		return false;
	}

	// Reading may begin in the middle of a poll: 7E 1B 7E 1B is checked from offset 0, 1B 7E 1B 7E
	// from offset 1.
	const int first = sbuf[0] == 0x7E ? 0 : 1;

	for (int i = first; i < nbytes; i += 2) {
		if (sbuf[i] != 0x7E) {
			return false;
		}
	}

	return true;
}

// Steps through D-type and the S.Port variants until the receiver's bytes fit one of them.
void scan(int uart, kav_termios *uart_config, const Options &o, hrt_abstime start_time)
{
	// Matches the 9600 baud that sPort_open_uart has set, so the first pass needs no
	// reconfiguration.
	int phase = DTYPE;
	uint8_t sbuf[20];

	// A protocol named on the command line makes this false at once, and the scan is skipped.
	while (frsky_state.load() == SCANNING && !thread_should_exit.load()) {
		if (wait_input(uart, 1000)) {
			// The poll returns at the first byte; the pause lets more of the burst arrive before
			// it is judged.
			kav_usleep(50000);
			const int nbytes = int(kav_read(uart, sbuf, sizeof(sbuf)));
			adc_linkquality host_frame{};

			if (phase == DTYPE) {
				// A complete host frame is 11 bytes long (start, type, 7 data, one skipped, end),
				// so shorter reads are not given to the parser.
				if (nbytes > 10 && g_host_parser.parse(sbuf, nbytes, &host_frame)) {
					frsky_state.store(DTYPE);
					break;
				}

			} else if (looks_like_sport(sbuf, nbytes)) {
				frsky_state.store(phase);
				break;
			}
		}

		// the next phase: S.Port two-wire, single wire, single wire inverted, then D-type again
		phase = phase == DTYPE ? SPORT : (phase == SPORT_SINGLE_WIRE_INVERT ? DTYPE : phase + 1);
		set_uart_speed(uart, uart_config, phase == DTYPE ? KAV_B9600 : KAV_B57600);
		set_uart_single_wire(uart, phase == SPORT_SINGLE_WIRE || phase == SPORT_SINGLE_WIRE_INVERT);
		set_uart_invert(uart, phase == SPORT_SINGLE_WIRE_INVERT);
		kav_usleep(100000);
		// Drops up to 20 bytes that came in around the switch, so that they are not judged under
		// the new settings.
		kav_read(uart, sbuf, sizeof(sbuf));

		// Checked once per phase, and a silent phase lasts about 1.1 s, so the scan can overrun
		// the limit by about that much. The state stays SCANNING, which makes the task end without
		// running a protocol.
		if (o.scan_timeout_ms > 0 && hrt_absolute_time() - start_time > hrt_abstime(o.scan_timeout_ms) * 1000) {
			KAV_INFO("Scanning timeout: exiting");
			break;
		}
	}
}

// Answers S.Port polls until stop is asked for. The line is set up again here because no scan has
// done it when the variant was named on the command line.
void run_sport(int uart, kav_termios *uart_config, int state)
{
	set_uart_speed(uart, uart_config, KAV_B57600);
	set_uart_single_wire(uart, state == SPORT_SINGLE_WIRE || state == SPORT_SINGLE_WIRE_INVERT);
	set_uart_invert(uart, state == SPORT_SINGLE_WIRE_INVERT);

	s_port_subscription_data_s *s = new (std::nothrow) s_port_subscription_data_s();
	SPortResponder *responder = new (std::nothrow) SPortResponder();

	if (s == nullptr || responder == nullptr) {
		KAV_ERR("could not allocate memory");
		// Either pointer may be the null one; delete accepts null.
		delete s;
		delete responder;
		return;
	}

	KAV_INFO("sending FrSky SmartPort telemetry");
	vIDI::Subscription air_data_sub{ORB_ID(vehicle_air_data)};

	while (!thread_should_exit.load()) {
		uint8_t b = 0;

		// Takes one byte at a time until a start byte turns up, which brings the loop back in step
		// after noise. The 50 ms limit also lets it notice a stop request on a silent line.
		if (!wait_input(uart, 50) || kav_read(uart, &b, 1) != 1 || b != SMARTPORT_START) {
			continue;
		}

		if (!wait_input(uart, 50)) {
			continue;
		}

		const uint32_t now = now_ms();

		if (kav_read(uart, &b, 1) != 1) {
			continue;
		}

		vehicle_air_data_s air_data;

		// Feeds the responder only new samples, and before answer() is called, so the answer can
		// already build on them.
		if (air_data_sub.update(&air_data)) {
			responder->feed_altitude(air_data.baro_alt_meter);
		}

		kav_usleep(500);
		s->update();
		uint8_t frame[SMARTPORT_FRAME_MAX];
		// answer() fills frame and returns its length; 0 leaves the poll unanswered.
		write_all(uart, frame, responder->answer(b, now, *s, frame));
	}

	delete responder;
	delete s;
}

// Sends the hub frames at a fixed rhythm without being polled, and reads the receiver's bytes in
// between.
void run_dtype(int uart, kav_termios *uart_config, const kav_termios &uart_config_original)
{
	KAV_INFO("sending FrSky D type telemetry");

	if (set_uart_speed(uart, uart_config, KAV_B9600) < 0) {
		kav_tcsetattr(uart, KAV_TCSANOW, &uart_config_original);
		return;
	}

	set_uart_single_wire(uart, false);
	set_uart_invert(uart, false);   // an inverted scan phase or an earlier S.Port run may have left it on
	frsky_subscription_data_s *s = new (std::nothrow) frsky_subscription_data_s();

	if (s == nullptr) {
		KAV_ERR("could not allocate memory");
		return;
	}

	// Counts passes of about 100 ms: frame 1 goes out every 200 ms, frame 2 every second, frame 3
	// every 5 s, and the very first pass sends all three.
	int iteration = 0;
	uint8_t sbuf[20];
	uint8_t frame[FRSKY_FRAME_MAX];

	while (!thread_should_exit.load()) {
		kav_usleep(100000);
		const kav_ssize_t nbytes = kav_read(uart, sbuf, sizeof(sbuf));
		adc_linkquality host_frame{};
		// With nothing to read the count may be negative; the parser then gets 0 bytes and keeps
		// its state.
		g_host_parser.parse(sbuf, nbytes > 0 ? int(nbytes) : 0, &host_frame);
		s->update();

		if (iteration % 2 == 0) {
			write_all(uart, frame, frsky_frame1(*s, frame));
		}

		if (iteration % 10 == 0) {
			// The time is taken after s->update(), so it does not lie before the samples just
			// fetched; frame 2 subtracts their timestamps unsigned.
			write_all(uart, frame, frsky_frame2(*s, hrt_absolute_time(), frame));
		}

		if (iteration % 50 == 0) {
			write_all(uart, frame, frsky_frame3(*s, frame));
			// Becomes 1 below, so the count runs from 1 to 50 from then on. 50 is a multiple of 2
			// and 10, so the other frames keep their rhythm.
			iteration = 0;
		}

		iteration++;
	}

	delete s;
}

// Body of the task: opens the port, detects the protocol unless one was named, runs it until stop,
// then restores the terminal settings.
int frsky_telemetry_thread_main(int argc, char *argv[])
{
	Options o;

	if (parse_options(argc, argv, o) != 0) {
		usage();
		return 1;
	}

	kav_termios uart_config{};
	kav_termios uart_config_original{};
	const int uart = sPort_open_uart(o.device, &uart_config, &uart_config_original);

	if (uart < 0) {
		return 1;
	}

	strncpy(g_device_name, o.device, sizeof(g_device_name) - 1);
	// strncpy leaves no terminator when the name fills the space.
	g_device_name[sizeof(g_device_name) - 1] = '\0';
	frsky_state.store(o.state);
	sentPackets.store(0);
	// Comes after the name, state and counter, because start returns and status reads them as soon
	// as this is true.
	thread_running.store(true);
	const hrt_abstime start_time = hrt_absolute_time();

	scan(uart, &uart_config, o, start_time);
	const int state = frsky_state.load();

	// A scan that timed out leaves SCANNING and enters neither branch.
	if (!thread_should_exit.load() && state != SCANNING && state != DTYPE) {
		run_sport(uart, &uart_config, state);

	} else if (!thread_should_exit.load() && state == DTYPE) {
		run_dtype(uart, &uart_config, uart_config_original);
	}

	kav_tcsetattr(uart, KAV_TCSANOW, &uart_config_original);
	kav_close(uart);
	g_device_name[0] = '\0';
	// Last, after the port is closed, so that a start following a finished stop finds the port
	// released.
	thread_running.store(false);
	return 0;
}

} // namespace

extern "C" int frsky_telemetry_main(int argc, char *argv[])
{
	if (argc < 2) {
		KAV_ERR("missing command");
		usage();
		return -1;
	}

	if (strcmp(argv[1], "start") == 0) {
		if (thread_running.load()) {
			KAV_INFO("frsky_telemetry already running");
			return 0;
		}

		// a bad option is told here, without a task that could never run
		Options o;

		// Shifted by one so that "start" takes the place of argv[0], which the parser skips.
		if (parse_options(argc - 1, argv + 1, o) != 0) {
			usage();
			return 1;
		}

		// Still true after an earlier stop; left so, the new task would end without running a
		// protocol.
		thread_should_exit.store(false);
		const int pid = kav_task_spawn_cmd("frsky_telemetry", SCHED_DEFAULT, 104, 1400, frsky_telemetry_thread_main,
						   argv + 2);

		if (pid < 0) {
			KAV_ERR("task start failed");
			return 1;
		}

		// until it runs, or has ended (a port that does not open)
		kav_task_info_t info{};

		while (!thread_running.load() && kav_task_sched_info(pid, &info) == 0 && info.state != KAV_TASK_ENDED) {
			kav_usleep(200);
		}

		return thread_running.load() ? 0 : 1;
	}

	if (strcmp(argv[1], "stop") == 0) {
		if (!thread_running.load()) {
			KAV_WARN("frsky_telemetry already stopped");
			return 0;
		}

		thread_should_exit.store(true);

		// Returns only when the task has closed its port. A scan in progress may first sit out its
		// wait of up to 1 s.
		while (thread_running.load()) {
			kav_usleep(1000000);
			KAV_INFO(".");
		}

		KAV_INFO("terminated.");
		return 0;
	}

	if (strcmp(argv[1], "status") == 0) {
		if (!thread_running.load()) {
			KAV_INFO("not running");
			return 0;
		}

		// Indexed by frsky_state_t, so the order must follow that enum.
		static const char *const kStates[] = {"SCANNING", "SPORT", "SPORT (single wire)", "SPORT (single wire, inverted)",
						      "DTYPE"
						     };
		const int state = frsky_state.load();
		KAV_INFO("running: %s", kStates[state]);
		KAV_INFO("port: %s", g_device_name);

		if (state != SCANNING) {
			KAV_INFO("packets sent: %ld", sentPackets.load());
		}

		return 0;
	}

	KAV_ERR("unrecognized command");
	usage();
	return 0;
}
