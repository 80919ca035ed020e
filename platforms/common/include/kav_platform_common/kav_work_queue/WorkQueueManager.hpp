#pragma once
// Named work-queue threads: their configurations and the manager that creates them on demand.

#include <stdint.h>

namespace kav
{

class WorkQueue;

struct wq_config_t {
	const char *name;
	uint16_t stacksize;
	int8_t relative_priority;   // added to the scheduler's highest priority
};

namespace wq_configurations
{
static constexpr wq_config_t rate_ctrl{"wq:rate_ctrl", 3150, 0};

static constexpr wq_config_t SPI0{"wq:SPI0", 2392, -1};
static constexpr wq_config_t SPI1{"wq:SPI1", 2392, -2};
static constexpr wq_config_t SPI2{"wq:SPI2", 2392, -3};
static constexpr wq_config_t SPI3{"wq:SPI3", 2392, -4};
static constexpr wq_config_t SPI4{"wq:SPI4", 2392, -5};
static constexpr wq_config_t SPI5{"wq:SPI5", 2392, -6};
static constexpr wq_config_t SPI6{"wq:SPI6", 2392, -7};

static constexpr wq_config_t I2C0{"wq:I2C0", 2336, -8};
static constexpr wq_config_t I2C1{"wq:I2C1", 2336, -9};
static constexpr wq_config_t I2C2{"wq:I2C2", 2336, -10};
static constexpr wq_config_t I2C3{"wq:I2C3", 2336, -11};
static constexpr wq_config_t I2C4{"wq:I2C4", 2336, -12};

static constexpr wq_config_t nav_and_controllers{"wq:nav_and_controllers", 2240, -13};

static constexpr wq_config_t INS0{"wq:INS0", 6000, -14};
static constexpr wq_config_t INS1{"wq:INS1", 6000, -15};
static constexpr wq_config_t INS2{"wq:INS2", 6000, -16};
static constexpr wq_config_t INS3{"wq:INS3", 6000, -17};

static constexpr wq_config_t hp_default{"wq:hp_default", 2800, -18};

static constexpr wq_config_t uavcan{"wq:uavcan", 3754, -19};

static constexpr wq_config_t ttyS0{"wq:ttyS0", 1728, -21};
static constexpr wq_config_t ttyS1{"wq:ttyS1", 1728, -22};
static constexpr wq_config_t ttyS2{"wq:ttyS2", 1728, -23};
static constexpr wq_config_t ttyS3{"wq:ttyS3", 1728, -24};
static constexpr wq_config_t ttyS4{"wq:ttyS4", 1728, -25};
static constexpr wq_config_t ttyS5{"wq:ttyS5", 1728, -26};
static constexpr wq_config_t ttyS6{"wq:ttyS6", 1728, -27};
static constexpr wq_config_t ttyS7{"wq:ttyS7", 1728, -28};
static constexpr wq_config_t ttyS8{"wq:ttyS8", 1728, -29};
static constexpr wq_config_t ttyS9{"wq:ttyS9", 1728, -30};
static constexpr wq_config_t ttyACM0{"wq:ttyACM0", 1728, -31};
static constexpr wq_config_t ttyUnknown{"wq:ttyUnknown", 1728, -32};

static constexpr wq_config_t lp_default{"wq:lp_default", 3500, -50};
} // namespace wq_configurations

// Starts the manager task "wq:manager"; 0 or -1 (-errno when the task could not be spawned).
int WorkQueueManagerStart();
// Stops the manager; refused (-1) while any queue exists.
int WorkQueueManagerStop();
// Prints the tree of queues and their items; 0.
int WorkQueueManagerStatus();

// The running queue of a configuration, created (by the manager) when needed; null on failure.
WorkQueue *WorkQueueFindOrCreate(const wq_config_t &new_wq);
WorkQueue *FindWorkQueueByName(const char *name);

const wq_config_t &device_bus_to_wq(uint32_t device_id);
const wq_config_t &serial_port_to_wq(const char *serial);
const wq_config_t &ins_instance_to_wq(uint8_t instance);

} // namespace kav

// The `work_queue` shell command.
extern "C" int work_queue_main(int argc, char *argv[]);
