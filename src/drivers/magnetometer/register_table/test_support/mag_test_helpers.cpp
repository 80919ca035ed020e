#include "mag_test_helpers.h"

#include <drivers/drv_hrt.h>
#include <kav_chip/i2c_model.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <world/world.h>

namespace mag_test
{

std::vector<sensor_mag_s> collect_for(uint64_t us)
{
	std::vector<sensor_mag_s> out;
	const hrt_abstime start = hrt_absolute_time();
	std::vector<std::unique_ptr<vIDI::Subscription>> subs;

	for (uint8_t i = 0; i < 4; i++) {
		subs.push_back(std::make_unique<vIDI::Subscription>(ORB_ID(sensor_mag), i));
	}

	while (hrt_absolute_time() < start + us) {
		kav_usleep(5000);

		for (auto &sub : subs) {
			sensor_mag_s r{};

			while (sub->update(&r)) {
				if (r.timestamp >= start) {
					out.push_back(r);
				}
			}
		}
	}

	return out;
}

Eigen::Vector3d body_field_now()
{
	return kav::world::World::instance().truth(kav::host::now()).magnetic_field_body;
}

void MagDriverTest::SetUpTestSuite()
{
	param_test::start();
}

void MagDriverTest::TearDown()
{
	for (auto &s : _started) {
		driver_test::command(s.first, s.second, "stop");
	}

	for (int bus = 1; bus <= 2; bus++) {
		kav::chip::i2c_stick(bus, 0);
	}

	for (auto &chip : _chips) {
		kav::chip::i2c_inject(1, chip->part().i2c_address, kav::chip::I2cFault::None);
		kav::chip::i2c_inject(2, chip->part().i2c_address, kav::chip::I2cFault::None);
		kav::chip::i2c_detach(chip.get());
	}

	_chips.clear();
	driver_test::release_topics({ORB_ID(sensor_mag)});
	kav::world::World::instance().set_at_rest();
}

int MagDriverTest::command(driver_test::MainFunction main, const char *name, const std::string &line, std::string *out)
{
	_started.emplace_back(main, name);
	return driver_test::command(main, name, line, out);
}

kav::devices::SimRegisterMag &MagDriverTest::attach(const kav::devices::MagPart &part, int bus, uint16_t address,
		const Eigen::Matrix3d &board_from_body)
{
	_chips.push_back(std::make_unique<kav::devices::SimRegisterMag>(part, board_from_body));
	EXPECT_EQ(kav::chip::i2c_attach(bus, address != 0 ? address : part.i2c_address, _chips.back().get()), 0);
	return *_chips.back();
}

void MagDriverTest::with(kav::devices::SimRegisterMag &chip, const std::function<void(kav::devices::SimRegisterMag &)> &fn)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	fn(chip);
}

} // namespace mag_test
