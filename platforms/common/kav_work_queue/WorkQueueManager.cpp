// The work-queue manager: a task that creates queue threads on request, and the queue lookups.

#include <kav_platform_common/kav_work_queue/WorkItem.hpp>
#include <kav_platform_common/kav_work_queue/WorkQueue.hpp>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>

#include <containers/BlockingList.hpp>
#include <containers/BlockingQueue.hpp>
#include <kav_os/pthread.h>
#include <kav_os/task.h>
#include <kav_os/time.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>

#include <errno.h>
#include <new>
#include <string.h>

namespace kav
{

namespace
{

constexpr int kManagerPriority = 255;
constexpr int kManagerStack = 1280;
constexpr uint16_t kMinStack = 512;

kav::atomic_bool _wq_manager_should_exit{true};
kav::atomic_bool _wq_manager_running{false};
BlockingList<WorkQueue *> *_wq_manager_wqs_list{nullptr};
BlockingQueue<const wq_config_t *, 1> *_wq_manager_create_queue{nullptr};

const wq_config_t &i2c_bus_to_wq(int bus)
{
	switch (bus) {
	case 0: return wq_configurations::I2C0;
	case 1: return wq_configurations::I2C1;
	case 2: return wq_configurations::I2C2;
	case 3: return wq_configurations::I2C3;
	default: return wq_configurations::I2C4;
	}
}

const wq_config_t &spi_bus_to_wq(int bus)
{
	switch (bus) {
	case 0: return wq_configurations::SPI0;
	case 1: return wq_configurations::SPI1;
	case 2: return wq_configurations::SPI2;
	case 3: return wq_configurations::SPI3;
	case 4: return wq_configurations::SPI4;
	case 5: return wq_configurations::SPI5;
	default: return wq_configurations::SPI6;
	}
}

void *WorkQueueRunner(void *context)
{
	const wq_config_t *config = static_cast<const wq_config_t *>(context);
	WorkQueue wq(*config);
	_wq_manager_wqs_list->add(&wq);
	wq.Run();
	_wq_manager_wqs_list->remove(&wq);
	return nullptr;
}

int WorkQueueManagerRun(int, char *[])
{
	_wq_manager_wqs_list = new (std::nothrow) BlockingList<WorkQueue *>();
	_wq_manager_create_queue = new (std::nothrow) BlockingQueue<const wq_config_t *, 1>();

	if (_wq_manager_wqs_list == nullptr || _wq_manager_create_queue == nullptr) {
		KAV_ERR("alloc failed");
		delete _wq_manager_wqs_list;
		delete _wq_manager_create_queue;
		_wq_manager_wqs_list = nullptr;
		_wq_manager_create_queue = nullptr;
		_wq_manager_should_exit.store(true);
		return -1;
	}

	_wq_manager_running.store(true);

	for (;;) {
		if (_wq_manager_should_exit.load()) {
			_wq_manager_running.store(false);
			return 0;
		}

		const wq_config_t *wq = _wq_manager_create_queue->pop();

		if (wq == nullptr) {
			continue;
		}

		kav_pthread_attr_t attr;
		int ret_attr_init = kav_pthread_attr_init(&attr);

		if (ret_attr_init != 0) {
			KAV_ERR("attr init for %s failed (%i)", wq->name, ret_attr_init);
		}

		const size_t stacksize = wq->stacksize < kMinStack ? kMinStack : wq->stacksize;
		int ret_setstacksize = kav_pthread_attr_setstacksize(&attr, stacksize);

		if (ret_setstacksize != 0) {
			KAV_ERR("setting stack size for %s failed (%i)", wq->name, ret_setstacksize);
		}

		kav_sched_param param;
		int ret_getschedparam = kav_pthread_attr_getschedparam(&attr, &param);

		if (ret_getschedparam != 0) {
			KAV_ERR("getting sched param for %s failed (%i)", wq->name, ret_getschedparam);
		}

		int ret_setschedpolicy = kav_pthread_attr_setschedpolicy(&attr, KAV_SCHED_FIFO);

		if (ret_setschedpolicy != 0) {
			KAV_ERR("failed to set sched policy SCHED_FIFO (%i)", ret_setschedpolicy);
		}

		param.sched_priority = kav_sched_get_priority_max(KAV_SCHED_FIFO) + wq->relative_priority;
		int ret_setschedparam = kav_pthread_attr_setschedparam(&attr, &param);

		if (ret_setschedparam != 0) {
			KAV_ERR("setting sched params for %s failed (%i)", wq->name, ret_setschedparam);
		}

		kav_pthread_t thread;
		int ret_create = kav_pthread_create(&thread, &attr, WorkQueueRunner, const_cast<wq_config_t *>(wq));

		if (ret_create == 0) {
			kav_pthread_detach(thread);

		} else {
			KAV_ERR("failed to create thread for %s (%i): %s", wq->name, ret_create, strerror(ret_create));
		}

		int ret_destroy = kav_pthread_attr_destroy(&attr);

		if (ret_destroy != 0) {
			KAV_ERR("failed to destroy thread attributes for %s (%i)", wq->name, ret_destroy);
		}
	}
}

} // namespace

WorkQueue *FindWorkQueueByName(const char *name)
{
	if (_wq_manager_wqs_list == nullptr || !_wq_manager_running.load()) {
		KAV_ERR("not running");
		return nullptr;
	}

	LockGuard lg{_wq_manager_wqs_list->mutex()};

	for (WorkQueue *wq : static_cast<IntrusiveSortedList<WorkQueue *> &>(*_wq_manager_wqs_list)) {
		if (strcmp(wq->get_config().name, name) == 0) {
			return wq;
		}
	}

	return nullptr;
}

WorkQueue *WorkQueueFindOrCreate(const wq_config_t &new_wq)
{
	if (_wq_manager_create_queue == nullptr || !_wq_manager_running.load()) {
		KAV_ERR("not running");
		return nullptr;
	}

	WorkQueue *wq = FindWorkQueueByName(new_wq.name);

	// an ending queue leaves the list shortly; a new one is created after it
	for (int i = 0; i < 1000 && wq != nullptr && wq->exiting(); i++) {
		kav_usleep(1000);
		wq = FindWorkQueueByName(new_wq.name);
	}

	if (wq != nullptr && wq->exiting()) {
		KAV_ERR("failed to create %s", new_wq.name);
		return nullptr;
	}

	if (wq == nullptr) {
		_wq_manager_create_queue->push(&new_wq);

		for (int i = 0; i < 10000 && wq == nullptr; ++i) {
			wq = FindWorkQueueByName(new_wq.name);

			if (wq == nullptr) {
				kav_usleep(1000);
			}
		}

		if (wq == nullptr) {
			KAV_ERR("failed to create %s", new_wq.name);
		}
	}

	return wq;
}

const wq_config_t &device_bus_to_wq(uint32_t device_id_int)
{
	const uint32_t bus_type = device_id_int & 0x7;
	const uint32_t bus = (device_id_int >> 3) & 0x1f;

	if (bus_type == 1 && bus <= 4) {
		return i2c_bus_to_wq(int(bus));
	}

	if (bus_type == 2 && bus <= 6) {
		return spi_bus_to_wq(int(bus));
	}

	return wq_configurations::hp_default;
}

const wq_config_t &serial_port_to_wq(const char *serial)
{
	if (serial == nullptr) {
		return wq_configurations::ttyUnknown;
	}

	static const struct {
		const char *port;
		const wq_config_t *config;
	} kPorts[] = {
		{"ttyS0", &wq_configurations::ttyS0}, {"ttyS1", &wq_configurations::ttyS1},
		{"ttyS2", &wq_configurations::ttyS2}, {"ttyS3", &wq_configurations::ttyS3},
		{"ttyS4", &wq_configurations::ttyS4}, {"ttyS5", &wq_configurations::ttyS5},
		{"ttyS6", &wq_configurations::ttyS6}, {"ttyS7", &wq_configurations::ttyS7},
		{"ttyS8", &wq_configurations::ttyS8}, {"ttyS9", &wq_configurations::ttyS9},
		{"ttyACM0", &wq_configurations::ttyACM0},
	};

	for (const auto &p : kPorts) {
		if (strstr(serial, p.port)) {
			return *p.config;
		}
	}

	return wq_configurations::ttyUnknown;
}

const wq_config_t &ins_instance_to_wq(uint8_t instance)
{
	switch (instance) {
	case 0: return wq_configurations::INS0;
	case 1: return wq_configurations::INS1;
	case 2: return wq_configurations::INS2;
	case 3: return wq_configurations::INS3;
	}

	KAV_WARN("no INS%d wq configuration, using INS0", instance);
	return wq_configurations::INS0;
}

int WorkQueueManagerStart()
{
	if (!_wq_manager_should_exit.load() || _wq_manager_running.load()) {
		KAV_WARN("already running");
		return -1;
	}

	_wq_manager_should_exit.store(false);
	int task_id = kav_task_create("wq:manager", kManagerPriority, kManagerStack, WorkQueueManagerRun, nullptr);

	if (task_id < 0) {
		_wq_manager_should_exit.store(true);
		KAV_ERR("task start failed (%i)", task_id);
		return task_id;
	}

	for (int i = 0; i < 1000; ++i) {
		if (_wq_manager_running.load()) {
			return 0;
		}

		kav_usleep(1000);
	}

	KAV_ERR("failed to wait for task to start");
	return -1;
}

int WorkQueueManagerStop()
{
	if (_wq_manager_should_exit.load()) {
		KAV_WARN("not running");
		return -1;
	}

	if (_wq_manager_running.load() && _wq_manager_wqs_list != nullptr && _wq_manager_wqs_list->size() > 0) {
		KAV_ERR("can't shutdown with active WQs");
		WorkQueueManagerStatus();
		return -1;
	}

	if (_wq_manager_wqs_list != nullptr) {
		{
			LockGuard lg{_wq_manager_wqs_list->mutex()};

			for (WorkQueue *wq : static_cast<IntrusiveSortedList<WorkQueue *> &>(*_wq_manager_wqs_list)) {
				wq->request_stop();
			}
		}

		while (_wq_manager_wqs_list->size() > 0) {
			kav_usleep(1000);
		}

		delete _wq_manager_wqs_list;
		_wq_manager_wqs_list = nullptr;
	}

	_wq_manager_should_exit.store(true);

	if (_wq_manager_create_queue != nullptr) {
		_wq_manager_create_queue->push(nullptr);
		kav_usleep(10000);
		delete _wq_manager_create_queue;
		_wq_manager_create_queue = nullptr;
	}

	return 0;
}

int WorkQueueManagerStatus()
{
	if (!_wq_manager_running.load() || _wq_manager_wqs_list == nullptr) {
		KAV_INFO("not running");
		return 0;
	}

	const size_t num_wqs = _wq_manager_wqs_list->size();
	KAV_INFO_RAW("\nWork Queue: %-2zu threads                          RATE        INTERVAL\n", num_wqs);

	LockGuard lg{_wq_manager_wqs_list->mutex()};
	size_t i = 0;

	for (WorkQueue *wq : static_cast<IntrusiveSortedList<WorkQueue *> &>(*_wq_manager_wqs_list)) {
		i++;
		const bool last_wq = (i >= num_wqs);

		if (!last_wq) {
			KAV_INFO_RAW("|__ %zu) ", i);

		} else {
			KAV_INFO_RAW("\\__ %zu) ", i);
		}

		wq->print_status(last_wq);
	}

	return 0;
}

} // namespace kav

static void work_queue_usage()
{
	PRINT_MODULE_USAGE_NAME("work_queue", "system");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_COMMAND("stop");
	PRINT_MODULE_USAGE_COMMAND_DESCR("status", "print status info");
}

extern "C" int work_queue_main(int argc, char *argv[])
{
	if (argc != 2) {
		work_queue_usage();
		return 1;
	}

	if (strcmp(argv[1], "start") == 0) {
		kav::WorkQueueManagerStart();

	} else if (strcmp(argv[1], "stop") == 0) {
		kav::WorkQueueManagerStop();

	} else if (strcmp(argv[1], "status") == 0) {
		kav::WorkQueueManagerStatus();

	} else {
		work_queue_usage();
	}

	return 0;
}
