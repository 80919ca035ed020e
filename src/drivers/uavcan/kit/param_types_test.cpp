/*
 * Pins the wire format of the parameter, opcode, restart, beep and light messages. Some tests
 * compare encoded bytes with values worked out by hand, which catches a wrong bit order that
 * encoder and decoder might share. Others encode and decode again, to show that each kind of value
 * and the fields after it survive. One truncated payload checks that a decoder refuses a length it
 * cannot satisfy.
 */
#include "param_types.h"
#include "indication_types.h"

#include <gtest/gtest.h>

#include <string.h>

TEST(ParamTypes, GetSetRequestLayout)
{
	// index 5 (13 bits), an integer value (tag 1), then the name to the end
	uavcan::GetSetRequest req;
	req.index = 5;
	req.value.kind = uavcan::ParamValue::Integer;
	req.value.integer_value = -2;
	strcpy(req.name, "AB");
	uint8_t buf[224];
	const int n = uavcan::encode(req, buf, sizeof(buf));
	// 13 + 3 bits make 2 bytes, the integer takes 8 and the name 2, with no terminator.
	ASSERT_EQ(n, 2 + 8 + 2);
	EXPECT_EQ(buf[0], 5);
	EXPECT_EQ(buf[1], 0x01);   // index bits 8..12 (0) then tag 001
	// The integer goes out low byte first: -2 is 0xfe followed by seven bytes of 0xff.
	EXPECT_EQ(buf[2], 0xfe);
	EXPECT_EQ(buf[9], 0xff);
	EXPECT_EQ(buf[10], 'A');
	EXPECT_EQ(buf[11], 'B');

	uavcan::GetSetRequest back;
	ASSERT_EQ(uavcan::decode(buf, size_t(n), back), 0);
	EXPECT_EQ(back.index, 5);
	EXPECT_EQ(back.value.integer_value, -2);
	EXPECT_STREQ(back.name, "AB");
}

TEST(ParamTypes, GetSetResponseRoundTripsEveryKind)
{
	const uint8_t kinds[] = {uavcan::ParamValue::Empty, uavcan::ParamValue::Integer, uavcan::ParamValue::Real,
				 uavcan::ParamValue::Boolean, uavcan::ParamValue::String};

	for (uint8_t kind : kinds) {
		uavcan::GetSetResponse rsp;
		// Every field is filled whatever the kind, but the tag decides which one is sent. The
		// fields behind the value must decode correctly for each of its sizes.
		rsp.value.kind = kind;
		rsp.value.integer_value = 1234567890123ll;
		rsp.value.real_value = 2.5f;
		rsp.value.boolean_value = 1;
		strcpy(rsp.value.string_value, "hello");
		rsp.default_value.kind = uavcan::ParamValue::Real;
		rsp.default_value.real_value = -1.f;
		// The limits mix Integer and Real, so both non-empty kinds of the 2-bit tag are covered.
		rsp.max_value.kind = uavcan::ParamValue::Integer;
		rsp.max_value.integer_value = 100;
		rsp.min_value.kind = uavcan::ParamValue::Real;
		rsp.min_value.real_value = 0.5f;
		strcpy(rsp.name, "ESC_INDEX");
		uint8_t buf[400];
		const int n = uavcan::encode(rsp, buf, sizeof(buf));
		ASSERT_GT(n, 0);
		EXPECT_EQ(buf[0] & 0x07, kind);   // five pad bits, then the tag

		uavcan::GetSetResponse back;
		ASSERT_EQ(uavcan::decode(buf, size_t(n), back), 0) << int(kind);
		EXPECT_EQ(back.value.kind, kind);
		EXPECT_STREQ(back.name, "ESC_INDEX");
		EXPECT_FLOAT_EQ(back.default_value.real_value, -1.f);
		EXPECT_EQ(back.max_value.integer_value, 100);
		EXPECT_FLOAT_EQ(back.min_value.real_value, 0.5f);

		if (kind == uavcan::ParamValue::Integer) { EXPECT_EQ(back.value.integer_value, 1234567890123ll); }

		if (kind == uavcan::ParamValue::Real) { EXPECT_FLOAT_EQ(back.value.real_value, 2.5f); }

		if (kind == uavcan::ParamValue::String) { EXPECT_STREQ(back.value.string_value, "hello"); }
	}

	// a string longer than the payload is refused
	const uint8_t bad[] = {0x04, 50, 'a'};
	// 0x04 is five padding bits and tag 4, a String; it announces 50 characters and only one
	// follows.
	uavcan::GetSetResponse out;
	EXPECT_EQ(uavcan::decode(bad, sizeof(bad), out), -EBADMSG);
}

TEST(ParamTypes, OpcodeAndRestartLayouts)
{
	uavcan::ExecuteOpcodeRequest op;
	op.opcode = uavcan::ExecuteOpcodeRequest::OpcodeErase;
	op.argument = -1;
	uint8_t buf[8];
	ASSERT_EQ(uavcan::encode(op, buf, sizeof(buf)), 7);
	EXPECT_EQ(buf[0], 1);
	// The argument fills bytes 1 to 6, and the sign of -1 must reach the last of them.
	EXPECT_EQ(buf[6], 0xff);

	const uint8_t rsp_bytes[] = {0, 0, 0, 0, 0, 0, 0x80};   // argument 0, ok
	uavcan::ExecuteOpcodeResponse rsp;
	ASSERT_EQ(uavcan::decode(rsp_bytes, sizeof(rsp_bytes), rsp), 0);
	// The flag follows 48 argument bits, so it is the top bit of byte 6, hence 0x80.
	EXPECT_TRUE(rsp.ok);

	uavcan::RestartNodeRequest restart;
	ASSERT_EQ(uavcan::encode(restart, buf, sizeof(buf)), 5);
	// The 40-bit number 0xacce551b1e with its low byte first.
	const uint8_t magic[] = {0x1e, 0x1b, 0x55, 0xce, 0xac};
	EXPECT_EQ(memcmp(buf, magic, 5), 0);
}

TEST(IndicationTypes, BeepAndLightsLayouts)
{
	uavcan::BeepCommand beep;
	beep.frequency = 1000.f;
	beep.duration = 0.5f;
	uint8_t buf[64];
	ASSERT_EQ(uavcan::encode(beep, buf, sizeof(buf)), 4);
	// 1000 is 1.953125 * 2^9: exponent 9 + 15 = 24 gives 0x6000 and the fraction 0.953125 * 1024 =
	// 976 gives 0x3d0.
	EXPECT_EQ(buf[0] | (buf[1] << 8), 0x63d0);   // 1000 as float16
	EXPECT_EQ(buf[2] | (buf[3] << 8), 0x3800);   // 0.5

	uavcan::LightsCommand lights;
	lights.count = 2;
	lights.commands[0] = {7, 31, 0, 0};
	lights.commands[1] = {8, 16, 32, 16};
	// Each light takes 8 + 5 + 6 + 5 = 24 bits, so two take 6 bytes and no count is sent.
	ASSERT_EQ(uavcan::encode(lights, buf, sizeof(buf)), 6);
	EXPECT_EQ(buf[0], 7);
	EXPECT_EQ(buf[1], 0xf8);   // red 11111, green 000...
	EXPECT_EQ(buf[2], 0x00);
	EXPECT_EQ(buf[3], 8);
	EXPECT_EQ(buf[4], 0x84);   // 10000 100
	EXPECT_EQ(buf[5], 0x10);   // 000 10000
}
