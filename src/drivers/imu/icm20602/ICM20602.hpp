#pragma once
// InvenSense ICM-20602 on SPI: 8 kHz gyroscope and 4 kHz accelerometer through the FIFO, read in
// batches on a fixed interval (or on the data-ready edge where one is wired), with continuous
// register re-checks and a reset whenever the chip misbehaves.

#include "icm20602_registers.hpp"

#include <invensense_spi_imu.hpp>

using namespace InvenSense_ICM20602;

class ICM20602;
using ICM20602Base = invensense_fifo::SpiImu<ICM20602, FIFO::DATA, FIFO::SIZE, static_cast<uint8_t>(Register::FIFO_COUNTH)>;

class ICM20602 : public ICM20602Base
{
	friend ICM20602Base;

public:
	explicit ICM20602(const I2CSPIDriverConfig &config);

	static void print_usage();

	void RunImpl();

	int init() override;

private:
	void exit_and_cleanup() override;

	// Sensor configuration
	static constexpr uint32_t FIFO_SAMPLE_DT{125};   // us: one gyroscope sample at 8 kHz
	static constexpr uint32_t GYRO_RATE{8000};       // Hz
	static constexpr uint32_t ACCEL_RATE{4000};      // Hz

	using register_config_t = invensense_fifo::register_config_t<Register>;

	int probe() override;

	bool Reset();

	bool Configure();
	void ConfigureAccel();
	void ConfigureGyro();
	void ConfigureSampleRate(int sample_rate);
	void ConfigureFIFOWatermark(uint8_t samples);

	static int DataReadyIsr(int irq, void *context, void *arg);
	void DataReady();
	bool DataReadyInterruptConfigure();
	bool DataReadyInterruptDisable();

	// One re-check of the table entry in turn; a mismatch resets the chip.
	void CheckNextRegister(hrt_abstime now);
	bool StoreCheckedRegisterValue(Register reg);

	uint8_t RegisterRead(Register reg);
	void RegisterWrite(Register reg, uint8_t value);

	bool FIFORead(const hrt_abstime &timestamp_sample, uint8_t samples);
	void FIFOReset();

	bool ProcessTemperature(const FIFO::DATA fifo[], uint8_t samples);

	uint8_t _checked_register{0};
	static constexpr uint8_t kRegisterCount{24};
	register_config_t _register_cfg[kRegisterCount] {
		// register, bits to set, bits to clear
		{ Register::CONFIG,        CONFIG_BIT::FIFO_MODE | CONFIG_BIT::DLPF_CFG_BYPASS_DLPF_8KHZ, 0 },
		{ Register::GYRO_CONFIG,   GYRO_CONFIG_BIT::FS_SEL_2000_DPS, GYRO_CONFIG_BIT::FCHOICE_B_8KHZ_BYPASS_DLPF },
		{ Register::ACCEL_CONFIG,  ACCEL_CONFIG_BIT::ACCEL_FS_SEL_16G, 0 },
		{ Register::ACCEL_CONFIG2, ACCEL_CONFIG2_BIT::ACCEL_FCHOICE_B_BYPASS_DLPF, 0 },
		{ Register::FIFO_EN,       FIFO_EN_BIT::GYRO_FIFO_EN | FIFO_EN_BIT::ACCEL_FIFO_EN, 0 },
		{ Register::INT_PIN_CFG,   INT_PIN_CFG_BIT::INT_LEVEL | INT_PIN_CFG_BIT::LATCH_INT_EN | INT_PIN_CFG_BIT::INT_RD_CLEAR, 0 },
		{ Register::INT_ENABLE,    0, INT_ENABLE_BIT::DATA_RDY_INT_EN },
		{ Register::FIFO_WM_TH1,   0, 0 },   // watermark, from the sample rate
		{ Register::FIFO_WM_TH2,   0, 0 },
		{ Register::USER_CTRL,     USER_CTRL_BIT::USER_FIFO_EN, 0 },
		{ Register::PWR_MGMT_1,    PWR_MGMT_1_BIT::CLKSEL_0, PWR_MGMT_1_BIT::SLEEP },
		{ Register::I2C_IF,        I2C_IF_BIT::I2C_IF_DIS, 0 },
		// factory trim: stored after every reset
		{ Register::XG_OFFS_TC_H,  0, 0 },
		{ Register::XG_OFFS_TC_L,  0, 0 },
		{ Register::YG_OFFS_TC_H,  0, 0 },
		{ Register::YG_OFFS_TC_L,  0, 0 },
		{ Register::ZG_OFFS_TC_H,  0, 0 },
		{ Register::ZG_OFFS_TC_L,  0, 0 },
		{ Register::XA_OFFSET_H,   0, 0 },
		{ Register::XA_OFFSET_L,   0, 0 },
		{ Register::YA_OFFSET_H,   0, 0 },
		{ Register::YA_OFFSET_L,   0, 0 },
		{ Register::ZA_OFFSET_H,   0, 0 },
		{ Register::ZA_OFFSET_L,   0, 0 },
	};
};
