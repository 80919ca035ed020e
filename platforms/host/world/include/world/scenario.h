#pragma once
// Scenario files: the vehicle, the start place, the wind and what happens at given times.
//
// One statement a line, '#' starts a comment:
//   vehicle NAME                    built-in vehicle model (default: the airframe's)
//   start LAT LON ALT [HEADING]     degrees, metres above mean sea level, degrees
//   wind NORTH EAST [DOWN]          mean wind in m/s (where the air moves to)
//   gust SIGMA TIME_CONSTANT        gusts: m/s per axis, seconds
//   seed N                          random seed of the gusts
//   battery CHARGE                  the flight battery's charge at the start, 0..1 (default 1: full)
//   ground_step NORTH_FROM NORTH_TO HEIGHT   the ground is HEIGHT m higher (0..100) between the two
//                                   distances north of the start place (m, FROM < TO), across the track
//   air HEIGHT SPEED                carried level at HEIGHT m above the start place at SPEED m/s along
//                                   the start heading (shaking a little) until released
//   beacon NORTH EAST [SIGNATURE]   an infrared landing beacon on the ground, m from the start place
//                                   (signature 1..7, default 1)
//   at T release                    the carried vehicle flies free
//   at T pwm WIDTH_US PERIOD_US     the PWM source on AUX 5 from T on (0 0: the line stays low)
//   at T launch ACCEL SECONDS        a hand launch: the vehicle is held level 1.5 m up from the start
//                                   (shaking a little), pushed forward along the start heading at ACCEL
//                                   m/s^2 for SECONDS from T, then flies free (no 'air' line with it)
//   at T stick ROLL PITCH YAW THROTTLE   sticks of the transmitter from T seconds on (-1..1, throttle 0..1)
//   at T fault KIND [ARG]           KIND: motor N (1-based), gnss, link, sensor NAME (a chip of the
//                                   host board, named PART_spiBUS: see kSensors in scenario.cpp),
//                                   beacon (every beacon goes dark)
//                                   esc N (the DShot ESC on output N falls silent: it neither answers
//                                   nor drives its motor)
//   at T recover KIND [ARG]         the fault ends
//   at T hold ROLL PITCH YAW        a hand holds the vehicle still at these angles (deg), off the ground
//   at T turn RATE                  the hand turns it about the vertical at RATE deg/s
//   at T ground                     the hand puts it back on the ground (see world/hand.h)
//   at T battery off|on             the flight battery unplugged or plugged in (plugged in at the start)
//   at T pitot PA                   a pressure (Pa) blown into the pitot from T on (negative: into its
//                                   static port; 0 stops it)
//   at T traffic ICAO CALLSIGN NORTH EAST UP VNORTH VEAST VUP   from T on an aircraft (24-bit
//                                   address, decimal or 0x hex; up to 8 characters) flies from that
//                                   place (m from the start place, up from its altitude) at that
//                                   constant velocity (m/s); a transponder receives it
// Times are seconds of virtual time and never go back.

#include <world/environment.h>
#include <world/hand.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kav::world
{

enum class FaultKind { Motor, Gnss, Link, Sensor, Beacon, Esc };

struct ScenarioEvent {
	enum class Type { Stick, Fault, Recover, Release, Pwm, Launch, Hand };
	uint64_t time_us{0};
	Type type{Type::Stick};
	FaultKind fault{FaultKind::Motor};
	int motor{0};                  // 0-based motor of a motor fault, output of an ESC fault
	std::string sensor;            // name of the faulty sensor
	double sticks[4] {};           // roll, pitch, yaw, throttle
	double launch_accel{0.0};      // m/s^2 of a launch
	double launch_time{0.0};       // s of its push
	uint32_t pwm_width_us{0};      // the PWM source's pulse and period (0: off)
	uint32_t pwm_period_us{0};
	HandCommand hand;              // what the hand does
};

struct ScenarioBeacon {
	double north{0.0};             // m from the start place
	double east{0.0};
	uint16_t signature{1};
};

// An aircraft of the scenario's traffic.
struct ScenarioTraffic {
	uint64_t time_us{0};           // appears
	uint32_t icao{0};
	std::string callsign;
	double position[3] {};         // north, east, up (m) from the start place at time_us
	double velocity[3] {};         // north, east, up (m/s)
};

constexpr double kLaunchHeight = 1.5;   // m: where a hand holds the vehicle before its launch

struct Scenario {
	std::string vehicle;           // empty: the airframe's model
	StartPlace start;
	WindModel wind;
	double battery_charge{1.0};
	Terrain terrain;               // ground_step lines
	bool carried{false};           // air: carried until a release
	double carry_height{0.0};      // m
	double carry_speed{0.0};       // m/s
	std::vector<ScenarioBeacon> beacons;
	bool hand_launch{false};       // held for a launch (carried at kLaunchHeight, not moving)
	std::vector<ScenarioEvent> events;
	std::vector<ScenarioTraffic> traffic;
};

// The chips of the host board that a scenario can silence by name.
bool scenario_sensor_known(const std::string &name);

// Parses scenario text; on failure error holds "line N: reason". 0 or -EINVAL.
int scenario_parse(const std::string &text, Scenario &out, std::string &error);
// Reads and parses a file; -ENOENT etc. when it cannot be read (error says so).
int scenario_load(const char *path, Scenario &out, std::string &error);

} // namespace kav::world
