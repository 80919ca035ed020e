#pragma once
// The simulated board: which simulated chips and peers sit on the buses and serial ports.

#include <string>

// Attaches every simulated chip of the board; their persistent state lives in the instance folder.
int attach_simulated_board(const std::string &root);
