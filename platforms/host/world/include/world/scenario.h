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
//   at T stick ROLL PITCH YAW THROTTLE   sticks of the transmitter from T seconds on (-1..1, throttle 0..1)
//   at T fault KIND [ARG]           KIND: motor N (1-based), gnss, link, sensor NAME (a chip of the
//                                   host board, named PART_spiBUS: see kSensors in scenario.cpp),
//                                   esc N (the DShot ESC on output N falls silent: it neither answers
//                                   nor drives its motor)
//   at T recover KIND [ARG]         the fault ends
// Times are seconds of virtual time and never go back.

#include <world/environment.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kav::world
{

enum class FaultKind { Motor, Gnss, Link, Sensor, Esc };

struct ScenarioEvent {
	enum class Type { Stick, Fault, Recover, Release };
	uint64_t time_us{0};
	Type type{Type::Stick};
	FaultKind fault{FaultKind::Motor};
	int motor{0};                  // 0-based motor of a motor fault, output of an ESC fault
	std::string sensor;            // name of the faulty sensor
	double sticks[4] {};           // roll, pitch, yaw, throttle
};

struct Scenario {
	std::string vehicle;           // empty: the airframe's model
	StartPlace start;
	WindModel wind;
	double battery_charge{1.0};
	Terrain terrain;               // ground_step lines
	bool carried{false};           // air: carried until a release
	double carry_height{0.0};      // m
	double carry_speed{0.0};       // m/s
	std::vector<ScenarioEvent> events;
};

// The chips of the host board that a scenario can silence by name.
bool scenario_sensor_known(const std::string &name);

// Parses scenario text; on failure error holds "line N: reason". 0 or -EINVAL.
int scenario_parse(const std::string &text, Scenario &out, std::string &error);
// Reads and parses a file; -ENOENT etc. when it cannot be read (error says so).
int scenario_load(const char *path, Scenario &out, std::string &error);

} // namespace kav::world
