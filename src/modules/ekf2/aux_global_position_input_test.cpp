// ekf2 auxiliary global position slots: sources for the configured ids, slot claiming (free slots only,
// never while armed), the slot parameters and the parameter read errors.

#include <gtest/gtest.h>

#include "aux_global_position_input.hpp"

#include <drivers/drv_hrt.h>
#include <lib/parameters/test_support/param_test_helpers.h>
#include <vidi/PublicationMulti.hpp>

#include <cmath>
#include <string>

namespace
{

// Each test sets the parameters first and then builds its own AuxGlobalPositionInput, because the
// constructor decides from the stored ids which sources exist. The input is a local of the test,
// so it is destroyed before the fixture's _root and _agp that it refers to.
class AgpInputTest : public testing::Test
{
protected:
	static void SetUpTestSuite() { param_test::start(); }
	// Ids claimed by one test are written to the parameter store, so it is reset before the next
	// test runs.
	void TearDown() override { param_test::reset_store(); }

	static void setIds(int32_t id0, int32_t id1, int32_t id2, int32_t id3)
	{
		const int32_t ids[4] {id0, id1, id2, id3};

		for (int slot = 0; slot < 4; slot++) {
			param_test::set_int(("EKF2_AGP" + std::to_string(slot) + "_ID").c_str(), ids[slot]);
		}
	}

	// Reads the parameter store and not the input's cached ids, so a claim counts only if it was
	// really written.
	static int32_t id(int slot) { return param_test::get_int(("EKF2_AGP" + std::to_string(slot) + "_ID").c_str()); }

	// one message on each of the first topic instances, with the given sensor ids
	void publishIds(std::initializer_list<uint8_t> ids)
	{
		int i = 0;

		for (uint8_t sensor_id : ids) {
			aux_global_position_s msg{};
			msg.timestamp = hrt_absolute_time();
			msg.timestamp_sample = msg.timestamp;
			msg.id = sensor_id;
			msg.lat = 47.4;
			msg.lon = 8.5;
			msg.alt = 400.f;
			msg.eph = 1.f;
			msg.epv = 2.f;
			// The publications are used in order from the first, and the next line checks that
			// publisher i really got topic instance i. There are four publishers, so a list may
			// hold at most four ids.
			ASSERT_TRUE(_pubs[i].publish(msg));
			ASSERT_EQ(_pubs[i].get_instance(), i);
			i++;
		}
	}

	ModuleParams _root{nullptr};
	AuxGlobalPosition _agp;
	vIDI::PublicationMulti<aux_global_position_s> _pubs[4] {
		vIDI::PublicationMulti<aux_global_position_s>{ORB_ID(aux_global_position)},
		vIDI::PublicationMulti<aux_global_position_s>{ORB_ID(aux_global_position)},
		vIDI::PublicationMulti<aux_global_position_s>{ORB_ID(aux_global_position)},
		vIDI::PublicationMulti<aux_global_position_s>{ORB_ID(aux_global_position)},
	};
};

TEST_F(AgpInputTest, SourcesExistForTheConfiguredSlotsWithTheirParameters)
{
	setIds(0, 12, 0, 3);
	param_test::set_int("EKF2_AGP3_CTRL", 1);
	param_test::set_int("EKF2_AGP3_MODE", 1);
	param_test::set_float("EKF2_AGP3_DELAY", 40.f);
	AuxGlobalPositionInput input(&_root, _agp);
	EXPECT_EQ(_agp.numSources(), 2);
	EXPECT_EQ(_agp.source(0), nullptr);
	ASSERT_NE(_agp.source(1), nullptr);
	ASSERT_NE(_agp.source(3), nullptr);

	// the defaults: 1 m and a gate of 3
	EXPECT_FLOAT_EQ(_agp.source(1)->params().noise, 1.f);
	EXPECT_FLOAT_EQ(_agp.source(1)->params().gate, 3.f);
	EXPECT_EQ(_agp.source(1)->params().ctrl, 0);
	EXPECT_EQ(_agp.source(3)->params().ctrl, 1);
	EXPECT_EQ(_agp.source(3)->params().mode, 1);
	EXPECT_FLOAT_EQ(_agp.source(3)->params().delay, 40.f);

	// refreshed with the parameter tree
	param_test::set_float("EKF2_AGP1_NOISE", 2.5f);
	// The update starts at the root, so this also covers the way from the parent to the input's
	// updateParamsImpl.
	_root.updateParams();
	EXPECT_FLOAT_EQ(_agp.source(1)->params().noise, 2.5f);
}

TEST_F(AgpInputTest, ANewIdClaimsTheFirstFreeSlotAndAFifthIsIgnored)
{
	setIds(5, 0, 9, 0);
	AuxGlobalPositionInput input(&_root, _agp);
	struct Case {
		uint8_t sensor_id;
		int slot;
	};
	// The order matters, since each claim changes what the next case finds. 5 and 9 are
	// configured, 7 takes slot 1 and is found there the second time, 2 takes slot 3, 8 finds no
	// slot left, and 0 names no sensor.
	const Case cases[] {{5, 0}, {9, 2}, {7, 1}, {7, 1}, {2, 3}, {8, -1}, {0, -1}};

	for (const Case &c : cases) {
		EXPECT_EQ(input.mapSensorIdToSlot(c.sensor_id, true), c.slot) << int(c.sensor_id);
	}

	EXPECT_EQ(id(0), 5);
	EXPECT_EQ(id(1), 7);
	EXPECT_EQ(id(2), 9);
	EXPECT_EQ(id(3), 2);
	// claimed slots get their source at the next start only
	EXPECT_EQ(_agp.source(1), nullptr);
}

TEST_F(AgpInputTest, WhileArmedKnownIdsMapButNoSlotIsClaimed)
{
	setIds(5, 0, 0, 0);
	AuxGlobalPositionInput input(&_root, _agp);
	EXPECT_EQ(input.mapSensorIdToSlot(5, false), 0);
	EXPECT_EQ(input.mapSensorIdToSlot(6, false), -1);
	EXPECT_EQ(id(1), 0);

	// through the topic: refused while armed, retried with the next message once disarmed
	publishIds({5, 6});
	input.update(1000000, true);
	EXPECT_EQ(id(1), 0);
	// The update above consumed the first messages, so new ones are needed for the retry. Instance
	// 1 still has no slot then, and id 6 takes slot 1, the first free one.
	publishIds({5, 6});
	input.update(1100000, false);
	EXPECT_EQ(id(1), 6);
}

TEST_F(AgpInputTest, WithoutAConfiguredSlotNothingIsClaimed)
{
	AuxGlobalPositionInput input(&_root, _agp);
	EXPECT_EQ(_agp.numSources(), 0);
	publishIds({4});
	// Claiming would be allowed here, as the vehicle is disarmed, but update returns before it
	// reads a message when there are no sources.
	input.update(1000000, false);

	for (int slot = 0; slot < 4; slot++) {
		EXPECT_EQ(id(slot), 0);
	}
}

TEST_F(AgpInputTest, AParameterThatCannotBeReadIsReportedAndReadsZero)
{
	// Starts at -1 so that the 0 expected below can only come from the call.
	int32_t value = -1;
	const std::string out = param_test::capture([&] { value = AuxGlobalPositionInput::getAgpParamInt32("FOO", 2); });
	EXPECT_EQ(value, 0);
	EXPECT_NE(out.find("failed to get EKF2_AGP2_FOO"), std::string::npos) << out;
	param_test::set_int("EKF2_AGP2_CTRL", 1);
	EXPECT_EQ(AuxGlobalPositionInput::getAgpParamInt32("CTRL", 2), 1);
}

} // namespace
