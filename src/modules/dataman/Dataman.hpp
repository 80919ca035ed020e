#pragma once
// dataman: the mission store server task. One request at a time from dataman_request, one answer on
// dataman_response, on a file or a RAM back end.

#include "dataman_media.h"
#include "dataman_store.h"

#include <kav_os/sem.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/module.h>
#include <lib/perf/perf_counter.h>
#include <vidi/topics/dataman_request.h>
#include <vidi/topics/dataman_response.h>
#include <vidi/vIDI.h>

enum class DatamanBackend : uint8_t {
	BACKEND_NONE = 0,
	BACKEND_FILE = 1,
	BACKEND_RAM = 2
};

class Dataman : public ModuleBase
{
public:
	Dataman(DatamanBackend backend, const char *path);
	~Dataman() override;

	static Descriptor desc;

	static int start(int argc, char *argv[]);
	static int print_usage(const char *reason);

	void run() override;
	int print_status() override;

	// Answers one request (the task's loop; tests call it directly).
	void handleRequest(const dataman_request_s &request, dataman_response_s &response);

	// Opens the back end and prepares the store image; true when the store is ready.
	bool initialize();
	void shutdown();

	static const char *default_path() { return "/fs/microsd/dataman"; }

private:
	static int task_main(int argc, char *argv[]);

	DatamanBackend _backend;
	char _path[128] {};

	dataman::FileMedium _file;
	dataman::RamMedium _ram;
	dataman::Store *_store{nullptr};
	alignas(dataman::Store) uint8_t _store_space[sizeof(dataman::Store)];

	uint32_t _write_count{0};
	uint32_t _read_count{0};
	uint32_t _clear_count{0};
	uint8_t _next_client_id{1};
	bool _ready{false};   // the store was ready and the start command released

	perf_counter_t _read_perf{nullptr};
	perf_counter_t _write_perf{nullptr};

	orb_advert_t _response_pub{nullptr};
};
