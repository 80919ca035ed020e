/*
 * Names the registers, bits and FIFO layout that the driver uses to build its register table,
 * address the chip over SPI and decode batches. The bit enums hold values already shifted into
 * place, so they can be combined with | and written as they are. FIFO::DATA mirrors the byte order
 * of a record, so its field order must not change.
 */
#pragma once
// Register map of the InvenSense ICM-20602 as this driver uses it.

#include <stddef.h>
#include <stdint.h>

namespace InvenSense_ICM20602
{

static constexpr uint32_t SPI_SPEED = 10 * 1000 * 1000;   // 10 MHz
// Set in the address byte for a read: WHO_AM_I, 0x75, goes out as 0xF5.
static constexpr uint8_t DIR_READ = 0x80;

static constexpr uint8_t WHOAMI = 0x12;

// A batch mean of 3268 counts is 3268 / 326.8 + 25 = 35 degC.
static constexpr float TEMPERATURE_SENSITIVITY = 326.8f;   // LSB/degC
static constexpr float TEMPERATURE_OFFSET = 25.f;          // degC at 0 counts
// A batch whose mean temperature falls outside these limits is counted as a bad transfer.
static constexpr float TEMPERATURE_SENSOR_MIN = -40.f;
static constexpr float TEMPERATURE_SENSOR_MAX = 85.f;

// All addresses stay below 0x80, which leaves bit 7 free for DIR_READ.
enum class Register : uint8_t {
	XG_OFFS_TC_H      = 0x04,
	XG_OFFS_TC_L      = 0x05,
	YG_OFFS_TC_H      = 0x07,
	YG_OFFS_TC_L      = 0x08,
	ZG_OFFS_TC_H      = 0x0A,
	ZG_OFFS_TC_L      = 0x0B,

	CONFIG            = 0x1A,
	GYRO_CONFIG       = 0x1B,
	ACCEL_CONFIG      = 0x1C,
	ACCEL_CONFIG2     = 0x1D,

	FIFO_EN           = 0x23,

	INT_PIN_CFG       = 0x37,
	INT_ENABLE        = 0x38,

	TEMP_OUT_H        = 0x41,

	FIFO_WM_TH1       = 0x60,
	FIFO_WM_TH2       = 0x61,

	SIGNAL_PATH_RESET = 0x68,
	USER_CTRL         = 0x6A,
	PWR_MGMT_1        = 0x6B,

	I2C_IF            = 0x70,
	FIFO_COUNTH       = 0x72,
	FIFO_COUNTL       = 0x73,
	FIFO_R_W          = 0x74,
	WHO_AM_I          = 0x75,

	XA_OFFSET_H       = 0x77,
	XA_OFFSET_L       = 0x78,
	YA_OFFSET_H       = 0x7A,
	YA_OFFSET_L       = 0x7B,
	ZA_OFFSET_H       = 0x7D,
	ZA_OFFSET_L       = 0x7E,
};

// CONFIG
enum CONFIG_BIT : uint8_t {
	FIFO_MODE = 1u << 6,   // a full FIFO takes no more records
	DLPF_CFG_BYPASS_DLPF_8KHZ = 7,
};

// GYRO_CONFIG
enum GYRO_CONFIG_BIT : uint8_t {
	FS_SEL_250_DPS  = 0,
	FS_SEL_500_DPS  = 1u << 3,
	FS_SEL_1000_DPS = 2u << 3,
	FS_SEL_2000_DPS = 3u << 3,
	// Masked and shifted right by 3, the field is an index from 0 to 3 into the driver's range
	// tables.
	FS_SEL_MASK     = 3u << 3,
	// The table lists these bits as ones to clear, not to set.
	FCHOICE_B_8KHZ_BYPASS_DLPF = 3u << 0,
};

// ACCEL_CONFIG
enum ACCEL_CONFIG_BIT : uint8_t {
	ACCEL_FS_SEL_2G  = 0,
	ACCEL_FS_SEL_4G  = 1u << 3,
	ACCEL_FS_SEL_8G  = 2u << 3,
	ACCEL_FS_SEL_16G = 3u << 3,
	ACCEL_FS_SEL_MASK = 3u << 3,
};

// ACCEL_CONFIG2
enum ACCEL_CONFIG2_BIT : uint8_t {
	ACCEL_FCHOICE_B_BYPASS_DLPF = 1u << 3,   // 4 kHz
};

// FIFO_EN
enum FIFO_EN_BIT : uint8_t {
	GYRO_FIFO_EN  = 1u << 4,   // with the temperature
	ACCEL_FIFO_EN = 1u << 3,
};

// INT_PIN_CFG
enum INT_PIN_CFG_BIT : uint8_t {
	INT_LEVEL = 1u << 7,       // active low
	INT_OPEN = 1u << 6,
	LATCH_INT_EN = 1u << 5,
	INT_RD_CLEAR = 1u << 4,
};

// INT_ENABLE
enum INT_ENABLE_BIT : uint8_t {
	DATA_RDY_INT_EN = 1u << 0,
};

// SIGNAL_PATH_RESET
enum SIGNAL_PATH_RESET_BIT : uint8_t {
	ACCEL_RST = 1u << 1,
	TEMP_RST  = 1u << 0,
};

// USER_CTRL
enum USER_CTRL_BIT : uint8_t {
	USER_FIFO_EN = 1u << 6,
	// FIFOReset sets this while USER_FIFO_EN is cleared, then restores the table's bits.
	FIFO_RST     = 1u << 2,
	SIG_COND_RST = 1u << 0,
};

// PWR_MGMT_1
enum PWR_MGMT_1_BIT : uint8_t {
	DEVICE_RESET = 1u << 7,
	SLEEP        = 1u << 6,
	CLKSEL_0     = 1u << 0,
};

// I2C_IF
enum I2C_IF_BIT : uint8_t {
	I2C_IF_DIS = 1u << 6,
};

namespace FIFO
{
// In bytes: 1008 / 14 = 72 whole records.
static constexpr size_t SIZE = 1008;

// One record with gyroscope, accelerometer and temperature enabled: 14 bytes, big-endian.
struct DATA {
	uint8_t ACCEL_XOUT_H;
	uint8_t ACCEL_XOUT_L;
	uint8_t ACCEL_YOUT_H;
	uint8_t ACCEL_YOUT_L;
	uint8_t ACCEL_ZOUT_H;
	uint8_t ACCEL_ZOUT_L;
	uint8_t TEMP_OUT_H;
	uint8_t TEMP_OUT_L;
	uint8_t GYRO_XOUT_H;
	uint8_t GYRO_XOUT_L;
	uint8_t GYRO_YOUT_H;
	uint8_t GYRO_YOUT_L;
	uint8_t GYRO_ZOUT_H;
	uint8_t GYRO_ZOUT_L;
};
// The watermark is computed from this size, so padding or an added field would shift both the
// threshold and the decoding.
static_assert(sizeof(DATA) == 14, "FIFO record");
} // namespace FIFO

} // namespace InvenSense_ICM20602
