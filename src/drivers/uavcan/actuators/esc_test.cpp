// CAN ESCs: RawCommand values rounded, clamped, rate-limited and on the chosen interfaces; Status into
// esc_status with its conversions, online and armed flags and failure bits; StatusExtended's motor
// temperature and power in the next esc_status.
#include <gtest/gtest.h>

#include "esc.hpp"

#include "../kit/equipment_types.h"

#include "../kit/test_can_driver.h"

#include <bus_reset_test.h>
#include <kav_os/kav_os.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>

#include <vector>

using namespace uavcan;

namespace
{

// Exercises the ESC controller over a simulated CAN bus. Commands are read back from the frames
// the test driver recorded, while status messages are encoded as real transfers, queued on
// interface 0 and taken in by one spin of the node. What the controller made of them is read from
// the esc_status topic, so a test subscribes before it feeds a status. Topics are reset before
// each test and the parameter store after it, because both outlive a fixture. Clock, driver and
// node must stay declared in that order, as each is built from the ones before it.
class EscTest : public ::testing::Test
{
protected:
	static void SetUpTestSuite()
	{
		param_test::start();
		param_control_autosave(false);
	}

	void SetUp() override
	{
		vidi_test::reset_bus();
		node.setNodeId(1);
	}

	void TearDown() override { param_test::reset_store(); }

	// Sends a fixed reading of 15.5 V, 2 A and 300 K in which just the sender, the ESC index and
	// the speed vary.
	void status(uint8_t node_id, uint8_t index, int32_t rpm)
	{
		EscStatus s;
		s.voltage = 15.5f;
		s.current = 2.f;
		s.temperature = 300.f;
		s.rpm = rpm;
		s.esc_index = index;
		uint8_t buf[14];
		encode(s, buf, sizeof(buf));
		receive(dt::EscStatus, node_id, buf, 14);
	}

	// Splits the payload into at most three frames and ends with a spin of the node, so callers
	// can check the topic right after it. The type must be one that findDataType knows, as its
	// result is dereferenced directly.
	void receive(uint16_t type, uint8_t node_id, const uint8_t *buf, size_t len)
	{
		TransferHeader h;
		h.data_type_id = type;
		h.source = node_id;
		// A new transfer ID for each message keeps the receiver from dropping it as a repeat of
		// the one before.
		h.transfer_id = _tid++;
		CanFrame frames[3];
		const int n = encodeTransfer(h, findDataType(TransferKind::Message, type)->signature, buf, len, frames, 3);

		for (int i = 0; i < n; i++) {
			driver.ifaces[0].rx.push_back(frames[i]);
		}

		node.spinOnce();
	}

	// Decodes the newest frame alone, so it suits commands that fit one frame: four 14-bit values
	// fill 7 bytes and the tail byte, left out here, is the eighth. At least one frame must have
	// been sent.
	std::vector<int16_t> last_command(int iface)
	{
		const CanFrame &f = driver.ifaces[iface].sent.back();
		EscRawCommand cmd;
		EXPECT_EQ(decode(f.data, f.dlc - 1u, cmd), 0);
		return std::vector<int16_t>(cmd.cmd, cmd.cmd + cmd.count);
	}

	uavcan_test::TestClock clock;
	uavcan_test::TestDriver driver{clock};
	Node node{driver, clock};
	uint8_t _tid{0};
};

} // namespace

TEST_F(EscTest, CommandsAreRoundedClampedRateLimitedOnTheChosenInterface)
{
	ASSERT_EQ(param_test::set_int("UAVCAN_ESC_IFACE", 1), 0);
	UavcanEscController esc(node);
	ASSERT_EQ(esc.init(), 0);
	// The first two values lie outside the signed 14-bit range and end at its limits, 8191 and
	// -8192. Halves round away from zero, so -10.5 becomes -11.
	const float out[] = {9000.4f, -9000.f, 10.5f, -10.5f};
	esc.update_outputs(out, 4);
	EXPECT_TRUE(driver.ifaces[1].sent.empty());
	ASSERT_EQ(driver.ifaces[0].sent.size(), 1u);
	EXPECT_EQ(last_command(0), (std::vector<int16_t> {8191, -8192, 11, -11}));
	EXPECT_EQ((driver.ifaces[0].sent[0].id >> 24) & 0x1f, 0u);   // the highest priority

	// 400 Hz at most
	const float next[] = {100.f, 200.f};
	// 400 Hz is a period of 2500 us: after 2499 us the command is held back, and one microsecond
	// more lets it out.
	clock.mono += 2499;
	esc.update_outputs(next, 2);
	EXPECT_EQ(driver.ifaces[0].sent.size(), 1u);
	clock.mono += 1;
	esc.update_outputs(next, 2);
	ASSERT_EQ(driver.ifaces[0].sent.size(), 2u);
	EXPECT_EQ(last_command(0), (std::vector<int16_t> {100, 200}));
}

TEST_F(EscTest, StatusIsPublishedWithConversionsAndFlags)
{
	UavcanEscController esc(node);
	ASSERT_EQ(esc.init(), 0);
	esc.set_rotor_count(4);
	// 0x5 is bits 0 and 2, the two ESCs that report below.
	esc.set_armed_flags(0x5);
	vIDI::Subscription sub{ORB_ID(esc_status)};
	status(20, 0, 5000);
	kav_usleep(100000);
	status(22, 2, -1200);
	esc_status_s s;
	ASSERT_TRUE(sub.update(&s));
	EXPECT_EQ(s.esc_connectiontype, esc_status_s::ESC_CONNECTION_TYPE_CAN);
	// The count follows the four rotors configured, though two ESCs report; the counter follows
	// the two statuses received.
	EXPECT_EQ(s.esc_count, 4);
	EXPECT_EQ(s.counter, 2);
	EXPECT_EQ(s.esc_online_flags, 0x5);
	EXPECT_EQ(s.esc_armed_flags, 0x5);
	EXPECT_EQ(s.timestamp, s.esc[2].timestamp);
	EXPECT_EQ(s.esc[0].esc_rpm, 5000);
	EXPECT_EQ(s.esc[2].esc_rpm, -1200);
	// 300 K less 273.15 is 26.85. Near 300 a 16-bit float has steps of 0.25, so rounding may cost
	// up to 0.125, just within the tolerance.
	EXPECT_NEAR(s.esc[2].esc_temperature, 26.85f, 0.13f);
	EXPECT_FLOAT_EQ(s.esc[2].esc_voltage, 15.5f);
	EXPECT_FLOAT_EQ(s.esc[2].esc_current, 2.f);

	// ESC 0 silent for 1.3 s is offline; an index beyond 11 updates no report
	kav_usleep(1200000);
	status(22, 2, 0);
	ASSERT_TRUE(sub.update(&s));
	EXPECT_EQ(s.esc_online_flags, 0x4);
	status(23, 13, 0);
	EXPECT_FALSE(sub.updated());
}

TEST_F(EscTest, FailureBitsFollowTheNodesHealth)
{
	UavcanEscController esc(node);
	ASSERT_EQ(esc.init(), 0);
	vIDI::PublicationMulti<dronecan_node_status_s> node_status{ORB_ID(dronecan_node_status)};
	vIDI::Publication<device_information_s> info_pub{ORB_ID(device_information)};
	vIDI::Subscription sub{ORB_ID(esc_status)};
	// The health goes out first and a status from the same node 20 after it, so the bits returned
	// reflect the health just published.
	const auto failures = [&](uint8_t health, uint16_t vendor) {
		dronecan_node_status_s ns{};
		ns.timestamp = hrt_absolute_time();
		ns.node_id = 20;
		ns.health = health;
		ns.vendor_specific_status_code = vendor;
		node_status.publish(ns);
		status(20, 0, 100);
		esc_status_s s{};
		sub.update(&s);
		return s.esc[0].failures;
	};

	// A warning sets no failure even with all the vendor bits on, and an error without vendor bits
	// sets the generic one.
	EXPECT_EQ(failures(dronecan_node_status_s::HEALTH_WARNING, 0xffff), 0);
	EXPECT_EQ(failures(dronecan_node_status_s::HEALTH_ERROR, 0), 1u << esc_report_s::FAILURE_GENERIC);
	device_information_s info{};
	info.device_type = device_information_s::DEVICE_TYPE_ESC;
	info.device_id = 0;
	snprintf(info.name, sizeof(info.name), "io.iq_motion.vertiq");
	info_pub.publish(info);
	// vendor bits 3 (over-current), 8 (over-rpm) and 10 (motor warning temperature)
	EXPECT_EQ(failures(dronecan_node_status_s::HEALTH_CRITICAL, (1u << 3) | (1u << 8) | (1u << 10)),
		  (1u << esc_report_s::FAILURE_OVER_CURRENT) | (1u << esc_report_s::FAILURE_OVER_RPM)
		  | (1u << esc_report_s::FAILURE_MOTOR_WARN_TEMPERATURE));
}

TEST_F(EscTest, ExtendedStatusGoesOutWithTheNextStatusOnly)
{
	UavcanEscController esc(node);
	ASSERT_EQ(esc.init(), 0);
	vIDI::Subscription sub{ORB_ID(esc_status)};
	esc_status_s s{};
	// The cases take the first, a middle and the last of the twelve reports, with a negative and
	// the highest int8 temperature.
	const struct {
		uint8_t index;
		int8_t motor_temperature;
		uint8_t input_pct;
	} cases[] = {{0, 45, 30}, {3, -10, 100}, {11, 127, 0}};

	for (const auto &c : cases) {
		EscStatusExtended m;
		m.input_pct = c.input_pct;
		m.output_pct = 99;
		m.motor_temperature_degC = c.motor_temperature;
		m.esc_index = c.index;
		uint8_t buf[8];
		receive(dt::EscStatusExtended, 20, buf, size_t(encodeMessage(m, buf, sizeof(buf))));
		// The extended message is held back here; the plain status for the same index brings it
		// out.
		EXPECT_FALSE(sub.updated());
		status(20, c.index, 1000);
		ASSERT_TRUE(sub.update(&s));
		EXPECT_EQ(s.esc[c.index].motor_temperature, c.motor_temperature);
		EXPECT_EQ(s.esc[c.index].esc_power, int8_t(c.input_pct));
	}

	// an index beyond the twelve reports changes none
	EscStatusExtended m;
	m.esc_index = 12;
	m.input_pct = 55;
	uint8_t buf[8];
	receive(dt::EscStatusExtended, 20, buf, size_t(encodeMessage(m, buf, sizeof(buf))));
	status(20, 0, 1000);
	ASSERT_TRUE(sub.update(&s));

	// No case above used 55, so finding it in a report would mean that index 12 had been stored
	// somewhere.
	for (const esc_report_s &r : s.esc) {
		EXPECT_NE(r.esc_power, 55);
	}
}
