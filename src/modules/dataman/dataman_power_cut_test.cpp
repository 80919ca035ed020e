// Power cuts of the store: an image writes mission, fence and rally-point lists as the mission
// protocol does (items into the set not in use, then the state record) and is ended hundreds of times,
// by the stand-in's power cut at a random card write or by a kill at a random moment. Each restart must
// read exactly the old or the new list of each type.

#include "dataman_media.h"
#include "dataman_store.h"
#include "dataman_test_support.h"

#include <lib/dataman_client/DatamanClient.hpp>

#include <kav_host/vfs_hooks.h>
#include <kav_os/fs.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

const testing::Environment *const g_bus = testing::AddGlobalTestEnvironment(new dataman_test::BusEnvironment);

constexpr const char *kWriterEnv = "KAV_DATAMAN_WRITER_DIR";
constexpr int kProgressFd = 3;

// The lists of generation g: their lengths and contents follow from g alone.
uint16_t mission_count(uint32_t g) { return uint16_t(1 + g % 5); }
uint16_t fence_count(uint32_t g) { return uint16_t(3 + g % 3); }
uint16_t rally_count(uint32_t g) { return uint16_t(1 + g % 4); }

mission_item_s list_item(uint32_t g, uint32_t i)
{
	mission_item_s item{};
	item.lat = double(g);
	item.lon = double(i);
	item.altitude = float(g * 10 + i);
	item.nav_cmd = NAV_CMD_WAYPOINT;
	return item;
}

mission_fence_point_s fence_point(uint32_t g, uint32_t i, uint16_t count)
{
	mission_fence_point_s p{};
	p.lat = double(g);
	p.lon = double(i);
	p.vertex_count = count;
	p.nav_cmd = NAV_CMD_FENCE_POLYGON_VERTEX_INCLUSION;
	return p;
}

template<typename T>
const uint8_t *bytes(const T &v) { return reinterpret_cast<const uint8_t *>(&v); }

template<typename T>
uint8_t *bytes(T &v) { return reinterpret_cast<uint8_t *>(&v); }

void report(char type, uint32_t g)
{
	char line[32];
	const int n = snprintf(line, sizeof(line), "%c %u\n", type, unsigned(g));
	(void)!write(kProgressFd, line, size_t(n));
}

// The state of what a restart reads from the store file.
struct Seen {
	uint32_t mission{0};
	uint32_t fence{0};
	uint32_t rally{0};
};

// Reads the store as the image would after a restart and checks that each list is complete and of
// one generation. False (with a message) when not.
bool read_store(const std::string &file, Seen &seen, std::string &why)
{
	dataman::FileMedium medium;
	bool existed = false;

	if (medium.open(file.c_str(), dataman::Layout().total, existed) != 0) {
		why = "cannot open";
		return false;
	}

	dataman::Store store(medium.medium());

	if (!existed || !store.hasValidKey()) {
		seen = Seen{};   // a store never formatted completely starts empty
		return true;
	}

	mission_s mission{};

	if (store.read(DM_KEY_MISSION_STATE, 0, &mission, sizeof(mission)) != int(sizeof(mission))) {
		why = "mission state unreadable";
		return false;
	}

	seen.mission = mission.mission_id;

	if (mission.count != (mission.mission_id == 0 ? 0 : mission_count(mission.mission_id))) {
		why = "mission count " + std::to_string(mission.count) + " of generation " + std::to_string(mission.mission_id);
		return false;
	}

	for (uint32_t i = 0; i < mission.count; ++i) {
		mission_item_s item{};

		if (store.read(dm_item_t(mission.mission_dataman_id), i, &item, sizeof(item)) != int(sizeof(item))
		    || memcmp(&item, bytes(list_item(mission.mission_id, i)), sizeof(item)) != 0) {
			why = "mission item " + std::to_string(i) + " not of generation " + std::to_string(mission.mission_id);
			return false;
		}
	}

	for (const bool fence : {true, false}) {
		mission_stats_entry_s stats{};

		if (store.read(fence ? DM_KEY_FENCE_POINTS_STATE : DM_KEY_SAFE_POINTS_STATE, 0, &stats, sizeof(stats))
		    != int(sizeof(stats))) {
			why = "stats unreadable";
			return false;
		}

		const uint32_t g = stats.opaque_id;
		const uint16_t expected = g == 0 ? 0 : (fence ? fence_count(g) : rally_count(g));

		if (stats.num_items != expected) {
			why = std::string(fence ? "fence" : "rally") + " count " + std::to_string(stats.num_items);
			return false;
		}

		for (uint32_t i = 0; i < stats.num_items; ++i) {
			if (fence) {
				mission_fence_point_s p{};
				const mission_fence_point_s want = fence_point(g, i, stats.num_items);

				if (store.read(dm_item_t(stats.dataman_id), i, &p, sizeof(p)) != int(sizeof(p)) || memcmp(&p, &want, sizeof(p))) {
					why = "fence point " + std::to_string(i);
					return false;
				}

			} else {
				mission_item_s item{};

				if (store.read(dm_item_t(stats.dataman_id), i, &item, sizeof(item)) != int(sizeof(item))
				    || memcmp(&item, bytes(list_item(g, i)), sizeof(item))) {
					why = "rally point " + std::to_string(i);
					return false;
				}
			}
		}

		(fence ? seen.fence : seen.rally) = g;
	}

	return true;
}

} // namespace

// The child: writes generation after generation until the power cut or the kill ends it.
TEST(DatamanPowerCut, WriterChild)
{
	const char *dir = getenv(kWriterEnv);

	if (dir == nullptr) {
		GTEST_SKIP() << "runs only as the child of EveryRestartReadsTheOldOrTheNewList";
	}

	ASSERT_EQ(kav_mount(dir, "/fs/microsd", 0), 0);
	ASSERT_EQ(dataman_test::run_dataman({"start"}), 0);
	DatamanClient client;
	ASSERT_NE(client.clientId(), 0);
	mission_s mission{};
	ASSERT_TRUE(client.readSync(DM_KEY_MISSION_STATE, 0, bytes(mission), sizeof(mission)));
	mission_stats_entry_s fence{};
	ASSERT_TRUE(client.readSync(DM_KEY_FENCE_POINTS_STATE, 0, bytes(fence), sizeof(fence)));
	mission_stats_entry_s rally{};
	ASSERT_TRUE(client.readSync(DM_KEY_SAFE_POINTS_STATE, 0, bytes(rally), sizeof(rally)));
	uint32_t g = std::max(mission.mission_id, std::max(fence.opaque_id, rally.opaque_id));
	report('S', g);

	for (;;) {
		++g;
		const dm_item_t mset = mission.mission_dataman_id == DM_KEY_WAYPOINTS_OFFBOARD_0 ? DM_KEY_WAYPOINTS_OFFBOARD_1 :
				       DM_KEY_WAYPOINTS_OFFBOARD_0;

		for (uint32_t i = 0; i < mission_count(g); ++i) {
			ASSERT_TRUE(client.writeSync(mset, i, bytes(list_item(g, i)), sizeof(mission_item_s)));
		}

		mission = mission_s{};
		mission.timestamp = hrt_absolute_time();
		mission.count = mission_count(g);
		mission.mission_id = g;
		mission.mission_dataman_id = mset;
		ASSERT_TRUE(client.writeSync(DM_KEY_MISSION_STATE, 0, bytes(mission), sizeof(mission)));
		report('M', g);

		const dm_item_t fset = fence.dataman_id == DM_KEY_FENCE_POINTS_0 ? DM_KEY_FENCE_POINTS_1 : DM_KEY_FENCE_POINTS_0;

		for (uint32_t i = 0; i < fence_count(g); ++i) {
			const mission_fence_point_s p = fence_point(g, i, fence_count(g));
			ASSERT_TRUE(client.writeSync(fset, i, bytes(p), sizeof(p)));
		}

		fence = mission_stats_entry_s{g, fence_count(g), uint8_t(fset), 0};
		ASSERT_TRUE(client.writeSync(DM_KEY_FENCE_POINTS_STATE, 0, bytes(fence), sizeof(fence)));
		report('F', g);

		const dm_item_t rset = rally.dataman_id == DM_KEY_SAFE_POINTS_0 ? DM_KEY_SAFE_POINTS_1 : DM_KEY_SAFE_POINTS_0;

		for (uint32_t i = 0; i < rally_count(g); ++i) {
			ASSERT_TRUE(client.writeSync(rset, i, bytes(list_item(g, i)), sizeof(mission_item_s)));
		}

		rally = mission_stats_entry_s{g, rally_count(g), uint8_t(rset), 0};
		ASSERT_TRUE(client.writeSync(DM_KEY_SAFE_POINTS_STATE, 0, bytes(rally), sizeof(rally)));
		report('R', g);
	}
}

TEST(DatamanPowerCut, EveryRestartReadsTheOldOrTheNewList)
{
	char dir[] = "/dev/shm/kav_dataman_cut_XXXXXX";
	ASSERT_NE(mkdtemp(dir), nullptr);
	const std::string file = "/fs/microsd/dataman";
	ASSERT_EQ(kav_mount(dir, "/fs/microsd", 0), 0);
	char self[512] {};
	ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);

	std::mt19937 rng(20261229);
	Seen done;    // the last generation of each list whose state write was answered
	int cuts = 0;
	int kills = 0;

	for (int run = 0; run < 300; ++run) {
		const bool by_cut = run % 2 == 0;
		int fds[2];
		ASSERT_EQ(pipe(fds), 0);
		const std::string cut_at = std::to_string(1 + rng() % 90);
		const pid_t child = fork();
		ASSERT_GE(child, 0);

		if (child == 0) {
			close(fds[0]);
			dup2(fds[1], kProgressFd);
			setenv(kWriterEnv, dir, 1);

			if (by_cut) {
				setenv("KAV_POWER_CUT_WRITE", cut_at.c_str(), 1);
			}

			const int null_fd = open("/dev/null", O_WRONLY);
			dup2(null_fd, STDOUT_FILENO);
			dup2(null_fd, STDERR_FILENO);
			execl(self, self, "--gtest_filter=DatamanPowerCut.WriterChild", nullptr);
			_exit(127);
		}

		close(fds[1]);

		if (!by_cut) {
			std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
			kill(child, SIGKILL);
		}

		int status = 0;
		waitpid(child, &status, 0);

		if (by_cut) {
			ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == KAV_POWER_CUT_EXIT_STATUS)
					<< "run " << run << " status " << status;
			cuts++;

		} else {
			kills++;
		}

		// What the child got answered before it ended.
		Seen reported = done;
		char buf[4096];
		std::string text;
		ssize_t n;

		while ((n = read(fds[0], buf, sizeof(buf))) > 0) { text.append(buf, size_t(n)); }

		close(fds[0]);
		size_t pos = 0;
		uint32_t in_progress = 0;   // the generation the child was writing when it ended, 0 before its start

		while (pos < text.size()) {
			const size_t end = text.find('\n', pos);

			if (end == std::string::npos) { break; }

			const char type = text[pos];
			const uint32_t g = uint32_t(strtoul(text.c_str() + pos + 2, nullptr, 10));

			in_progress = type == 'R' || type == 'S' ? g + 1 : g;

			if (type == 'M') { reported.mission = g; }

			if (type == 'F') { reported.fence = g; }

			if (type == 'R') { reported.rally = g; }

			pos = end + 1;
		}

		Seen seen;
		std::string why;
		ASSERT_TRUE(read_store(file, seen, why)) << "run " << run << ": " << why;

		// Each list is the last answered one or the one the child was writing.
		const auto check = [&](uint32_t got, uint32_t answered, const char *what) {
			EXPECT_TRUE(got == answered || (in_progress != 0 && got == in_progress))
					<< "run " << run << " " << what << ": read " << got << ", answered " << answered
					<< ", in progress " << in_progress;
		};
		check(seen.mission, reported.mission, "mission");
		check(seen.fence, reported.fence, "fence");
		check(seen.rally, reported.rally, "rally");

		done = seen;
	}

	EXPECT_EQ(cuts, 150);
	EXPECT_EQ(kills, 150);
	EXPECT_GT(done.mission, 50u);   // the writers made progress
	kav_umount("/fs/microsd");
	ASSERT_EQ(system((std::string("rm -rf ") + dir).c_str()), 0);
}
