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
//   at T release                    the carried vehicle flies free
//   at T launch ACCEL SECONDS        a hand launch: the vehicle is held level 1.5 m up from the start
//                                   (shaking a little), pushed forward along the start heading at ACCEL
//                                   m/s^2 for SECONDS from T, then flies free (no 'air' line with it)
//   at T stick ROLL PITCH YAW THROTTLE   sticks of the transmitter from T seconds on (-1..1, throttle 0..1)
//   at T fault KIND [ARG]           KIND: motor N (1-based), gnss, link, sensor NAME (a chip of the
//                                   host board, named PART_spiBUS: see kSensors in scenario.cpp)
//   at T recover KIND [ARG]         the fault ends
// Times are seconds of virtual time and never go back.

#include <world/environment.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kav::world
{

enum class FaultKind { Motor, Gnss, Link, Sensor };

struct ScenarioEvent {
	enum class Type { Stick, Fault, Recover, Release, Launch };
	uint64_t time_us{0};
	Type type{Type::Stick};
	FaultKind fault{FaultKind::Motor};
	int motor{0};                  // 0-based motor of a motor fault
	std::string sensor;            // name of the faulty sensor
	double sticks[4] {};           // roll, pitch, yaw, throttle
	double launch_accel{0.0};      // m/s^2 of a launch
	double launch_time{0.0};       // s of its push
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
	bool hand_launch{false};       // held for a launch (carried at kLaunchHeight, not moving)
	std::vector<ScenarioEvent> events;
};

// The chips of the host board that a scenario can silence by name.
bool scenario_sensor_known(const std::string &name);

// Parses scenario text; on failure error holds "line N: reason". 0 or -EINVAL.
int scenario_parse(const std::string &text, Scenario &out, std::string &error);
// Reads and parses a file; -ENOENT etc. when it cannot be read (error says so).
int scenario_load(const char *path, Scenario &out, std::string &error);

} // namespace kav::world
