/*
 * Parses text commands into a HandCommand and computes the attitude and body rates of a vehicle
 * moved by hand. Datagrams are split into words and go through the same parser as ready word
 * lists. apply() stores a base attitude, a turn rate and the command's time; motion() derives the
 * pose from these for the time it is given, changing no state.
 */
#include <world/hand.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kav::world
{
namespace
{

constexpr double kDeg = M_PI / 180.0;
// three frequencies that do not beat together, one per body axis
constexpr double kTremorHz[3] {7.3, 9.1, 11.7};

// The whole word has to be a number: "5x" leaves end at the x and fails. strtod also reads "nan"
// and "inf", which isfinite refuses. out is written even on failure.
bool number(const std::string &word, double lo, double hi, double &out)
{
	char *end = nullptr;
	out = std::strtod(word.c_str(), &end);
	return !word.empty() && *end == '\0' && std::isfinite(out) && out >= lo && out <= hi;
}

} // namespace

bool parse_hand_command(const std::vector<std::string> &words, size_t first, HandCommand &out, std::string &error)
{
	const std::string what = first < words.size() ? words[first] : "";
	// Wraps when first is past the end, but what is then empty and no branch that reads n is
	// entered.
	const size_t n = words.size() - first;
	HandCommand c;

	if (what == "hold") {
		c.kind = HandCommand::Kind::Hold;

		if (n != 4 || !number(words[first + 1], -180.0, 180.0, c.angles_deg[0])
		    || !number(words[first + 2], -90.0, 90.0, c.angles_deg[1])
		    || !number(words[first + 3], -180.0, 180.0, c.angles_deg[2])) {
			error = "'hold' takes roll (-180..180), pitch (-90..90) and yaw (-180..180) in degrees";
			return false;
		}

	} else if (what == "turn") {
		c.kind = HandCommand::Kind::Turn;

		if (n != 2 || !number(words[first + 1], -720.0, 720.0, c.rate_deg_s)) {
			error = "'turn' takes a rate in deg/s (-720..720)";
			return false;
		}

	} else if (what == "ground") {
		if (n != 1) {
			error = "'ground' takes no values";
			return false;
		}

	} else if (what == "battery") {
		c.kind = HandCommand::Kind::Battery;
		// A wrong word count gives an empty state, so one check refuses both.
		const std::string state = n == 2 ? words[first + 1] : "";

		if (state != "on" && state != "off") {
			error = "'battery' takes on or off";
			return false;
		}

		c.battery_on = state == "on";

	} else if (what == "pitot") {
		c.kind = HandCommand::Kind::Pitot;

		// about what a mouth blows (5 kPa), and what the pitot sensors take
		if (n != 2 || !number(words[first + 1], -5000.0, 5000.0, c.pitot_pa)) {
			error = "'pitot' takes a pressure in Pa (-5000..5000)";
			return false;
		}

	} else {
		error = "unknown hand command '" + what + "'";
		return false;
	}

	// out changes only here, so a refused command leaves the caller's value whole.
	out = c;
	return true;
}

bool parse_hand_datagram(const char *text, size_t len, HandCommand &out)
{
	constexpr size_t kMaxLine = 128;

	// A NUL inside a word would end strtod's text early and hide what follows it.
	if (len == 0 || len >= kMaxLine || std::memchr(text, '\0', len) != nullptr) {
		return false;
	}

	std::vector<std::string> words;
	std::string word;

	// Runs one step past the text with a made-up space, which pushes the last word: for "turn 90"
	// that is i = 7.
	for (size_t i = 0; i <= len; i++) {
		const char ch = i < len ? text[i] : ' ';

		if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
			if (!word.empty()) {
				words.push_back(word);
				word.clear();
			}

		} else {
			word += ch;
		}
	}

	std::string error;
	return parse_hand_command(words, 0, out, error);
}

void Hand::apply(const HandCommand &command, uint64_t now_us, const Eigen::Quaterniond &current)
{
	if (!command.holds()) {
		return;
	}

	_since_us = now_us;
	_rate = 0.0;

	switch (command.kind) {
	case HandCommand::Kind::Hold:
		_held = true;
		_base = Eigen::AngleAxisd(command.angles_deg[2] * kDeg, Eigen::Vector3d::UnitZ())
			* Eigen::AngleAxisd(command.angles_deg[1] * kDeg, Eigen::Vector3d::UnitY())
			* Eigen::AngleAxisd(command.angles_deg[0] * kDeg, Eigen::Vector3d::UnitX());
		break;

	case HandCommand::Kind::Turn:
		_base = _held ? _base : current;   // picked up where it stands
		_held = true;
		_rate = command.rate_deg_s * kDeg;
		break;

	case HandCommand::Kind::Ground:
		_held = false;
		break;

	case HandCommand::Kind::Battery:
	case HandCommand::Kind::Pitot:
		break;
	}
}

void Hand::motion(uint64_t time_us, Eigen::Quaterniond &attitude, Eigen::Vector3d &rate_body) const
{
	const double t = double(time_us) * 1e-6;
	// A time before the command counts as 0 instead of wrapping the unsigned difference.
	const double since = double(time_us > _since_us ? time_us - _since_us : 0) * 1e-6;
	// Multiplied from the left, the turn is about the vertical, however the base is tilted: 90
	// deg/s for 2 s adds 180 degrees.
	const Eigen::Quaterniond turned = Eigen::Quaterniond(Eigen::AngleAxisd(_rate * since, Eigen::Vector3d::UnitZ()))
					  * _base;
	// rate a sin(w t) per axis: the angle a / w (1 - cos(w t)), small enough to add up per axis
	Eigen::Vector3d tremor_angle;

	// Runs on t, not since, so a new command does not make the tremor jump.
	for (int i = 0; i < 3; i++) {
		const double w = 2.0 * M_PI * kTremorHz[i];
		rate_body(i) = kTremorRate * std::sin(w * t);
		tremor_angle(i) = kTremorRate / w * (1.0 - std::cos(w * t));
	}

	// At time 0 the angle is 0 and has no axis to divide out.
	const double angle = tremor_angle.norm();
	const Eigen::Quaterniond tremor = angle > 0.0 ? Eigen::Quaterniond(Eigen::AngleAxisd(angle, tremor_angle / angle))
					  : Eigen::Quaterniond::Identity();
	attitude = (turned * tremor).normalized();
	rate_body += attitude.conjugate() * Eigen::Vector3d(0.0, 0.0, _rate);   // the turn about the vertical
}

} // namespace kav::world
