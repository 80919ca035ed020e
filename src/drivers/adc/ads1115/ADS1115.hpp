#pragma once
// TI ADS1115 on I2C: the four inputs against ground converted one after another (single shot,
// +-6.144 V, 250 samples/s), published together on adc_report once all four have a value.

#include <drivers/drv_hrt.h>
#include <lib/drivers/device/I2C.hpp>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <perf/perf_counter.h>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/adc_report.h>

class ADS1115 : public device::I2C, public I2CSPIDriver<ADS1115>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x48;
	static constexpr uint16_t kDeviceType = 0x90;
	static constexpr uint32_t kIntervalUs = 12500;

	enum class Channel : uint8_t { A0 = 0x40, A1 = 0x50, A2 = 0x60, A3 = 0x70, Invalid = 0xff };

	explicit ADS1115(const I2CSPIDriverConfig &config);
	~ADS1115() override;

	static void print_usage();

	int init() override;
	void print_status() override;
	void RunImpl();

protected:
	int probe() override;

private:
	int read_regs(uint8_t reg, uint8_t *data, unsigned count);
	int write_regs(uint8_t reg, const uint8_t *data, unsigned count);
	int start_conversion(Channel c);

	vIDI::PublicationMulti<adc_report_s> _to_adc_report{ORB_ID(adc_report)};
	adc_report_s _adc_report{};
	perf_counter_t _cycle_perf{perf_alloc(PC_ELAPSED, MODULE_NAME ": single-sample")};
	perf_counter_t _comms_errors{perf_alloc(PC_COUNT, MODULE_NAME ": comms errors")};
	uint8_t _channel_cycle_mask{0};
	uint8_t _ready_counter{20};
};
