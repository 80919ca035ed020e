#pragma once
// Bus-driver framework: the common options of every I2C/SPI driver command, the walk over the
// board's bus tables, the list of running instances, and start, stop, status and custom commands.

#include <kav_os/pthread.h>
#include <kav_platform_common/atomic.h>
#include <kav_platform_common/kav_work_queue/ScheduledWorkItem.hpp>
#include <kav_platform_common/log.h>

#include "i2c_spi_driver_config.h"

#include <new>
#include <string.h>

class BusCLIArguments
{
public:
	BusCLIArguments(bool i2c_support, bool spi_support) : _i2c_support(i2c_support), _spi_support(spi_support) {}

	// Parses the next option: framework options are handled here, a driver option letter is returned
	// (its argument in optArg()). -1 at the end of the options (optArg() is then the verb, null when
	// there is none) and on an error.
	int getOpt(int argc, char *argv[], const char *options);
	const char *optArg() const { return _optarg; }

	// getOpt without driver options: the verb, or null.
	const char *parseDefaultArguments(int argc, char *argv[]);

	I2CSPIBusOption bus_option{I2CSPIBusOption::All};
	int requested_bus{-1};
	int bus_frequency{0};
	int chipselect{-1};
	enum spi_mode_e spi_mode {SPIDEV_MODE3};
	uint8_t i2c_address{0};          // the driver's default (also enables -a)
	bool quiet_start{false};
	bool keep_running{false};
	enum Rotation rotation {ROTATION_NONE};
	int custom1{0};
	int custom2{0};
	void *custom_data{nullptr};
	int default_spi_frequency{-1};
	int default_i2c_frequency{-1};
	bool support_keep_running{false};

private:
	bool validateConfiguration();
	bool buildOptions(const char *options);

	char _options[32] {};
	int _optind{1};
	const char *_optarg{nullptr};
	bool _frequency_given{false};
	const bool _i2c_support;
	const bool _spi_support;
};

// Internal SPI buses: the device slots of the driver's type (and chip select); external SPI buses:
// the slot given by the chip-select index on the n-th external bus.
class SPIBusIterator
{
public:
	enum class FilterType : uint8_t { InternalBus = 0, ExternalBus = 1 };

	SPIBusIterator(FilterType filter, uint16_t devid_driver_index, int16_t chipselect, int bus) :
		_filter(filter), _devid_driver_index(devid_driver_index), _chipselect(chipselect), _bus(bus) {}

	bool next();

	const kav_spi_bus_t &bus() const { return kav_spi_buses[_index]; }
	const kav_spi_bus_device_t &busDevice() const { return kav_spi_buses[_index].devices[_bus_device_index]; }
	uint32_t devid() const { return busDevice().devid; }
	spi_drdy_gpio_t DRDYGPIO() const { return busDevice().drdy_gpio; }
	bool external() const { return kav_spi_bus_external(bus()); }
	int externalBusIndex() const { return _external_bus_counter; }
	int busDeviceIndex() const { return _bus_device_index; }

private:
	bool nextInternal();
	bool nextExternal();

	const FilterType _filter;
	const uint16_t _devid_driver_index;
	const int16_t _chipselect;
	const int _bus;
	int _index{0};
	int _external_bus_counter{0};
	int _bus_device_index{-1};
};

class I2CBusIterator
{
public:
	enum class FilterType : uint8_t { All = 0, InternalBus = 1, ExternalBus = 2 };

	I2CBusIterator(FilterType filter, int bus) : _filter(filter), _bus(bus) {}

	bool next();

	const kav_i2c_bus_t &bus() const { return kav_i2c_buses[_index]; }
	int externalBusIndex() const { return _external_bus_counter; }

private:
	const FilterType _filter;
	const int _bus;
	int _index{-1};
	int _external_bus_counter{0};
};

// A running driver instance, kept in the framework's list.
class I2CSPIInstance
{
public:
	virtual ~I2CSPIInstance() = default;

	virtual int8_t get_i2c_address() { return _i2c_address; }

protected:
	explicit I2CSPIInstance(const I2CSPIDriverConfig &config) :
		_module_name(config.module_name), _bus_option(config.bus_option), _bus(config.bus),
		_devid_driver_index(config.devid_driver_index), _bus_device_index(int8_t(config.bus_device_index)),
		_i2c_address(int8_t(config.i2c_address)) {}

	I2CSPIBusOption bus_option() const { return _bus_option; }
	int bus() const { return _bus; }

private:
	friend class BusInstanceIterator;

	const char *_module_name;
	const I2CSPIBusOption _bus_option;
	const int _bus;
	const uint16_t _devid_driver_index;
	const int8_t _bus_device_index;
	const int8_t _i2c_address;
	I2CSPIInstance *_next{nullptr};
};

// Walks the candidates of a command: bus table entries for a bus option, or the running instances of
// the driver when no bus option was given. Holds the instance-list lock while it exists.
class BusInstanceIterator
{
public:
	BusInstanceIterator(const char *module_name, const BusCLIArguments &cli_arguments, uint16_t devid_driver_index);
	~BusInstanceIterator();
	BusInstanceIterator(const BusInstanceIterator &) = delete;
	BusInstanceIterator &operator=(const BusInstanceIterator &) = delete;

	I2CSPIBusOption configuredBusOption() const { return _bus_option; }
	const char *moduleName() const { return _module_name; }
	uint16_t devidDriverIndex() const { return _devid_driver_index; }

	// Running instances of this module name.
	int runningInstancesCount() const;

	bool next();

	// The running instance of the current candidate, or null.
	I2CSPIInstance *instance() const { return _current_instance; }
	void addInstance(I2CSPIInstance *instance);
	// Unlinks the current instance (the walk goes on with the next).
	void removeInstance();

	board_bus_types busType() const;
	int bus() const;
	uint32_t devid() const;
	spi_drdy_gpio_t DRDYGPIO() const;
	bool external() const;
	int externalBusIndex() const;
	int busDeviceIndex() const;

private:
	bool isSPI() const { return _bus_option == I2CSPIBusOption::SPIInternal || _bus_option == I2CSPIBusOption::SPIExternal; }
	bool isI2C() const { return _bus_option == I2CSPIBusOption::I2CInternal || _bus_option == I2CSPIBusOption::I2CExternal; }
	I2CSPIInstance *findInstance() const;

	const char *_module_name;
	const I2CSPIBusOption _bus_option;
	const uint16_t _devid_driver_index;
	const uint8_t _i2c_address;
	SPIBusIterator _spi_bus_iterator;
	I2CBusIterator _i2c_bus_iterator;
	I2CSPIInstance *_current_instance{nullptr};
	I2CSPIInstance *_next_instance{nullptr};   // bus option All: where the walk goes on
	bool _started{false};
};

class I2CSPIDriverBase : public kav::ScheduledWorkItem, public I2CSPIInstance
{
public:
	using instantiate_method = I2CSPIDriverBase *(*)(const I2CSPIDriverConfig &config, int runtime_instance);

	explicit I2CSPIDriverBase(const I2CSPIDriverConfig &config) :
		ScheduledWorkItem(config.module_name, config.wq_config), I2CSPIInstance(config) {}
	~I2CSPIDriverBase() override = default;

	static int module_start(const BusCLIArguments &cli, BusInstanceIterator &iterator, void (*print_usage)(),
				instantiate_method instantiate);
	static int module_stop(BusInstanceIterator &iterator);
	static int module_status(BusInstanceIterator &iterator);
	static int module_custom_method(const BusCLIArguments &cli, BusInstanceIterator &iterator,
					bool run_on_work_queue = true);

	virtual void print_status();
	virtual void custom_method(const BusCLIArguments &cli) { (void)cli; }

protected:
	// Ends the instance's scheduling; the stopping command then deletes it.
	virtual void exit_and_cleanup();

	bool should_exit() const { return _task_should_exit.load(); }

	kav::atomic_bool _task_should_exit{false};
	kav::atomic_bool _task_exited{false};

private:
	void request_stop_and_wait();
};

// Base of a driver class T (which also derives device::I2C or device::SPI and has RunImpl()).
template<class T>
class I2CSPIDriver : public I2CSPIDriverBase
{
public:
	static int module_start(const BusCLIArguments &cli, BusInstanceIterator &iterator)
	{
		return I2CSPIDriverBase::module_start(cli, iterator, &T::print_usage, &T::instantiate);
	}

	// T may hide this with its own.
	static I2CSPIDriverBase *instantiate(const I2CSPIDriverConfig &config, int runtime_instance)
	{
		return instantiate_default(config, runtime_instance);
	}

	// The verbs every driver command has: "start", "stop", "status"; anything else prints the usage.
	static int run_default_verb(const char *verb, const BusCLIArguments &cli, BusInstanceIterator &iterator)
	{
		if (verb != nullptr && strcmp(verb, "start") == 0) {
			return module_start(cli, iterator);
		}

		if (verb != nullptr && strcmp(verb, "stop") == 0) {
			return module_stop(iterator);
		}

		if (verb != nullptr && strcmp(verb, "status") == 0) {
			return module_status(iterator);
		}

		T::print_usage();
		return -1;
	}

	// For a driver that talks through a bus object of its own (made by the caller, null when its
	// allocation failed): the bus object's init(), then T(interface, args..., config) and its init().
	// Null on any failure, with nothing left behind (the driver owns the bus object once made).
	template<class Interface, class... Args>
	static I2CSPIDriverBase *instantiate_on_interface(Interface *interface, const I2CSPIDriverConfig &config,
			Args &&... args)
	{
		if (interface == nullptr) {
			kav_log_modulename(_KAV_LOG_LEVEL_ERROR, config.module_name, "alloc failed");
			return nullptr;
		}

		if (interface->init() != 0) {
			delete interface;
			return nullptr;
		}

		T *instance = new (std::nothrow) T(interface, static_cast<Args &&>(args)..., config);

		if (instance == nullptr) {
			delete interface;
			return nullptr;
		}

		if (instance->init() != 0) {
			delete instance;
			return nullptr;
		}

		return instance;
	}

	static I2CSPIDriverBase *instantiate_default(const I2CSPIDriverConfig &config, int runtime_instance)
	{
		(void)runtime_instance;
		T *instance = new (std::nothrow) T(config);

		if (instance == nullptr) {
			kav_log_modulename(_KAV_LOG_LEVEL_ERROR, config.module_name, "alloc failed");
			return nullptr;
		}

		if (instance->init() != 0) {
			delete instance;
			return nullptr;
		}

		return instance;
	}

protected:
	explicit I2CSPIDriver(const I2CSPIDriverConfig &config) : I2CSPIDriverBase(config) {}
	~I2CSPIDriver() override = default;

	void Run() final
	{
		static_cast<T *>(this)->RunImpl();

		if (should_exit()) {
			exit_and_cleanup();
		}
	}
};
