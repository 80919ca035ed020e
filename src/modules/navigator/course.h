#pragma once
// Course mode: flies a fixed course over ground at a fixed altitude.

#include "mission_block.h"

class Course : public MissionBlock
{
public:
	explicit Course(Navigator *navigator);

	void on_activation() override;
	void on_active() override {}

	// Takes a new course when the horizontal velocity is valid; false otherwise.
	bool set_course(float course_rad);
	void set_altitude(float altitude);
	float course() const { return _course; }

private:
	void update_setpoint_triplet();

	float _course{0.f};     // rad, [0, 2 pi)
	float _altitude{0.f};   // m AMSL
};
