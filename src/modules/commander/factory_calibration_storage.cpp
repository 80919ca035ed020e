// The factory calibration file: the calibration and thermal-compensation parameters only.

#include "factory_calibration_storage.h"

#include <kav_os/fs.h>
#include <kav_platform_common/log.h>

#include <string.h>

namespace
{
constexpr const char *kCalibrationStorage = "/fs/mtd_caldata";

// the mode the filter works with (one calibration at a time)
int32_t g_factory_mode{0};

bool startsWith(const char *name, const char *prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

bool endsWith(const char *name, const char *suffix)
{
	const size_t n = strlen(name);
	const size_t m = strlen(suffix);
	// The length test must come first: for a name shorter than the suffix, n - m would wrap
	// around.
	return n >= m && strcmp(name + n - m, suffix) == 0;
}
} // namespace

FactoryCalibrationStorage::FactoryCalibrationStorage()
{
	int32_t mode = 0;
	param_get(param_find("SYS_FAC_CAL_MODE"), &mode);
	// Kept outside the object because the filter is static and param_export receives it without an
	// instance.
	g_factory_mode = mode;
	_enabled = mode > 0;
}

int FactoryCalibrationStorage::open()
{
	if (!_enabled) {
		return 0;
	}

	// Opened just to find out whether the storage is accessible; store() exports by path, not
	// through this descriptor.
	const int fd = kav_open(kCalibrationStorage, KAV_O_RDWR);

	if (fd < 0) {
		return fd;
	}

	kav_close(fd);
	KAV_INFO("Storing parameters to factory storage %s", kCalibrationStorage);
	// Autosave stays off until cleanup(), and _opened records that it has to be switched on again.
	param_control_autosave(false);
	_opened = true;
	return 0;
}

int FactoryCalibrationStorage::store()
{
	if (!_enabled) {
		return 0;
	}

	const int ret = param_export(kCalibrationStorage, filter_calibration_params);

	if (ret != 0) {
		KAV_ERR("param export failed (%i)", ret);
	}

	return ret;
}

void FactoryCalibrationStorage::cleanup()
{
	// Clearing _opened lets the destructor follow an explicit cleanup() without touching autosave
	// twice.
	if (_enabled && _opened) {
		param_control_autosave(true);
		_opened = false;
	}
}

bool FactoryCalibrationStorage::filter_calibration_params(param_t handle)
{
	const char *name = param_name(handle);

	if (name == nullptr) {
		return false;
	}

	// In mode 2 the magnetometer stays out: CAL_MAG0_ID is accepted in mode 1 and rejected here.
	if (g_factory_mode == 2 && startsWith(name, "CAL_MAG")) {
		return false;
	}

	if (startsWith(name, "CAL_")) {
		// CAL_GYRO0_PRIO, for example, is left out while CAL_GYRO0_ID is kept.
		return strcmp(name, "CAL_MAG_SIDES") != 0 && !endsWith(name, "_PRIO");
	}

	return startsWith(name, "TC_");
}
