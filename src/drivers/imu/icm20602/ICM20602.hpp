#pragma once
// InvenSense ICM-20602 on SPI: 8 kHz gyroscope and 4 kHz accelerometer through the FIFO, read in
// batches on a fixed interval (or on the data-ready edge where one is wired), with continuous
// register re-checks and a reset whenever the chip misbehaves.

#include "icm20602_registers.hpp"

#include <drivers/drv_hrt.h>
#include <kav_platform_common/atomic.h>
#include <lib/drivers/accelerometer/KAVAccelerometer.hpp>
#include <lib/drivers/device/SPI.hpp>
#include <lib/drivers/gyroscope/KAVGyroscope.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <perf/perf_counter.h>

using namespace InvenSense_ICM20602;

class ICM20602 : public device::SPI, public I2CSPIDriver<ICM20602>
{
public:
	explicit ICM20602(const I2CSPIDriverConfig &config);
	~ICM20602() override;

	static void print_usage();

	void RunImpl();

	int init() override;
	void print_status() override;

private:
	void exit_and_cleanup() override;

	// Sensor configuration
	static constexpr uint32_t FIFO_SAMPLE_DT{125};   // us: one gyroscope sample at 8 kHz
	static constexpr uint32_t GYRO_RATE{8000};       // Hz
	static constexpr uint32_t ACCEL_RATE{4000};      // Hz
	static constexpr int32_t FIFO_MAX_SAMPLES{32};   // records per read

	static constexpr uint8_t kFifoBurstCommand{static_cast<uint8_t>(Register::FIFO_COUNTH) | DIR_READ};

	// One read: the command, the count it returns, then the records.
	struct FifoBurst {
		uint8_t cmd;
		uint8_t FIFO_COUNTH;
		uint8_t FIFO_COUNTL;
		FIFO::DATA f[FIFO_MAX_SAMPLES];
	};
	static_assert(sizeof(FifoBurst) == (3 + FIFO_MAX_SAMPLES * sizeof(FIFO::DATA)), "packed transfer");
	// What a burst read sends: the command, then zeros (the received bytes go to a FifoBurst).
	static constexpr uint8_t kFifoBurstSend[sizeof(FifoBurst)] {kFifoBurstCommand};

	struct register_config_t {
		Register reg;
		uint8_t set_bits{0};
		uint8_t clear_bits{0};
	};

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

	bool RegisterCheck(const register_config_t &reg_cfg);
	// One re-check of the table entry in turn; a mismatch resets the chip.
	void CheckNextRegister(hrt_abstime now);
	bool StoreCheckedRegisterValue(Register reg);

	uint8_t RegisterRead(Register reg);
	void RegisterWrite(Register reg, uint8_t value);
	void RegisterSetAndClearBits(Register reg, uint8_t setbits, uint8_t clearbits);

	uint16_t FIFOReadCount();
	bool FIFORead(const hrt_abstime &timestamp_sample, uint8_t samples);
	void FIFOReset();

	bool ProcessTemperature(const FIFO::DATA fifo[], uint8_t samples);
	uint32_t ErrorCount() const;

	const spi_drdy_gpio_t _drdy_gpio;

	KAVAccelerometer _kav_accel;
	KAVGyroscope _kav_gyro;

	perf_counter_t _bad_register_perf{perf_alloc(PC_COUNT, MODULE_NAME ": bad register")};
	perf_counter_t _bad_transfer_perf{perf_alloc(PC_COUNT, MODULE_NAME ": bad transfer")};
	perf_counter_t _fifo_empty_perf{perf_alloc(PC_COUNT, MODULE_NAME ": FIFO empty")};
	perf_counter_t _fifo_overflow_perf{perf_alloc(PC_COUNT, MODULE_NAME ": FIFO overflow")};
	perf_counter_t _fifo_reset_perf{perf_alloc(PC_COUNT, MODULE_NAME ": FIFO reset")};
	perf_counter_t _drdy_missed_perf{nullptr};

	hrt_abstime _reset_timestamp{0};
	hrt_abstime _last_config_check_timestamp{0};
	int _failure_count{0};

	kav::atomic<hrt_abstime> _drdy_timestamp_sample{0};
	bool _data_ready_interrupt_enabled{false};

	enum class STATE : uint8_t {
		RESET,
		WAIT_FOR_RESET,
		CONFIGURE,
		FIFO_READ,
	} _state{STATE::RESET};

	uint16_t _fifo_empty_interval_us{1250};   // read interval
	int32_t _fifo_gyro_samples{static_cast<int32_t>(_fifo_empty_interval_us / (1000000 / GYRO_RATE))};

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
