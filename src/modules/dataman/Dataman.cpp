/*
 * Keeps a store of items in a file or in RAM and serves it through request and response messages.
 * The start command spawns a task and blocks on a semaphore until that task has opened the store
 * or given up; g_running then tells which. The task polls its request subscription and publishes
 * one response for each request it copies. The modules mutex orders the registration of the task
 * id against the task's own check that it is still wanted.
 */
#include "Dataman.hpp"

#include <drivers/drv_hrt.h>
#include <kav_os/fs.h>
#include <kav_os/time.h>
#include <kav_platform_common/getopt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/tasks.h>

#include <errno.h>
#include <new>
#include <stdio.h>
#include <string.h>

namespace
{

int dataman_no_custom(int, char **) { return Dataman::print_usage("unknown command"); }

int dataman_no_spawn(int, char **) { return -1; }

// Start handshake: the task releases the semaphore once the store is ready or has failed.
kav_sem_t g_start_sem;
// True from a successful initialize() until shutdown(). start() reads it as the outcome, and
// dataman_main refuses stop and status without it.
kav::atomic_bool g_running{false};

} // namespace

ModuleBase::Descriptor Dataman::desc{dataman_no_spawn, dataman_no_custom, Dataman::print_usage};

Dataman::Dataman(DatamanBackend backend, const char *path) : _backend(backend)
{
	if (path != nullptr) {
		snprintf(_path, sizeof(_path), "%s", path);
	}
}

// Can run after run() has already shut down, or on an object that never ran, so shutdown() has to
// bear repeated calls and a null _store.
Dataman::~Dataman()
{
	shutdown();
}

bool Dataman::initialize()
{
	const uint32_t total = dataman::Layout().total;
	bool existed = false;

	if (_backend == DatamanBackend::BACKEND_FILE) {
		if (_file.open(_path, total, existed) != 0) {
			return false;
		}

		// The store is built with placement new in a member buffer, so shutdown() ends it with an
		// explicit destructor call; delete must not be used on it.
		_store = new (_store_space) dataman::Store(_file.medium());

	} else if (_backend == DatamanBackend::BACKEND_RAM) {
		if (_ram.open(total) != 0) {
			return false;
		}

		_store = new (_store_space) dataman::Store(_ram.medium());

	} else {
		KAV_ERR("No valid backend set.");
		return false;
	}

	// The RAM backend leaves existed false and is formatted at each start. A file keeps its
	// contents only if it was there before and holds a valid key.
	if (!existed || !_store->hasValidKey()) {
		const int result = _store->format(hrt_absolute_time());

		if (result != 0) {
			KAV_ERR("Failed writing compat: %d", result);
			shutdown();
			return false;
		}
	}

	if (_backend == DatamanBackend::BACKEND_FILE) {
		KAV_INFO("data manager file '%s' size is %u bytes", _path, unsigned(total));

	} else {
		KAV_INFO("data manager RAM size is %u bytes", unsigned(total));
	}

	g_running.store(true);
	return true;
}

void Dataman::shutdown()
{
	// The store works on the medium, so it goes before the file or RAM block is closed.
	if (_store != nullptr) {
		_store->~Store();
		_store = nullptr;
	}

	_file.close();
	_ram.close();
	g_running.store(false);
}

void Dataman::handleRequest(const dataman_request_s &request, dataman_response_s &response)
{
	response = dataman_response_s{};
	response.timestamp = hrt_absolute_time();
	response.index = request.index;
	response.request_number = request.request_number;
	response.client_id = request.client_id;
	response.request_type = request.request_type;
	response.item = request.item;
	// This status stays for unknown request types and for DM_GET_ID, whose result is carried by
	// client_id and data.
	response.status = dataman_response_s::STATUS_FAILURE_NO_DATA;

	const dm_item_t item = dm_item_t(request.item);

	switch (request.request_type) {
	case DM_GET_ID:
		// The last id handed out is 254. After that the response only echoes the client_id of the
		// request.
		if (_next_client_id == 255) {
			KAV_ERR("Max Dataman clients reached!");

		} else {
			response.client_id = _next_client_id++;
			memcpy(response.data, &request.timestamp, sizeof(request.timestamp));
		}

		break;

	case DM_WRITE: {
			_write_count++;
			perf_begin(_write_perf);
			// The length is checked before the store is touched, since it comes from the message.
			// A result of 0 counts as a failed write, while DM_READ below accepts 0 as success.
			const int result = request.data_length <= sizeof(request.data) ?
					   _store->write(item, request.index, request.data, request.data_length) : -1;
			perf_end(_write_perf);
			response.status = result > 0 ? dataman_response_s::STATUS_SUCCESS : dataman_response_s::STATUS_FAILURE_WRITE_FAILED;
			break;
		}

	case DM_READ: {
			_read_count++;
			perf_begin(_read_perf);
			const int result = request.data_length <= sizeof(response.data) ?
					   _store->read(item, request.index, response.data, request.data_length) : -1;
			perf_end(_read_perf);

			if (result < 0) {
				// Drops whatever a failed read may have left in the buffer before the response is
				// published.
				memset(response.data, 0, sizeof(response.data));
				response.status = dataman_response_s::STATUS_FAILURE_READ_FAILED;

			} else {
				response.status = dataman_response_s::STATUS_SUCCESS;
			}

			break;
		}

	case DM_CLEAR:
		_clear_count++;
		response.status = _store->clear(item) == 0 ? dataman_response_s::STATUS_SUCCESS :
				  dataman_response_s::STATUS_FAILURE_CLEAR_FAILED;
		break;

	default:
		break;
	}
}

void Dataman::run()
{
	const int request_sub = orb_subscribe(ORB_ID(dataman_request));

	if (request_sub < 0) {
		KAV_ERR("Failed to subscribe (%i)", errno);
	}

	_read_perf = perf_alloc(PC_ELAPSED, "dataman: read");
	_write_perf = perf_alloc(PC_ELAPSED, "dataman: write");

	const bool ready = initialize();

	// A failed start is answered once the task has left the module (task_main).
	if (ready) {
		// Tells task_main that the semaphore has been posted, so that it does not post a second
		// time.
		_ready = true;
		kav_sem_post(&g_start_sem);

		kav_pollfd fds{};
		fds.fd = request_sub;
		fds.events = KAV_POLLIN;

		while (!should_exit()) {
			// Without the 1000 ms limit, an idle task would not look at should_exit() again until
			// a request arrived.
			const int ret = kav_poll(&fds, 1, 1000);

			if (ret > 0 && (fds.revents & KAV_POLLIN)) {
				dataman_request_s request{};
				orb_copy(ORB_ID(dataman_request), request_sub, &request);
				dataman_response_s response{};
				handleRequest(request, response);
				orb_publish_auto(ORB_ID(dataman_response), &_response_pub, &response, nullptr);

			} else if (ret < 0) {
				kav_usleep(10000);
			}
		}
	}

	if (request_sub >= 0) {
		orb_unsubscribe(request_sub);
	}

	shutdown();
	perf_free(_read_perf);
	perf_free(_write_perf);
	_read_perf = _write_perf = nullptr;

	if (_response_pub != nullptr) {
		orb_unadvertise(_response_pub);
		_response_pub = nullptr;
	}
}

int Dataman::print_status()
{
	KAV_INFO("Writes   %u", unsigned(_write_count));
	KAV_INFO("Reads    %u", unsigned(_read_count));
	KAV_INFO("Clears   %u", unsigned(_clear_count));
	perf_print_counter(_read_perf);
	perf_print_counter(_write_perf);
	return 0;
}

int Dataman::task_main(int argc, char *argv[])
{
	// argv: task name, then "-r" or "-f" <file>
	DatamanBackend backend = DatamanBackend::BACKEND_NONE;
	const char *path = nullptr;

	if (argc >= 2 && strcmp(argv[1], "-r") == 0) {
		backend = DatamanBackend::BACKEND_RAM;

	} else if (argc >= 3 && strcmp(argv[1], "-f") == 0) {
		backend = DatamanBackend::BACKEND_FILE;
		path = argv[2];
	}

	Dataman *object = new (std::nothrow) Dataman(backend, path);
	// start() holds this mutex from before the spawn until the task id is stored, so is_running()
	// is asked only once the id is in place. False here means the entry was cleared in between.
	kav_mutex_lock(&kav_modules_mutex);
	const bool stopped = !is_running(desc);

	if (object != nullptr && !stopped) {
		desc.object.store(object);
	}

	kav_mutex_unlock(&kav_modules_mutex);

	if (object == nullptr || stopped) {
		if (object == nullptr) {
			KAV_ERR("alloc failed");
		}

		delete object;
		kav_sem_post(&g_start_sem);

		if (!stopped) {
			exit_and_cleanup(desc);
		}

		return -1;
	}

	object->run();
	// Read before exit_and_cleanup because object is not to be used after it. A failed start posts
	// the semaphore only after the cleanup, so start() does not return while the module is still
	// registered.
	const bool started = object->_ready;
	exit_and_cleanup(desc);

	if (!started) {
		kav_sem_post(&g_start_sem);
	}

	return 0;
}

int Dataman::start(int argc, char *argv[])
{
	if (is_running(desc)) {
		KAV_WARN("dataman already running");
		return -1;
	}

	DatamanBackend backend = DatamanBackend::BACKEND_NONE;
	const char *path = default_path();
	int myoptind = 1;
	const char *myoptarg = nullptr;
	int ch;

	while ((ch = kav_getopt(argc, argv, "f:r", &myoptind, &myoptarg)) != -1) {
		switch (ch) {
		case 'f':
			if (backend != DatamanBackend::BACKEND_NONE) {
				KAV_WARN("-f and -r are mutually exclusive");
				print_usage(nullptr);
				return -1;
			}

			backend = DatamanBackend::BACKEND_FILE;
			path = myoptarg;
			KAV_INFO("dataman file set to: %s", path);
			break;

		case 'r':
			if (backend != DatamanBackend::BACKEND_NONE) {
				KAV_WARN("-f and -r are mutually exclusive");
				print_usage(nullptr);
				return -1;
			}

			backend = DatamanBackend::BACKEND_RAM;
			KAV_INFO("Use RAM backend (NOT persistent)");
			break;

		default:
			print_usage(nullptr);
			return -1;
		}
	}

	if (backend == DatamanBackend::BACKEND_NONE) {
		backend = DatamanBackend::BACKEND_FILE;
	}

	char path_copy[128];
	// The stack buffers outlive their use by the task: start() waits below, and the constructor
	// has copied the path before the semaphore is posted.
	snprintf(path_copy, sizeof(path_copy), "%s", path);
	char ram_flag[] = "-r";
	char file_flag[] = "-f";
	char *task_argv[3] = {nullptr, nullptr, nullptr};

	if (backend == DatamanBackend::BACKEND_RAM) {
		task_argv[0] = ram_flag;

	} else {
		task_argv[0] = file_flag;
		task_argv[1] = path_copy;
	}

	kav_sem_init(&g_start_sem, 0, 0);
	// One task waits and another posts, so the semaphore has no owner that priority inheritance
	// could boost.
	kav_sem_setprotocol(&g_start_sem, KAV_SEM_PRIO_NONE);
	g_running.store(false);

	kav_mutex_lock(&kav_modules_mutex);
	const int id = kav_task_spawn_cmd("dataman", SCHED_DEFAULT, 90, 1420, task_main, task_argv);

	if (id < 0) {
		kav_mutex_unlock(&kav_modules_mutex);
		KAV_ERR("task start failed");
		kav_sem_destroy(&g_start_sem);
		return -1;
	}

	desc.task_id.store(id);
	kav_mutex_unlock(&kav_modules_mutex);

	// A wait can end early, for example on a signal, so it is repeated until the task has really
	// posted.
	while (kav_sem_wait(&g_start_sem) != 0) {}

	kav_sem_destroy(&g_start_sem);

	if (!g_running.load()) {
		KAV_ERR("dataman start failed");
		return -1;
	}

	return 0;
}

int Dataman::print_usage(const char *reason)
{
	if (reason != nullptr) {
		KAV_WARN("%s", reason);
	}

	PRINT_MODULE_USAGE_NAME("dataman", "system");
	KAV_INFO_RAW("Module to provide persistent storage for the rest of the system in form of a simple database "
		     "through a C API.\nThe options -f and -r are mutually exclusive. If nothing is specified, a file "
		     "'dataman' is used\n");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAM_STRING('f', nullptr, "<file>", "Storage file", true);
	PRINT_MODULE_USAGE_PARAM_FLAG('r', "Use RAM backend (NOT persistent)", true);
	PRINT_MODULE_USAGE_DEFAULT_COMMANDS();
	return 1;
}

extern "C" int dataman_main(int argc, char *argv[])
{
	if (argc < 2) {
		Dataman::print_usage(nullptr);
		return -1;
	}

	if (strcmp(argv[1], "start") == 0) {
		return Dataman::start(argc - 1, argv + 1);
	}

	if (strcmp(argv[1], "stop") == 0 || strcmp(argv[1], "status") == 0) {
		// The task id is registered before the store is ready, and g_running is false until then,
		// so both are checked.
		if (!g_running.load() || !ModuleBase::is_running(Dataman::desc)) {
			KAV_WARN("dataman worker thread not running");
			Dataman::print_usage(nullptr);
			return -1;
		}

		return strcmp(argv[1], "stop") == 0 ? ModuleBase::stop_command(Dataman::desc) :
		       ModuleBase::status_command(Dataman::desc);
	}

	Dataman::print_usage(nullptr);
	return -1;
}
