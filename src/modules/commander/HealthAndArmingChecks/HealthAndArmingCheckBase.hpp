#pragma once
// The interface of every health and arming check: the context of a pass, the report the checks write
// into, and the check base class.

#include <drivers/drv_hrt.h>
#include <kav_platform_common/events.h>
#include <lib/parameters/module_params.h>
#include <vidi/vIDI.h>
#include <vidi/topics/event.h>
#include <vidi/topics/failsafe_flags.h>
#include <vidi/topics/health_report.h>
#include <vidi/topics/vehicle_status.h>

#include <stdint.h>
#include <string.h>

namespace events
{
namespace kav
{
namespace enums
{

enum class health_component_t : uint32_t {
	none = 1u << 0,
	absolute_pressure = 1u << 1,
	differential_pressure = 1u << 2,
	gps = 1u << 3,
	optical_flow = 1u << 4,
	vision_position = 1u << 5,
	distance_sensor = 1u << 6,
	remote_control = 1u << 7,
	motors_escs = 1u << 8,
	utm = 1u << 9,
	logging = 1u << 10,
	battery = 1u << 11,
	communication_links = 1u << 12,
	rate_controller = 1u << 13,
	attitude_controller = 1u << 14,
	position_controller = 1u << 15,
	attitude_estimate = 1u << 16,
	local_position_estimate = 1u << 17,
	mission = 1u << 18,
	avoidance = 1u << 19,
	system = 1u << 20,
	camera = 1u << 21,
	gimbal = 1u << 22,
	payload = 1u << 23,
	global_position_estimate = 1u << 24,
	storage = 1u << 25,
	parachute = 1u << 26,
	magnetometer = 1u << 27,
	accel = 1u << 28,
	gyro = 1u << 29,
	open_drone_id = 1u << 30,
	traffic_avoidance = 1u << 31,
};

} // namespace enums
} // namespace kav
} // namespace events

using health_component_t = events::kav::enums::health_component_t;

// A set of nav states: bit n is nav state n.
enum class NavModes : uint32_t {
	None = 0,
	Manual = 1u << vehicle_status_s::NAVIGATION_STATE_MANUAL,
	PositionControl = 1u << vehicle_status_s::NAVIGATION_STATE_POSCTL,
	Mission = 1u << vehicle_status_s::NAVIGATION_STATE_AUTO_MISSION,
	Stabilized = 1u << vehicle_status_s::NAVIGATION_STATE_STAB,
	Takeoff = 1u << vehicle_status_s::NAVIGATION_STATE_AUTO_TAKEOFF,
	All = 0xffffffffu,
};

constexpr NavModes operator|(NavModes a, NavModes b) { return NavModes(uint32_t(a) | uint32_t(b)); }
constexpr NavModes operator&(NavModes a, NavModes b) { return NavModes(uint32_t(a) & uint32_t(b)); }
constexpr NavModes operator~(NavModes a) { return NavModes(~uint32_t(a)); }

// Modes in which an event is shown, and the modes that fail.
struct NavModesMessageFail {
	NavModes message_modes;
	NavModes fail_modes;
};

// The bit number of a health component flag.
struct HealthComponentIndex {
	uint8_t index;
};

class Context
{
public:
	explicit Context(const vehicle_status_s &status) : _status(status) {}

	bool isArmed() const { return _status.arming_state == vehicle_status_s::ARMING_STATE_ARMED; }
	bool isArmingRequest() const { return _is_arming_request; }
	const vehicle_status_s &status() const { return _status; }

	void setIsArmingRequest(bool is_arming_request) { _is_arming_request = is_arming_request; }

private:
	const vehicle_status_s &_status;
	bool _is_arming_request{false};
};

class Report
{
public:
	static constexpr int kEventBufferSize = 168;
	static constexpr int kMaxEventsPerReport = 14;
	static constexpr int kEventHeaderSize = 6; // argument size, id, log levels

	struct HealthResults {
		health_component_t is_present{};
		health_component_t error{};
		health_component_t warning{};
	};

	struct ArmingCheckResults {
		health_component_t error{};
		health_component_t warning{};
		NavModes can_arm{NavModes::None};
		NavModes can_run{NavModes::None};
		bool valid{false};
	};

	struct Results {
		HealthResults health;
		ArmingCheckResults arming_checks;
		int num_events{0};
		uint32_t event_id_hash{0};
	};

	// The start counts as a report: the first one waits an interval, while the sensors that start with
	// the system deliver their first samples, so that it holds none of their failures that are none.
	Report(failsafe_flags_s &failsafe_flags, hrt_abstime min_reporting_interval = 2000000) :
		_min_reporting_interval(min_reporting_interval), _start_time(hrt_absolute_time()), _last_report(_start_time),
		_failsafe_flags(failsafe_flags) {}

	// Less than a reporting interval since the start.
	bool starting() const { return hrt_absolute_time() - _start_time < _min_reporting_interval; }

	// Health error (log level Error or more severe) or warning (Warning) of a component; the modes
	// lose can_arm.
	void healthFailure(NavModes required_modes, HealthComponentIndex component, events::LogLevel log_level);

	template<typename... Args>
	void healthFailure(NavModes required_modes, HealthComponentIndex component, uint32_t event_id,
			   const events::LogLevels &log_levels, const char *message, Args... args)
	{
		healthFailure(required_modes, component, log_levels.external);
		addEvent(event_id, log_levels, message, uint32_t(reportedModes(required_modes)), component.index, args...);
	}

	void armingCheckFailure(NavModes required_modes, HealthComponentIndex component, events::LogLevel log_level);

	template<typename... Args>
	void armingCheckFailure(NavModes required_modes, HealthComponentIndex component, uint32_t event_id,
				const events::LogLevels &log_levels, const char *message, Args... args)
	{
		armingCheckFailure(required_modes, component, log_levels.external);
		addEvent(event_id, log_levels, message, uint32_t(reportedModes(required_modes)), component.index, args...);
	}

	// Only fail_modes lose can_arm; the event is shown for message_modes | fail_modes.
	template<typename... Args>
	void armingCheckFailure(NavModesMessageFail modes, HealthComponentIndex component, uint32_t event_id,
				const events::LogLevels &log_levels, const char *message, Args... args)
	{
		armingCheckFailure(modes.fail_modes, component, log_levels.external);
		addEvent(event_id, log_levels, message, uint32_t(reportedModes(modes.message_modes | modes.fail_modes)),
			 component.index, args...);
	}

	void setIsPresent(health_component_t component);
	void setHealth(health_component_t component, bool is_present, bool warning, bool error);

	void clearArmingBits(NavModes modes);
	void clearCanRunBits(NavModes modes);

	// An event of an external component; keeps its argument bytes up to the last non-zero one.
	bool addExternalEvent(const event_s &event, NavModes modes);

	failsafe_flags_s &failsafeFlags() { return _failsafe_flags; }
	orb_advert_t *mavlink_log_pub() { return _mavlink_log_pub; }

	// A mask of 0 is reported as All.
	static NavModes reportedModes(NavModes modes) { return modes == NavModes::None ? NavModes::All : modes; }

	bool canArm(uint8_t nav_state) const;
	bool canRun(uint8_t nav_state) const;

	void getHealthReport(health_report_s &report) const;

	const Results &results() const { return _results[_current_result]; }
	bool resultsChanged() const { return _results_changed; }
	bool hasUnreportedDifference() const { return _had_unreported_difference; }

	// Used by the framework.
	void reset();
	void finalize();
	bool report(bool force);
	void setMavlinkLogPub(orb_advert_t *pub) { _mavlink_log_pub = pub; }

	// The component of an index, and the index of a component.
	static health_component_t component(HealthComponentIndex index) { return health_component_t(1u << index.index); }
	static HealthComponentIndex index(health_component_t component);

private:
	// Queues an event whose arguments are the mode mask, the component index and the check's own.
	template<typename... Args>
	void addEvent(uint32_t event_id, const events::LogLevels &log_levels, const char *message, uint32_t modes,
		      uint8_t component_index, Args... args)
	{
		(void)message;
		constexpr size_t size = 5 + events::detail::arguments_size<Args...>();
		static_assert(size <= events::kMaxArgumentBytes, "event arguments exceed 25 bytes");
		uint8_t arguments[size];
		size_t offset = events::detail::store(arguments, modes);
		offset += events::detail::store(arguments + offset, component_index);
		((offset += events::detail::store(arguments + offset, args)), ...);
		queueEvent(event_id, log_levels, arguments, size, modes);
	}

	bool queueEvent(uint32_t event_id, const events::LogLevels &log_levels, const uint8_t *arguments, size_t size,
			uint32_t modes);
	void sendEvents();

	const hrt_abstime _min_reporting_interval;
	uint8_t _event_buffer[kEventBufferSize] {};
	int _next_buffer_idx{0};
	bool _buffer_overflowed{false};
	bool _already_reported{false};
	bool _had_unreported_difference{false};
	bool _results_changed{false};
	const hrt_abstime _start_time;
	hrt_abstime _last_report;
	Results _results[2] {};
	int _current_result{0};
	failsafe_flags_s &_failsafe_flags;
	orb_advert_t *_mavlink_log_pub{nullptr};
};

class HealthAndArmingCheckBase : public ModuleParams
{
public:
	HealthAndArmingCheckBase() : ModuleParams(nullptr) {}
	~HealthAndArmingCheckBase() override = default;

	void updateParams() override { ModuleParams::updateParams(); }

	virtual void checkAndReport(const Context &context, Report &reporter) = 0;
};
