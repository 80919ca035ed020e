#include <gtest/gtest.h>

#include <heatshrink/heatshrink_decoder.h>
#include <vidi/topics/all_topics.h>
#include <vidi/topics/message_formats.h>
#include <vidi/topics/vehicle_visual_odometry.h> // a topic of a shared structure has its own header

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

extern const uint8_t vidi_expanded_message_formats[];
extern const size_t vidi_expanded_message_formats_size;
extern const size_t vidi_message_format_entries;

namespace
{

struct TopicInfo {
	const orb_metadata *meta;
	ORB_ID id;
	const char *name;
	const char *structure;
	size_t struct_size;
	size_t struct_align;
	size_t end_of_last_field;
};

#define VIDI_TOPIC(topic, type, last) \
	{ORB_ID(topic), ORB_ID::topic, #topic, #type, sizeof(type), alignof(type), \
	 offsetof(type, last) + sizeof(type::last)},

const TopicInfo topics[] = {
#include <vidi/topics/topic_list.inc>
};

#undef VIDI_TOPIC

std::vector<uint8_t> expandAll(size_t sink_chunk, size_t expand_chunk)
{
	heatshrink::Decoder decoder;
	const uint8_t *in = vIDI::orb_compressed_message_formats();
	const size_t in_size = vIDI::orb_compressed_message_formats_size();
	size_t consumed = 0;
	std::vector<uint8_t> out;
	std::vector<uint8_t> chunk(expand_chunk);

	for (;;) {
		if (consumed < in_size) {
			const size_t n = std::min(sink_chunk, in_size - consumed);
			const int taken = decoder.sink(in + consumed, n);
			EXPECT_GE(taken, 0);
			consumed += static_cast<size_t>(taken);
		}

		const int produced = decoder.expand(chunk.data(), chunk.size());
		EXPECT_GE(produced, 0);
		out.insert(out.end(), chunk.begin(), chunk.begin() + produced);

		if (consumed == in_size && produced == 0) {
			EXPECT_EQ(decoder.finish(), 0);
			return out;
		}
	}
}

size_t basicTypeSize(uint8_t type)
{
	static const size_t sizes[] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 1, 1}; // 0x82..0x8D
	return (type >= 0x82 && type <= 0x8D) ? sizes[type - 0x82] : 0;
}

const orb_metadata *topicByName(const std::string &name)
{
	for (const TopicInfo &t : topics) {
		if (name == t.name) {
			return t.meta;
		}
	}

	return nullptr;
}

struct FormatEntry {
	std::vector<uint16_t> ids;
	std::vector<uint16_t> nested;
	std::string format;
};

std::vector<FormatEntry> parseTable(const std::vector<uint8_t> &table)
{
	std::vector<FormatEntry> entries;
	size_t i = 0;

	while (i < table.size()) {
		FormatEntry e;
		const uint8_t n = table.at(i++);

		for (uint8_t k = 0; k < n; k++, i += 2) {
			e.ids.push_back(static_cast<uint16_t>(table.at(i) | (table.at(i + 1) << 8)));
		}

		const uint8_t m = table.at(i++);

		for (uint8_t k = 0; k < m; k++, i += 2) {
			e.nested.push_back(static_cast<uint16_t>(table.at(i) | (table.at(i + 1) << 8)));
		}

		while (table.at(i) != 0) {
			e.format.push_back(static_cast<char>(table.at(i++)));
		}

		i++;
		entries.push_back(e);
	}

	return entries;
}

// Size of a record as its format describes it; padding is counted into padding.
size_t formatSize(const std::string &format, size_t &padding, std::string &first_field)
{
	size_t total = 0;
	size_t start = 0;
	padding = 0;

	while (start < format.size()) {
		const size_t end = format.find(';', start);
		EXPECT_NE(end, std::string::npos) << format;

		if (end == std::string::npos) {
			return 0;
		}

		const std::string field = format.substr(start, end - start);
		start = end + 1;
		const size_t blank = field.find(' ');
		std::string type = field.substr(0, blank);
		const std::string name = field.substr(blank + 1);
		size_t count = 1;
		const size_t bracket = type.find('[');

		if (bracket != std::string::npos) {
			count = std::stoul(type.substr(bracket + 1));
			type = type.substr(0, bracket);
		}

		size_t size = (type.size() == 1) ? basicTypeSize(static_cast<uint8_t>(type[0])) : 0;

		if (size == 0) {
			const orb_metadata *nested = topicByName(type);
			EXPECT_NE(nested, nullptr) << type;
			size = nested ? nested->o_size : 0;
		}

		if (first_field.empty()) {
			first_field = field;
		}

		if (name.rfind("_padding", 0) == 0) {
			padding += size * count;
		}

		total += size * count;
	}

	return total;
}

} // namespace

TEST(VidiTopics, TableHasEveryTopicInOrder)
{
	ASSERT_EQ(ORB_TOPICS_COUNT, 313u);
	ASSERT_EQ(sizeof(topics) / sizeof(topics[0]), ORB_TOPICS_COUNT);
	EXPECT_EQ(static_cast<int>(ORB_ID::INVALID), 313);
	EXPECT_EQ(get_orb_meta(ORB_ID::INVALID), nullptr);
	EXPECT_EQ(orb_get_topics(), vidi_topics_list);
	EXPECT_EQ(static_cast<int>(ORB_ID::action_request), 0);
	EXPECT_EQ(static_cast<int>(ORB_ID::yaw_estimator_status), 312);

	for (size_t i = 0; i < ORB_TOPICS_COUNT; i++) {
		const TopicInfo &t = topics[i];
		SCOPED_TRACE(t.name);
		EXPECT_EQ(vidi_topics_list[i], t.meta);
		EXPECT_EQ(get_orb_meta(t.id), t.meta);
		EXPECT_EQ(t.meta->o_id, i);
		EXPECT_STREQ(t.meta->o_name, t.name);
	}
}

TEST(VidiTopics, SizesMatchStructuresAndPaddingIsTrailing)
{
	for (const TopicInfo &t : topics) {
		SCOPED_TRACE(t.name);
		EXPECT_EQ(t.meta->o_size, t.struct_size);
		// no hole before the last field, and no more padding than alignment needs
		EXPECT_EQ(t.end_of_last_field, t.meta->o_size_no_padding);
		EXPECT_LT(t.meta->o_size - t.meta->o_size_no_padding, static_cast<int>(t.struct_align));
		EXPECT_EQ(t.meta->o_size % t.struct_align, 0u);
	}
}

TEST(VidiTopics, EveryRecordStartsWithTimestamp)
{
	for (const TopicInfo &t : topics) {
		SCOPED_TRACE(t.name);
		EXPECT_GE(t.meta->o_size_no_padding, sizeof(uint64_t));
	}

	EXPECT_EQ(offsetof(vehicle_status_s, timestamp), 0u);
	EXPECT_EQ(offsetof(esc_status_s, timestamp), 0u);
}

TEST(VidiTopics, SharedStructuresShareHashes)
{
	std::map<std::string, uint32_t> hash_of_structure;
	std::map<uint32_t, std::string> structure_of_hash;

	for (const TopicInfo &t : topics) {
		SCOPED_TRACE(t.name);
		auto it = hash_of_structure.find(t.structure);

		if (it == hash_of_structure.end()) {
			hash_of_structure[t.structure] = t.meta->message_hash;
			// different structures do not collide
			EXPECT_EQ(structure_of_hash.count(t.meta->message_hash), 0u);
			structure_of_hash[t.meta->message_hash] = t.structure;

		} else {
			EXPECT_EQ(it->second, t.meta->message_hash);
		}
	}

	EXPECT_EQ(hash_of_structure.size(), 246u);
	EXPECT_EQ(ORB_ID(actuator_controls_status_0)->message_hash, ORB_ID(actuator_controls_status_1)->message_hash);
	EXPECT_EQ(ORB_ID(actuator_outputs)->message_hash, ORB_ID(actuator_outputs_sim)->message_hash);
	EXPECT_NE(ORB_ID(sensor_accel)->message_hash, ORB_ID(sensor_gyro)->message_hash);
}

TEST(VidiTopics, QueueLengths)
{
	std::map<int, int> count_of_queue;

	for (const TopicInfo &t : topics) {
		count_of_queue[t.meta->o_queue]++;
	}

	const std::map<int, int> expected{{1, 266}, {2, 7}, {4, 13}, {8, 13}, {16, 10}, {32, 3}, {64, 1}};
	EXPECT_EQ(count_of_queue, expected);

	const struct {
		const orb_metadata *meta;
		int queue;
	} examples[] = {
		{ORB_ID(event), 16}, {ORB_ID(mavlink_log), 8}, {ORB_ID(log_message), 4}, {ORB_ID(vehicle_command), 8},
		{ORB_ID(vehicle_command_ack), 8}, {ORB_ID(sensor_accel), 8}, {ORB_ID(sensor_gyro), 8},
		{ORB_ID(sensor_gyro_fifo), 4}, {ORB_ID(sensor_mag), 4}, {ORB_ID(sensor_baro), 4}, {ORB_ID(actuator_test), 16},
		{ORB_ID(led_control), 8}, {ORB_ID(tune_control), 4}, {ORB_ID(gps_inject_data), 8}, {ORB_ID(ruzi_stream), 16},
		{ORB_ID(transponder_report), 16}, {ORB_ID(parameter_set_used_request), 64}, {ORB_ID(vehicle_status), 1},
		{ORB_ID(mission_result), 4}, {ORB_ID(uavcan_parameter_value), 8},
	};

	for (const auto &e : examples) {
		EXPECT_EQ(e.meta->o_queue, e.queue) << e.meta->o_name;
	}
}

TEST(VidiTopics, KnownSizes)
{
	EXPECT_EQ(ORB_ID(action_request)->o_size, 16);
	EXPECT_EQ(ORB_ID(action_request)->o_size_no_padding, 11);

	// record sizes the system's interfaces fix
	const struct {
		const orb_metadata *meta;
		int size;
	} sizes[] = {
		{ORB_ID(actuator_armed), 16}, {ORB_ID(actuator_controls_status_0), 24}, {ORB_ID(actuator_motors), 72},
		{ORB_ID(actuator_servos), 48}, {ORB_ID(actuator_servos_trim), 40}, {ORB_ID(arming_check_reply), 232},
		{ORB_ID(arming_check_request), 16}, {ORB_ID(autotune_attitude_control_status), 104},
		{ORB_ID(collision_constraints), 24}, {ORB_ID(config_overrides), 16}, {ORB_ID(control_allocator_status), 56},
		{ORB_ID(esc_report), 40}, {ORB_ID(esc_status), 496}, {ORB_ID(event), 40}, {ORB_ID(failsafe_flags), 96},
		{ORB_ID(failure_detector_status), 24}, {ORB_ID(follow_target_estimator), 96},
		{ORB_ID(follow_target_status), 48}, {ORB_ID(gain_compression), 48},
		{ORB_ID(gimbal_manager_set_attitude), 48}, {ORB_ID(health_report), 64}, {ORB_ID(home_position), 64},
		{ORB_ID(hover_thrust_estimate), 48}, {ORB_ID(kavio_status), 144}, {ORB_ID(landing_gear), 16},
		{ORB_ID(landing_gear_wheel), 16}, {ORB_ID(mission), 40}, {ORB_ID(obstacle_distance), 168},
		{ORB_ID(obstacle_distance_fused), 168}, {ORB_ID(orb_test_medium), 80}, {ORB_ID(orbit_status), 40},
		{ORB_ID(rate_ctrl_status), 24}, {ORB_ID(register_ext_component_reply), 48},
		{ORB_ID(takeoff_status), 16}, {ORB_ID(tiltrotor_extra_controls), 16},
		{ORB_ID(trajectory_setpoint), 64}, {ORB_ID(vehicle_attitude_setpoint), 40},
		{ORB_ID(vehicle_command), 56}, {ORB_ID(vehicle_command_ack), 24}, {ORB_ID(vehicle_constraints), 24},
		{ORB_ID(vehicle_control_mode), 24}, {ORB_ID(vehicle_land_detected), 24},
		{ORB_ID(vehicle_local_position_setpoint), 64}, {ORB_ID(vehicle_rates_setpoint), 40},
		{ORB_ID(vehicle_status), 80}, {ORB_ID(vehicle_thrust_setpoint), 32}, {ORB_ID(vehicle_torque_setpoint), 32},
		{ORB_ID(vtol_vehicle_status), 16}, {ORB_ID(estimator_aid_src_baro_hgt), 64},
		{ORB_ID(estimator_aid_src_gnss_pos), 96}, {ORB_ID(estimator_aid_src_gnss_vel), 120},
		{ORB_ID(sensor_gnss_relative), 80},
	};

	for (const auto &s : sizes) {
		EXPECT_EQ(s.meta->o_size, s.size) << s.meta->o_name;
	}

	// padding a structure declares explicitly sits at its end
	EXPECT_EQ(sizeof(esc_status_s), 496u);
	EXPECT_EQ(offsetof(esc_status_s, esc), 8u);
	EXPECT_EQ(offsetof(config_overrides_s, _padding0), 15u);
}

TEST(MessageFormats, DecompressesToTheExpandedTable)
{
	const std::vector<uint8_t> expected(vidi_expanded_message_formats,
					    vidi_expanded_message_formats + vidi_expanded_message_formats_size);
	// the table is really compressed
	EXPECT_LT(vIDI::orb_compressed_message_formats_size(), expected.size() * 3 / 4);

	const size_t chunks[][2] = {{1, 1}, {7, 5}, {32, 128}, {1000, 3}, {1, 4096}};

	for (const auto &c : chunks) {
		SCOPED_TRACE(testing::Message() << c[0] << "/" << c[1]);
		EXPECT_EQ(expandAll(c[0], c[1]), expected);
	}
}

TEST(MessageFormats, TruncatedTableGivesAPrefix)
{
	const uint8_t *in = vIDI::orb_compressed_message_formats();
	const size_t in_size = vIDI::orb_compressed_message_formats_size();

	for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{97}, in_size / 2, in_size - 1}) {
		heatshrink::Decoder decoder;
		std::vector<uint8_t> out;
		uint8_t chunk[19];
		size_t consumed = 0;

		for (;;) {
			const int taken = decoder.sink(in + consumed, cut - consumed);
			ASSERT_GE(taken, 0);
			consumed += static_cast<size_t>(taken);
			const int n = decoder.expand(chunk, sizeof(chunk));
			ASSERT_GE(n, 0);
			out.insert(out.end(), chunk, chunk + n);

			if (consumed == cut && n == 0) {
				break;
			}
		}

		ASSERT_LE(out.size(), vidi_expanded_message_formats_size);
		EXPECT_TRUE(std::equal(out.begin(), out.end(), vidi_expanded_message_formats)) << cut;
		// 8 bits of input give at least one byte while literals and references follow each other
		EXPECT_GE(out.size(), cut * 8 / 13) << cut;
	}
}

TEST(MessageFormats, DescribeEveryTopicWithItsSize)
{
	const std::vector<FormatEntry> entries = parseTable(expandAll(64, 64));
	ASSERT_EQ(entries.size(), vidi_message_format_entries);
	ASSERT_EQ(entries.size(), 246u);
	std::set<uint16_t> seen;

	for (const FormatEntry &e : entries) {
		ASSERT_GE(e.ids.size(), 1u);
		ASSERT_LE(e.ids.size(), 10u);
		ASSERT_LE(e.nested.size(), 1u);
		SCOPED_TRACE(topics[e.ids[0]].name);
		size_t padding = 0;
		std::string first;
		const size_t size = formatSize(e.format, padding, first);
		EXPECT_EQ(first, "\x89 timestamp");

		for (uint16_t id : e.ids) {
			ASSERT_LT(id, ORB_TOPICS_COUNT);
			EXPECT_TRUE(seen.insert(id).second) << "topic in two entries: " << topics[id].name;
			EXPECT_EQ(size, vidi_topics_list[id]->o_size);
			EXPECT_EQ(padding, static_cast<size_t>(vidi_topics_list[id]->o_size - vidi_topics_list[id]->o_size_no_padding));
			EXPECT_EQ(vidi_topics_list[id]->message_hash, vidi_topics_list[e.ids[0]]->message_hash);
		}

		for (uint16_t id : e.nested) {
			ASSERT_LT(id, ORB_TOPICS_COUNT);
			EXPECT_NE(e.format.find(";" + std::string(topics[id].name)), std::string::npos) << e.format;
		}
	}

	EXPECT_EQ(seen.size(), ORB_TOPICS_COUNT);
}

TEST(MessageFormats, NestedStructures)
{
	const std::vector<FormatEntry> entries = parseTable(expandAll(64, 64));
	bool found_esc_status = false;

	for (const FormatEntry &e : entries) {
		if (e.ids[0] == static_cast<uint16_t>(ORB_ID::esc_status)) {
			found_esc_status = true;
			ASSERT_EQ(e.nested.size(), 1u);
			EXPECT_EQ(e.nested[0], static_cast<uint16_t>(ORB_ID::esc_report));
			EXPECT_NE(e.format.find("esc_report[12] esc;"), std::string::npos) << e.format;
		}

		if (e.ids[0] == static_cast<uint16_t>(ORB_ID::orb_test_medium)) {
			EXPECT_EQ(e.format, "\x89 timestamp;\x84 val;\x86[64] junk;\x86[4] _padding0;");
			// the structure's topics in their declared order
			EXPECT_EQ(e.ids, (std::vector<uint16_t> {180, 181, 184, 182, 183}));
			EXPECT_TRUE(e.nested.empty());
		}

		if (e.ids[0] == static_cast<uint16_t>(ORB_ID::position_setpoint_triplet)) {
			ASSERT_EQ(e.nested.size(), 1u);
			EXPECT_EQ(e.nested[0], static_cast<uint16_t>(ORB_ID::position_setpoint));
			EXPECT_EQ(e.format, "\x89 timestamp;position_setpoint previous;position_setpoint current;"
				  "position_setpoint next;");
		}
	}

	EXPECT_TRUE(found_esc_status);
}

// The table's reference figures: 246 entries, 40,864 bytes expanded and 20,005 compressed (window 8
// bits, look-ahead 4 bits). The structures whose fields are still open carry only their timestamp, so
// the table stays below those figures by what their formats will add; a definition that loses a field
// widens the gap past that and fails here.
TEST(MessageFormats, TableFigures)
{
	constexpr size_t kEntries = 246;
	constexpr size_t kExpandedBytes = 40864;
	constexpr size_t kCompressedBytes = 20005;
	constexpr size_t kOpenFormatsBytes = 3458;

	EXPECT_EQ(vidi_message_format_entries, kEntries);
	EXPECT_LE(vidi_expanded_message_formats_size, kExpandedBytes);
	EXPECT_GE(vidi_expanded_message_formats_size + kOpenFormatsBytes, kExpandedBytes);

	const size_t compressed = vIDI::orb_compressed_message_formats_size();
	EXPECT_LE(compressed, kCompressedBytes);
	// the compression parameters show in the ratio
	EXPECT_NEAR(double(compressed) / double(vidi_expanded_message_formats_size),
		    double(kCompressedBytes) / double(kExpandedBytes), 0.005);
}
