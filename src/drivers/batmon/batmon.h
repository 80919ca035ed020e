#pragma once
// Smart battery packs with a battery-monitor board on SMBus: up to 16 cells, the pack's SBS words
// every 100 ms into battery_status and battery_info.

#include <lib/drivers/smbus_sbs/sbs.h>

class Batmon : public SMBUS_SBS_BaseClass<Batmon>
{
public:
	static constexpr uint8_t kDeviceType = 0x9D;
	static constexpr uint8_t BATT_SMBUS_CELL_1_VOLTAGE = 0x3F;
	static constexpr uint8_t BATT_SMBUS_CELL_16_VOLTAGE = 0x30;
	static constexpr uint8_t BATT_SMBUS_CELL_COUNT = 0x40;
	static constexpr int kMaxCells = 16;

	enum Method : int { MAN_INFO = 1, SUSPEND = 4, RESUME = 5 };

	Batmon(SMBus *interface, const I2CSPIDriverConfig &config);

	static I2CSPIDriverBase *instantiate(const I2CSPIDriverConfig &config, int runtime_instance);
	static void print_usage();

	int init();
	void RunImpl() override;
	void custom_method(const BusCLIArguments &cli) override;
	int get_startup_info() override;
	void print_status() override;

private:
	float _cell_voltages[kMaxCells] {};
	float _max_cell_voltage_delta{0.f};
	float _min_cell_voltage{0.f};
	battery_status_s _last_report{};
	float _crit_thr{0.f};
	float _emergency_thr{0.f};
	float _low_thr{0.f};
};
