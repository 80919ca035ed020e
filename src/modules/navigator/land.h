#pragma once
// Land mode: lands at the current position (a multicopter at its stop point).

#include "mission_block.h"

class Land : public MissionBlock
{
public:
	explicit Land(Navigator *navigator);

	void on_activation() override;
	void on_active() override;
};
