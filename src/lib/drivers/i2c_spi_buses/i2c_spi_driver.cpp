// Start, stop, status and custom commands of the bus drivers.

#include "i2c_spi_buses.h"

#include <kav_os/time.h>
#include <kav_platform_common/kav_work_queue/WorkItemSingleShot.hpp>
#include <kav_platform_common/tasks.h>
#include <lib/drivers/device/Device.hpp>

#include <stdio.h>

namespace
{

// Starts, stops, reports on and passes custom commands to bus driver instances, walking the buses
// that a BusInstanceIterator yields. module_start builds one I2CSPIDriverConfig per free bus, runs
// the driver's instantiate function on that bus's work queue and hands the object to the iterator,
// where the later commands find it again. The call structs carry arguments and result through the
// void pointer of a single-shot work item. Stopping is a handshake over two flags:
// _task_should_exit asks and _task_exited answers.
struct InstantiateCall {
	I2CSPIDriverBase::instantiate_method instantiate;
	const I2CSPIDriverConfig *config;
	int runtime_instance;
	I2CSPIDriverBase *result;
};

void run_instantiate(void *arg)
{
	InstantiateCall *c = static_cast<InstantiateCall *>(arg);
	c->result = c->instantiate(*c->config, c->runtime_instance);
}

struct CustomCall {
	I2CSPIDriverBase *instance;
	const BusCLIArguments *cli;
};

void run_custom(void *arg)
{
	CustomCall *c = static_cast<CustomCall *>(arg);
	c->instance->custom_method(*c->cli);
}

bool is_i2c(I2CSPIBusOption option)
{
	return option == I2CSPIBusOption::I2CInternal || option == I2CSPIBusOption::I2CExternal;
}

bool is_external(I2CSPIBusOption option)
{
	return option == I2CSPIBusOption::I2CExternal || option == I2CSPIBusOption::SPIExternal;
}

// Builds the line in one buffer and prints it with a single call. n is the offset at which the
// next optional part is appended, so a part must add its length if another can follow.
void announce(const BusInstanceIterator &iterator, I2CSPIDriverBase *instance, int runtime_instance,
	      const BusCLIArguments &cli)
{
	char line[160];
	int n;

	if (iterator.busType() == BOARD_SPI_BUS) {
		n = snprintf(line, sizeof(line), "%s #%i on SPI bus %d", iterator.moduleName(), runtime_instance, iterator.bus());

		if (iterator.external()) {
			n += snprintf(line + n, sizeof(line) - size_t(n), " (external, equal to '-b %i')", iterator.externalBusIndex());
		}

	} else {
		n = snprintf(line, sizeof(line), "%s #%i on I2C bus %d", iterator.moduleName(), runtime_instance, iterator.bus());

		if (iterator.external()) {
			n += snprintf(line + n, sizeof(line) - size_t(n), " (external)");
		}

		if (instance->get_i2c_address() != 0) {
			n += snprintf(line + n, sizeof(line) - size_t(n), " address 0x%X", unsigned(instance->get_i2c_address()));
		}
	}

	if (cli.rotation != ROTATION_NONE) {
		snprintf(line + n, sizeof(line) - size_t(n), " rotation %d", int(cli.rotation));
	}

	KAV_INFO_RAW("%s\n", line);
}

} // namespace

// Returns 0 if this call started at least one instance, otherwise -1. A bus that already has an
// instance is skipped and does not count, so a call that finds only such buses returns -1.
int I2CSPIDriverBase::module_start(const BusCLIArguments &cli, BusInstanceIterator &iterator,
				   void (*print_usage)(), instantiate_method instantiate)
{
	if (iterator.configuredBusOption() == I2CSPIBusOption::All) {
		KAV_ERR("need to specify a bus type");
		print_usage();
		return -1;
	}

	bool started = false;

	while (iterator.next()) {
		if (iterator.instance()) {
			KAV_WARN("Already running on bus %i", iterator.bus());
			continue;
		}

		const device::Device::DeviceBusType bus_type = iterator.busType() == BOARD_I2C_BUS ?
				device::Device::DeviceBusType_I2C : device::Device::DeviceBusType_SPI;
		// The last two arguments are 0, so the queue is chosen by bus type and bus number alone.
		const kav::wq_config_t &wq = kav::device_bus_to_wq(device::Device::make_device_id(bus_type,
					     uint8_t(iterator.bus()), 0, 0));

		const I2CSPIDriverConfig config{
			iterator.moduleName(), iterator.devidDriverIndex(), iterator.configuredBusOption(), iterator.busType(),
			iterator.bus(), cli.i2c_address, cli.bus_frequency, iterator.DRDYGPIO(), cli.spi_mode, iterator.devid(),
			iterator.busDeviceIndex(), cli.rotation, cli.quiet_start, cli.keep_running, cli.custom1, cli.custom2,
			cli.custom_data, wq};

		// The running count is read before addInstance below, so it does not include the new
		// instance; announce prints the same number.
		InstantiateCall call{instantiate, &config, iterator.runningInstancesCount(), nullptr};
		kav::WorkItemSingleShot item(wq, run_instantiate, &call);
		item.ScheduleNow();
		// config, call and item are locals of this loop pass and are used from the queue's thread,
		// so the wait must end before they go out of scope and before call.result is read.
		item.wait();

		I2CSPIDriverBase *instance = call.result;

		// Null means nothing was created on this bus; the remaining buses are still tried.
		if (instance == nullptr) {
			continue;
		}

		// This is only logged; the instance is still registered and counted as started.
		if (cli.i2c_address != 0 && instance->get_i2c_address() == 0) {
			KAV_ERR("Bug: driver %s does not pass the I2C address to I2CSPIDriverBase", iterator.moduleName());
		}

		iterator.addInstance(instance);
		started = true;
		announce(iterator, instance, call.runtime_instance, cli);
	}

	if (started) {
		return 0;
	}

	if (!cli.quiet_start) {
		static const char *const kNone = "no instance started (no device on bus?)";

		if (is_external(cli.bus_option)) {
			KAV_WARN("%s: %s", kav_get_taskname(), kNone);

		} else {
			KAV_ERR("%s: %s", kav_get_taskname(), kNone);
		}

		if (is_i2c(cli.bus_option) && cli.i2c_address == 0) {
			KAV_ERR("%s: driver does not set i2c address", kav_get_taskname());
		}
	}

	return -1;
}

int I2CSPIDriverBase::module_stop(BusInstanceIterator &iterator)
{
	bool stopped = false;

	while (iterator.next()) {
		I2CSPIDriverBase *instance = static_cast<I2CSPIDriverBase *>(iterator.instance());

		if (instance) {
			// The driver has to be off its work queue before its memory goes. removeInstance takes
			// no argument and works on the iterator's current entry, so it must come before the
			// next call of next().
			instance->request_stop_and_wait();
			iterator.removeInstance();
			delete instance;
			stopped = true;
		}
	}

	if (!stopped) {
		KAV_ERR("Not running");
		return -1;
	}

	return 0;
}

int I2CSPIDriverBase::module_status(BusInstanceIterator &iterator)
{
	bool running = false;

	while (iterator.next()) {
		I2CSPIDriverBase *instance = static_cast<I2CSPIDriverBase *>(iterator.instance());

		if (instance) {
			instance->print_status();
			running = true;
		}
	}

	if (!running) {
		KAV_INFO("Not running");
		return -1;
	}

	return 0;
}

// Returns 0 even if no instance was found, unlike module_stop and module_status. With
// run_on_work_queue the method runs on the queue of each instance in turn, otherwise in the
// caller's thread.
int I2CSPIDriverBase::module_custom_method(const BusCLIArguments &cli, BusInstanceIterator &iterator,
		bool run_on_work_queue)
{
	while (iterator.next()) {
		I2CSPIDriverBase *instance = static_cast<I2CSPIDriverBase *>(iterator.instance());

		if (instance == nullptr) {
			continue;
		}

		if (run_on_work_queue) {
			CustomCall call{instance, &cli};
			kav::WorkItemSingleShot item(*instance, run_custom, &call);
			item.ScheduleNow();
			item.wait();

		} else {
			instance->custom_method(cli);
		}
	}

	return 0;
}

void I2CSPIDriverBase::print_status()
{
	if (is_i2c(bus_option())) {
		kav_log_modulename(_KAV_LOG_LEVEL_INFO, "SPI_I2C", "Running on I2C Bus %i, Address 0x%02X", bus(),
				   unsigned(uint8_t(get_i2c_address())));

	} else {
		kav_log_modulename(_KAV_LOG_LEVEL_INFO, "SPI_I2C", "Running on SPI Bus %i", bus());
	}
}

// The flag is set last: once request_stop_and_wait sees it, module_stop deletes this object, so
// nothing may touch a member after the store.
void I2CSPIDriverBase::exit_and_cleanup()
{
	ScheduleClear();
	_task_exited.store(true);
}

void I2CSPIDriverBase::request_stop_and_wait()
{
	// The request is stored before the run is scheduled, so that run already sees it, even if the
	// driver was idle.
	_task_should_exit.store(true);
	ScheduleNow();

	// Polls up to 100 times at 20 ms, which limits the wait to about 2 s.
	for (int i = 0; i < 100 && !_task_exited.load(); ++i) {
		kav_usleep(20000);
	}

	if (!_task_exited.load()) {
		KAV_ERR("Module did not respond to stop request");
	}
}
