// kavio status: the co-processor's configuration, its latest status record, RC and ADC inputs,
// features and the layer's status.

#include "KAVIO.hpp"

#include <kav_platform_common/log.h>
#include <vidi/Subscription.hpp>

using namespace kavio;

void KAVIO::print_config()
{
	// Zeroed first, so registers that a failed read leaves unfilled print as 0.
	uint16_t config[8] {};
	uint16_t crc[2] {};
	// One read of offsets 0 to 7 fills the array in register order, which lets the CONFIG_ offsets
	// serve as its indexes below.
	io_reg_get(PAGE_CONFIG, 0, config, 8);
	io_reg_get(PAGE_SETUP, SETUP_CRC, crc, 2);
	// The CRC arrives low half first, so crc[1] is printed before crc[0]: registers 0x5678 and
	// 0x1234 print as 0x12345678.
	KAV_INFO_RAW("protocol %lu hardware %lu bootloader %lu buffer %luB crc 0x%04lx%04lx\n",
		     (unsigned long)config[CONFIG_PROTOCOL_VERSION], (unsigned long)config[CONFIG_HARDWARE_VERSION],
		     (unsigned long)config[CONFIG_BOOTLOADER_VERSION], (unsigned long)config[CONFIG_MAX_TRANSFER],
		     (unsigned long)crc[1], (unsigned long)crc[0]);
	KAV_INFO_RAW("%lu controls %lu actuators %lu R/C inputs %lu analog inputs\n",
		     (unsigned long)config[CONFIG_CONTROL_COUNT], (unsigned long)config[CONFIG_ACTUATOR_COUNT],
		     (unsigned long)config[CONFIG_RC_INPUT_COUNT], (unsigned long)config[CONFIG_ADC_INPUT_COUNT]);
}

// Joins two sources: the last published kavio_status record for flags and PWM values, and direct
// register reads for configuration, RC, ADC and setup. The two can therefore differ by the age of
// the record. The lock is held from the first read to the last print, so any new return in between
// has to unlock first.
int KAVIO::print_status()
{
	lock();
	print_config();

	vIDI::Subscription status_sub{ORB_ID(kavio_status)};
	kavio_status_s status{};

	// Without a published record this whole block is left out, and the register reads below still
	// print.
	if (status_sub.copy(&status)) {
		KAV_INFO_RAW("kavio_status: servo rail %.2f V, rssi %.2f V, free memory %u bytes\n", (double)status.voltage_v,
			     (double)status.rssi_v, (unsigned)status.free_memory_bytes);
		// Most flags print only when set, but FMU and INIT print a word either way, so a missing
		// OK shows up as FMU_FAIL or INIT_FAIL.
		KAV_INFO_RAW("  status:%s%s%s%s%s%s%s%s%s%s%s%s%s%s\n",
			     status.status_outputs_armed ? " OUTPUTS_ARMED" : "", status.status_rc_ok ? " RC_OK" : "",
			     status.status_rc_ppm ? " PPM" : "", status.status_rc_dsm ? " DSM" : "",
			     status.status_rc_sbus ? " SBUS" : "", status.status_rc_st24 ? " ST24" : "",
			     status.status_rc_sumd ? " SUMD" : "", status.status_fmu_ok ? " FMU_OK" : " FMU_FAIL",
			     status.status_raw_pwm ? " RAW_PWM" : "", status.status_arm_sync ? " ARM_SYNC" : "",
			     status.status_init_ok ? " INIT_OK" : " INIT_FAIL", status.status_failsafe ? " FAILSAFE" : "",
			     status.status_fmu_initialized ? " FMU_INITIALIZED" : "",
			     status.status_safety_button_event ? " SAFETY_BUTTON_EVENT" : "");
		KAV_INFO_RAW("  alarms:%s%s\n", status.alarm_rc_lost ? " RC_LOST" : "", status.alarm_pwm_error ? " PWM_ERROR" : "");
		KAV_INFO_RAW("  arming:%s%s%s%s%s%s%s\n", status.arming_io_arm_ok ? " IO_ARM_OK" : "",
			     status.arming_fmu_armed ? " FMU_ARMED" : "", status.arming_fmu_prearmed ? " FMU_PREARMED" : "",
			     status.arming_failsafe_custom ? " FAILSAFE_CUSTOM" : "", status.arming_lockdown ? " LOCKDOWN" : "",
			     status.arming_termination ? " TERMINATION" : "",
			     status.arming_termination_failsafe ? " TERMINATION_FAILSAFE" : "");
		KAV_INFO_RAW("  pwm:");

		for (unsigned i = 0; i < _max_actuators; i++) {
			KAV_INFO_RAW(" %u", (unsigned)status.pwm[i]);
		}

		KAV_INFO_RAW("\n  pwm disarmed:");

		for (unsigned i = 0; i < _max_actuators; i++) {
			KAV_INFO_RAW(" %u", (unsigned)status.pwm_disarmed[i]);
		}

		KAV_INFO_RAW("\n  pwm failsafe:");

		for (unsigned i = 0; i < _max_actuators; i++) {
			KAV_INFO_RAW(" %u", (unsigned)status.pwm_failsafe[i]);
		}

		KAV_INFO_RAW("\n  pwm rates:");

		for (unsigned g = 0; g < RATE_GROUPS; g++) {
			KAV_INFO_RAW(" %u", (unsigned)status.pwm_rate_hz[g]);
		}

		KAV_INFO_RAW("\n");
	}

	// Asking for the status also changes the part: its alarm register is written to 0. The alarms
	// printed above came from the published record, not from this register.
	io_reg_set(PAGE_STATUS, STATUS_ALARMS, 0);

	// Laid out like the register page, so a channel has the same index here as its offset there;
	// the first six entries stay 0 because only the channel values are read.
	uint16_t raw[RAW_RC_BASE + input_rc_s::RC_INPUT_MAX_CHANNELS] {};
	uint16_t count = 0;

	if (io_reg_get(PAGE_RAW_RC_INPUT, RAW_RC_COUNT, &count, 1) == 0) {
		// The part's own count is capped at the number of inputs the driver works with.
		const unsigned n = count < _max_rc_input ? count : _max_rc_input;
		// The channels are fetched in two reads, the first of at most nine registers: 16 channels
		// come as 9 and 7, 18 as 9 and 9, and 8 need just this one.
		io_reg_get(PAGE_RAW_RC_INPUT, RAW_RC_BASE, &raw[RAW_RC_BASE], n > 9 ? 9 : n);

		if (n > 9) {
			io_reg_get(PAGE_RAW_RC_INPUT, RAW_RC_BASE + 9, &raw[RAW_RC_BASE + 9], n - 9);
		}

		KAV_INFO_RAW("%u raw R/C inputs", n);

		for (unsigned i = 0; i < n; i++) {
			KAV_INFO_RAW(" %lu", (unsigned long)raw[RAW_RC_BASE + i]);
		}

		KAV_INFO_RAW("\n");
	}

	uint16_t adc_count = 0;
	io_reg_get(PAGE_CONFIG, CONFIG_ADC_INPUT_COUNT, &adc_count, 1);
	uint16_t adc[8] {};
	// The count comes from the part, so it is capped to the size of adc; a failed count read
	// leaves 0 and no values are printed.
	const unsigned adc_n = adc_count < 8 ? adc_count : 8;
	io_reg_get(PAGE_RAW_ADC_INPUT, 0, adc, adc_n);
	KAV_INFO_RAW("ADC inputs");

	for (unsigned i = 0; i < adc_n; i++) {
		KAV_INFO_RAW(" %u", (unsigned)adc[i]);
	}

	KAV_INFO_RAW("\n");

	// This form returns the register itself, with _io_reg_get_error standing for a failed read,
	// which the heater branch below tests for.
	const uint32_t features = io_reg_get(PAGE_SETUP, SETUP_FEATURES);
	const uint32_t sbus_rate = io_reg_get(PAGE_SETUP, SETUP_SBUS_RATE);
	const uint32_t debug = io_reg_get(PAGE_SETUP, SETUP_DEBUG);
	const uint32_t thermal = io_reg_get(PAGE_SETUP, SETUP_THERMAL);
	KAV_INFO_RAW("features 0x%04x%s%s%s\n", (unsigned)features, (features & FEATURE_SBUS1_OUT) ? " S.BUS1_OUT" : "",
		     (features & FEATURE_SBUS2_OUT) ? " S.BUS2_OUT" : "", (features & FEATURE_ADC_RSSI) ? " RSSI_ADC" : "");
	KAV_INFO_RAW("sbus rate %lu\n", (unsigned long)sbus_rate);
	KAV_INFO_RAW("debuglevel %lu\n", (unsigned long)debug);

	if (thermal != THERMAL_IGNORE) {
		// Level 0 and a failed read both print as off, whereas THERMAL_IGNORE prints no heater
		// line at all.
		if (thermal != 0 && thermal != _io_reg_get_error) {
			KAV_INFO_RAW("\nIMU heater level %d", (int)thermal);

		} else {
			KAV_INFO_RAW("\nIMU heater off");
		}

		KAV_INFO_RAW("\n");
	}

	perf_print_counter(_cycle_perf);
	perf_print_counter(_interval_perf);
	perf_print_counter(_interface_read_perf);
	perf_print_counter(_interface_write_perf);
	_mixing_output.printStatus();
	unlock();
	return 0;
}
