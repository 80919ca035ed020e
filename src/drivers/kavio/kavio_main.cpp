// kavio shell command: start, the firmware check and update, and the commands of a running driver.

#include "KAVIO.hpp"
#include "kavio_crc.h"
#include "kavio_ioctl.h"
#include "kavio_uploader.h"

#include <kav_os/fs.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <new>

// Ties the three callbacks to ModuleBase. Its object and task_id are written by task_spawn and are
// the shared state behind is_running and get_instance in custom_command.
ModuleBase::Descriptor KAVIO::desc{KAVIO::task_spawn, KAVIO::custom_command, KAVIO::print_usage};

namespace
{

// One retry: a failed upload repeats the whole sequence, the reboot request included.
constexpr unsigned kUpdateAttempts = 2;

// A driver object on a new transport, for the commands that run while the driver is stopped.
KAVIO *make_driver(const char *interface_error, const char *driver_error)
{
	// The caller owns the returned driver. Until that driver exists the interface belongs to this
	// function, so each failure path after the allocation deletes it.
	KAVIO_serial *interface = kavio_serial_interface();

	if (interface == nullptr) {
		KAV_ERR("%s", interface_error);
		return nullptr;
	}

	if (interface->init() != 0) {
		KAV_ERR("interface init failed");
		delete interface;
		KAV_ERR("%s", interface_error);
		return nullptr;
	}

	KAVIO *driver = new (std::nothrow) KAVIO(interface);

	if (driver == nullptr) {
		delete interface;
		KAV_ERR("%s", driver_error);
	}

	return driver;
}

// Takes a fresh subscription on each call. When copy yields no message the answer is false.
bool armed_now()
{
	vIDI::Subscription armed_sub{ORB_ID(actuator_armed)};
	actuator_armed_s armed{};
	return armed_sub.copy(&armed) && armed.armed;
}

// Compares a file with the part's firmware without reading the firmware back: the CRC is computed
// here over the file padded to the full firmware area, and the driver's KAVIO_CHECK_CRC does the
// comparison. Returns 0 on a match, otherwise 1.
int checkcrc(int argc, char *argv[])
{
	if (argc < 2) {
		KAV_WARN("usage: kavio checkcrc filename");
		return 1;
	}

	const int fd = kav_open(argv[1], KAV_O_RDONLY);

	if (fd < 0) {
		KAV_ERR("open of %s failed: %d", argv[1], fd);
		return 1;
	}

	uint32_t fw_crc = 0;
	size_t nbytes = 0;

	while (true) {
		uint8_t buf[16];
		const kav_ssize_t n = kav_read(fd, buf, sizeof(buf));

		if (n <= 0) {
			break;
		}

		// Passing the previous result back in chains the blocks, so the 16-byte block size has no
		// influence on the final CRC.
		fw_crc = kavio_crc32(buf, size_t(n), fw_crc);
		nbytes += size_t(n);
	}

	kav_close(fd);

	const uint8_t pad = 0xff;

	// The CRC covers KAVIO_FW_AREA_SIZE bytes, not just the file: a 2048-byte file is followed by
	// KAVIO_FW_AREA_SIZE - 2048 bytes of 0xff. Without the padding a shorter file could not match
	// a CRC taken over the whole area.
	while (nbytes < KAVIO_FW_AREA_SIZE) {
		fw_crc = kavio_crc32(&pad, 1, fw_crc);
		nbytes++;
	}

	KAVIO *driver = make_driver("interface allocation failed", "driver allocation failed");

	if (driver == nullptr) {
		return 1;
	}

	const int ret = driver->ioctl(nullptr, KAVIO_CHECK_CRC, fw_crc);
	delete driver;

	if (ret != 0) {
		KAV_ERR("check CRC failed: %d, CRC: %lu", ret, (unsigned long)fw_crc);
		return 1;
	}

	KAV_INFO("IO FW CRC match");
	return 0;
}

// Each attempt asks the firmware to reboot into its boot loader, deletes the driver and only then
// creates the uploader, so the two never exist together. The first success returns 0; otherwise
// the last attempt's error is reported and returned.
int update(int argc, char *argv[])
{
	if (armed_now()) {
		KAV_ERR("not upgrading IO firmware, system is armed");
		return 1;
	}

	const char *default_files[] = {"/etc/extras/kav_io-v2_default.bin", "/fs/microsd/kav_io-v2_default.bin",
				       "/fs/microsd/kavio2.bin", nullptr
				      };
	// Both lists end in nullptr because upload gets no count. A file named on the command line
	// replaces the defaults instead of being added to them.
	const char *given[] = {argc > 1 ? argv[1] : nullptr, nullptr};
	const char **files = argc > 1 ? given : default_files;
	int ret = 0;

	for (unsigned attempt = 0; attempt < kUpdateAttempts; attempt++) {
		KAVIO *driver = make_driver("interface allocation failed", "driver allocation failed");

		// Neither a missing driver nor a failed reboot request ends the attempt: a blank part is
		// already in its boot loader and still has to be flashed.
		if (driver != nullptr) {
			kav_usleep(200000);
			const int reboot = driver->ioctl(nullptr, KAVIO_REBOOT_BOOTLOADER, kavio::REBOOT_BL_MAGIC);

			if (reboot != 0) {
				KAV_WARN("reboot failed - %d, still attempting upgrade", reboot);
			}

			delete driver;
		}

		KAVIO_Uploader *uploader = new (std::nothrow) KAVIO_Uploader();

		if (uploader == nullptr) {
			ret = -ENOMEM;
			// Uses up an attempt like a failed upload does; on the last one -ENOMEM ends in the
			// default case below.
			continue;
		}

		ret = uploader->upload(files);
		delete uploader;

		if (ret == 0) {
			return 0;
		}
	}

	switch (ret) {
	case -ETIMEDOUT: KAV_ERR("timed out waiting for bootloader - power-cycle and try again"); break;

	case -EINVAL: KAV_ERR("verify failed - retry the update"); break;

	case -EEXIST:
	case -EIO: KAV_ERR("error updating KAVIO - check that bootloader mode is enabled"); break;

	case -ENOENT: KAV_ERR("KAVIO firmware file not found"); break;

	default: KAV_ERR("unexpected error %d", ret); break;
	}

	return ret;
}

// Called by custom_command with one of its running_verbs and a non-null driver. Each verb in that
// table has a branch here, so the usage line at the end is reached only when a verb is added there
// and not here.
int running_command(KAVIO *driver, int argc, char *argv[])
{
	const char *verb = argv[0];

	if (!strcmp(verb, "debug")) {
		if (argc <= 1) {
			KAV_WARN("usage: kavio debug LEVEL");
			return 1;
		}

		// Base 0 takes the base from the prefix: 10 is ten, 0x10 is sixteen and 010 is eight. Text
		// without digits gives 0.
		const unsigned level = unsigned(strtoul(argv[1], nullptr, 0));
		const int ret = driver->ioctl(nullptr, KAVIO_SET_DEBUG, level);

		if (ret != 0) {
			KAV_ERR("SET_DEBUG failed: %d", ret);
			return 1;
		}

		KAV_INFO("SET_DEBUG %u OK", level);
		return 0;
	}

	if (!strcmp(verb, "bind")) {
		if (argc < 2) {
			KAV_ERR("needs argument, use dsm2, dsmx or dsmx8");
			return 1;
		}

		int pulses = 0;

		if (!strcmp(argv[1], "dsm2")) {
			pulses = 3;

		} else if (!strcmp(argv[1], "dsmx")) {
			pulses = 7;

		} else if (!strcmp(argv[1], "dsmx8")) {
			pulses = 9;

		} else {
			KAV_ERR("unknown parameter %s, use dsm2, dsmx or dsmx8", argv[1]);
			return 1;
		}

		// An optional number overrides the protocol's pulse count, so "bind dsmx 5" asks for 5
		// pulses instead of 7. The protocol name must still be a known one.
		if (argc > 2) {
			pulses = atoi(argv[2]);
		}

		return driver->ioctl(nullptr, DSM_BIND_START, unsigned(pulses)) == 0 ? 0 : 1;
	}

	if (!strcmp(verb, "sbus1_out") || !strcmp(verb, "sbus2_out")) {
		// Index 4 is the digit in both "sbus1_out" and "sbus2_out"; the condition above lets no
		// other verb through.
		const bool v1 = verb[4] == '1';
		const int ret = driver->ioctl(nullptr, KAVIO_SBUS_CONTROL, v1 ? 1 : 2);

		if (ret != 0) {
			KAV_ERR(v1 ? "S.BUS v1 failed (%i)" : "S.BUS v2 failed (%i)", ret);
			return 1;
		}

		return 0;
	}

	if (!strcmp(verb, "test_fmu_fail")) {
		driver->test_fmu_fail(true);
		KAV_INFO("test: turn off IO updates");
		return 0;
	}

	if (!strcmp(verb, "test_fmu_ok")) {
		driver->test_fmu_fail(false);
		KAV_INFO("re-enable IO updates");
		return 0;
	}

	return KAVIO::print_usage("unknown command");
}

} // namespace

// Starts no task of its own: the instance is registered with the work-queue task id, and the
// return value tells whether init() succeeded.
int KAVIO::task_spawn(int, char *[])
{
	KAVIO_serial *interface = kavio_serial_interface();

	if (interface == nullptr || interface->init() != 0) {
		if (interface != nullptr) {
			KAV_ERR("interface init failed");
			delete interface;
		}

		KAV_ERR("Failed to create interface");
		return -1;
	}

	KAVIO *instance = new (std::nothrow) KAVIO(interface);

	if (instance == nullptr) {
		delete interface;
		KAV_ERR("alloc failed");
		return -1;
	}

	// Registered before init(), so a failed init() has to take both fields back before the delete,
	// or the descriptor would keep pointing to a deleted object.
	desc.object.store(instance);
	desc.task_id.store(task_id_is_work_queue);

	if (instance->init() != 0) {
		desc.object.store(nullptr);
		desc.task_id.store(-1);
		delete instance;
		return -1;
	}

	return 0;
}

int KAVIO::custom_command(int argc, char *argv[])
{
	const char *verb = argv[0];

	if (!strcmp(verb, "supported")) {
		return 0;
	}

	if (!strcmp(verb, "checkcrc") || !strcmp(verb, "update")) {
		// Both commands build their own driver on the transport, so they are refused while another
		// instance is using it.
		if (is_running(desc)) {
			KAV_ERR("io must be stopped");
			return 1;
		}

		return !strcmp(verb, "checkcrc") ? checkcrc(argc, argv) : update(argc, argv);
	}

	// Listing the verbs separates a known command given at the wrong time, which answers "not
	// running", from an unknown one, which prints the usage.
	static const char *const running_verbs[] = {"debug", "bind", "sbus1_out", "sbus2_out", "test_fmu_fail", "test_fmu_ok"};

	for (const char *v : running_verbs) {
		if (!strcmp(verb, v)) {
			KAVIO *driver = get_instance<KAVIO>(desc);

			if (!is_running(desc) || driver == nullptr) {
				KAV_ERR("not running");
				return 1;
			}

			return running_command(driver, argc, argv);
		}
	}

	return print_usage("unknown command");
}

int KAVIO::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME("kavio", "driver");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_COMMAND_DESCR("supported", "Returns 0 if kavio is supported");
	PRINT_MODULE_USAGE_COMMAND_DESCR("checkcrc", "Check CRC for a firmware file against current code on IO");
	PRINT_MODULE_USAGE_ARG("<filename>", "Firmware file", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("update", "Update IO firmware");
	PRINT_MODULE_USAGE_ARG("<filename>", "Firmware file", true);
	PRINT_MODULE_USAGE_COMMAND_DESCR("debug", "set IO debug level");
	PRINT_MODULE_USAGE_ARG("<debug_level>", "0=disabled, 9=max verbosity", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("bind", "DSM bind");
	PRINT_MODULE_USAGE_ARG("dsm2|dsmx|dsmx8", "protocol", false);
	PRINT_MODULE_USAGE_COMMAND_DESCR("sbus1_out", "enable sbus1 out");
	PRINT_MODULE_USAGE_COMMAND_DESCR("sbus2_out", "enable sbus2 out");
	PRINT_MODULE_USAGE_COMMAND_DESCR("test_fmu_fail", "test: turn off IO updates");
	PRINT_MODULE_USAGE_COMMAND_DESCR("test_fmu_ok", "re-enable IO updates");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int kavio_main(int argc, char *argv[])
{
	return ModuleBase::main(KAVIO::desc, argc, argv);
}
