// Backup registers of the RTC, writable only while the backup domain is unlocked (PWR_CR1.DBP).

#include <chip/sim_rtc.h>
#include <chip/stm32h7_rtc.h>

#include "peripheral.h"
#include "rtc.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace kav::chip
{

namespace
{

// Guards the register array, the PWR_CR1 copy and the file name; save_locked() expects its caller
// to hold it.
std::mutex g_lock;
uint32_t g_backup[STM32_RTC_BKCOUNT] {};
uint32_t g_pwr_cr1 = 0;
std::string g_file;

// Writes the whole array to a sibling .tmp file and renames it over the real one, so a short write
// leaves the previous contents in place.
void save_locked()
{
	if (g_file.empty()) {
		return;
	}

	const std::string tmp = g_file + ".tmp";

	if (FILE *f = fopen(tmp.c_str(), "wb")) {
		const bool ok = fwrite(g_backup, sizeof(g_backup), 1, f) == 1;
		fclose(f);

		if (ok) {
			rename(tmp.c_str(), g_file.c_str());
		}
	}
}

} // namespace

uint32_t BackupDomain::read(uint32_t offset)
{
	std::lock_guard<std::mutex> g(g_lock);

	// Offsets map to array slots by word: base + 8 reads g_backup[2], and an offset outside the
	// block reads as 0.
	if (offset >= STM32_RTC_BKR_OFFSET && offset < STM32_RTC_BKR_OFFSET + 4 * STM32_RTC_BKCOUNT) {
		return g_backup[(offset - STM32_RTC_BKR_OFFSET) / 4];
	}

	return 0;
}

void BackupDomain::write(uint32_t offset, uint32_t value)
{
	std::lock_guard<std::mutex> g(g_lock);

	if ((g_pwr_cr1 & PWR_CR1_DBP) == 0) {
		return;   // write-protected
	}

	if (offset >= STM32_RTC_BKR_OFFSET && offset < STM32_RTC_BKR_OFFSET + 4 * STM32_RTC_BKCOUNT) {
		g_backup[(offset - STM32_RTC_BKR_OFFSET) / 4] = value;
		save_locked();
	}
}

uint32_t PowerControl::read(uint32_t offset)
{
	std::lock_guard<std::mutex> g(g_lock);
	return offset == 0 ? g_pwr_cr1 : 0;
}

void PowerControl::write(uint32_t offset, uint32_t value)
{
	std::lock_guard<std::mutex> g(g_lock);

	if (offset == 0) {
		g_pwr_cr1 = value;
	}
}

BackupDomain &backup_domain_model()
{
	// Allocated on first use and never freed, so the reference stays valid during static
	// destruction.
	static BackupDomain *m = new BackupDomain();
	return *m;
}

PowerControl &power_control_model()
{
	static PowerControl *m = new PowerControl();
	return *m;
}

void set_backup_register_file(const char *path)
{
	std::lock_guard<std::mutex> g(g_lock);
	g_file = path ? path : "";

	// Zeroed before loading, so a missing file or a null path starts from cleared registers.
	for (uint32_t &r : g_backup) {
		r = 0;
	}

	if (FILE *f = g_file.empty() ? nullptr : fopen(g_file.c_str(), "rb")) {
		// A file that is too short may have filled part of the array, hence the second clearing.
		if (fread(g_backup, sizeof(g_backup), 1, f) != 1) {
			for (uint32_t &r : g_backup) {
				r = 0;
			}
		}

		fclose(f);
	}
}

// Sets a register from outside the bus model: the DBP check does not apply, and an index out of
// range is ignored.
void set_backup_register(int n, unsigned value)
{
	std::lock_guard<std::mutex> g(g_lock);

	if (n >= 0 && n < STM32_RTC_BKCOUNT) {
		g_backup[n] = value;
		save_locked();
	}
}

unsigned backup_register(int n)
{
	std::lock_guard<std::mutex> g(g_lock);
	return n >= 0 && n < STM32_RTC_BKCOUNT ? g_backup[n] : 0;
}

} // namespace kav::chip
