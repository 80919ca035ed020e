/*
 * Samples a fixed set of converter channels from a work queue timer and publishes the results. The
 * constructor turns the channel mask into an array of slots, init() brings the converter up and
 * starts the timer, and Run() fills the slots before either publisher reads them, so the report
 * and the 5 V reading come from the same sweep. A failed sample is stored as -1 and does not stop
 * the sweep. test() looks at the published report instead of touching the converter.
 */
#include "ADC.hpp"

#include <board_io/board_io.h>
#include <chip/stm32_gpio.h>
#include <drivers/drv_hrt.h>
#include <kav_os/time.h>
#include <kav_platform_common/adc.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <vidi/Subscription.hpp>

#include <errno.h>
#include <new>
#include <stdio.h>
#include <string.h>

namespace
{
constexpr unsigned k5vChannel = 18;   // the 5 V rail through a divide-by-two
// The power modules' active-low power-valid lines.
constexpr uint32_t kBrickValid[2] {GPIO_INPUT | GPIO_PULLUP | GPIO_PORTB | GPIO_PIN5,
				   GPIO_INPUT | GPIO_PULLUP | GPIO_PORTB | GPIO_PIN7};
} // namespace

ModuleBase::Descriptor ADC::desc{ADC::task_spawn, ADC::custom_command, ADC::print_usage};

ADC::ADC(uint32_t base_address, uint32_t channels, bool publish_adc_report) :
	ScheduledWorkItem("board_adc", kav::wq_configurations::hp_default),
	_publish_adc_report(publish_adc_report),
	_sample_perf(perf_alloc(PC_ELAPSED, "board_adc: sample")),
	_base_address(base_address)
{
	// The temperature sensor is added to whatever the caller asked for, so there can be more slots
	// than bits in the argument.
	channels |= kav_arch_adc_temp_sensor_mask();

	for (unsigned i = 0; i < 32; i++) {
		if (channels & (1u << i)) {
			_channel_count++;
		}
	}

	if (_channel_count > kMaxChannels) {
		KAV_ERR("KAV_MAX_ADC_CHANNELS is too small (%zu, %u)", size_t(kMaxChannels), _channel_count);
	}

	// One slot per set bit; a null result is left for init() to report, as a constructor returns
	// nothing.
	_samples = new (std::nothrow) Sample[_channel_count];

	if (_samples != nullptr) {
		unsigned index = 0;

		// Ascending bit order fixes the order of the slots, and with it the index of a channel in
		// the report.
		for (unsigned i = 0; i < 32; i++) {
			if (channels & (1u << i)) {
				_samples[index++] = Sample{uint8_t(i), 0};
			}
		}
	}
}

ADC::~ADC()
{
	// Comes first, since a later Run() would write into the slots freed below.
	ScheduleClear();
	delete[] _samples;
	perf_free(_sample_perf);
	kav_arch_adc_uninit(_base_address);
}

int ADC::init()
{
	// never sampled without its slots
	if (_samples == nullptr || _sample_perf == nullptr) {
		KAV_ERR("alloc failed");
		return -ENOMEM;
	}

	if (kav_arch_adc_init(_base_address) < 0) {
		KAV_ERR("arch adc init failed");
		return -EIO;
	}

	// Comes last, so that Run() is not called before the converter is up.
	ScheduleOnInterval(kIntervalUs, kIntervalUs);
	return 0;
}

uint32_t ADC::sample(unsigned channel)
{
	perf_begin(_sample_perf);
	const uint32_t result = kav_arch_adc_sample(_base_address, channel);

	if (result == UINT32_MAX) {
		KAV_ERR("sample timeout");
	}

	perf_end(_sample_perf);
	return result;
}

void ADC::Run()
{
	// Taken before the sampling, so the report's timestamp marks the start of the sweep.
	const hrt_abstime now = hrt_absolute_time();

	for (unsigned i = 0; i < _channel_count; i++) {
		const uint32_t result = sample(_samples[i].am_channel);
		_samples[i].am_data = (result == UINT32_MAX) ? -1 : int32_t(result);
	}

	if (_publish_adc_report) {
		update_adc_report(now);
	}

	update_system_power(now);
	_first_run = false;
}

void ADC::update_adc_report(hrt_abstime now)
{
	adc_report_s report{};
	report.timestamp = now;
	report.device_id = 0xffffffff;
	// With more than 16 channels only the first 16 slots reach the report; with fewer, the spare
	// entries get id -1 and value 0.
	const unsigned n = _channel_count < kMaxChannels ? _channel_count : kMaxChannels;

	for (unsigned i = 0; i < kMaxChannels; i++) {
		report.channel_id[i] = i < n ? int16_t(_samples[i].am_channel) : int16_t(-1);
		report.raw_data[i] = i < n ? _samples[i].am_data : 0;
	}

	report.resolution = kav_arch_adc_dn_fullcount();
	report.v_ref = kav_arch_adc_reference_v();
	_to_adc_report.publish(report);
}

void ADC::update_system_power(hrt_abstime now)
{
	(void)now;
	system_power_s power{};

	for (unsigned i = 0; i < _channel_count; i++) {
		if (_samples[i].am_channel == k5vChannel) {
			// Counts to volts, then doubled for the divider: 49648 counts at 3.3 V and 65536 full
			// scale are 2.5 V at the pin and 5.0 V on the rail.
			power.voltage5v_v = _samples[i].am_data * (kav_arch_adc_reference_v() / float(kav_arch_adc_dn_fullcount())) * 2.f;
		}
	}

	// USB power: the VBUS sense (0 when present); no separate power-valid or over-current inputs
	// are wired on this board
	power.usb_connected = board_read_VBUS_state() == 0;
	power.usb_valid = power.usb_connected;
	// The lines are pulled up, so one that nobody drives reads high and its brick counts as not
	// valid.
	power.brick_valid = uint8_t((!stm32_gpioread(kBrickValid[0]) ? system_power_s::BRICK1_VALID_MASK : 0)
				    | (!stm32_gpioread(kBrickValid[1]) ? system_power_s::BRICK2_VALID_MASK : 0));
	power.timestamp = hrt_absolute_time();
	_to_system_power.publish(power);
}

// Blocks the caller for about 10 s: 20 ms, then 20 passes of 500 ms. A driver started with -n
// publishes no report for it to find.
int ADC::test()
{
	vIDI::Subscription sub{ORB_ID(adc_report)};
	adc_report_s report{};
	kav_usleep(20000);

	if (!sub.update(&report)) {
		KAV_INFO_RAW("\t ADC test failed.\n");
		return -1;
	}

	KAV_INFO_RAW("DeviceID: %ld\n", long(int32_t(report.device_id)));
	KAV_INFO_RAW("Resolution: %ld\n", long(report.resolution));
	KAV_INFO_RAW("Voltage Reference: %f\n", double(report.v_ref));

	for (int pass = 0; pass < 20; pass++) {
		// a new report is due within each 500 ms
		kav_usleep(500000);

		if (sub.update(&report)) {
			for (unsigned i = 0; i < kMaxChannels; i++) {
				if (report.channel_id[i] >= 0) {
					KAV_INFO_RAW("% 2d :% 6ld", report.channel_id[i], long(report.raw_data[i]));
				}
			}

			KAV_INFO_RAW("\n");

		} else {
			KAV_INFO_RAW("\t ADC test failed.\n");
		}
	}

	KAV_INFO_RAW("\t ADC test successful.\n");
	return 0;
}

int ADC::task_spawn(int argc, char *argv[])
{
	bool publish_adc_report = true;

	for (int i = 1; i < argc; i++) {
		if (strcmp(argv[i], "-n") == 0) {
			publish_adc_report = false;
		}
	}

	ADC *instance = new (std::nothrow) ADC(kBaseAddress, kChannels, publish_adc_report);

	if (instance == nullptr) {
		KAV_ERR("alloc failed");
		return -1;
	}

	if (instance->init() != 0) {
		// Nothing has been stored in desc yet, so a failed start leaves no pointer to the deleted
		// instance.
		delete instance;
		return -1;
	}

	desc.object.store(instance);
	desc.task_id.store(task_id_is_work_queue);
	return 0;
}

int ADC::custom_command(int argc, char *argv[])
{
	if (argc > 0 && strcmp(argv[0], "test") == 0) {
		return test();
	}

	print_usage("unknown command");
	return -1;
}

int ADC::print_status()
{
	perf_print_counter(_sample_perf);
	return 0;
}

int ADC::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("adc", "driver");
	PRINT_MODULE_USAGE_SUBCATEGORY("adc");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAM_FLAG('n', "Do not publish ADC report, only system power", true);
	PRINT_MODULE_USAGE_COMMAND("test");
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 0;
}

extern "C" int board_adc_main(int argc, char *argv[])
{
	return ModuleBase::main(ADC::desc, argc, argv);
}
