#pragma once
// Takeoff mode: climbs to the takeoff altitude; a fixed wing then flies to its loiter point.

#include "mission_block.h"

#include <math.h>

class Takeoff : public MissionBlock
{
public:
	explicit Takeoff(Navigator *navigator);

	void on_activation() override;
	void on_active() override;

	// The loiter point and altitude of a takeoff command.
	void setLoiterPosition(double lat, double lon) { _loiter_position_lat_lon[0] = lat; _loiter_position_lat_lon[1] = lon; }
	void setLoiterAltitudeAmsl(float alt) { _loiter_altitude_msl = alt; }

	enum class fw_takeoff_state : uint8_t {
		CLIMBOUT = 0,
		GO_TO_LOITER
	};

private:
	void set_takeoff_position();
	void hold();

	fw_takeoff_state _fw_takeoff_state{fw_takeoff_state::CLIMBOUT};
	double _loiter_position_lat_lon[2] {(double)NAN, (double)NAN};
	float _loiter_altitude_msl{NAN};
};
