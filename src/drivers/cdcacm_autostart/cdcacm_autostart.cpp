// cdcacm_autostart: the USB serial port's protocol, chosen by SYS_USB_AUTO and the host's first bytes.

#include "cdcacm_autostart.h"

#include <board_io/board_io.h>
#include <crc16.h>
#include <kav_os/fs.h>
#include <kav_os/termios.h>
#include <kav_platform_common/builtins.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <kav_platform_common/shutdown.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

// Both are called directly with a one-element argv: sercon_main when state_disconnected brings the
// serial device up, serdis_main when state_disconnecting takes it down.
extern "C" int sercon_main(int argc, char *argv[]);
extern "C" int serdis_main(int argc, char *argv[]);

namespace cdcacm
{

namespace
{
constexpr const char *kDevice = "/dev/ttyACM0";
// Microseconds: half a second between runs, unless a state method asks for another delay.
constexpr uint32_t kDefaultInterval = 500000;

const char *state_name(UsbAutoStartState s)
{
	// Indexed by the enum's value, so the order must follow UsbAutoStartState and a new state
	// needs its name here.
	static const char *const names[] {"disconnected", "connecting", "connected", "disconnecting"};
	return names[int(s)];
}

const char *protocol_name(UsbProtocol p)
{
	static const char *const names[] {"none", "mavlink", "nsh", "ublox"};
	return names[int(p)];
}

// Hands back what exec_builtin returns; start_mavlink and start_nsh count only a value above 0 as
// started.
int run_command(char *const argv[])
{
	return exec_builtin(argv[0], argv, nullptr, 0);
}
} // namespace

// Tries each offset as the start of a 41-byte frame, so bytes before the command do not hide it; a
// full 80-byte buffer gives offsets 0 to 39. Seven float parameters fill the payload's first 28
// bytes, which puts the command's two bytes at 6 + 28 = 34 and 35 and the target system at 36.
int scan_reboot(const uint8_t *buf, int len, uint8_t own_sysid)
{
	// MAVLink 1 COMMAND_LONG: 6 header bytes, 33 payload bytes, 2 checksum bytes
	constexpr int kPayload = 33, kFrame = 6 + kPayload + 2;
	// Belongs to the definition of COMMAND_LONG and is not sent: both ends add it to the checksum,
	// so a frame built from another definition fails the comparison.
	constexpr uint8_t kCrcExtra = 152;
	int request = 0;

	// The furthest byte read is p + 40, the second checksum byte, so this bound keeps the reads
	// inside buf.
	for (int p = 0; len > 40 && p + kFrame <= len; ++p) {
		if (buf[p] != 0xFE || buf[p + 1] != kPayload || buf[p + 5] != 76 || buf[p + 34] != 246 || buf[p + 35] != 0) {
			continue;
		}

		// only a whole, valid frame addressed to this system (or to all) counts
		uint16_t crc = mav::crc_accumulate(buf + p + 1, 5 + kPayload, mav::CRC_SEED);
		crc = mav::crc_accumulate(kCrcExtra, crc);
		const uint16_t sent = uint16_t(buf[p + 6 + kPayload] | buf[p + 7 + kPayload] << 8);
		const uint8_t target = buf[p + 36];

		if (crc != sent || (target != 0 && target != own_sysid)) {
			continue;
		}

		float param1;
		// The float can start at any address inside buf, so it is copied out rather than read
		// through a float pointer.
		memcpy(&param1, buf + p + 6, sizeof(param1));
		// NaN, infinity and magnitudes from 1000 up become -1 before the conversion to int; 2.6
		// rounds to 3.
		const int value = std::isfinite(param1) && fabsf(param1) < 1000.f ? int(lroundf(param1)) : -1;
		KAV_INFO("%s: Mavlink MAV_CMD_PREFLIGHT_REBOOT_SHUTDOWN param 1: %d (SYSID:%d COMPID:%d)", kDevice, value,
			 buf[p + 3], buf[p + 4]);

		// Other values leave an earlier request standing: frames with 1, 3 and 0 in turn return 3.
		if (value == 1 || value == 3) {
			request = value;
		}
	}

	return request;
}

// Start byte, payload length 9 and message id 0 decide; the id takes one byte in version 1 and
// three in version 2. The loop goes on after a match, so each heartbeat in the buffer is logged.
bool scan_heartbeat(const uint8_t *buf, int len)
{
	bool found = false;

	for (int p = 0; len >= 9 && p <= len - 10; ++p) {
		if (buf[p] == 0xFE && buf[p + 1] == 9 && buf[p + 5] == 0) {
			KAV_INFO("%s: launching mavlink (HEARTBEAT v1 from SYSID:%d COMPID:%d)", kDevice, buf[p + 3], buf[p + 4]);
			found = true;

		} else if (buf[p] == 0xFD && buf[p + 1] == 9 && buf[p + 7] == 0 && buf[p + 8] == 0 && buf[p + 9] == 0) {
			KAV_INFO("%s: launching mavlink (HEARTBEAT v2 from SYSID:%d COMPID:%d)", kDevice, buf[p + 5], buf[p + 6]);
			found = true;
		}
	}

	return found;
}

// The three must be adjacent but may stand anywhere in the buffer; fewer than three bytes give
// false.
bool scan_carriage_returns(const uint8_t *buf, int len)
{
	for (int p = 0; p + 2 < len; ++p) {
		if (buf[p] == '\r' && buf[p + 1] == '\r' && buf[p + 2] == '\r') {
			return true;
		}
	}

	return false;
}

ModuleBase::Descriptor CdcAcmAutostart::desc{CdcAcmAutostart::task_spawn, CdcAcmAutostart::custom_command,
	CdcAcmAutostart::print_usage};

CdcAcmAutostart::CdcAcmAutostart() :
	ModuleParams(nullptr),
	ScheduledWorkItem("cdcacm_autostart", kav::wq_configurations::lp_default)
{
}

CdcAcmAutostart::~CdcAcmAutostart()
{
	ScheduleClear();
	close_port();
}

// No thread is created: the object runs as a work item. Both desc fields are set before
// ScheduleNow, because Run hands desc to exit_and_cleanup when asked to exit.
int CdcAcmAutostart::task_spawn(int, char *[])
{
	CdcAcmAutostart *obj = new (std::nothrow) CdcAcmAutostart();

	if (obj == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	KAV_INFO("Starting CDC/ACM autostart");
	desc.object.store(obj);
	desc.task_id.store(task_id_is_work_queue);
	obj->ScheduleNow();
	return 0;
}

int CdcAcmAutostart::custom_command(int, char *[])
{
	return print_usage("unknown command");
}

int CdcAcmAutostart::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("cdcacm_autostart", "system");
	PRINT_MODULE_USAGE_COMMAND_DESCR("start", "Start the background task");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

int CdcAcmAutostart::print_status()
{
	KAV_INFO("Running");
	KAV_INFO("State: %s", state_name(_state));
	KAV_INFO("Protocol: %s", protocol_name(_active_protocol));
	return 0;
}

// May be called with the port already closed: the -1 marks that, and also tells state_connecting
// to open it again.
void CdcAcmAutostart::close_port()
{
	if (_ttyacm_fd >= 0) {
		kav_close(_ttyacm_fd);
		_ttyacm_fd = -1;
	}
}

bool CdcAcmAutostart::start_mavlink()
{
	// Room for the longest int, "-2147483648", which is 11 characters and the terminator.
	char mode[12];
	snprintf(mode, sizeof(mode), "%d", int(_usb_mav_mode.get()));
	char a0[] = "mavlink", a1[] = "start", a2[] = "-d", a3[] = "/dev/ttyACM0", a4[] = "-m";
	char *const argv[] {a0, a1, a2, a3, a4, mode, nullptr};
	return run_command(argv) > 0;
}

bool CdcAcmAutostart::start_nsh()
{
	char a0[] = "nshterm", a1[] = "/dev/ttyACM0";
	char *const argv[] {a0, a1, nullptr};
	return run_command(argv) > 0;
}

// One step of the state machine, which then schedules the next. The delay is reset first, so a
// state method's own delay lasts for one run only.
void CdcAcmAutostart::Run()
{
	if (should_exit()) {
		KAV_INFO("Stopping CDC/ACM autostart");
		ScheduleClear();
		close_port();
		exit_and_cleanup(desc);
		return;
	}

	_reschedule_time = kDefaultInterval;
	// The board call returns 0 when USB power is present.
	_vbus_present = board_read_VBUS_state() == 0;

	if (_parameter_update_sub.updated()) {
		parameter_update_s update;
		_parameter_update_sub.copy(&update);
		updateParams();
	}

	// Starts out as disarmed, which holds if the copy delivers nothing.
	actuator_armed_s armed{};
	_actuator_armed_sub.copy(&armed);

	// nothing changes on the port while the vehicle is armed
	if (!armed.armed) {
		switch (_state) {
		case UsbAutoStartState::disconnected: state_disconnected(); break;

		case UsbAutoStartState::connecting: state_connecting(); break;

		case UsbAutoStartState::connected: state_connected(); break;

		case UsbAutoStartState::disconnecting: state_disconnecting(); break;
		}
	}

	// Also kept up while armed, so the two-run checks in the state methods compare neighbouring
	// runs.
	_vbus_present_prev = _vbus_present;
	ScheduleDelayed(_reschedule_time);
}

// Power must be seen in two runs in a row: the first sighting asks for another look after 100 ms,
// the second runs sercon. On success the device gets a second to appear; on failure the state
// stays and sercon is tried again.
void CdcAcmAutostart::state_disconnected()
{
	if (_vbus_present && _vbus_present_prev) {
		char name[] = "sercon";
		char *argv[] {name, nullptr};

		if (sercon_main(1, argv) == 0) {
			_state = UsbAutoStartState::connecting;
			_reschedule_time = 1000000;
		}

	} else if (_vbus_present) {
		_reschedule_time = 100000;
	}
}

// The port is opened before SYS_USB_AUTO is looked at, so even the fixed choices wait until the
// device exists. Without power a single run is enough to leave.
void CdcAcmAutostart::state_connecting()
{
	if (!_vbus_present) {
		close_port();
		_state = UsbAutoStartState::disconnecting;
		return;
	}

	if (_ttyacm_fd < 0) {
		_ttyacm_fd = kav_open(kDevice, KAV_O_RDONLY | KAV_O_NONBLOCK);

		if (_ttyacm_fd < 0) {
			return;   // again next run
		}
	}

	bool started = false;
	UsbProtocol protocol = UsbProtocol::none;

	if (_sys_usb_auto.get() == 2) {
		KAV_INFO("Starting mavlink on %s (SYS_USB_AUTO=2)", kDevice);
		// Our descriptor is given up before the command receives the same device path.
		close_port();
		started = start_mavlink();
		protocol = UsbProtocol::mavlink;

	} else if (_sys_usb_auto.get() == 0) {
		close_port();
		// With protocol none, state_connected takes no action.
		_state = UsbAutoStartState::connected;
		_active_protocol = UsbProtocol::none;
		return;

	} else {
		int available = 0;

		// Three bytes are the shortest pattern, the carriage returns. Until then nothing is read
		// and the descriptor stays open, so the bytes wait for the next run.
		if (kav_ioctl(_ttyacm_fd, KAV_FIONREAD, (unsigned long)&available) != 0 || available < 3) {
			return;   // look again next run
		}

		const kav_ssize_t n = kav_read(_ttyacm_fd, _buffer, sizeof(_buffer));
		// A failed read counts as zero bytes, in which the scans find nothing.
		_bytes_read = n > 0 ? int(n) : 0;
		close_port();
		const uint8_t own = uint8_t(_mav_sys_id.get());
		// The reboot scan goes first, so a command wins over a heartbeat in the same buffer.
		const int reboot = scan_reboot(_buffer, _bytes_read, own);

		if (reboot != 0) {
			kav_reboot_request(reboot == 3 ? REBOOT_TO_BOOTLOADER : REBOOT_REQUEST, 0);
			return;
		}

		if (scan_heartbeat(_buffer, _bytes_read)) {
			started = start_mavlink();
			protocol = UsbProtocol::mavlink;

		} else if (scan_carriage_returns(_buffer, _bytes_read)) {
			KAV_INFO("%s: launching nshterm", kDevice);
			started = start_nsh();
			protocol = UsbProtocol::nsh;

		} else {
			return;   // nothing recognised: the bytes are dropped, the port reopened next run
		}
	}

	if (started) {
		_state = UsbAutoStartState::connected;
		_active_protocol = protocol;

	} else {
		// A failed start takes the device down through serdis; with power still present,
		// state_disconnected then brings it up for another try.
		_state = UsbAutoStartState::disconnecting;
		_reschedule_time = 100000;
	}
}

// Power must be missing in two runs in a row, so a short dip does not stop MAVLink.
void CdcAcmAutostart::state_connected()
{
	if (!_vbus_present && !_vbus_present_prev && _active_protocol == UsbProtocol::mavlink) {
		char a0[] = "mavlink", a1[] = "stop", a2[] = "-d", a3[] = "/dev/ttyACM0";
		char *const argv[] {a0, a1, a2, a3, nullptr};
		run_command(argv);
		_state = UsbAutoStartState::disconnecting;
	}
}

void CdcAcmAutostart::state_disconnecting()
{
	close_port();
	char name[] = "serdis";
	char *argv[] {name, nullptr};
	serdis_main(1, argv);
	_state = UsbAutoStartState::disconnected;
	_active_protocol = UsbProtocol::none;
}

} // namespace cdcacm

extern "C" int cdcacm_autostart_main(int argc, char *argv[])
{
	return ModuleBase::main(cdcacm::CdcAcmAutostart::desc, argc, argv);
}
