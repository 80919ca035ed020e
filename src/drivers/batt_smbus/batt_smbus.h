#pragma once
// Smart battery packs with a TI BQ40Z50 or BQ40Z80 fuel gauge on SMBus: the pack's measurements,
// cell voltages and lifetime data every 100 ms into battery_status and battery_info, cell
// under-voltage protection switched with the load, and data-flash writes.

#include <drivers/drv_hrt.h>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/drivers/smbus/SMBus.hpp>
#include <perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/Subscription.hpp>
#include <vidi/topics/battery_info.h>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/vehicle_status.h>

enum class SMBUS_DEVICE_TYPE : uint8_t { UNDEFINED = 0, BQ40Z50 = 1, BQ40Z80 = 2 };

// What a write_flash command carries to the driver's thread.
struct BattSmbusFlashWrite {
	uint16_t address;
	uint8_t length;
	uint8_t data[32];
};

class BATT_SMBUS : public I2CSPIDriver<BATT_SMBUS>
{
public:
	static constexpr uint8_t kDefaultAddress = 0x0B;
	static constexpr uint8_t kDeviceType = 0x7C;
	static constexpr hrt_abstime kIntervalUs = 100000;
	static constexpr uint8_t kMaxFlashBytes = 32;
	static constexpr uint16_t kFlashStart = 0x4000;
	static constexpr uint32_t kFlashEnd = 0x6000;

	enum Method : int { MAN_INFO = 1, UNSEAL = 2, SEAL = 3, SUSPEND = 4, RESUME = 5, WRITE_FLASH = 6 };

	BATT_SMBUS(SMBus *interface, const I2CSPIDriverConfig &config);
	~BATT_SMBUS() override;

	static I2CSPIDriverBase *instantiate(const I2CSPIDriverConfig &config, int runtime_instance);
	static void print_usage();

	int init();
	void RunImpl();
	void custom_method(const BusCLIArguments &cli) override;
	void print_status() override;

	// 1..32 bytes inside the data flash (0x4000..0x5FFF); checked again before every write.
	static bool flash_range_ok(uint32_t address, uint32_t length)
	{
		return length >= 1 && length <= kMaxFlashBytes && address >= kFlashStart && address + length <= kFlashEnd;
	}

private:
	int get_startup_info();
	int get_cell_voltages();
	void set_undervoltage_protection(float average_current);
	int manufacturer_read(uint16_t cmd, void *data, uint8_t length);
	int manufacturer_write(uint16_t cmd, const void *data, uint8_t length);
	int dataflash_write(uint16_t address, const void *data, uint8_t length);
	// Unseal, write, seal again: the gauge stays sealed between writes.
	int unsealed_dataflash_write(uint16_t address, const void *data, uint8_t length);
	int unseal();
	int seal();
	int lifetime_data_flush();
	int lifetime_read_block_one();
	bool armed();

	SMBus *_interface;
	SMBUS_DEVICE_TYPE _device_type{SMBUS_DEVICE_TYPE::UNDEFINED};
	perf_counter_t _cycle{perf_alloc(PC_ELAPSED, "batt_smbus_cycle")};
	float _cell_voltages[7] {};
	float _max_cell_voltage_delta{0.f};
	float _min_cell_voltage{0.f};
	float _pack_power{0.f};
	float _pack_average_power{0.f};
	battery_status_s _last_report{};
	vIDI::Publication<battery_info_s> _battery_info_topic{ORB_ID(battery_info)};
	vIDI::PublicationMulti<battery_status_s> _batt_topic{ORB_ID(battery_status)};
	uint8_t _cell_count{0};
	uint16_t _batt_capacity{0};
	uint16_t _batt_startup_capacity{0};
	uint16_t _cycle_count{0};
	uint16_t _serial_number{0};
	float _crit_thr{0.f};
	float _emergency_thr{0.f};
	float _low_thr{0.f};
	float _c_mult{1.f};
	char _manufacturer_name[22] {};
	uint16_t _manufacture_date{0};
	float _state_of_health{0.f};
	float _lifetime_max_delta_cell_voltage{0.f};
	uint8_t _cell_undervoltage_protection_status{1};
	hrt_abstime _last_cuv_write{0};
	bool _cuv_written{false};
	vIDI::Subscription _vehicle_status_sub{ORB_ID(vehicle_status)};
};
