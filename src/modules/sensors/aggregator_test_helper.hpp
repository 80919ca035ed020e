#pragma once
// Test support for the magnetometer and air-data aggregators: parameters, log lines, events and a
// stepping loop that publishes the stand-in drivers' samples in virtual time.

#include <gtest/gtest.h>

#include "fake_imu_test_helper.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <kav_platform_common/events.h>
#include <lib/drivers/device/Device.hpp>
#include <lib/parameters/param.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/event.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace aggregator_test
{

using sensors_test::Recorder;

inline uint32_t device_id(uint8_t address)
{
	return device::Device::make_device_id(device::Device::DeviceBusType_SPI, 1, address, 0x40);
}

class AggregatorTest : public testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
	}

	void SetUp() override
	{
		param_reset_all();
		// the first event advertises the topic, so that the recorder below sees every later one
		events::send(0x01000001, {events::LogLevel::Info, events::LogLevelInternal::Info}, "marker");
		_events.drain();
	}

	void TearDown() override { param_reset_all(); }

	// Steps virtual time by step_us until duration_us passed, calling each() before every step.
	void run_for(hrt_abstime duration_us, hrt_abstime step_us, const std::function<void(hrt_abstime)> &each)
	{
		const hrt_abstime end = hrt_absolute_time() + duration_us;

		while (hrt_absolute_time() < end) {
			each(hrt_absolute_time());
			kav_usleep(step_us);
		}
	}

	int events_with_id(uint32_t id)
	{
		_events.poll();
		int n = 0;

		for (const event_s &e : _events.records) { n += e.id == id ? 1 : 0; }

		return n;
	}

	sensors_test::LogLines _log;
	Recorder<event_s> _events{ORB_ID(event)};
};

} // namespace aggregator_test
