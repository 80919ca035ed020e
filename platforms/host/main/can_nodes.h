#pragma once
// The simulated nodes on the CAN bus of FDCAN1, chosen by a host option; without any the controller
// has no bus.

#include <string>

// A kind of node for the bus: "esc" (four ESCs on outputs 1..4), "updatable" (a node that asks for
// its id and takes firmware updates), "gnss" (a GNSS receiver, in place of the board's GPS 1
// receiver), "battery" (a smart battery), "airdata" (a barometer and compass), "params" (a node with
// parameters, id 30, kept in the instance folder). 0, or -EINVAL for an unknown kind.
int choose_can_node(const std::string &kind);
// True when a CAN GNSS node is chosen: the board's own receiver is left out.
bool can_node_takes_gps();
// Names of the kinds, for the usage text.
const char *can_node_names();
// The instance folder, where nodes keep what they save.
void choose_can_root(const std::string &root);
// Writes the bus's frames as a candump log to path (the next attach).
void choose_can_log(const std::string &path);
// Puts the chosen nodes on a 1 Mbit/s bus with FDCAN1. 0, or a negative errno (said why).
int attach_can_nodes();
