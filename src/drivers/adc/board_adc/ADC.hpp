/*
 * A module that is its own work item: task_spawn() creates it, and the timer then calls Run(),
 * which reads the converter into an array of slots and feeds two publications from it. The
 * constructor allocates the slots, and init() has to succeed before sampling begins.
 */
#pragma once
// board_adc: the microcontroller's own converter channels every 10 ms on adc_report, and the board's
// power state (5 V rail, USB, power bricks) on system_power.

#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/module.h>
#include <perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/adc_report.h>
#include <vidi/topics/system_power.h>

#include <stdint.h>

class ADC : public ModuleBase, public kav::ScheduledWorkItem
{
public:
	static constexpr uint32_t kBaseAddress = 0x40022000;   // ADC1
	static constexpr uint32_t kChannels = 0x4e110;         // 4, 8, 13, 14, 15, 18
	// Entries in the report, not a limit on sampling: slots beyond it are still read.
	static constexpr unsigned kMaxChannels = 16;
	static constexpr uint32_t kIntervalUs = 10000;

	static Descriptor desc;

	ADC(uint32_t base_address, uint32_t channels, bool publish_adc_report);
	~ADC() override;

	static int task_spawn(int argc, char *argv[]);
	static int custom_command(int argc, char *argv[]);
	static int print_usage(const char *reason);

	int init();
	int print_status() override;
	kav::WorkItem *module_work_item() override { return this; }

	unsigned channel_count() const { return _channel_count; }

private:
	void Run() override;
	void update_adc_report(hrt_abstime now);
	void update_system_power(hrt_abstime now);
	uint32_t sample(unsigned channel);
	static int test();

	// The channel number stays fixed; the value is the latest count, or -1 after a timeout.
	struct Sample {
		uint8_t am_channel;
		int32_t am_data;
	};

	const bool _publish_adc_report;
	perf_counter_t _sample_perf;
	unsigned _channel_count{0};
	const uint32_t _base_address;
	// Owned by the instance; null if the allocation failed.
	Sample *_samples{nullptr};
	vIDI::PublicationMulti<adc_report_s> _to_adc_report{ORB_ID(adc_report)};
	vIDI::Publication<system_power_s> _to_system_power{ORB_ID(system_power)};
	bool _first_run{true};
};
