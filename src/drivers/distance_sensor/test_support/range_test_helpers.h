#pragma once
// Rangefinder driver tests: a fixture that runs the driver's command against a chip model on the
// external bus and leaves nothing behind, the latest distance_sensor record, and a model's hook
// called with the big lock held.

#include <gtest/gtest.h>

#include <driver_test_helpers.h>
#include <drivers/drv_hrt.h>
#include <kav_chip/i2c_model.h>
#include <kav_host/lockstep.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/distance_sensor.h>
#include <world/world.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace range_test
{

inline distance_sensor_s latest(int instance = 0)
{
	distance_sensor_s d{};
	vIDI::Subscription sub{ORB_ID(distance_sensor), uint8_t(instance)};
	sub.copy(&d);
	return d;
}

template <typename F>
void locked(F &&f)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	f();
}

// Chip: the model the cases place (one at a time) on bus 1.
template <class Chip>
class DriverTest : public testing::Test
{
protected:
	DriverTest(driver_test::MainFunction main, const char *name,
		   std::initializer_list<const orb_metadata *> topics = {}) : _main(main), _name(name)
	{
		for (const orb_metadata *topic : topics) {
			if (_topic_count < kMaxTopics) {
				_topics[_topic_count++] = topic;
			}
		}
	}

	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override { kav::world::World::instance().set_at_rest(); }

	void TearDown() override
	{
		command("stop");

		if (_chip) {
			kav::chip::i2c_inject(kBus, _address, kav::chip::I2cFault::None);
			kav::chip::i2c_detach(_chip.get());
			_chip.reset();
		}

		driver_test::release_topics({ORB_ID(distance_sensor)});

		for (size_t i = 0; i < _topic_count; i++) {
			driver_test::release_topics({_topics[i]});
		}

		param_test::reset_store();
	}

	int command(const std::string &line, std::string *out = nullptr)
	{
		return driver_test::command(_main, _name, line, out);
	}

	// The command's output with the log lines it made.
	std::string run(const std::string &line, int *ret = nullptr)
	{
		std::string out;
		driver_test::LogLines lines;
		const int r = command(line, &out);

		if (ret != nullptr) {
			*ret = r;
		}

		return out + lines.text();
	}

	// Attaches a new chip at the address, measuring the distance (m).
	template <class... Args>
	void place(uint8_t address, double distance, Args &&... args)
	{
		_chip = std::make_unique<Chip>(static_cast<Args &&>(args)...);
		_address = address;
		_chip->set_distance(distance);
		ASSERT_EQ(kav::chip::i2c_attach(kBus, address, _chip.get()), 0);
	}

	void nack(int count = -1) { kav::chip::i2c_inject(kBus, _address, kav::chip::I2cFault::Nack, count); }

	static constexpr int kBus = 1;
	std::unique_ptr<Chip> _chip;
	uint8_t _address{0};

private:
	driver_test::MainFunction _main;
	const char *_name;
	static constexpr size_t kMaxTopics = 4;
	const orb_metadata *_topics[kMaxTopics] {};
	size_t _topic_count{0};
};

} // namespace range_test
