#pragma once
// A hand holding the vehicle off the ground, as an operator does through a calibration: held still
// at an attitude (with a small tremor), or turned about the vertical at a rate, until it puts the
// vehicle back on the ground. The commands, in a scenario ("at T ...") or one a datagram:
//   hold ROLL PITCH YAW   held still at these Euler angles (degrees, -180..180, pitch -90..90)
//   turn RATE             turned about the vertical at RATE deg/s (-720..720) from where it is
//   ground                back on the ground: the flight model has the vehicle again
// and what the operator does besides holding it:
//   battery off|on        the flight battery unplugged or plugged in
//   pitot PA              a pressure (Pa) on the pitot's dynamic port over the static one (blowing
//                         into it; negative: into the static port), 0 to stop

#include <Eigen/Dense>
#include <Eigen/Geometry>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kav::world
{

struct HandCommand {
	enum class Kind { Hold, Turn, Ground, Battery, Pitot };
	Kind kind{Kind::Ground};
	double angles_deg[3] {};   // hold: roll, pitch, yaw
	double rate_deg_s{0.0};    // turn
	bool battery_on{true};     // battery
	double pitot_pa{0.0};      // pitot

	// whether the hand's hold on the vehicle is meant (the others are the world's)
	bool holds() const { return kind == Kind::Hold || kind == Kind::Turn || kind == Kind::Ground; }
};

// The command in words[first..]; false with error saying why.
bool parse_hand_command(const std::vector<std::string> &words, size_t first, HandCommand &out, std::string &error);
// One datagram's line (an optional line end); false for anything else.
bool parse_hand_datagram(const char *text, size_t len, HandCommand &out);

class Hand
{
public:
	// Body rate of the tremor per axis (rad/s): well inside what a calibration takes for still.
	static constexpr double kTremorRate = 0.002;

	// From now on; current is the vehicle's attitude now (a turn starts there).
	void apply(const HandCommand &command, uint64_t now_us, const Eigen::Quaterniond &current);
	bool held() const { return _held; }
	// The attitude (body to NED) and the body rates at a time while held.
	void motion(uint64_t time_us, Eigen::Quaterniond &attitude, Eigen::Vector3d &rate_body) const;

private:
	bool _held{false};
	Eigen::Quaterniond _base{Eigen::Quaterniond::Identity()};   // attitude at _since_us, without tremor
	double _rate{0.0};                                           // rad/s about the vertical
	uint64_t _since_us{0};
};

} // namespace kav::world
