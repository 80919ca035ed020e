// A log built from the record builders and the format table is read back by tools/ruzi_info.py.

#include "format_writer.h"
#include "record_builder.h"

#include <vidi/topics/sensor_gyro.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kav::logger;

namespace
{

// Sink for write_formats() that keeps each record whole, header included, so the FORMAT records
// land in the log image like those added through add().
int append(void *user, const uint8_t *record, size_t length)
{
	auto *out = static_cast<std::vector<uint8_t> *>(user);
	out->insert(out->end(), record, record + length);
	return 0;
}

// Builds one record and appends it to the log image. A failing ASSERT leaves only this helper, not
// the calling test, which would then go on with that record absent.
template<typename F>
void add(std::vector<uint8_t> &out, F f)
{
	uint8_t buf[512];
	const int n = f(buf, sizeof(buf));
	ASSERT_GT(n, 0);
	out.insert(out.end(), buf, buf + n);
}

// Returns everything the script prints; stderr is merged in so that its error messages can be
// searched too. The exit status is not looked at, and if popen fails the result is an empty
// string, which makes the callers' searches fail.
std::string run(const std::string &args)
{
	const std::string cmd = "python3 " KAV_SOURCE_DIR "/tools/ruzi_info.py " + args + " 2>&1";
	FILE *p = popen(cmd.c_str(), "r");
	std::string out;
	char buf[4096];

	while (p && fgets(buf, sizeof(buf), p)) { out += buf; }

	if (p) { pclose(p); }

	return out;
}

} // namespace

// Builds a complete log in memory, cuts it off inside the last record, writes it to a temporary
// file and compares the reader's text output with the values put in. The order matters: the
// topic's format and its id assignment come before the data records that refer to them.
TEST(RuziReader, ReadsBackWhatWasWritten)
{
	std::vector<uint8_t> log;
	add(log, [](uint8_t *b, size_t c) { return build_file_header(b, c, 1234); });
	add(log, [](uint8_t *b, size_t c) { return build_flag_bits(b, c); });
	add(log, [](uint8_t *b, size_t c) { return build_info_string(b, c, "sys_name", "KAV"); });
	add(log, [](uint8_t *b, size_t c) { return build_info_int32(b, c, "time_ref_utc", -3600); });
	TopicIdSet wanted;
	wanted.add(orb_id_size_t(ORB_ID::sensor_gyro));
	ASSERT_EQ(write_formats(wanted, append, &log), 1);
	const float f = 1.5f;
	uint32_t bits;
	// Copies the bit pattern of the float; a plain conversion would store the integer 1 instead.
	memcpy(&bits, &f, 4);
	add(log, [&](uint8_t *b, size_t c) { return build_parameter(b, c, "IMU_GAIN", true, bits); });
	add(log, [](uint8_t *b, size_t c) { return build_parameter(b, c, "SDLOG_MODE", false, 2); });
	add(log, [](uint8_t *b, size_t c) { return build_parameter_default(b, c, 3, "SDLOG_MODE", false, 0); });
	// Binds message id 4 to instance 1 of the topic. The data records below carry only the id,
	// while the reader is asked for the instance.
	add(log, [](uint8_t *b, size_t c) { return build_add_logged(b, c, 1, 4, "sensor_gyro"); });

	for (int i = 0; i < 3; i++) {
		sensor_gyro_s g{};
		// Samples are 1000 us apart, which is where the expected 1000.0 Hz comes from.
		g.timestamp = 1000000 + uint64_t(i) * 1000;
		g.timestamp_sample = g.timestamp - 100;
		g.device_id = 0x240001;
		g.x = 0.25f * float(i);
		g.z = -1.0f;
		g.clip_counter[2] = uint8_t(i);
		g.samples = 4;
		add(log, [&](uint8_t *b, size_t c) { return build_data(b, c, 4, &g, ORB_ID(sensor_gyro)->o_size_no_padding); });
	}

	add(log, [](uint8_t *b, size_t c) { return build_logging(b, c, 6, 2000000, "[logger] hello"); });
	// More than one record can hold: it is split into 65535 and 4465, and the summary must show 2
	// dropouts adding up to 70000 ms.
	add(log, [](uint8_t *b, size_t c) { return build_dropouts(b, c, 70000); });
	add(log, [](uint8_t *b, size_t c) { return build_sync(b, c); });
	const size_t complete = log.size();
	add(log, [](uint8_t *b, size_t c) { return build_logging(b, c, 6, 2000000, "cut off"); });
	// The 5 bytes kept are the 3-byte header, the severity and the first timestamp byte. The
	// reader must report them as left over and still show all that came before.
	log.resize(complete + 5);   // a power cut in the middle of the last record

	// Must be a writable array, because mkstemp replaces the X characters with the name it picks.
	char path[] = "/tmp/kav_ruzi_XXXXXX";
	const int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(write(fd, log.data(), log.size()), ssize_t(log.size()));
	close(fd);

	const std::string summary = run(path);
	EXPECT_NE(summary.find("version 1, header timestamp 1234 us"), std::string::npos) << summary;
	EXPECT_NE(summary.find("5 bytes left over"), std::string::npos) << summary;
	EXPECT_NE(summary.find("dropouts: 2, 70000 ms lost"), std::string::npos) << summary;
	EXPECT_NE(summary.find("sensor_gyro 1: 3 records, 1000.0 Hz"), std::string::npos) << summary;
	EXPECT_NE(summary.find("sys_name: KAV"), std::string::npos) << summary;
	EXPECT_NE(summary.find("time_ref_utc: -3600"), std::string::npos) << summary;
	EXPECT_NE(summary.find("IMU_GAIN = 1.5\n"), std::string::npos) << summary;
	EXPECT_NE(summary.find("SDLOG_MODE = 2 (both default 0)"), std::string::npos) << summary;
	EXPECT_NE(summary.find("2.000000 6 [logger] hello"), std::string::npos) << summary;

	const std::string table = run(std::string("--topic sensor_gyro --instance 1 ") + path);
	EXPECT_EQ(table.rfind("timestamp\ttimestamp_sample\tdevice_id\tx\ty\tz\ttemperature\terror_count\t"
			      "clip_counter[0]\tclip_counter[1]\tclip_counter[2]\tsamples\n", 0), 0u) << table;
	// The row for i = 2: x is 0.25 * 2 = 0.5, clip_counter[2] is 2, and device id 0x240001 prints
	// as 2359297. Fields not set above are zero from the g{} initialisation.
	EXPECT_NE(table.find("\n1002000\t1001900\t2359297\t0.5\t0\t-1\t0\t0\t0\t0\t2\t4\n"), std::string::npos) << table;

	EXPECT_NE(run(std::string("--topic vehicle_status ") + path).find("not in the log"), std::string::npos);
	unlink(path);
}
