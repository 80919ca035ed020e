/*
 * Reports a missing SD card and crash dumps left on it. Detection comes first because the dump
 * scan waits for it, and both results are kept, so later passes repeat them without touching the
 * card.
 */
#include "sdCardChecks.hpp"

#include "operatorText.hpp"

#include <kav_os/fs.h>

#include <string.h>

void SdCardChecks::checkAndReport(const Context &, Report &reporter)
{
	const HealthComponentIndex kSystem = Report::index(health_component_t::system);

	if (!_sdcard_detected) {
		kav_statfs_s st{};
		// A mount point that answers but has no blocks or a zero block size is no card.
		_sdcard_detected = kav_statfs(kMountPoint, &st) == 0 && st.f_blocks != 0 && st.f_bsize != 0;
	}

	if (!_sdcard_detected) {
		reporter.armingCheckFailure(NavModes::None, kSystem, events::ID("check_missing_fmu_sdcard"),
					    events::LogLevels{events::LogLevel::Error, events::LogLevelInternal::Error}, "Missing FMU SD Card");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Missing FMU SD Card");
	}

	if (!_param_com_arm_hflt_chk.get()) {
		return;
	}

	if (!_hardfault_checked_once && _sdcard_detected) {
		// Set before opening, so the directory is scanned at most once per object.
		_hardfault_checked_once = true;
		kav_dir_t *dir = kav_opendir(kMountPoint);

		if (dir != nullptr) {
			for (kav_dirent *e = kav_readdir(dir); e != nullptr && !_hardfault_file_present; e = kav_readdir(dir)) {
				const size_t len = strlen(e->d_name);
				// Matches names like "fault_x.log"; the shortest is "fault_.log" with 10
				// characters.
				_hardfault_file_present = strncmp(e->d_name, "fault_", 6) == 0 && len >= 10
							  && strcmp(e->d_name + len - 4, ".log") == 0;
			}

			kav_closedir(dir);
		}
	}

	if (_hardfault_file_present) {
		reporter.healthFailure(NavModes::All, kSystem, events::ID("check_hardfault_present"),
				       events::LogLevels{events::LogLevel::Error, events::LogLevelInternal::Error},
				       "Crash dumps present on SD card");
		CHECK_TEXT_CRITICAL(reporter, "Preflight Fail: Crash dumps present on SD");
	}
}
