#pragma once
// InvenSense ICM-20649 (wide range: 30 g, 4000 deg/s) on SPI: register banks with a cached bank
// selection, 9 kHz gyroscope and 4.5 kHz accelerometer through the FIFO read on a fixed interval,
// register re-checks and a reset whenever the chip misbehaves.

#include <invensense_spi_imu.hpp>

namespace InvenSense_ICM20649
{

static constexpr uint32_t SPI_SPEED = 7 * 1000 * 1000;
static constexpr uint8_t DIR_READ = 0x80;
static constexpr uint8_t WHOAMI = 0xE1;
static constexpr uint16_t kDeviceType = 0x25;

enum class REG_BANK_SEL_BIT : uint8_t {
	USER_BANK_0 = 0x00,
	USER_BANK_1 = 0x10,
	USER_BANK_2 = 0x20,
	USER_BANK_3 = 0x30,
};

static constexpr uint8_t REG_BANK_SEL = 0x7f;

enum class Register_BANK_0 : uint8_t {
	WHO_AM_I = 0x00,
	USER_CTRL = 0x03,
	PWR_MGMT_1 = 0x06,
	INT_PIN_CFG = 0x0f,
	INT_ENABLE_1 = 0x11,
	TEMP_OUT_H = 0x39,
	FIFO_EN_2 = 0x67,
	FIFO_RST = 0x68,
	FIFO_MODE = 0x69,
	FIFO_COUNTH = 0x70,
	FIFO_R_W = 0x72,
	FIFO_CFG = 0x76,
};

enum class Register_BANK_2 : uint8_t {
	GYRO_CONFIG_1 = 0x01,
	ACCEL_CONFIG = 0x14,
};

namespace FIFO
{
static constexpr size_t SIZE = 512;
struct DATA {
	uint8_t ACCEL_XOUT_H, ACCEL_XOUT_L, ACCEL_YOUT_H, ACCEL_YOUT_L, ACCEL_ZOUT_H, ACCEL_ZOUT_L;
	uint8_t GYRO_XOUT_H, GYRO_XOUT_L, GYRO_YOUT_H, GYRO_YOUT_L, GYRO_ZOUT_H, GYRO_ZOUT_L;
};
static_assert(sizeof(DATA) == 12, "12-byte records");
} // namespace FIFO

} // namespace InvenSense_ICM20649

class ICM20649;
using ICM20649Base = invensense_fifo::SpiImu<ICM20649, InvenSense_ICM20649::FIFO::DATA, InvenSense_ICM20649::FIFO::SIZE,
      static_cast<uint8_t>(InvenSense_ICM20649::Register_BANK_0::FIFO_COUNTH)>;

class ICM20649 : public ICM20649Base
{
	friend ICM20649Base;

public:
	explicit ICM20649(const I2CSPIDriverConfig &config);

	static void print_usage();

	void RunImpl();

	int init() override;

private:
	using REG_BANK_SEL_BIT = InvenSense_ICM20649::REG_BANK_SEL_BIT;
	using Register_BANK_0 = InvenSense_ICM20649::Register_BANK_0;
	using Register_BANK_2 = InvenSense_ICM20649::Register_BANK_2;
	using FifoData = InvenSense_ICM20649::FIFO::DATA;

	static constexpr float FIFO_SAMPLE_DT{111.111115f};   // us: one gyroscope sample at 9 kHz
	static constexpr uint32_t kRecordDtUs{111};              // the same, whole, for re-phasing the reads

	template<class R>
	using register_config_t = invensense_fifo::register_config_t<R>;
	using register_bank0_config_t = register_config_t<Register_BANK_0>;
	using register_bank2_config_t = register_config_t<Register_BANK_2>;

	int probe() override;

	void Reset();
	bool Configure();
	void ConfigureAccel();
	void ConfigureGyro();
	void ConfigureSampleRate(int sample_rate);

	void SelectRegisterBank(REG_BANK_SEL_BIT bank, bool force = false);
	template<class R> static REG_BANK_SEL_BIT bank_of();
	template<class R> uint8_t RegisterRead(R reg);
	template<class R> void RegisterWrite(R reg, uint8_t value);
	// One re-check of an entry of each bank's table in turn; a mismatch resets the chip.
	void CheckNextRegister(hrt_abstime now);

	uint16_t FIFOReadCount();
	bool FIFORead(const hrt_abstime &timestamp_sample, uint8_t samples);
	void FIFOReset();
	// the temperature is read on its own (UpdateTemperature), not through the FIFO
	bool ProcessTemperature(const FifoData *, uint8_t) { return true; }
	void UpdateTemperature();

	hrt_abstime _temperature_update_timestamp{0};
	REG_BANK_SEL_BIT _last_register_bank{REG_BANK_SEL_BIT::USER_BANK_0};
	int32_t _drdy_count{0};

	uint8_t _checked_register_bank0{0};
	static constexpr uint8_t size_register_bank0_cfg{6};
	register_bank0_config_t _register_bank0_cfg[size_register_bank0_cfg] {
		// register, bits to set, bits to clear
		{ Register_BANK_0::USER_CTRL,    0x50, 0xa0 },   // FIFO_EN | I2C_IF_DIS; DMP_EN | I2C_MST_EN
		{ Register_BANK_0::PWR_MGMT_1,   0x01, 0xc0 },   // CLKSEL_0; DEVICE_RESET | SLEEP
		{ Register_BANK_0::INT_PIN_CFG,  0x80, 0x00 },
		{ Register_BANK_0::INT_ENABLE_1, 0x01, 0x00 },
		{ Register_BANK_0::FIFO_EN_2,    0x1e, 0x01 },   // accelerometer and gyro axes, no temperature
		{ Register_BANK_0::FIFO_MODE,    0x01, 0x00 },
	};

	uint8_t _checked_register_bank2{0};
	static constexpr uint8_t size_register_bank2_cfg{2};
	register_bank2_config_t _register_bank2_cfg[size_register_bank2_cfg] {
		{ Register_BANK_2::GYRO_CONFIG_1, 0x06, 0x01 },   // 4000 deg/s, no low-pass filter
		{ Register_BANK_2::ACCEL_CONFIG,  0x06, 0x01 },   // 30 g, no low-pass filter
	};
};
