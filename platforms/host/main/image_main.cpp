// The host program of the image: the board's boot loader stand-in, the reset loop, the instance's
// root folder, and the start of the image itself (board start, then the shell with the start script).

#include "camera_part.h"
#include "can_nodes.h"
#include "console_end.h"
#include "external_parts.h"
#include "hand_input.h"
#include "host_board.h"
#include "instance.h"
#include "serial_parts.h"
#include "setup_calibrations.h"
#include "vehicle_setup.h"

#include <chip/sim_rtc.h>
#include <kav_chip/serial_model.h>
#include <kav_chip/spi_model.h>
#include <kav_chip/timer_model.h>
#include <kav_devices/planted_errors.h>
#include <kav_devices/sim_dshot_esc.h>
#include <kav_host/file_syncs.h>
#include <kav_host/host_input.h>
#include <kav_host/lockstep.h>
#include <kav_host/reset_exit.h>
#include <kav_os/fs.h>
#include <kav_os/reset.h>
#include <kav_os/task.h>
#include <kav_platform_common/board_init.h>
#include <kav_host/nsh_hooks.h>
#include <nshlib/nshlib.h>
#include <world/scenario.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <memory>
#include <new>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#ifndef KAV_ROMFS_DIR
#define KAV_ROMFS_DIR "build/romfs"
#endif

namespace
{

constexpr uint32_t kBootToBootLoader = 0xb007b007u;

struct Options {
	std::string root{"build/rootfs"};
	std::string etc{KAV_ROMFS_DIR};
	std::string script{"/etc/init.d/rcS"};
	double pace{1.0};
	bool sdcard{true};
	bool trace{false};
	int airframe{0};      // SYS_AUTOSTART of a new instance; 0 leaves the compiled default
	bool vehicle_setup{false};   // a new instance starts calibrated, with its motors on the outputs
	bool ideal_sensors{false};   // the board's sensors without planted errors
	bool kavio_blank{false};     // a new instance's co-processor without firmware
	int usb_udp{0};       // ground-station UDP port the USB port talks to; 0: not bound
	struct SerialUdp {
		std::string path;   // /dev/ttySn
		int port;           // sends to 127.0.0.1:port, receives on port + 6
	};
	std::vector<SerialUdp> serial_udp;
	int rc_udp{0};        // UDP port of the RC keyboard source; 0: none
	int hand_udp{0};      // UDP port of the hand lines; 0: none
	bool hand_auto{false};   // the hand follows the calibration texts
	RcReceiver rc_receiver{RcReceiver::Crsf};
	std::string scenario_path;
	std::string truth;    // truth log; a relative path is taken in the instance folder
	kav::world::Scenario scenario;
	std::string pin_probe;   // host file of the timer output pulses; empty: none
	std::string esc_log;     // host file of the DShot commands the ESCs receive; empty: none
	int camera_ms{-1};       // a camera on AUX 5/6 exposing on its own every camera_ms (0: never); -1: none
	int setup_life{-1};      // a life of the builder's calibrations (setup_calibrations.h); -1: a normal one
};

void usage(const char *name)
{
	fprintf(stderr,
		"usage: %s [--root DIR] [--etc DIR] [--pace P] [--no-sdcard] [--script PATH] [--trace] [--airframe N] [--usb-udp P]\n"
		"       [--serial-udp /dev/ttySn=P]... [--serial-part /dev/ttySn=PART]... [--vehicle-setup] [--ideal-sensors] [--kavio-blank] [--hand auto] [--hand-udp P] [--rc-udp P] [--rc-receiver crsf|sbus|kavio] [--external PART]... [--status-led CHIP]\n"
		"       [--scenario FILE] [--truth FILE] [--pin-probe FILE] [--esc-log FILE] [--camera MS] [--can-node KIND]... [--can-log FILE]\n"
		"  --root DIR    the instance's folder (default build/rootfs): SD card, FRAM, battery-backed SRAM\n"
		"  --etc DIR     the read-only file system mounted on /etc (default %s)\n"
		"  --pace P      virtual seconds per wall second; 0 runs as fast as possible (default 1)\n"
		"  --no-sdcard   start without an SD card\n"
		"  --script PATH start script (default /etc/init.d/rcS)\n"
		"  --trace       print each command of the start script as it runs\n"
		"  --airframe N  a new instance (no FRAM contents yet) starts with SYS_AUTOSTART N\n"
		"  --vehicle-setup  a new instance starts as a ready vehicle: the board's sensors calibrated (the\n"
		"                calibrations run with the hand first, their texts in vehicle_setup.log) and the\n"
		"                motors of the world's vehicle on the outputs (PWM_AUX_FUNCn)\n"
		"  --ideal-sensors  the board's sensors without their planted errors (offsets, scales, bias, iron,\n"
		"                tilt; written to planted_errors.txt in the instance folder)\n"
		"  --kavio-blank  a new instance's I/O co-processor without firmware (default: the build's image)\n"
		"  --usb-udp P   binds the USB port to UDP: sends to 127.0.0.1:P, receives on port P+6\n"
		"  --serial-udp /dev/ttySn=P  binds a serial port to UDP in the same way, in place of its simulated peer\n"
		"  --serial-part /dev/ttySn=PART  places a simulated peer on a serial port in place of the board's\n"
		"                (%s)\n"
		"  --hand auto   a hand holds the vehicle as an operator does through the calibrations' texts\n"
		"  --hand-udp P  the hand takes lines (hold ROLL PITCH YAW, turn RATE, ground, battery off|on,\n"
		"                pitot PA) from 127.0.0.1:P\n"
		"  --rc-udp P    the RC transmitter takes its sticks from 127.0.0.1:P (tools/rc_keyboard.py)\n"
		"  --rc-receiver crsf|sbus|kavio  the pilot's receiver on TELEM 2 (default crsf), or S.BUS on the co-processor's RC input\n"
		"  --external PART  places a part on an external I2C bus (%s; the board has none)\n"
		"  --status-led CHIP  the status LED chip: tca62724 (default), ncp5623c, lp5562, is31fl3195, aw2023\n"
		"  --scenario FILE  the world's scenario: vehicle, start place, wind, sticks, faults\n"
		"  --truth FILE  writes the world's truth at 50 Hz (relative: in the instance folder)\n"
		"  --pin-probe FILE  writes the pulses on the timer output pins to FILE (each life of the image anew)\n"
		"  --esc-log FILE  writes each run of a DShot command the simulated ESCs receive to FILE\n"
		"  --camera MS   a camera triggered on AUX 5 and every MS ms (0: never) on its own, its strobe on\n"
		"                AUX 6; its exposures in camera_exposures.txt in the instance folder\n"
		"  --can-node KIND  places simulated nodes on the CAN bus of FDCAN1 (%s: four ESCs on outputs 1-4;\n"
		"                a node that asks for its id and is updated; a GNSS receiver in place of the board's;\n"
		"                a smart battery; a barometer and compass; a node with parameters, id 30)\n"
		"  --can-log FILE  writes the CAN bus's frames to FILE as a candump log\n",
		name, KAV_ROMFS_DIR, serial_part_names(), external_part_names(), can_node_names());
}

// A whole decimal number in [lo, hi].
bool int_option(const char *text, long lo, long hi, int *out)
{
	char *end = nullptr;
	const long v = strtol(text, &end, 10);

	if (end == text || *end != '\0' || v < lo || v > hi) {
		return false;
	}

	*out = int(v);
	return true;
}

bool parse(int argc, char **argv, Options &o)
{
	for (int i = 1; i < argc; i++) {
		const std::string a = argv[i];
		const bool has_value = i + 1 < argc;

		if (a == "--root" && has_value) {
			o.root = argv[++i];

		} else if (a == "--etc" && has_value) {
			o.etc = argv[++i];

		} else if (a == "--script" && has_value) {
			o.script = argv[++i];

		} else if (a == "--pace" && has_value) {
			char *end = nullptr;
			o.pace = strtod(argv[++i], &end);

			if (end == argv[i] || *end != '\0' || !(o.pace >= 0)) {   // NaN too
				return false;
			}

		} else if (a == "--scenario" && has_value) {
			o.scenario_path = argv[++i];

		} else if (a == "--truth" && has_value) {
			o.truth = argv[++i];

		} else if (a == "--no-sdcard") {
			o.sdcard = false;

		} else if (a == "--vehicle-setup") {
			o.vehicle_setup = true;

		} else if (a == "--ideal-sensors") {
			o.ideal_sensors = true;

		} else if (a == "--kavio-blank") {
			o.kavio_blank = true;

		} else if (a == "--trace") {
			o.trace = true;

		} else if (a == "--airframe" && has_value) {
			if (!int_option(argv[++i], 0, 0x7fffffff, &o.airframe)) {
				return false;
			}

		} else if (a == "--pin-probe" && has_value) {
			o.pin_probe = argv[++i];

		} else if (a == "--esc-log" && has_value) {
			o.esc_log = argv[++i];

		} else if (a == "--camera" && has_value) {
			if (!int_option(argv[++i], 0, 3600000, &o.camera_ms)) {
				return false;
			}

		} else if (a == "--can-node" && has_value) {
			if (choose_can_node(argv[++i]) != 0) {
				return false;
			}

		} else if (a == "--can-log" && has_value) {
			choose_can_log(argv[++i]);

		} else if (a == "--usb-udp" && has_value) {
			if (!int_option(argv[++i], 1, 65529, &o.usb_udp)) {
				return false;
			}

		} else if (a == "--serial-udp" && has_value) {
			const std::string v = argv[++i];
			const size_t eq = v.find('=');
			Options::SerialUdp b{v.substr(0, eq), 0};

			if (eq == std::string::npos || b.path.rfind("/dev/ttyS", 0) != 0
			    || !int_option(v.c_str() + eq + 1, 1, 65529, &b.port)) {
				return false;
			}

			o.serial_udp.push_back(b);

		} else if (a == "--serial-part" && has_value) {
			if (place_serial_part(argv[++i]) != 0) {
				return false;
			}

		} else if (a == "--rc-receiver" && has_value) {
			const std::string kind = argv[++i];

			if (kind != "crsf" && kind != "sbus" && kind != "kavio") {
				return false;
			}

			o.rc_receiver = kind == "sbus" ? RcReceiver::Sbus : (kind == "kavio" ? RcReceiver::KavioSbus : RcReceiver::Crsf);

		} else if (a == "--status-led" && has_value) {
			if (choose_status_led(argv[++i]) != 0) {
				return false;
			}

		} else if (a == "--external" && has_value) {
			if (place_external_part(argv[++i]) != 0) {
				return false;
			}

		} else if (a == "--hand" && has_value) {
			if (std::string(argv[++i]) != "auto") {
				return false;
			}

			o.hand_auto = true;

		} else if (a == "--hand-udp" && has_value) {
			if (!int_option(argv[++i], 1, 65535, &o.hand_udp)) {
				return false;
			}

		} else if (a == "--rc-udp" && has_value) {
			if (!int_option(argv[++i], 1, 65535, &o.rc_udp)) {
				return false;
			}

		} else {
			return false;
		}
	}

	return true;
}

bool make_dir(const std::string &path)
{
	return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

// A serial port on UDP: sends to 127.0.0.1:port, receives on port + 6. 0 or a negative errno (said why).
int bind_port_udp(const char *path, int port, const char *option)
{
	const int ret = kav::chip::serial_bind_udp(path, uint16_t(port + 6), uint16_t(port));

	if (ret < 0) {
		fprintf(stderr, "cannot receive on UDP port %d for %s (%s); %s receives on P+6\n", port + 6, path,
			strerror(-ret), option);
	}

	return ret;
}

int mount_instance(const Options &o)
{
	const std::string fs = o.root + "/fs";

	if (!make_dir(o.root) || !make_dir(fs) || !make_dir(o.root + "/sdcard")) {
		fprintf(stderr, "cannot create the instance folder %s\n", o.root.c_str());
		return -1;
	}

	kav::chip::set_backup_register_file((o.root + "/backup_registers").c_str());
	kav::chip::spi_log_enable(false);   // nothing in the image reads the bus log

	const kav::devices::PlantedErrors planted = kav::devices::planted_errors(o.ideal_sensors);
	const std::string planted_path = o.root + "/planted_errors.txt";
	const int written = kav::devices::write_planted_errors(planted_path.c_str(), planted);

	if (written < 0) {
		fprintf(stderr, "cannot write %s (%s)\n", planted_path.c_str(), strerror(-written));
		return -1;
	}

	plant_sensor_errors(planted);
	SeedParams setup;

	if (o.vehicle_setup) {
		vehicle_setup_params(world_vehicle(o.scenario, o.airframe), setup);
	}

	if (!instance_seed(o.root, o.airframe, setup)) {
		fprintf(stderr, "cannot write the parameter file of the new instance\n");
		return -1;
	}

	int ret = kav_mount(o.etc.c_str(), "/etc", KAV_MS_RDONLY);

	// the board creates the battery-backed SRAM files when it initialises them
	for (int i = 0; i < 5 && ret == 0; i++) {
		const std::string name = "bbr" + std::to_string(i);
		ret = kav_mount((fs + "/" + name).c_str(), ("/fs/" + name).c_str(), 0);
	}

	if (ret == 0) {
		ret = kav::host::register_console(kav::host::HostInput::terminal());
	}

	// As on the board, descriptor 0 is the console: the standard input of the system's tasks.
	const int in = ret == 0 ? kav_open("/dev/console", KAV_O_RDONLY) : -1;

	if (in > 0) {
		kav_close(in);   // descriptor 0 was taken already: the tasks have no standard input
	}

	if (ret == 0) {
		stm32_serialinit();
		choose_rc_receiver(o.rc_receiver);
		choose_kavio_blank(o.kavio_blank);
		choose_gnss_ublox(!serial_part_on(kGps1Port) && !can_node_takes_gps());   // a placed receiver takes GPS 1
		ret = attach_simulated_board(o.root);
	}

	// a port that cannot be bound has said why: nothing more to add
	if (ret == 0 && o.usb_udp > 0 && (ret = bind_port_udp("/dev/ttyACM0", o.usb_udp, "--usb-udp P")) < 0) {
		return ret;
	}

	for (size_t i = 0; ret == 0 && i < o.serial_udp.size(); i++) {
		if ((ret = bind_port_udp(o.serial_udp[i].path.c_str(), o.serial_udp[i].port, "--serial-udp PATH=P")) < 0) {
			return ret;
		}
	}

	if (ret == 0 && (ret = attach_serial_parts()) < 0) {
		return ret;
	}

	choose_can_root(o.root);

	if (ret == 0 && (ret = attach_can_nodes()) < 0) {
		return ret;
	}

	// without the keyboard the transmitter keeps the scenario's sticks: the image still runs
	const int rc = ret == 0 && o.rc_udp > 0 ? listen_rc_keyboard(uint16_t(o.rc_udp)) : 0;

	if (rc < 0) {
		fprintf(stderr, "cannot receive the RC keyboard on UDP port %d (%s); the sticks stay the scenario's\n",
			o.rc_udp, strerror(-rc));
	}

	if (ret == 0 && o.hand_udp > 0 && (ret = listen_hand_udp(uint16_t(o.hand_udp))) < 0) {
		fprintf(stderr, "cannot receive the hand on UDP port %d (%s)\n", o.hand_udp, strerror(-ret));
		return ret;
	}

	if (ret == 0 && !o.pin_probe.empty()) {
		ret = kav::chip::pin_probe_record(o.pin_probe.c_str(), 100000);

		if (ret < 0) {
			fprintf(stderr, "cannot write the pin probe to %s (%s)\n", o.pin_probe.c_str(), strerror(-ret));
			return ret;
		}
	}

	if (ret == 0 && !o.esc_log.empty()) {
		FILE *log = fopen(o.esc_log.c_str(), "w");

		if (log == nullptr) {
			fprintf(stderr, "cannot write the ESC log to %s (%s)\n", o.esc_log.c_str(), strerror(errno));
			return -errno;
		}

		kav::devices::SimDshotEscs::instance().set_command_log(log);   // open until the image ends
	}

	if (ret == 0 && o.camera_ms >= 0) {
		ret = place_camera(o.root, o.camera_ms);
	}

	if (ret == 0 && o.sdcard) {
		ret = nsh_register_block_device("/dev/mmcsd0", (o.root + "/sdcard").c_str());
	}

	if (ret != 0) {
		fprintf(stderr, "cannot set up the instance in %s\n", o.root.c_str());
	}

	return ret;
}

std::string g_script;

int nsh_task(int, char **)
{
	board_app_initialize();
	char name[] = "nsh";
	std::string script = g_script;
	char *argv[] = {name, script.data(), nullptr};
	nsh_main(2, argv);
	console_end_shutdown();   // the console's input ended
}

// One life of the image, from reset to reset (or to the end of the terminal input).
int run_image(const Options &o)
{
	kav::host::current_thread();
	kav::host::set_pace(o.pace);

	if (mount_instance(o) != 0) {
		return 1;   // said why
	}

	stm32_boardinitialize();

	const std::string truth = o.truth.empty() || o.truth[0] == '/' ? o.truth : o.root + "/" + o.truth;

	if (start_world(o.scenario, o.airframe, truth) != 0) {
		return 1;   // said why
	}

	if (o.hand_auto && start_hand_auto() != 0) {
		fprintf(stderr, "cannot start the hand\n");
		return 1;
	}

	if (o.setup_life >= 0 && start_setup_calibrations(o.setup_life) != 0) {
		fprintf(stderr, "cannot start the vehicle setup\n");
		return 1;
	}

	if (console_end_init() != 0) {
		fprintf(stderr, "cannot catch the console's end\n");
		return 1;
	}

	nsh_trace_start_script(o.trace);
	g_script = o.script;
	const int pid = kav_task_create("nsh_main", 100, 3194, nsh_task, nullptr);

	if (pid < 0) {
		fprintf(stderr, "cannot start the shell (%d)\n", pid);
		return 1;
	}

	return kav_task_join(pid);
}

// The boot loader keeps the console-end signals and SIGCHLD blocked and takes them with sigtimedwait:
// a handler that runs late (a sanitizer defers them) or between the fork and the child's pid being
// known would lose the signal and leave the image running. The image's process keeps the console-end
// signals blocked in all its threads (it reads them from a signalfd) and starts with this no-op
// handler, for a thread that unblocks them, until it installs its own.
sigset_t loader_signals;
sigset_t image_mask;

void ignore_until_the_image_catches(int) {}

void loader_signals_init()
{
	const sigset_t console_end = console_end_signal_set();
	loader_signals = console_end;
	sigaddset(&loader_signals, SIGCHLD);
	pthread_sigmask(SIG_BLOCK, &loader_signals, &image_mask);
	sigorset(&image_mask, &image_mask, &console_end);

	struct sigaction sa {};
	sa.sa_handler = ignore_until_the_image_catches;
	sigemptyset(&sa.sa_mask);

	for (int sig : kConsoleEndSignals) {
		sigaction(sig, &sa, nullptr);
	}
}

// Waits for the image's process to end, handing each console-end signal on to it (a key on the
// terminal that signals reaches the image directly as well; a second signal changes nothing).
void wait_for_image(pid_t child, int &status)
{
	for (;;) {
		const pid_t ended = waitpid(child, &status, WNOHANG);

		if (ended == child || (ended < 0 && errno != EINTR)) {
			return;
		}

		const struct timespec poll {0, 100 * 1000 * 1000};   // SIGCHLD wakes it; the poll is a fallback
		const int sig = sigtimedwait(&loader_signals, nullptr, &poll);

		if (sig > 0 && sig != SIGCHLD) {
			kill(child, sig);
		}
	}
}

uint32_t reset_word(const Options &o)
{
	kav::chip::set_backup_register_file((o.root + "/backup_registers").c_str());
	return kav::chip::backup_register(0);
}

std::string setup_log(const Options &o)
{
	return o.root + "/vehicle_setup.log";
}

// A setup life talks to no one: its console writes to the setup log and takes no input (a pipe that
// never ends), so the terminal's lines are the normal life's. 0 or -1.
int setup_console(const Options &o)
{
	int idle[2];
	const int log = open(setup_log(o).c_str(), O_WRONLY | O_CREAT | O_APPEND | (o.setup_life == 0 ? O_TRUNC : 0), 0666);

	if (log < 0 || pipe(idle) != 0 || dup2(idle[0], STDIN_FILENO) < 0 || dup2(log, STDOUT_FILENO) < 0
	    || dup2(log, STDERR_FILENO) < 0) {
		return -1;
	}

	choose_can_log("");
	return 0;   // the pipe's write end stays open for the life
}

struct Terminal {
	bool on{false};
	struct termios settings {};
};

// One life in a child process, as the board's reset separates them: its exit code, or -1 when a
// signal ended it (said).
int life(const Options &o, const Terminal &terminal)
{
	fflush(stdout);
	const pid_t child = fork();

	if (child < 0) {
		perror("fork");
		return 1;
	}

	if (child == 0) {
		pthread_sigmask(SIG_SETMASK, &image_mask, nullptr);

		if (o.setup_life >= 0 && setup_console(o) != 0) {
			_exit(1);
		}

		const int code = run_image(o);
		kav::host::file_syncs_wait();
		_exit(code & 0xff);
	}

	int status = 0;
	wait_for_image(child, status);

	if (terminal.on) {
		tcsetattr(STDIN_FILENO, TCSANOW, &terminal.settings);
	}

	if (!WIFEXITED(status)) {
		fprintf(stderr, "image ended by signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
		return -1;
	}

	return WEXITSTATUS(status);
}

// The builder's calibrations before a new instance's first normal start: each setup life runs its
// calibrations with the hand, in the scenario's place but without its events, and reboots. 0 or 1
// (said why).
int vehicle_setup_lives(const Options &o, const Terminal &terminal)
{
	Options s = o;
	s.pace = 0.0;   // nobody watches
	s.hand_auto = true;
	s.usb_udp = 0;
	s.serial_udp.clear();
	s.rc_udp = 0;
	s.hand_udp = 0;
	s.trace = false;
	s.truth.clear();
	s.pin_probe.clear();
	s.esc_log.clear();
	s.camera_ms = -1;
	s.scenario = kav::world::Scenario{};
	s.scenario.vehicle = o.scenario.vehicle;
	s.scenario.start = o.scenario.start;
	s.scenario.terrain = o.scenario.terrain;

	for (int i = 0; i < kSetupLives; i++) {
		s.setup_life = i;
		const int code = life(s, terminal);

		if (code != KAV_SYSTEM_RESET_EXIT_NORMAL) {
			fprintf(stderr, "vehicle setup failed (%d): see %s\n", code, setup_log(o).c_str());
			return 1;
		}
	}

	printf("vehicle setup done: %s\n", setup_log(o).c_str());
	return 0;
}

} // namespace

int main(int argc, char **argv)
{
	Options o;

	if (!parse(argc, argv, o)) {
		usage(argv[0]);
		return 2;
	}

	if (!o.scenario_path.empty()) {
		std::string error;

		if (kav::world::scenario_load(o.scenario_path.c_str(), o.scenario, error) != 0) {
			fprintf(stderr, "scenario %s\n", error.c_str());
			return 2;
		}
	}

	if (instance_lock(o.root) != 0) {
		return 1;
	}

	// The image ends itself on these signals (saving what is pending); the boot loader hands them on
	// and waits for it.
	loader_signals_init();

	// The image takes the terminal key by key; whatever way it ends, the terminal gets its settings back.
	Terminal terminal;
	terminal.on = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &terminal.settings) == 0;

	if (o.vehicle_setup && instance_is_new(o.root) && vehicle_setup_lives(o, terminal) != 0) {
		return 1;
	}

	// The board's boot loader: a reset starts the application again, unless the reset asked for
	// the boot loader itself, which then stops and says why.
	for (;;) {
		if (reset_word(o) == kBootToBootLoader) {
			kav::chip::set_backup_register(0, 0);   // consumed: the next start runs the application
			printf("boot loader: reset mode 0x%08x (stay in the boot loader), stopping\n", kBootToBootLoader);
			fflush(stdout);
			return 0;
		}

		const int code = life(o, terminal);

		if (code < 0) {
			return 1;
		}

		if (code != KAV_SYSTEM_RESET_EXIT_NORMAL && code != KAV_SYSTEM_RESET_EXIT_BOOTLOADER
		    && code != KAV_SYSTEM_RESET_EXIT_ISP) {
			return code;
		}
	}
}
