// Scenario file parser.

#include <world/scenario.h>
#include <world/vehicle.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace kav::world
{

namespace
{

// The names a 'fault sensor' line may use. Their order shows in the error text for an unknown
// sensor, which the tests compare word for word.
const char *const kSensors[] = {"icm20602_spi4", "icm20649_spi1", "icm20649_spi4", "ms5611_spi4", "ms5611_spi1",
				"rm3100_spi4"};

// Accepts a word only if strtod consumes all of it and the value is finite, so '8.x', 'nan' and an
// overflowing '1e999' are refused. The value may be written to out even when the result is false.
bool number(const std::string &word, double &out)
{
	// With an empty word strtod stops at the terminator at once, which would pass below as a
	// complete 0.
	if (word.empty()) {
		return false;
	}

	char *end = nullptr;
	out = std::strtod(word.c_str(), &end);
	return end != nullptr && *end == '\0' && std::isfinite(out);
}

// One input line split at white space, with the reason it was refused. The helpers return false
// after setting error, so the callers can chain them with || and the first failure is the one
// reported.
struct Line {
	std::vector<std::string> words;
	std::string error;

	// The caller must have checked that words holds first + count entries and that out has room
	// for count values.
	bool numbers(size_t first, size_t count, double *out)
	{
		for (size_t i = 0; i < count; i++) {
			if (!number(words[first + i], out[i])) {
				error = "bad number '" + words[first + i] + "'";
				return false;
			}
		}

		return true;
	}

	// Counts the key as a word, while the message counts only the values: arity(4, 5) on 'start'
	// reports 'takes 3 to 4 values'.
	bool arity(size_t min, size_t max)
	{
		if (words.size() < min || words.size() > max) {
			error = "'" + words[0] + "' takes " + (min == max ? std::to_string(min - 1) :
					std::to_string(min - 1) + " to " + std::to_string(max - 1)) + " values";
			return false;
		}

		return true;
	}
};

// Both limits are allowed. A NaN would pass these comparisons; it cannot arrive here because
// number() refuses it.
bool in_range(Line &l, double v, double lo, double hi, const char *what)
{
	if (v < lo || v > hi) {
		l.error = std::string(what) + " out of range";
		return false;
	}

	return true;
}

// at T traffic ICAO CALLSIGN NORTH EAST UP VNORTH VEAST VUP
bool parse_traffic(Line &l, Scenario &s, uint64_t time_us)
{
	if (l.words.size() != 11) {
		l.error = "'traffic' takes an address, a callsign, a place and a velocity";
		return false;
	}

	ScenarioTraffic t;
	t.time_us = time_us;
	char *end = nullptr;
	// Base 0 takes 0x3C4D5E as hexadecimal and 77 as decimal; a leading 0 means octal.
	const unsigned long icao = std::strtoul(l.words[3].c_str(), &end, 0);

	// strtoul accepts a minus sign and wraps the value, so the sign is tested on the text. The
	// upper limit is 24 bits.
	if (end == nullptr || *end != '\0' || l.words[3][0] == '-' || icao == 0 || icao > 0xFFFFFF) {
		l.error = "address out of range";
		return false;
	}

	t.icao = uint32_t(icao);
	t.callsign = l.words[4];

	if (t.callsign.size() > 8) {
		l.error = "callsign longer than 8 characters";
		return false;
	}

	double v[6] {};

	if (!l.numbers(5, 6, v)) {
		return false;
	}

	// v[0..2] is the place and v[3..5] the velocity, both in the order north, east, up.
	for (int i = 0; i < 3; i++) {
		if (!in_range(l, v[i], -1e6, 1e6, "traffic place") || !in_range(l, v[3 + i], -500.0, 500.0, "traffic velocity")) {
			return false;
		}

		t.position[i] = v[i];
		t.velocity[i] = v[3 + i];
	}

	s.traffic.push_back(t);
	return true;
}

// Parses one 'at' line. Events go to s.events and traffic to s.traffic, but both share last_us, so
// their times must not decrease through the file.
bool parse_event(Line &l, Scenario &s, uint64_t &last_us)
{
	// at T stick R P Y T | at T fault KIND [ARG] | at T recover KIND [ARG] | at T pwm WIDTH PERIOD
	if (l.words.size() < 3) {
		l.error = "'at' needs a time and an event";
		return false;
	}

	double t = 0;

	if (!l.numbers(1, 1, &t) || !in_range(l, t, 0.0, 1e7, "time")) {
		return false;
	}

	ScenarioEvent e;
	// Seconds become whole microseconds by rounding, as 2.5 gives 2500000; truncation could lose
	// one where the product falls just below the whole number.
	e.time_us = uint64_t(std::llround(t * 1e6));

	// Equal times are allowed, and such events keep the order of the file.
	if (e.time_us < last_us) {
		l.error = "time out of order";
		return false;
	}

	const std::string &what = l.words[2];
	const size_t n = l.words.size();

	if (what == "release") {
		if (n != 3) {
			l.error = "'release' takes no values";
			return false;
		}

		// The flag is set while parsing, so the position of the 'air' line in the file counts, not
		// only its presence.
		if (!s.carried) {
			l.error = "'release' needs an 'air' line before it";
			return false;
		}

		e.type = ScenarioEvent::Type::Release;

	} else if (what == "launch") {
		if (n != 5) {
			l.error = "'launch' takes an acceleration and a time";
			return false;
		}

		double v[2] {};

		if (!l.numbers(3, 2, v) || !in_range(l, v[0], 1.0, 200.0, "acceleration")
		    || !in_range(l, v[1], 0.01, 10.0, "push time")) {
			return false;
		}

		// Either line sets carried, so hand_launch tells whether the earlier one was a 'launch' or
		// an 'air'. The 'air' branch in parse_line makes the opposite check, which covers both
		// orders.
		if (s.carried) {
			l.error = s.hand_launch ? "one 'launch' only" : "'launch' and 'air' exclude each other";
			return false;
		}

		// The carried state holds for the scenario from its start, although the push itself comes
		// at the event's time.
		s.carried = true;
		s.hand_launch = true;
		s.carry_height = kLaunchHeight;
		s.carry_speed = 0.0;
		e.type = ScenarioEvent::Type::Launch;
		e.launch_accel = v[0];
		e.launch_time = v[1];

	} else if (what == "stick") {
		if (n != 7) {
			l.error = "'stick' takes roll, pitch, yaw and throttle";
			return false;
		}

		// The type is not set in this branch: a new ScenarioEvent must default to Stick.
		if (!l.numbers(3, 4, e.sticks)) {
			return false;
		}

		for (int i = 0; i < 3; i++) {
			if (!in_range(l, e.sticks[i], -1.0, 1.0, "stick")) {
				return false;
			}
		}

		if (!in_range(l, e.sticks[3], 0.0, 1.0, "throttle")) {
			return false;
		}

	} else if (what == "fault" || what == "recover") {
		e.type = what == "fault" ? ScenarioEvent::Type::Fault : ScenarioEvent::Type::Recover;
		const std::string kind = n > 3 ? l.words[3] : "";

		// The word count is part of the match, so 'fault motor' without a number ends in the
		// unknown fault message.
		if ((kind == "motor" || kind == "esc") && n == 5) {
			double m = 0;

			if (!l.numbers(4, 1, &m)) {
				return false;
			}

			if (m != std::floor(m) || m < 1 || m > kMaxRotors) {
				l.error = kind + " out of range";
				return false;
			}

			e.fault = kind == "motor" ? FaultKind::Motor : FaultKind::Esc;
			// Files count motors from 1 and the event from 0: 'motor 3' is stored as 2. The range
			// check comes first so the cast is exact.
			e.motor = int(m) - 1;

		} else if ((kind == "gnss" || kind == "link" || kind == "beacon") && n == 4) {
			e.fault = kind == "gnss" ? FaultKind::Gnss : kind == "link" ? FaultKind::Link : FaultKind::Beacon;

		} else if (kind == "sensor" && n == 5) {
			if (!scenario_sensor_known(l.words[4])) {
				std::string names;

				for (const char *name : kSensors) {
					names += (names.empty() ? "" : ", ") + std::string(name);
				}

				l.error = "unknown sensor '" + l.words[4] + "' (" + names + ")";
				return false;
			}

			e.fault = FaultKind::Sensor;
			e.sensor = l.words[4];

		} else {
			l.error = "unknown fault '" + std::string(n > 3 ? l.words[3] : "") + "' (motor N, esc N, gnss, link, sensor NAME, beacon)";
			return false;
		}

	} else if (what == "pwm") {
		double v[2] {};

		if (n != 5) {
			l.error = "'pwm' takes the pulse width and the period in us";
			return false;
		}

		if (!l.numbers(3, 2, v)) {
			return false;
		}

		// '0 0' is the one pair allowed to break width < period. For the rest, 2000 20000 passes
		// and 2000 1500 does not.
		const bool off = v[0] == 0 && v[1] == 0;

		if (v[0] != std::floor(v[0]) || v[1] != std::floor(v[1])
		    || (!off && (v[0] < 1 || v[0] >= v[1] || v[1] > 1e6))) {
			l.error = "pwm out of range (whole us, 0 < width < period <= 1000000, or 0 0)";
			return false;
		}

		e.type = ScenarioEvent::Type::Pwm;
		e.pwm_width_us = uint32_t(v[0]);
		e.pwm_period_us = uint32_t(v[1]);
	} else if (what == "hold" || what == "turn" || what == "ground" || what == "battery" || what == "pitot") {
		// The command starts at word 2, after 'at' and the time; parse_hand_command fills in the
		// reason itself when it refuses.
		if (!parse_hand_command(l.words, 2, e.hand, l.error)) {
			return false;
		}

		e.type = ScenarioEvent::Type::Hand;

	} else if (what == "traffic") {
		if (!parse_traffic(l, s, e.time_us)) {
			return false;
		}

		// Traffic is already stored, so this returns before the push to s.events but still
		// advances the time that later lines are checked against.
		last_us = e.time_us;
		return true;

	} else {
		l.error = "unknown event '" + what + "'";
		return false;
	}

	last_us = e.time_us;
	s.events.push_back(e);
	return true;
}

bool parse_line(Line &l, Scenario &s, uint64_t &last_us)
{
	const std::string &key = l.words[0];
	// Zeroed, so an omitted last value reads as 0: the heading in 'start', the third component in
	// 'wind'. Four entries are enough because the arity checks allow at most five words.
	double v[4] {};

	if (key == "vehicle") {
		if (!l.arity(2, 2)) {
			return false;
		}

		if (vehicle_model(l.words[1].c_str()) == nullptr) {
			l.error = "unknown vehicle '" + l.words[1] + "'";
			return false;
		}

		s.vehicle = l.words[1];
		return true;
	}

	if (key == "start") {
		// The arity check must come first: it bounds the count passed to numbers() by the size of
		// v.
		if (!l.arity(4, 5) || !l.numbers(1, l.words.size() - 1, v)) {
			return false;
		}

		if (!in_range(l, v[0], -90.0, 90.0, "latitude") || !in_range(l, v[1], -180.0, 180.0, "longitude")
		    || !in_range(l, v[2], -400.0, 9000.0, "altitude") || !in_range(l, v[3], -360.0, 360.0, "heading")) {
			return false;
		}

		s.start.latitude = v[0];
		s.start.longitude = v[1];
		s.start.altitude = v[2];
		s.start.heading = v[3] * M_PI / 180.0;
		return true;
	}

	if (key == "wind") {
		if (!l.arity(3, 4) || !l.numbers(1, l.words.size() - 1, v)) {
			return false;
		}

		for (size_t i = 0; i + 1 < l.words.size(); i++) {
			if (!in_range(l, v[i], -50.0, 50.0, "wind")) {
				return false;
			}
		}

		s.wind.mean = Eigen::Vector3d(v[0], v[1], v[2]);
		return true;
	}

	if (key == "gust") {
		if (!l.arity(3, 3) || !l.numbers(1, 2, v) || !in_range(l, v[0], 0.0, 30.0, "gust")
		    || !in_range(l, v[1], 0.01, 1000.0, "gust time constant")) {
			return false;
		}

		s.wind.gust_sigma = v[0];
		s.wind.gust_time_constant = v[1];
		return true;
	}

	if (key == "seed") {
		if (!l.arity(2, 2) || !l.numbers(1, 1, v)) {
			return false;
		}

		// The limit is 2^32 - 1, which a double holds exactly, so the conversion below loses
		// nothing.
		if (v[0] < 0 || v[0] != std::floor(v[0]) || v[0] > 4294967295.0) {
			l.error = "seed must be a whole number";
			return false;
		}

		s.wind.seed = uint64_t(v[0]);
		return true;
	}

	if (key == "battery") {
		if (!l.arity(2, 2) || !l.numbers(1, 1, v) || !in_range(l, v[0], 0.0, 1.0, "battery charge")) {
			return false;
		}

		s.battery_charge = v[0];
		return true;
	}

	if (key == "ground_step") {
		if (!l.arity(4, 4) || !l.numbers(1, 3, v) || !in_range(l, v[0], -1e5, 1e5, "north")
		    || !in_range(l, v[1], -1e5, 1e5, "north") || !in_range(l, v[2], 0.0, 100.0, "ground height")) {
			return false;
		}

		// Equal ends are refused too, so a stored step has a length above zero.
		if (v[1] <= v[0]) {
			l.error = "the step must end north of where it starts";
			return false;
		}

		s.terrain.steps.push_back(GroundStep{v[0], v[1], v[2]});
		return true;
	}

	if (key == "beacon") {
		if (!l.arity(3, 4) || !l.numbers(1, l.words.size() - 1, v) || !in_range(l, v[0], -1e5, 1e5, "north")
		    || !in_range(l, v[1], -1e5, 1e5, "east")) {
			return false;
		}

		if (l.words.size() == 4 && (v[2] != std::floor(v[2]) || v[2] < 1 || v[2] > 7)) {
			l.error = "signature out of range (1..7)";
			return false;
		}

		// Without a third value the signature is 1.
		s.beacons.push_back(ScenarioBeacon{v[0], v[1], uint16_t(l.words.size() == 4 ? v[2] : 1)});
		return true;
	}

	if (key == "air") {
		if (!l.arity(3, 3) || !l.numbers(1, 2, v) || !in_range(l, v[0], 1.0, 5000.0, "height")
		    || !in_range(l, v[1], 0.0, 100.0, "speed")) {
			return false;
		}

		// A later 'air' would overwrite the height and speed that the launch has set.
		if (s.hand_launch) {
			l.error = "'launch' and 'air' exclude each other";
			return false;
		}

		s.carried = true;
		s.carry_height = v[0];
		s.carry_speed = v[1];
		return true;
	}

	if (key == "at") {
		return parse_event(l, s, last_us);
	}

	l.error = "unknown key '" + key + "'";
	return false;
}

} // namespace

// Parses the whole text into a local Scenario and copies it to out only at the end, so a refused
// text leaves out untouched and an accepted one replaces all that it held. Parsing stops at the
// first bad line.
int scenario_parse(const std::string &text, Scenario &out, std::string &error)
{
	Scenario s;
	uint64_t last_us = 0;
	std::istringstream in(text);
	std::string raw;
	int number_of_line = 0;

	while (std::getline(in, raw)) {
		// Blank and comment lines count too, so the number matches what an editor shows.
		number_of_line++;
		const size_t hash = raw.find('#');

		if (hash != std::string::npos) {
			raw.resize(hash);
		}

		Line l;
		std::istringstream words(raw);

		for (std::string w; words >> w;) {
			l.words.push_back(w);
		}

		if (l.words.empty()) {
			continue;
		}

		if (!parse_line(l, s, last_us)) {
			error = "line " + std::to_string(number_of_line) + ": " + l.error;
			return -EINVAL;
		}
	}

	out = s;
	return 0;
}

bool scenario_sensor_known(const std::string &name)
{
	for (const char *known : kSensors) {
		if (name == known) {
			return true;
		}
	}

	return false;
}

int scenario_load(const char *path, Scenario &out, std::string &error)
{
	FILE *f = std::fopen(path, "r");

	if (f == nullptr) {
		// Saved first, because building the message may change errno.
		const int err = errno;
		error = std::string(path) + ": " + std::strerror(err);
		return -err;
	}

	std::string text;
	char buf[4096];
	size_t n;

	// fread returns 0 at the end and on an error alike; ferror tells them apart after the loop.
	while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
		text.append(buf, n);
	}

	// a folder opens, and only its read fails
	const int read_error = std::ferror(f) ? errno : 0;
	// The read error is taken before this call, since fclose may set errno itself.
	std::fclose(f);

	if (read_error != 0) {
		error = std::string(path) + ": " + std::strerror(read_error);
		return -read_error;
	}
	const int ret = scenario_parse(text, out, error);

	if (ret < 0) {
		error = std::string(path) + ": " + error;
	}

	return ret;
}

} // namespace kav::world
