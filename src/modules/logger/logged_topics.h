#pragma once
// The topics the logger records and how often: the mission set, the profile sets of SDLOG_PROFILE and
// the optional topic file on the card. Built once when the logger starts.

#include <vidi/topics/orb_metadata.h>

#include <stdint.h>

namespace kav::logger
{

enum class SDLogProfileMask : int32_t {
	DEFAULT = 1 << 0,
	ESTIMATOR_REPLAY = 1 << 1,
	THERMAL_CALIBRATION = 1 << 2,
	SYSTEM_IDENTIFICATION = 1 << 3,
	HIGH_RATE = 1 << 4,
	DEBUG_TOPICS = 1 << 5,
	SENSOR_COMPARISON = 1 << 6,
	VISION_AND_AVOIDANCE = 1 << 7,
	RAW_IMU_GYRO_FIFO = 1 << 8,
	RAW_IMU_ACCEL_FIFO = 1 << 9,
	MAVLINK_TUNNEL = 1 << 10,
	HIGH_RATE_SENSORS = 1 << 11,
};

enum class MissionLogType : int32_t { Disabled = 0, Complete = 1, Geotagging = 2 };

struct RequestedSubscription {
	uint16_t interval_ms;
	uint8_t instance;
	orb_id_size_t id;
};

struct RequestedSubscriptionArray {
	static constexpr int MAX_TOPICS_NUM = 255;
	static constexpr int MAX_EXCLUDED_OPTIONAL_TOPICS_NUM = 40;

	RequestedSubscription sub[MAX_TOPICS_NUM];
	int count{0};
	orb_id_size_t excluded_optional_topic_ids[MAX_EXCLUDED_OPTIONAL_TOPICS_NUM];
	int num_excluded_optional_topic_ids{0};
};

// The topic of a name, or null.
const orb_metadata *find_topic(const char *name);

class LoggedTopics
{
public:
	static constexpr const char *TOPIC_FILE = "/fs/microsd/etc/logging/logger_topics.txt";

	explicit LoggedTopics(float rate_factor = 1.f) : _rate_factor(rate_factor) {}

	void initialize_mission_topics(MissionLogType type);
	// Builds the profile's sets and the topic file; false when the list stays empty.
	bool initialize_logged_topics(int32_t profile, const char *topic_file = TOPIC_FILE);

	bool add_topic(const orb_metadata *topic, uint16_t interval_ms = 0, uint8_t instance = 0, bool optional = false);
	bool add_topic(const char *name, uint16_t interval_ms = 0, uint8_t instance = 0, bool optional = false);
	// Lines used, or -1 when the file cannot be opened.
	int add_topics_from_file(const char *path);

	// Adds a set written as "name interval [first-last] [opt];..." ("estimator*" for every topic
	// whose name begins with "estimator").
	void add_set(const char *set);

	const RequestedSubscriptionArray &subscriptions() const { return _subscriptions; }
	int num_mission_subs() const { return _num_mission_subs; }

private:
	void add_default_topics();
	bool add_topic_instances(const char *name, uint16_t interval_ms, int first, int last, bool optional);
	bool parse_line(const char *line, int line_number);

	RequestedSubscriptionArray _subscriptions{};
	int _num_mission_subs{0};
	float _rate_factor;
};

} // namespace kav::logger
