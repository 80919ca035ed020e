// ekf2: the shell command, the instance table and the creation of instances.

#include "ekf2_module.hpp"
#include "ekf2_selector.hpp"

#include <kav_os/pthread.h>
#include <kav_os/time.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/module_usage.h>
#include <vidi/topics/vehicle_status.h>

#include <new>
#include <stdlib.h>
#include <string.h>

namespace
{
kav::atomic<EKF2 *> _objects[EKF2::kMaxInstances] {};
kav::atomic<EKF2Selector *> _ekf2_selector{nullptr};
kav_mutex_t ekf2_module_mutex = KAV_MUTEX_INITIALIZER;
// One start at a time; a start that waits for its sensors holds only this one, so that status and
// select_instance answer meanwhile (they try the module mutex, which guards the instance table).
kav_mutex_t ekf2_start_mutex = KAV_MUTEX_INITIALIZER;

struct ModuleLock {
	explicit ModuleLock(kav_mutex_t &mutex = ekf2_module_mutex) : _mutex(mutex) { kav_mutex_lock(&_mutex); }
	~ModuleLock() { kav_mutex_unlock(&_mutex); }
	kav_mutex_t &_mutex;
};

int print_usage(const char *reason = nullptr)
{
	if (reason != nullptr) {
		KAV_WARN("%s\n", reason);
	}

	PRINT_MODULE_USAGE_NAME("ekf2", "estimator");
	PRINT_MODULE_USAGE_COMMAND("start");
	PRINT_MODULE_USAGE_PARAM_FLAG('r', "Enable replay mode", true);
	PRINT_MODULE_USAGE_COMMAND("stop");
	PRINT_MODULE_USAGE_COMMAND_DESCR("status", "print status info");
	PRINT_MODULE_USAGE_COMMAND_DESCR("select_instance", "Request switch to new estimator instance");
	PRINT_MODULE_USAGE_ARG("<instance>", "Specify desired estimator instance", false);
	return 0;
}

// A whole decimal number in [0, 255]; false for anything else.
bool parseInstance(const char *text, int &value)
{
	if (text == nullptr || *text == '\0') {
		return false;
	}

	char *end = nullptr;
	const long v = strtol(text, &end, 10);

	if (*end != '\0' || v < 0 || v > 255) {
		return false;
	}

	value = int(v);
	return true;
}

// Stops an instance: it unregisters and unschedules itself on its next pass and is deleted only then, so
// that no callback or timer can run it after the delete.
void stopInstance(EKF2 *instance)
{
	instance->request_stop();
	kav_usleep(20000);

	for (int waited_ms = 0; !instance->stopped() && waited_ms < 1000; waited_ms++) {
		kav_usleep(1000);
	}

	delete instance;
}

int32_t readParam(const char *name, int32_t fallback)
{
	int32_t value = fallback;
	const param_t handle = param_find(name);

	if (handle == PARAM_INVALID || param_get(handle, &value) != 0) {
		return fallback;
	}

	return value;
}

void writeParam(const char *name, int32_t value, bool notify)
{
	const param_t handle = param_find(name);

	if (handle != PARAM_INVALID) {
		if (notify) {
			param_set(handle, &value);

		} else {
			param_set_no_notification(handle, &value);
		}
	}
}

// A multi-mode start: the instance counts and the pairs created so far.
struct MultiStart {
	int32_t imus{1};
	int32_t mags{1};
	int wanted{0};
	bool created[EKF2::kMaxImus][EKF2::kMaxMags] {};
	int count{0};
};

// Under the module mutex: the instance counts, the selector and the pairs that run already.
int prepareMulti(MultiStart &m)
{
	ModuleLock lock;
	m.imus = readParam("EKF2_MULTI_IMU", 0);

	if (m.imus < 1 || m.imus > EKF2::kMaxImus) {
		const int32_t limited = m.imus < 1 ? 1 : EKF2::kMaxImus;
		KAV_WARN("EKF2_MULTI_IMU limited %ld -> %ld", long(m.imus), long(limited));
		m.imus = limited;
		writeParam("EKF2_MULTI_IMU", m.imus, false);
	}

	m.mags = 1;

	if (readParam("SENS_MAG_MODE", 1) == 0) {
		m.mags = readParam("EKF2_MULTI_MAG", 0);

		if (m.mags > EKF2::kMaxMags) {
			KAV_WARN("EKF2_MULTI_MAG limited %ld -> %ld", long(m.mags), long(EKF2::kMaxMags));
			m.mags = EKF2::kMaxMags;
			writeParam("EKF2_MULTI_MAG", m.mags, false);

		} else if (m.mags <= 1) {
			KAV_WARN("EKF2_MULTI_MAG disabled, resetting SENS_MAG_MODE");
			writeParam("SENS_MAG_MODE", 1, true);
			m.mags = 1;
		}
	}

	if (_ekf2_selector.load() == nullptr) {
		EKF2Selector *selector = new (std::nothrow) EKF2Selector();

		if (selector == nullptr) {
			KAV_ERR("Failed to create EKF2 selector");
			return -1;
		}

		_ekf2_selector.store(selector);
	}

	const int32_t product = m.imus * m.mags;

	if (product < 1) {
		return -1;
	}

	m.wanted = product < EKF2::kMaxInstances ? int(product) : EKF2::kMaxInstances;

	// pairs that run already (a start after stopping one instance) are not created again
	for (const kav::atomic<EKF2 *> &object : _objects) {
		const EKF2 *instance = object.load();

		if (instance != nullptr && instance->multi_mode() && instance->imu_instance() < EKF2::kMaxImus
		    && instance->mag_instance() < EKF2::kMaxMags) {
			m.created[instance->imu_instance()][instance->mag_instance()] = true;
			m.count++;
		}
	}

	return 0;
}

// One pass over the pairs under the module mutex, creating those whose sensors are there. Returns
// the time to wait (outside the mutex) before the next pass, or -1 once the start is over: every
// wanted pair exists, or the module was stopped meanwhile.
int startPass(MultiStart &m)
{
	ModuleLock lock;

	if (_ekf2_selector.load() == nullptr) {
		return -1;
	}

	int wait_us = 0;

	for (int mag = 0; mag < m.mags; mag++) {
		vIDI::Subscription mag_sub{ORB_ID(vehicle_magnetometer), uint8_t(mag)};

		for (int imu = 0; imu < m.imus && m.count < m.wanted; imu++) {
			vIDI::Subscription imu_sub{ORB_ID(vehicle_imu), uint8_t(imu)};

			if (!((mag_sub.advertised() || mag == 0) && imu_sub.advertised())) {
				wait_us += 1000;
				break;
			}

			if (m.created[imu][mag]) {
				continue;
			}

			EKF2 *instance = new (std::nothrow) EKF2(true, kav::ins_instance_to_wq(uint8_t(imu)), false);

			if (instance == nullptr || !instance->multi_init(imu, mag)) {
				KAV_ERR("alloc and init failed imu: %u mag:%u", unsigned(imu), unsigned(mag));
				delete instance;
				wait_us += 100000;
				break;
			}

			const int n = instance->instance();

			if (n < 0 || n >= EKF2::kMaxInstances || _objects[n].load() != nullptr) {
				KAV_ERR("instance numbering problem instance: %d", n);
				stopInstance(instance);
				break;
			}

			_objects[n].store(instance);
			m.created[imu][mag] = true;
			m.count++;
			_ekf2_selector.load()->ScheduleNow();
		}
	}

	return m.count >= m.wanted ? -1 : wait_us + 10000;
}

int startMulti()
{
	MultiStart m;

	if (prepareMulti(m) != 0) {
		return -1;
	}

	const hrt_abstime start = hrt_absolute_time();
	vIDI::Subscription status_sub{ORB_ID(vehicle_status)};
	vehicle_status_s status{};

	while (true) {
		status_sub.copy(&status);

		const bool armed = status.arming_state == vehicle_status_s::ARMING_STATE_ARMED;
		const bool waiting = hrt_absolute_time() < start + 30000000 || status.hil_state == vehicle_status_s::HIL_STATE_ON;

		if (armed || !waiting) {
			break;
		}

		const int wait_us = startPass(m);

		if (wait_us < 0) {
			break;
		}

		kav_usleep(uint32_t(wait_us));
	}

	return m.count > 0 ? 0 : -1;
}
} // namespace

int EKF2::task_spawn(int argc, char *argv[])
{
	const bool replay = argc > 1 && strcmp(argv[1], "-r") == 0;

	if (replay) {
		KAV_INFO("replay mode enabled");
	}

	if (readParam("SENS_IMU_MODE", 1) == 0 && !replay) {
		return startMulti();
	}

	ModuleLock lock;

	// multi mode adds only the pairs that are missing; a single instance cannot join others
	if (_objects[0].load() != nullptr) {
		KAV_WARN("already running");
		return 0;
	}

	EKF2 *instance = new (std::nothrow) EKF2(false, kav::wq_configurations::INS0, replay);

	if (instance == nullptr) {
		return -1;
	}

	_objects[0].store(instance);
	instance->ScheduleNow();
	return 0;
}

extern "C" int ekf2_main(int argc, char *argv[])
{
	if (argc <= 1 || strcmp(argv[1], "-h") == 0) {
		return print_usage();
	}

	const char *verb = argv[1];

	if (strcmp(verb, "start") == 0) {
		ModuleLock lock(ekf2_start_mutex);

		const int ret = EKF2::task_spawn(argc - 1, argv + 1);

		if (ret < 0) {
			KAV_ERR("start failed (%i)", ret);
		}

		return ret;
	}

	if (strcmp(verb, "stop") == 0) {
		ModuleLock lock;

		if (argc > 2) {
			int n = 0;

			if (!parseInstance(argv[2], n)) {
				return print_usage("invalid instance");
			}

			if (n >= EKF2::kMaxInstances) {
				KAV_ERR("invalid instance %d", n);
				return -1;
			}

			KAV_INFO("stopping instance %d", n);
			EKF2 *instance = _objects[n].load();

			if (instance != nullptr) {
				_objects[n].store(nullptr);
				stopInstance(instance);
			}

			return 0;
		}

		bool stopped = false;
		EKF2Selector *selector = _ekf2_selector.load();

		if (selector != nullptr) {
			KAV_INFO("stopping ekf2 selector");
			selector->Stop();
			_ekf2_selector.store(nullptr);
			delete selector;
			stopped = true;
		}

		for (int i = 0; i < EKF2::kMaxInstances; i++) {
			EKF2 *instance = _objects[i].load();

			if (instance != nullptr) {
				KAV_INFO("stopping ekf2 instance %d", i);
				_objects[i].store(nullptr);
				stopInstance(instance);
				stopped = true;
			}
		}

		if (!stopped) {
			KAV_WARN("not running");
		}

		return 0;
	}

	if (strcmp(verb, "status") == 0 || strcmp(verb, "select_instance") == 0) {
		if (kav_mutex_trylock(&ekf2_module_mutex) != 0) {
			KAV_WARN("module locked, try again later");
			return 0;
		}

		int ret = 0;
		EKF2Selector *selector = _ekf2_selector.load();

		if (strcmp(verb, "status") == 0) {
			if (selector != nullptr) {
				selector->PrintStatus();
			}

			for (const kav::atomic<EKF2 *> &object : _objects) {
				EKF2 *instance = object.load();

				if (instance != nullptr) {
					KAV_INFO_RAW("\n");
					instance->print_status();
				}
			}

		} else if (selector == nullptr) {
			KAV_ERR("multi-EKF not active, unable to select instance");
			ret = -1;

		} else if (argc <= 2) {
			ret = print_usage("instance required");

		} else {
			int n = 0;

			if (parseInstance(argv[2], n)) {
				selector->RequestInstance(uint8_t(n));

			} else {
				ret = print_usage("invalid instance");
			}
		}

		kav_mutex_unlock(&ekf2_module_mutex);
		return ret;
	}

	return print_usage("unknown command");
}
