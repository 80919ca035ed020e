#pragma once
// What the smart-battery drivers share: the Smart Battery System commands, the warning level of a
// charge, the cell spread, and the base driver of a pack read through SBS words.

#include <drivers/drv_hrt.h>
#include <lib/drivers/i2c_spi_buses/i2c_spi_buses.h>
#include <lib/drivers/smbus/SMBus.hpp>
#include <perf/perf_counter.h>
#include <vidi/Publication.hpp>
#include <vidi/PublicationMulti.hpp>
#include <vidi/topics/battery_info.h>
#include <vidi/topics/battery_status.h>

#include <stdio.h>
#include <string.h>

namespace sbs
{
constexpr uint8_t ManufacturerAccess = 0x00;
constexpr uint8_t Temperature = 0x08;
constexpr uint8_t Voltage = 0x09;
constexpr uint8_t Current = 0x0A;
constexpr uint8_t AverageCurrent = 0x0B;
constexpr uint8_t MaxError = 0x0C;
constexpr uint8_t RelativeStateOfCharge = 0x0D;
constexpr uint8_t RemainingCapacity = 0x0F;
constexpr uint8_t FullChargeCapacity = 0x10;
constexpr uint8_t RunTimeToEmpty = 0x11;
constexpr uint8_t AverageTimeToEmpty = 0x12;
constexpr uint8_t CycleCount = 0x17;
constexpr uint8_t ManufactureDate = 0x1B;
constexpr uint8_t SerialNumber = 0x1C;
constexpr uint8_t ManufacturerName = 0x20;
constexpr uint8_t ManufacturerBlockAccess = 0x44;
constexpr uint8_t StateOfHealth = 0x4F;

// The warning of a charge (0..1) against the low, critical and emergency thresholds.
uint8_t warning(float remaining, float low_thr, float crit_thr, float emergency_thr);
// The minimum of n cells and the spread filtered with the previous one: 0.5 (max - min) + 0.5 previous.
float cell_delta(const float *cells, int n, float previous_delta, float &min_cell);
} // namespace sbs

// Base of a driver reading a pack through SBS words on its own SMBus object.
template<class T>
class SMBUS_SBS_BaseClass : public I2CSPIDriver<T>
{
public:
	static constexpr hrt_abstime kIntervalUs = 100000;

	SMBUS_SBS_BaseClass(SMBus *interface, const I2CSPIDriverConfig &config) :
		I2CSPIDriver<T>(config), _interface(interface) {}
	~SMBUS_SBS_BaseClass() override
	{
		perf_free(_cycle);
		delete _interface;
	}

	virtual void RunImpl()
	{
		battery_status_s report{};
		battery_info_s info{};
		uint16_t v = 0;
		int ret = _interface->read_word(sbs::Voltage, v);
		report.voltage_v = float(v) * 0.001f;
		ret |= _interface->read_word(sbs::Current, v);
		report.current_a = -float(int16_t(v)) * 0.001f;
		ret |= _interface->read_word(sbs::RelativeStateOfCharge, v);
		report.remaining = float(v) * 0.01f;
		ret |= _interface->read_word(sbs::RemainingCapacity, v);
		ret |= _interface->read_word(sbs::FullChargeCapacity, v);
		report.capacity = v;
		ret |= _interface->read_word(sbs::CycleCount, v);
		report.cycle_count = v;
		ret |= _interface->read_word(sbs::SerialNumber, v);
		snprintf(info.serial_number, sizeof(info.serial_number), "%u", unsigned(v));
		ret |= _interface->read_word(sbs::Temperature, v);
		report.temperature = float(v) * 0.1f - 273.15f;

		if (ret == 0) {
			report.timestamp = info.timestamp = hrt_absolute_time();
			report.connected = true;
			report.id = info.id = 1;
			_batt_topic.publish(report);
			_battery_info_topic.publish(info);
		}
	}

	void custom_method(const BusCLIArguments &cli) override { (void)cli; }

	// The pack's identity and capacities; stored only when every read succeeds. 0 or -EIO.
	virtual int get_startup_info()
	{
		char name[22] {};
		uint16_t serial = 0, remaining = 0, cycles = 0, full = 0, date = 0;
		int ret = _interface->block_read(sbs::ManufacturerName, name, 21, true);
		ret |= _interface->read_word(sbs::SerialNumber, serial);
		ret |= _interface->read_word(sbs::RemainingCapacity, remaining);
		ret |= _interface->read_word(sbs::CycleCount, cycles);
		ret |= _interface->read_word(sbs::FullChargeCapacity, full);
		ret |= _interface->read_word(sbs::ManufactureDate, date);

		if (ret != 0) {
			return -EIO;
		}

		memcpy(_manufacturer_name, name, sizeof(_manufacturer_name) - 1);
		_serial_number = serial;
		_batt_startup_capacity = remaining;
		_cycle_count = cycles;
		_batt_capacity = full;
		_manufacture_date = date;
		return 0;
	}

protected:
	SMBus *_interface;
	perf_counter_t _cycle{perf_alloc(PC_ELAPSED, "batmon_cycle")};
	vIDI::Publication<battery_info_s> _battery_info_topic{ORB_ID(battery_info)};
	vIDI::PublicationMulti<battery_status_s> _batt_topic{ORB_ID(battery_status)};
	uint8_t _cell_count{0};
	uint16_t _batt_capacity{0};
	uint16_t _batt_startup_capacity{0};
	uint16_t _cycle_count{0};
	uint16_t _serial_number{0};
	char _manufacturer_name[22] {};
	uint16_t _manufacture_date{0};
	float _state_of_health{0.f};
};
