// Events: argument packing, log levels, record layout and the sequence counter.

#include <gtest/gtest.h>

#include <kav_platform_common/events.h>

#include <drivers/drv_hrt.h>
#include <kav_os/kav_os.h>
#include <vidi/Subscription.hpp>

#include "output_capture_test.h"

#include <cstddef>
#include <vector>

namespace
{

static_assert(offsetof(event_s, timestamp) == 0, "");
static_assert(offsetof(event_s, id) == 8, "");
static_assert(offsetof(event_s, event_sequence) == 12, "");
static_assert(offsetof(event_s, arguments) == 14, "");
static_assert(offsetof(event_s, log_levels) == 39, "");
static_assert(sizeof(event_s) == 40, "");

enum class Mode16 : uint16_t { A = 0x1234 };
enum Mode8 : uint8_t { M8 = 0xab };

using Bytes = std::vector<uint8_t>;

template<typename... Args>
Bytes packed(Args... args)
{
	event_s e;
	memset(&e, 0x5a, sizeof(e));   // pack must clear what it does not write
	events::pack(e, 1, {events::LogLevel::Info, events::LogLevelInternal::Info}, args...);
	return Bytes(e.arguments, e.arguments + sizeof(e.arguments));
}

Bytes tail(Bytes head)
{
	head.resize(25, 0);
	return head;
}

TEST(Events, ArgumentPacking)
{
	struct Case {
		const char *name;
		Bytes actual;
		Bytes expected;
	};

	const std::vector<Case> cases = {
		{"none", packed(), tail({})},
		{"uint32 then uint8", packed(uint32_t(0x11223344), uint8_t(0x55)), tail({0x44, 0x33, 0x22, 0x11, 0x55})},
		{"two floats", packed(1.0f, -2.0f), tail({0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0xc0})},
		{"int8 int16 no padding", packed(int8_t(-1), int16_t(-2)), tail({0xff, 0xfe, 0xff})},
		{"uint64", packed(uint64_t(0x0102030405060708ull)), tail({8, 7, 6, 5, 4, 3, 2, 1})},
		{"int32", packed(int32_t(-2)), tail({0xfe, 0xff, 0xff, 0xff})},
		{"enumerations take their declared type", packed(Mode16::A, M8, uint8_t(1)), tail({0x34, 0x12, 0xab, 0x01})},
		{"25 bytes fill the record", packed(uint64_t(~0ull), uint64_t(~0ull), uint64_t(~0ull), uint8_t(7)),
			Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
			      0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 7}},
	};

	for (const Case &c : cases) {
		EXPECT_EQ(c.actual, c.expected) << c.name;
	}
}

TEST(Events, IdAndLogLevels)
{
	constexpr uint32_t kArmDenied = events::event_id(events::Component::Kav, 133277);
	static_assert(kArmDenied == 16910493, "");

	// Ids by name, as the metadata file lists them.
	static_assert(events::ID("commander_arm_denied_resolve_failures") == kArmDenied, "");
	static_assert(events::ID("sensor_failover") == 0x01c4bf6a, "");
	static_assert(events::ID("vehicle_imu_gyro_clipping") == 0x014b4d0c, "");

	event_s e;
	memset(&e, 0x5a, sizeof(e));
	events::pack(e, kArmDenied, {events::LogLevel::Critical, events::LogLevelInternal::Debug});
	EXPECT_EQ(e.id, 16910493u);
	EXPECT_EQ(e.log_levels, 0x72);
	EXPECT_EQ(e.timestamp, 0u);
	EXPECT_EQ(e.event_sequence, 0u);
}

// The only test that sends: the counter is process-wide.
TEST(Events, SequenceStartsAt65526AndWraps)
{
	vidi_test::start_platform();
	kav_usleep(1000);
	EXPECT_NE(orb_exists(ORB_ID(event), 0), 0);

	vIDI::Subscription sub{ORB_ID(event)};
	std::vector<uint16_t> seq;
	hrt_abstime last = 0;
	const uint32_t id = events::event_id(events::Component::Kav, 42);

	for (int i = 0; i < 12; ++i) {
		const hrt_abstime before = hrt_absolute_time();
		events::send(id, {events::LogLevel::Warning, events::LogLevelInternal::Info}, "Event {1} of {2}",
			     uint8_t(i), uint16_t(0x0102));
		event_s rec{};
		ASSERT_TRUE(i == 0 ? sub.copy(&rec) : sub.update(&rec)) << "event " << i;
		seq.push_back(rec.event_sequence);
		EXPECT_EQ(rec.id, id);
		EXPECT_EQ(rec.log_levels, 0x64);
		EXPECT_EQ(rec.arguments[0], i);
		EXPECT_EQ(rec.arguments[1], 0x02);
		EXPECT_EQ(rec.arguments[2], 0x01);
		EXPECT_GE(rec.timestamp, before);
		EXPECT_GE(rec.timestamp, last);
		last = rec.timestamp;
		kav_usleep(100);
	}

	EXPECT_EQ(seq, (std::vector<uint16_t> {65526, 65527, 65528, 65529, 65530, 65531, 65532, 65533, 65534, 65535, 0, 1}));
}

} // namespace
