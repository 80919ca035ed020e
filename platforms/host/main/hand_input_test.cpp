// The operator that --hand auto plays: which hand command each calibration text asks for.

#include <gtest/gtest.h>

#include "hand_input.h"

#include <world/hand.h>

namespace
{

TEST(CalibrationHand, FollowsTheTextsAsAnOperatorDoes)
{
	const struct {
		const char *text;
		const char *command;   // "" for none
	} walk[] = {
		{"[cal] calibration started: 2 accel", ""},
		{"[cal] pending: back front left right up down", ""},
		{"[cal] hold vehicle still on a pending side", "hold 1.5 88 10"},
		{"[cal] back side done, rotate to a different side", ""},
		{"[cal] pending: left up", ""},
		{"[cal] hold vehicle still on a pending side", "hold -88 2 0"},
		{"[cal] Rotate vehicle", "turn 60"},
		{"[cal] pending: up", ""},
		{"[cal] hold vehicle still on a pending side", "hold 178 1 0"},
		{"Rotate vehicle", ""},   // not a calibration text
		{"[cal] calibration cancelled", "ground"},
		{"[cal] hold vehicle still on a pending side", ""},   // nothing pending any more
		{"[cal] calibration done: gyro", "ground"},
		{"[cal] calibration failed: mag", "ground"},
	};
	CalibrationHand hand;

	for (const auto &w : walk) {
		const std::string c = hand.on_text(w.text);
		EXPECT_EQ(c, w.command) << w.text;
		kav::world::HandCommand parsed;
		EXPECT_EQ(kav::world::parse_hand_datagram(c.data(), c.size(), parsed), !c.empty()) << c;
	}
}

} // namespace
