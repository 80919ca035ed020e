/*
 * Reports batteries, speed controllers, engine, fuel and rotation speed, mostly by scaling one
 * topic record into one message. Two streams keep state between calls: battery info remembers
 * serial numbers by topic instance and joins them to status records by battery id, and the ESC
 * stream gathers reports into per-motor slots before splitting them into messages of four. In the
 * ESC stream, update_data() must run before get_size() and send() can reflect new records, since
 * both rely on the count it stores.
 */
#pragma once
// Power and propulsion: BATTERY_STATUS, BATTERY_INFO, ESC_INFO, ESC_STATUS, EFI_STATUS, FUEL_STATUS, RAW_RPM.

#include "stream_base.h"

#include <vidi/topics/battery_info.h>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/esc_status.h>
#include <vidi/topics/fuel_tank_status.h>
#include <vidi/topics/internal_combustion_engine_status.h>
#include <vidi/topics/rpm.h>

#include <cstdio>
#include <type_traits>

// Serves up to three battery instances. The battery is identified by its own id and not by the
// topic instance, which is why build() ignores that argument.
class StreamBatteryStatus : public MultiTopicStream<StreamBatteryStatus, mav::battery_status_s, battery_status_s, 3>
{
public:
	static constexpr const char *NAME = "BATTERY_STATUS";
	explicit StreamBatteryStatus(Mavlink *mavlink) : MultiTopicStream(mavlink, ORB_ID(battery_status)) {}

	static mav::battery_status_s build(const battery_status_s &b, unsigned instance = 0)
	{
		(void)instance;
		// A value of -1 in the topic means unknown. The tolerance is so small that only -1 itself,
		// give or take float rounding, matches; a real reading such as -0.99 A is still converted.
		constexpr float eps = 1.19e-7f;
		mav::battery_status_s msg{};
		// Topic ids count from 1 and message ids from 0.
		msg.id = uint8_t(b.id - 1);
		msg.battery_function = 1;   // all
		msg.type = 1;   // LiPo
		// These stay at -1, meaning unknown, when the battery is not connected.
		msg.current_consumed = -1;
		msg.current_battery = -1;
		msg.battery_remaining = -1;
		msg.energy_consumed = -1;

		if (b.connected) {
			msg.current_consumed = fabsf(b.discharged_mah + 1.f) < eps ? -1 : int32_t(b.discharged_mah);
			msg.current_battery = fabsf(b.current_a + 1.f) < eps ? -1 : int16_t(b.current_a * 100.f);
			// Rounded, not truncated: 0.875 is 87.5 and becomes 88 percent.
			msg.battery_remaining = fabsf(b.remaining + 1.f) < eps ? -1 : int8_t(lroundf(b.remaining * 100.f));
			// At least 1 s, because 0 stands for unknown: 0.4 s left is sent as 1.
			msg.time_remaining = std::isfinite(b.time_remaining_s) ? int32_t(fmaxf(1.f, b.time_remaining_s)) : 0;
		}

		static constexpr uint8_t charge_states[] {1, 2, 3, 4, 5, 0, 6, 7};   // by warning
		// The bounds test keeps an unexpected warning value from reading past the table; it yields
		// 0 instead.
		msg.charge_state = b.warning < sizeof(charge_states) ? charge_states[b.warning] : 0;
		msg.fault_bitmask = b.faults;
		// In hundredths of a degree, 23.5 becoming 2350, with INT16_MAX where there is no usable
		// reading.
		msg.temperature = (b.connected && std::isfinite(b.temperature)) ? int16_t(b.temperature * 100.f) : INT16_MAX;
		uint16_t cells[14];

		for (uint16_t &c : cells) {
			// UINT16_MAX marks an unused cell, so whatever is not filled below reads as absent and
			// not as 0 V.
			c = UINT16_MAX;
		}

		if (b.connected) {
			// A cell count alone is not enough, since it may be configured without any per-cell
			// measurement. The first cell must also show a voltage, or the pack voltage is used.
			if (b.cell_count > 0 && b.voltage_cell_v[0] >= 0.0001f) {
				const unsigned n = b.cell_count < 14 ? b.cell_count : 14;

				for (unsigned i = 0; i < n; ++i) {
					cells[i] = uint16_t(b.voltage_cell_v[i] * 1000.f);
				}

			} else {
				// the pack voltage in pieces of 65534 mV and the remainder
				uint32_t mv = uint32_t(b.voltage_v * 1000.f);

				// The largest voltage the ten entries are allowed to carry. Above it every cell
				// stays marked unused, so the sum is never a cut-off one.
				if (mv <= 655339) {
					for (unsigned i = 0; i < 10 && mv > 0; ++i) {
						// Each piece stops at 65534 because 65535 is the mark for unused. A 100 V
						// pack is 100000 mV and gives 65534 and 34466, and the receiver adds them
						// up.
						cells[i] = uint16_t(mv > 65534 ? 65534 : mv);
						mv -= cells[i];
					}
				}
			}
		}

		// The first ten entries go to the main array and the last four to its extension, so cells
		// 11 to 14 of a large pack are kept.
		memcpy(msg.voltages, cells, 10 * sizeof(uint16_t));
		memcpy(msg.voltages_ext, cells + 10, 4 * sizeof(uint16_t));
		return msg;
	}
};

// BATTERY_INFO: the id and serial number of each battery_info instance are kept in its slot; a new
// battery status record is sent when a slot holds its (non-zero) battery id.
class StreamBatteryInfo : public MavlinkStream
{
public:
	KAV_STREAM_NAME_ID(StreamBatteryInfo, "BATTERY_INFO", mav::battery_info_s::MSG_ID)
	unsigned get_size() override
	{
		// One message per advertised battery status, but nothing while no battery info exists,
		// since no slot could match.
		return _info_subs.advertised_count() > 0 ? _status_subs.advertised_count() * frame_size<mav::battery_info_s>() : 0;
	}
	bool size_follows_advertisement() const override { return true; }
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamBatteryInfo(mavlink); }

	struct slot_s {
		uint8_t id;
		char serial_number[32];
	};

	// Capacities in Ah from the status's mAh; the manufacture date (day bits 0-4, month bits 5-8, years
	// since 1980 bits 9-15) as DDMMYYYY.
	static mav::battery_info_s build(const battery_status_s &b, const slot_s &slot)
	{
		mav::battery_info_s msg{};
		msg.id = uint8_t(b.id - 1);
		static_assert(sizeof(msg.serial_number) == sizeof(slot.serial_number), "serial number length");
		memcpy(msg.serial_number, slot.serial_number, sizeof(msg.serial_number));
		// Forces a terminator, so a serial number that fills the field loses its last character.
		msg.serial_number[sizeof(msg.serial_number) - 1] = '\0';
		msg.design_capacity = float(b.capacity) * 0.001f;
		// State of health is a percentage: 5000 mAh at 90 percent gives 4.5 Ah, beside a design
		// capacity of 5 Ah.
		msg.full_charge_capacity = float(b.capacity) * float(b.state_of_health) * 0.01f * 0.001f;
		msg.cycle_count = b.cycle_count;

		if (b.manufacture_date != 0) {
			// Example: 23185 is 45 x 512 + 4 x 32 + 17, so day 17, month 4, year 1980 + 45,
			// written as 17042025. A date of 0 means none and leaves the field empty.
			const unsigned day = b.manufacture_date & 0x1fu;
			const unsigned month = (b.manufacture_date >> 5) & 0xfu;
			const unsigned year = (b.manufacture_date >> 9) + 1980u;
			char date[sizeof(msg.manufacture_date)];
			snprintf(date, sizeof(date), "%02u%02u%04u", day, month, year);
			memcpy(msg.manufacture_date, date, sizeof(date));
		}

		return msg;
	}

	static constexpr unsigned N = 3;

	// Keeps a battery_info record of the given instance in that instance's slot.
	void take(const battery_info_s &info, unsigned instance)
	{
		if (instance < N) {
			_slots[instance].id = info.id;
			memcpy(_slots[instance].serial_number, info.serial_number, sizeof(_slots[instance].serial_number));
		}
	}

	// The slot holding battery id, none for id 0.
	const slot_s *find(uint8_t id) const
	{
		for (const slot_s &slot : _slots) {
			// Id 0 is refused because unfilled slots are zeroed and would match it. With duplicate
			// ids the lowest instance wins.
			if (id != 0 && slot.id == id) {
				return &slot;
			}
		}

		return nullptr;
	}

private:
	vIDI::SubscriptionMultiArray<battery_status_s, N> _status_subs{ORB_ID::battery_status};
	vIDI::SubscriptionMultiArray<battery_info_s, N> _info_subs{ORB_ID::battery_info};
	slot_s _slots[N] {};

	bool send() override
	{
		// Info comes before status, so a serial number arriving in this call can already be used
		// for a status record in the same call.
		for (unsigned i = 0; i < N; ++i) {
			battery_info_s info;

			if (_info_subs[i].update(&info)) {
				take(info, i);
			}
		}

		bool sent = false;

		for (unsigned i = 0; i < N; ++i) {
			battery_status_s status;

			// A status without a matching slot is used up unsent; that battery appears with its
			// next status record after its info has arrived.
			if (_status_subs[i].update(&status)) {
				const slot_s *slot = find(status.id);

				if (slot != nullptr) {
					_mavlink->send(build(status, *slot));
					sent = true;
				}
			}
		}

		return sent;
	}
};

// ESC_INFO and ESC_STATUS: slots of motors 1..12 filled from every ESC status instance, sent four per
// message; a slot silent for 100 ms is sent empty.
template<typename Msg>
class StreamEsc : public MavlinkStream
{
public:
	static constexpr bool INFO = std::is_same<Msg, mav::esc_info_s>::value;
	static constexpr const char *NAME = INFO ? "ESC_INFO" : "ESC_STATUS";
	explicit StreamEsc(Mavlink *mavlink) : MavlinkStream(mavlink) {}
	const char *get_name() const override { return NAME; }
	uint16_t get_id() override { return Msg::MSG_ID; }
	unsigned get_size() override
	{
		// Rounds up to whole messages of four: 5 ESCs need 2. Three messages cover the 12 slots,
		// so larger counts are capped there.
		const unsigned messages = (_esc_count + 3) / 4;
		return (messages < 3 ? messages : 3) * frame_size<Msg>();
	}
	static MavlinkStream *new_instance(Mavlink *mavlink) { return new (std::nothrow) StreamEsc(mavlink); }

	struct slot_s {
		hrt_abstime timestamp;
		int32_t rpm;
		float voltage, current;
		uint32_t error_count;
		uint16_t failures;
		int16_t temperature;
		uint8_t connection_type;
		bool online;
	};

	// Takes one ESC status record into the slots.
	void take(const esc_status_s &status, hrt_abstime now)
	{
		for (unsigned i = 0; i < status.esc_count && i < 12; ++i) {
			const esc_report_s &r = status.esc[i];

			// Functions 101 to 112 are motors 1 to 12; anything else has no slot and is skipped,
			// which also keeps the index below in range.
			if (r.actuator_function < 101 || r.actuator_function > 112) {
				continue;
			}

			slot_s &s = _slots[r.actuator_function - 101];
			s.timestamp = now;
			s.rpm = r.esc_rpm;
			s.voltage = r.esc_voltage;
			s.current = r.esc_current;
			s.error_count = r.esc_errorcount;
			s.failures = r.failures;
			s.temperature = int16_t(r.esc_temperature * 100.f);
			s.connection_type = status.esc_connectiontype;
			// The online flags are ordered by report, not by motor. For report 2 with function
			// 105, bit 2 is stored in slot 4.
			s.online = status.esc_online_flags & (1u << i);
		}
	}

	// The message with index 4 x k.
	Msg build(unsigned k, hrt_abstime now) const
	{
		Msg msg{};
		msg.index = uint8_t(4 * k);
		msg.time_usec = now;
		int32_t rpm[4] {};
		float voltage[4] {}, current[4] {};
		uint32_t errors[4] {};
		uint16_t failures[4] {};
		int16_t temperature[4] {};
		bool first = true;

		for (unsigned j = 0; j < 4; ++j) {
			const slot_s &s = _slots[4 * k + j];

			// Timestamp 0 is a slot that was never filled. Adding the limit to the timestamp,
			// instead of subtracting from now, cannot wrap when the slot is newer than now.
			if (s.timestamp == 0 || now > s.timestamp + 100000) {
				continue;
			}

			rpm[j] = s.rpm;
			voltage[j] = s.voltage;
			current[j] = s.current;
			errors[j] = s.error_count;
			failures[j] = s.failures;
			temperature[j] = s.temperature;

			if constexpr(INFO) {
				if (s.online) {
					// The bit is the position within this message, so slot 6 sets bit 2 of the
					// message with k = 1.
					msg.info |= uint8_t(1u << j);
				}

				// The message has room for a single connection type, taken from the first slot
				// that is still live.
				if (first) {
					msg.connection_type = s.connection_type;
					first = false;
				}
			}
		}

		if constexpr(INFO) {
			msg.counter = _counter;
			msg.count = uint8_t(_esc_count);
			memcpy(msg.failure_flags, failures, sizeof(failures));
			memcpy(msg.error_count, errors, sizeof(errors));
			memcpy(msg.temperature, temperature, sizeof(temperature));

		} else {
			memcpy(msg.rpm, rpm, sizeof(rpm));
			memcpy(msg.voltage, voltage, sizeof(voltage));
			memcpy(msg.current, current, sizeof(current));
		}

		return msg;
	}

	void set_counts(unsigned count, uint16_t counter) { _esc_count = count; _counter = counter; }

private:
	vIDI::SubscriptionMultiArray<esc_status_s, 10> _esc_subs{ORB_ID::esc_status};
	AbsentInstances _esc_absent;
	slot_s _slots[12] {};
	// The last count and counter of each instance are kept, so an instance without news still
	// contributes to the sums.
	uint8_t _counts[10] {};
	uint16_t _counters[10] {};
	unsigned _esc_count{0};
	uint16_t _counter{0};

	void update_data() override
	{
		if (_esc_absent.none_present(_esc_subs)) {
			set_counts(0, 0);   // no instance ever had a record: every count is 0
			return;
		}

		hrt_abstime now = 0;   // read at the first record
		unsigned count = 0;
		uint16_t counter = 0;

		for (unsigned i = 0; i < 10; ++i) {
			esc_status_s status;

			if (_esc_subs[i].update(&status)) {
				if (now == 0) {
					// Read once, so that slots filled in the same pass share a single time.
					now = hrt_absolute_time();
				}

				_counts[i] = status.esc_count;
				_counters[i] = status.counter;
				take(status, now);
			}

			count += _counts[i];
			// Sums in 16 bits and wraps on overflow, so it shows change and is not a total.
			counter = uint16_t(counter + _counters[i]);
		}

		set_counts(count, counter);
	}

	bool send() override
	{
		if (_esc_count == 0) {
			return false;
		}

		const hrt_abstime now = hrt_absolute_time();
		const unsigned messages = (_esc_count + 3) / 4 < 3 ? (_esc_count + 3) / 4 : 3;

		for (unsigned k = 0; k < messages; ++k) {
			// Every message of the set is built with the same now, so they share a timestamp and
			// the same judgement of which slots are silent.
			_mavlink->send(build(k, now));
		}

		return true;
	}
};
using StreamEscInfo = StreamEsc<mav::esc_info_s>;
using StreamEscStatus = StreamEsc<mav::esc_status_s>;

// One message per new engine record, with values passed on in the topic's units.
class StreamEfiStatus : public TopicStream<StreamEfiStatus, mav::efi_status_s, internal_combustion_engine_status_s>
{
public:
	static constexpr const char *NAME = "EFI_STATUS";
	explicit StreamEfiStatus(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(internal_combustion_engine_status)) {}

	static mav::efi_status_s build(const internal_combustion_engine_status_s &e)
	{
		mav::efi_status_s msg{};
		msg.health = e.state;
		msg.ecu_index = e.ecu_index;
		msg.rpm = float(e.engine_speed_rpm);
		msg.fuel_consumed = e.estimated_consumed_fuel_volume_cm3;
		msg.fuel_flow = e.fuel_consumption_rate_cm3pm;
		msg.engine_load = e.engine_load_percent;
		msg.throttle_position = e.throttle_position_percent;
		// The topic has a single throttle value, which serves both the position and the output
		// field.
		msg.throttle_out = e.throttle_position_percent;
		msg.spark_dwell_time = e.spark_dwell_time_ms;
		msg.barometric_pressure = e.atmospheric_pressure_kpa;
		msg.intake_manifold_pressure = e.intake_manifold_pressure_kpa;
		msg.intake_manifold_temperature = e.intake_manifold_temperature;
		msg.cylinder_head_temperature = e.cylinder_head_temperature;
		msg.ignition_timing = e.ignition_timing_deg;
		msg.injection_time = e.injection_time_ms;
		msg.exhaust_gas_temperature = e.exhaust_gas_temperature;
		msg.pt_compensation = e.lambda_coefficient;
		return msg;
	}
};

// Copies one tank's record field by field; the tank id lets a receiver tell several tanks apart.
class StreamFuelStatus : public TopicStream<StreamFuelStatus, mav::fuel_status_s, fuel_tank_status_s>
{
public:
	static constexpr const char *NAME = "FUEL_STATUS";
	explicit StreamFuelStatus(Mavlink *mavlink) : TopicStream(mavlink, ORB_ID(fuel_tank_status)) {}

	static mav::fuel_status_s build(const fuel_tank_status_s &f)
	{
		mav::fuel_status_s msg{};
		msg.maximum_fuel = f.maximum_fuel_capacity;
		msg.consumed_fuel = f.consumed_fuel;
		msg.remaining_fuel = f.remaining_fuel;
		msg.flow_rate = f.fuel_consumption_rate;
		msg.temperature = f.temperature;
		msg.fuel_type = f.fuel_type;
		msg.id = f.fuel_tank_id;
		msg.percent_remaining = f.percent_remaining;
		return msg;
	}
};

class StreamRawRpm : public MultiTopicStream<StreamRawRpm, mav::raw_rpm_s, rpm_s, 10>
{
public:
	static constexpr const char *NAME = "RAW_RPM";
	explicit StreamRawRpm(Mavlink *mavlink) : MultiTopicStream(mavlink, ORB_ID(rpm)) {}

	static mav::raw_rpm_s build(const rpm_s &r, unsigned instance)
	{
		mav::raw_rpm_s msg{};
		// The topic instance becomes the index, since nothing else in the message separates one
		// sensor from another.
		msg.index = uint8_t(instance);
		msg.frequency = r.rpm_estimate;
		return msg;
	}
};
