// irlock against the simulated IR-LOCK camera on the external bus: the first block of each frame
// published as tangents, checksums, a frame one byte late, NACKs and garbage; the camera model's
// view of a beacon seen from the vehicle.

#include <gtest/gtest.h>

#include "IRLOCK.hpp"

#include <driver_test_helpers.h>
#include <kav_chip/i2c_model.h>
#include <kav_devices/sim_irlock.h>
#include <kav_host/lockstep.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Subscription.hpp>
#include <vidi/topics/irlock_report.h>
#include <world/world.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" int irlock_main(int argc, char *argv[]);

using driver_test::contains;
using kav::chip::I2cFault;
using kav::devices::SimIrlock;

namespace
{

constexpr int kBus = 1;
constexpr uint8_t kAddr = SimIrlock::kAddress;

int command(const std::string &line, std::string *out = nullptr)
{
	return driver_test::command(irlock_main, "irlock", line, out);
}

class IrlockTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }

	void SetUp() override
	{
		kav::world::World::instance().set_at_rest();
		ASSERT_EQ(kav::chip::i2c_attach(kBus, kAddr, &_chip), 0);
	}

	void TearDown() override
	{
		command("stop");
		kav::chip::i2c_inject(kBus, kAddr, I2cFault::None);
		kav::chip::i2c_detach(&_chip);
		driver_test::release_topics({ORB_ID(irlock_report)});
	}

	void blocks(std::vector<SimIrlock::Block> b)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		_chip.set_blocks(std::move(b));
	}

	void fault(SimIrlock::Fault f)
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		_chip.set_fault(f);
	}

	// The reports published over a time.
	int reports_over(uint64_t us, irlock_report_s *last = nullptr)
	{
		int n = 0;
		const hrt_abstime end = hrt_absolute_time() + us;

		while (hrt_absolute_time() < end) {
			kav_usleep(5000);
			irlock_report_s r{};

			if (_sub.update(&r)) {
				n++;

				if (last != nullptr) {
					*last = r;
				}
			}
		}

		return n;
	}

	std::string status()
	{
		std::string out;
		driver_test::LogLines lines;
		command("status", &out);
		return out + lines.text();
	}

	SimIrlock _chip;
	vIDI::Subscription _sub{ORB_ID(irlock_report)};
};

TEST_F(IrlockTest, PublishesTheFirstTargetOfEachFrameAtFiftyHertz)
{
	blocks({{3, 200, 80, 12, 9}, {1, 100, 150, 4, 4}});
	std::string out;
	ASSERT_EQ(command("-X -b 1 start", &out), 0) << out;
	kav_usleep(100000);
	irlock_report_s r{};
	const hrt_abstime before = hrt_absolute_time();
	const int n = reports_over(1000000, &r);
	EXPECT_GE(n, 49);
	EXPECT_LE(n, 51);
	EXPECT_EQ(r.signature, 3);
	EXPECT_FLOAT_EQ(r.pos_x, 40 * 0.0036084391f);
	EXPECT_FLOAT_EQ(r.pos_y, -20 * 0.003152988f);
	EXPECT_FLOAT_EQ(r.size_x, 12 * 0.0036084391f);
	EXPECT_FLOAT_EQ(r.size_y, 9 * 0.003152988f);
	EXPECT_GT(r.timestamp, before);
	EXPECT_TRUE(contains(status(), "read errors: 0"));
}

TEST_F(IrlockTest, BlocksDecodeOnlyWithTheirChecksum)
{
	struct Case {
		uint16_t words[6];   // checksum, signature, x, y, width, height
		bool valid;
		float pos_x, pos_y;
	} cases[] = {
		{{160 + 100 + 1, 1, 160, 100, 0, 0}, true, 0.f, 0.f},
		{{1 + 319 + 199 + 2 + 3, 1, 319, 199, 2, 3}, true, 159 * 0.0036084391f, 99 * 0.003152988f},
		{{7 + 0 + 0 + 5 + 5, 7, 0, 0, 5, 5}, true, -160 * 0.0036084391f, -100 * 0.003152988f},
		{{160 + 100 + 2, 1, 160, 100, 0, 0}, false, 0.f, 0.f},
		// the sum taken to 16 bits would match; as a whole number it does not
		{{uint16_t(65535 + 2 + 1), 65535, 2, 1, 0, 0}, false, 0.f, 0.f},
		{{0, 0, 0, 0, 0, 0}, true, -160 * 0.0036084391f, -100 * 0.003152988f},
	};

	for (const Case &c : cases) {
		uint8_t block[irlock::kBlockBytes];

		for (int i = 0; i < 6; i++) {
			block[2 * i] = uint8_t(c.words[i]);
			block[2 * i + 1] = uint8_t(c.words[i] >> 8);
		}

		irlock_target_s t{};
		EXPECT_EQ(irlock::decode_block(block, t), c.valid) << c.words[0];

		if (c.valid) {
			EXPECT_EQ(t.signature, c.words[1]);
			EXPECT_FLOAT_EQ(t.pos_x, c.pos_x);
			EXPECT_FLOAT_EQ(t.pos_y, c.pos_y);
			EXPECT_FLOAT_EQ(t.size_x, c.words[4] * 0.0036084391f);
			EXPECT_FLOAT_EQ(t.size_y, c.words[5] * 0.003152988f);
		}
	}
}

TEST_F(IrlockTest, FramesOnTheWire)
{
	// a bad checksum counts a read error and publishes nothing; a frame one byte late is read
	struct Case {
		SimIrlock::Fault fault;
		bool published;
		bool errors;
	} cases[] = {
		{SimIrlock::Fault::BadChecksum, false, true},
		{SimIrlock::Fault::OneByteLate, true, false},
		{SimIrlock::Fault::None, true, false},
	};

	blocks({{2, 170, 90, 6, 6}});
	ASSERT_EQ(command("-X -b 1 start"), 0);

	for (const Case &c : cases) {
		fault(c.fault);
		kav_usleep(40000);
		irlock_report_s stale{};
		_sub.update(&stale);
		const std::string before = status();
		irlock_report_s r{};
		const int n = reports_over(500000, &r);
		EXPECT_EQ(n > 20, c.published) << int(c.fault) << " " << n;
		EXPECT_EQ(n == 0, !c.published) << int(c.fault) << " " << n;

		if (c.published) {
			EXPECT_EQ(r.signature, 2);
			EXPECT_FLOAT_EQ(r.pos_x, 10 * 0.0036084391f);
		}

		EXPECT_EQ(status() != before, c.errors) << int(c.fault) << status();
	}
}

TEST_F(IrlockTest, NoTargetNacksAndGarbagePublishNothing)
{
	std::string out;
	ASSERT_EQ(command("-X -b 1 start", &out), 0) << out;
	EXPECT_EQ(reports_over(200000), 0);   // nothing in view: zeros on the wire

	blocks({{1, 160, 100, 3, 3}});
	EXPECT_GT(reports_over(200000), 0);

	for (I2cFault f : {I2cFault::Nack, I2cFault::Garbage}) {
		kav::chip::i2c_inject(kBus, kAddr, f);
		kav_usleep(40000);
		irlock_report_s stale{};
		_sub.update(&stale);
		EXPECT_EQ(reports_over(500000), 0) << int(f);
		kav::chip::i2c_inject(kBus, kAddr, I2cFault::None);
	}

	EXPECT_GT(reports_over(200000), 0);   // and reads again
}

TEST_F(IrlockTest, ProbeNeedsAnAnswer)
{
	kav::chip::i2c_inject(kBus, kAddr, I2cFault::Nack);
	std::string out;
	EXPECT_NE(command("-X -b 1 start", &out), 0);
	kav::chip::i2c_inject(kBus, kAddr, I2cFault::None);
	EXPECT_EQ(command("-X -b 1 -a 0x55 start", &out), -1);
	EXPECT_EQ(command("-X -b 1 start", &out), 0) << out;
	EXPECT_TRUE(contains(status(), "read errors: 0"));
}

TEST(SimIrlockView, ABeaconSeenFromTheVehicle)
{
	// tangents as the estimator's default sensor rotation (yaw 90) reads them: x to the right, y to
	// the rear
	const double kx = 0.0036084391, ky = 0.003152988;
	const Eigen::Quaterniond level = Eigen::Quaterniond::Identity();
	const Eigen::Quaterniond east(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
	const Eigen::Quaterniond rolled(Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitX()));
	const struct Case {
		Eigen::Quaterniond attitude;
		Eigen::Vector3d beacon;   // NED from the vehicle 10 m up
		bool seen;
		double tan_x, tan_y;
	} cases[] = {
		{level, {0, 0, 10}, true, 0, 0},
		{level, {1, 0, 10}, true, 0, -0.1},     // ahead: up in the picture
		{level, {0, 2, 10}, true, 0.2, 0},      // right
		{east, {0, 2, 10}, true, 0, -0.2},      // facing east the beacon east is ahead
		{rolled, {0, 0, 10}, true, std::tan(0.1), 0},   // rolled right: the axis points left of it
		{level, {4, 0, 10}, false, 0, 0},       // beyond the 35 degree height of the picture
		{level, {0, 6, 10}, false, 0, 0},       // beyond the 60 degree width
		{level, {0, 0, -1}, false, 0, 0},       // above
	};

	for (const Case &c : cases) {
		kav::world::Truth t;
		t.attitude = c.attitude;
		t.position_ned = Eigen::Vector3d(5, 5, -10);
		SimIrlock::Block b{};
		kav::world::WorldBeacon beacon{t.position_ned + c.beacon, 4};
		ASSERT_EQ(SimIrlock::beacon_block(t, beacon, b), c.seen) << c.beacon.transpose();

		if (c.seen) {
			EXPECT_EQ(b.signature, 4);
			EXPECT_NEAR((b.x - 160) * kx, c.tan_x, kx / 2 + 1e-9) << c.beacon.transpose();
			EXPECT_NEAR((b.y - 100) * ky, c.tan_y, ky / 2 + 1e-9) << c.beacon.transpose();
			EXPECT_GE(b.width, 1);
		}
	}
}

} // namespace
