// The report of a check pass: result sets, queued events and their throttled sending.

#include "HealthAndArmingCheckBase.hpp"

#include <kav_platform_common/log.h>

namespace
{

constexpr const char *kLogName = "health_and_arming_checks";

health_component_t operator|(health_component_t a, health_component_t b) { return health_component_t(uint32_t(a) | uint32_t(b)); }
health_component_t clear(health_component_t a, health_component_t b) { return health_component_t(uint32_t(a) & ~uint32_t(b)); }

// Smaller level values are more severe, so Error and whatever ranks above it count here.
bool isError(events::LogLevel level) { return uint8_t(level) <= uint8_t(events::LogLevel::Error); }

// Event count and hash are compared besides the flags, so a pass that swaps one event for another
// counts as changed even when the component bits agree. Event arguments are not compared.
bool sameResults(const Report::Results &a, const Report::Results &b)
{
	return a.health.is_present == b.health.is_present && a.health.error == b.health.error
	       && a.health.warning == b.health.warning && a.arming_checks.error == b.arming_checks.error
	       && a.arming_checks.warning == b.arming_checks.warning && a.arming_checks.can_arm == b.arming_checks.can_arm
	       && a.arming_checks.can_run == b.arming_checks.can_run && a.arming_checks.valid == b.arming_checks.valid
	       && a.num_events == b.num_events && a.event_id_hash == b.event_id_hash;
}

} // namespace

HealthComponentIndex Report::index(health_component_t component)
{
	const uint32_t bits = uint32_t(component);
	// The index is the position of the lowest set bit, so 0x8 gives 3. Zero is mapped to 0 because
	// __builtin_ctz is undefined for it.
	return HealthComponentIndex{uint8_t(bits == 0 ? 0 : __builtin_ctz(bits))};
}

// Adds the component to the error or warning set of the pass in progress and withdraws arming for
// the given modes. A level weaker than Warning sets no component bit but still withdraws arming.
void Report::healthFailure(NavModes required_modes, HealthComponentIndex component, events::LogLevel log_level)
{
	Results &r = _results[_current_result];

	if (isError(log_level)) {
		r.health.error = r.health.error | Report::component(component);

	} else if (log_level == events::LogLevel::Warning) {
		r.health.warning = r.health.warning | Report::component(component);
	}

	clearArmingBits(required_modes);
}

void Report::armingCheckFailure(NavModes required_modes, HealthComponentIndex component, events::LogLevel log_level)
{
	Results &r = _results[_current_result];

	if (isError(log_level)) {
		r.arming_checks.error = r.arming_checks.error | Report::component(component);

	} else if (log_level == events::LogLevel::Warning) {
		r.arming_checks.warning = r.arming_checks.warning | Report::component(component);
	}

	clearArmingBits(required_modes);
}

void Report::setIsPresent(health_component_t component)
{
	HealthResults &h = _results[_current_result].health;
	h.is_present = h.is_present | component;
}

// Writes the three bits both ways, unlike setIsPresent(), which just adds. A false argument wipes
// a bit that an earlier call in the same pass has set.
void Report::setHealth(health_component_t component, bool is_present, bool warning, bool error)
{
	HealthResults &h = _results[_current_result].health;
	h.is_present = is_present ? (h.is_present | component) : clear(h.is_present, component);
	h.warning = warning ? (h.warning | component) : clear(h.warning, component);
	h.error = error ? (h.error | component) : clear(h.error, component);
}

void Report::clearArmingBits(NavModes modes)
{
	ArmingCheckResults &a = _results[_current_result].arming_checks;
	a.can_arm = a.can_arm & ~modes;
}

void Report::clearCanRunBits(NavModes modes)
{
	ArmingCheckResults &a = _results[_current_result].arming_checks;
	a.can_run = a.can_run & ~modes;
}

// Packs the event as size, id, log levels and arguments, back to back. An event that does not fit
// is dropped whole: count and hash stay untouched, and the overflow flag stays set until reset().
bool Report::queueEvent(uint32_t event_id, const events::LogLevels &log_levels, const uint8_t *arguments, size_t size,
			uint32_t modes)
{
	if (_next_buffer_idx + kEventHeaderSize + int(size) > kEventBufferSize) {
		_buffer_overflowed = true;
		return false;
	}

	uint8_t *entry = _event_buffer + _next_buffer_idx;
	entry[0] = uint8_t(size);
	events::detail::store(entry + 1, event_id);
	// External level in the low four bits, internal in the high four: 3 and 4 give 0x43.
	entry[5] = uint8_t(uint8_t(log_levels.external) | (uint8_t(log_levels.internal) << 4));
	memcpy(entry + kEventHeaderSize, arguments, size);
	_next_buffer_idx += kEventHeaderSize + int(size);

	Results &r = _results[_current_result];
	r.num_events++;
	// XOR makes the hash independent of event order. Two equal events cancel out, which the count
	// still reveals; mixing in the modes exposes a change of modes alone.
	r.event_id_hash ^= event_id ^ modes;
	return true;
}

bool Report::addExternalEvent(const event_s &event, NavModes modes)
{
	size_t size = 0;

	// Finds the last non-zero argument byte, so 5, 0, 7 followed by zeros is stored as 3 bytes.
	// The cut zeros come back in sendEvents(), which copies into a zeroed event.
	for (size_t i = 0; i < events::kMaxArgumentBytes; ++i) {
		if (event.arguments[i] != 0) {
			size = i + 1;
		}
	}

	const events::LogLevels levels{events::LogLevel(event.log_levels & 0xf), events::LogLevelInternal(event.log_levels >> 4)};
	return queueEvent(event.id, levels, event.arguments, size, uint32_t(modes));
}

bool Report::canArm(uint8_t nav_state) const
{
	const ArmingCheckResults &a = _results[_current_result].arming_checks;
	// Until finalize() marks the pass valid the answer is false. The range test must precede the
	// shift, which is undefined for 32 and above; state 4 tests bit 0x10.
	return a.valid && nav_state < 32 && (uint32_t(a.can_arm) & (1u << nav_state)) != 0;
}

bool Report::canRun(uint8_t nav_state) const
{
	const ArmingCheckResults &a = _results[_current_result].arming_checks;
	return a.valid && nav_state < 32 && (uint32_t(a.can_run) & (1u << nav_state)) != 0;
}

void Report::getHealthReport(health_report_s &report) const
{
	const Results &r = _results[_current_result];
	constexpr uint32_t kModes = (1u << vehicle_status_s::NAVIGATION_STATE_MAX) - 1; // nav states 0..30
	report.can_arm_mode_flags = uint32_t(r.arming_checks.can_arm) & kModes;
	report.can_run_mode_flags = uint32_t(r.arming_checks.can_run) & kModes;
	report.health_is_present_flags = uint32_t(r.health.is_present);
	report.health_warning_flags = uint32_t(r.health.warning);
	report.health_error_flags = uint32_t(r.health.error);
	report.arming_check_warning_flags = uint32_t(r.arming_checks.warning);
	report.arming_check_error_flags = uint32_t(r.arming_checks.error);
}

void Report::reset()
{
	// Swaps between the two result sets, keeping the previous pass for the comparison in
	// finalize(). Modes start as allowed and checks take them away.
	_current_result = 1 - _current_result;
	Results &r = _results[_current_result];
	r = Results{};
	r.arming_checks.can_arm = NavModes::All;
	r.arming_checks.can_run = NavModes::All;
	_next_buffer_idx = 0;
	_buffer_overflowed = false;
	_results_changed = false;
}

void Report::finalize()
{
	// Set before the comparison, otherwise this field alone would make the new set differ from a
	// finalized previous one.
	_results[_current_result].arming_checks.valid = true;
	_already_reported = false;
	_results_changed = !sameResults(_results[0], _results[1]);
}

bool Report::report(bool force)
{
	const hrt_abstime now = hrt_absolute_time();
	const bool pending = _had_unreported_difference || _results_changed;

	// Inside the interval a difference is just remembered. _results_changed is recomputed on the
	// next pass, so without this flag a change followed by an identical pass would not be sent
	// once the interval ends.
	if (now - _last_report < _min_reporting_interval && !force) {
		if (pending) {
			_had_unreported_difference = true;
		}

		return false;
	}

	// An unforced report needs a difference and goes out at most once per finalize().
	if (!force && !(pending && !_already_reported)) {
		return false;
	}

	const Results &r = _results[_current_result];

	if (_buffer_overflowed || r.num_events > kMaxEventsPerReport) {
		kav_log_modulename(_KAV_LOG_LEVEL_WARN, kLogName, "Too many arming check events (%i, %i > %i). Not reporting all",
				   int(_buffer_overflowed), r.num_events, kMaxEventsPerReport);
	}

	if (!r.arming_checks.valid) {
		kav_log_modulename(_KAV_LOG_LEVEL_ERROR, kLogName, "BUG: arming checks not valid");
	}

	_already_reported = true;
	_last_report = now;
	_had_unreported_difference = false;
	sendEvents();
	return true;
}

void Report::sendEvents()
{
	const Results &r = _results[_current_result];
	constexpr events::LogLevels kProtocol{events::LogLevel::Protocol, events::LogLevelInternal::Protocol};

	events::send(events::ID("commander_arming_check_summary"), kProtocol, "Arming check summary", uint8_t(0),
		     uint32_t(r.arming_checks.error), uint32_t(r.arming_checks.warning), uint32_t(r.arming_checks.can_arm),
		     uint32_t(r.arming_checks.can_run));

	int offset = 0;

	// Stops at the event limit or at the end of the written bytes; an empty queue sends just the
	// two summaries.
	for (int sent = 0; sent < kMaxEventsPerReport && offset + kEventHeaderSize <= _next_buffer_idx; ++sent) {
		const uint8_t *entry = _event_buffer + offset;
		const size_t size = entry[0];
		event_s event{};
		// Entries vary in length, so the id may be unaligned and is rebuilt from bytes, low byte
		// first: 78 56 34 12 becomes 0x12345678.
		event.id = uint32_t(entry[1]) | (uint32_t(entry[2]) << 8) | (uint32_t(entry[3]) << 16) | (uint32_t(entry[4]) << 24);
		event.log_levels = entry[5];
		memcpy(event.arguments, entry + kEventHeaderSize, size);
		events::send(event);
		offset += kEventHeaderSize + int(size);
	}

	events::send(events::ID("commander_health_summary"), kProtocol, "Health summary", uint8_t(0),
		     uint32_t(r.health.is_present), uint32_t(r.health.error), uint32_t(r.health.warning));
}
