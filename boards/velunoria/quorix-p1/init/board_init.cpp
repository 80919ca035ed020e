// Start of the quorix-p1 board: early pins, then the platform services and storage.

#include <kav_platform_common/board_dma_alloc.h>
#include <kav_platform_common/board_init.h>
#include <kav_platform_common/board_reset.h>
#include <kav_platform_common/console_buffer.h>
#include <kav_platform_common/hardfault.h>
#include <kav_platform_common/kav_manifest.h>

#include <board_bus/board_bus.h>
#include <board_io/board_io.h>
#include <cpuload/cpuload.h>
#include <chip/i2c.h>
#include <chip/stm32_gpio.h>
#include <lib/led/drv_led.h>

#include <drivers/drv_hrt.h>
#include <kav_os/boardctl.h>
#include <kav_os/crash.h>
#include <kav_os/fs.h>
#include <kav_os/task.h>
#include <kav_platform_common/kav_work_queue/WorkQueueManager.hpp>
#include <kav_platform_common/log.h>
#include <lib/parameters/param.h>
#include <vidi/vidi_command.h>

#include <errno.h>
#include <stdio.h>

namespace
{
// Lines of the system log (before the console log exists).
void syslog(const char *text)
{
	kav_task_stdout_write(text, __builtin_strlen(text));
}

// Frees every I2C bus of the board (a device may hold one after a reset) and sends the general-call
// software reset.
void reset_i2c_buses()
{
	for (const kav_i2c_bus_t &b : kav_i2c_buses) {
		if (b.bus < 0) {
			continue;
		}

		struct i2c_master_s *dev = stm32_i2cbus_initialize(b.bus);

		if (dev == nullptr) {
			continue;
		}

		I2C_RESET(dev);
		uint8_t reset_cmd = 0x06;
		struct i2c_msg_s msg = {100000, 0, 0, &reset_cmd, 1};
		I2C_TRANSFER(dev, &msg, 1);
		stm32_i2cbus_uninitialize(dev);
	}
}

constexpr uint32_t kPE3 = GPIO_OUTPUT | GPIO_PORTE | GPIO_PIN3;
constexpr uint32_t kPA8 = GPIO_OUTPUT | GPIO_PORTA | GPIO_PIN8;
} // namespace

extern "C" {

void stm32_boardinitialize(void)
{
	board_on_reset(-1);

	board_gpio_init();

	board_control_spi_sensors_power_configgpio();
}

int kav_platform_init(void)
{
	int ret = kav_console_buffer_init();

	if (ret < 0) {
		return ret;
	}

	// everything the shell and its tasks print lands in the ring buffer
	const int fd = kav_open(CONSOLE_BUFFER_DEVICE, KAV_O_RDWR);

	if (fd >= 0) {
		kav_task_set_stdout(fd);
	}

	hrt_init();
	cpuload_initialize_once();

	reset_i2c_buses();

	kav::WorkQueueManagerStart();

	param_init();
	vidi_start();
	kav_log_initialize();
	return 0;
}

int kav_platform_configure(void)
{
	return kav_mft_configure(board_get_manifest());
}

int board_app_initialize(void)
{
	kav_board_set_reset(board_reset);
	stm32_gpiowrite(kPE3, true);
	stm32_gpiowrite(kPA8, false);
	board_control_spi_sensors_power(true, 0xff);
	kav_platform_init();
	stm32_spiinitialize();

	if (board_dma_alloc_init() < 0) {
		syslog("[boot] DMA alloc FAILED\n");
	}

	drv_led_start();
	led_off(0);

	kav_crash_set_hook(board_crashdump);

	if (board_hardfault_init(2, true) > 0) {
		led_on(0);   // a crash record is stored
	}

	kav_platform_configure();
	return 0;
}

} // extern "C"
