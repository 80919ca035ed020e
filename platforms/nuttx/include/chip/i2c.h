#pragma once
// I2C masters of the chip behind the operating system's I2C master interface.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define I2C_M_READ    0x0001   // read from the device (else write)
#define I2C_M_TEN     0x0002   // ten-bit address (not supported)
#define I2C_M_NOSTOP  0x0040   // no stop condition after this message
#define I2C_M_NOSTART 0x0080   // continue the previous message without a new start and address

struct i2c_msg_s {
	uint32_t frequency;   // bus clock in Hz
	uint16_t addr;        // 7-bit address
	uint16_t flags;
	uint8_t *buffer;
	int32_t length;
};

struct i2c_master_s;

struct i2c_ops_s {
	// Runs the messages as one transaction (repeated starts between them); 0 or a negative errno:
	// -ENXIO when a device does not acknowledge, -ETIMEDOUT when the bus is held, -EINVAL.
	int (*transfer)(struct i2c_master_s *dev, struct i2c_msg_s *msgs, int count);
	// Clocks the bus free (nine clocks and a stop) and re-initialises the peripheral; 0 or -errno.
	int (*reset)(struct i2c_master_s *dev);
};

struct i2c_master_s {
	const struct i2c_ops_s *ops;
};

#define I2C_TRANSFER(d, m, c) ((d)->ops->transfer(d, m, c))
#define I2C_RESET(d)          ((d)->ops->reset(d))

#define KAV_I2C_NBUSES 4

// Opens the master of bus 1..4 (counted); null for another number.
struct i2c_master_s *stm32_i2cbus_initialize(int bus);
// Releases one opening; 0 or -EINVAL.
int stm32_i2cbus_uninitialize(struct i2c_master_s *dev);

#ifdef __cplusplus
}
#endif
