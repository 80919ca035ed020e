#pragma once
// Who moves the hand that holds the vehicle (world/hand.h) besides the scenario: the hand lines as
// datagrams on a loopback UDP port, and an operator who follows the calibration texts.

#include <cstdint>
#include <string>

// Takes hand lines ("hold R P Y", "turn RATE", "ground") on 127.0.0.1:port; 0 or a negative errno.
int listen_hand_udp(uint16_t port);

// What an operator does on a calibration's "[cal]" text: the hand command line, or empty for none.
// Keeps the sides still pending between texts.
class CalibrationHand
{
public:
	std::string on_text(const char *text);

private:
	std::string _pending;      // " back front ... " as the last pending text listed them
};

// Starts the task that reads the operator texts and moves the hand as CalibrationHand says; 0 or a
// negative errno.
int start_hand_auto();
