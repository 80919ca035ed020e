#pragma once
// The MAVLink custom-mode word of a navigation state comes with the commander's navigation-state tables.

#include <modules/commander/mode_util.h>
