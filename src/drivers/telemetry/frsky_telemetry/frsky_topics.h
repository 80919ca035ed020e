#pragma once
// The vehicle topics both FrSky protocols report, each keeping its last sample, and the flight-mode
// code of a navigation state.

#include <vidi/Subscription.hpp>
#include <vidi/topics/battery_status.h>
#include <vidi/topics/sensor_gps.h>
#include <vidi/topics/vehicle_acceleration.h>
#include <vidi/topics/vehicle_air_data.h>
#include <vidi/topics/vehicle_global_position.h>
#include <vidi/topics/vehicle_local_position.h>
#include <vidi/topics/vehicle_status.h>

#include <stdint.h>

struct frsky_subscription_data_s {
	vIDI::SubscriptionData<battery_status_s> battery_status{ORB_ID(battery_status)};
	vIDI::SubscriptionData<vehicle_acceleration_s> vehicle_acceleration{ORB_ID(vehicle_acceleration)};
	vIDI::SubscriptionData<vehicle_air_data_s> vehicle_air_data{ORB_ID(vehicle_air_data)};
	vIDI::SubscriptionData<vehicle_global_position_s> vehicle_global_position{ORB_ID(vehicle_global_position)};
	vIDI::SubscriptionData<sensor_gps_s> vehicle_gps_position{ORB_ID(vehicle_gps_position)};
	vIDI::SubscriptionData<vehicle_local_position_s> vehicle_local_position{ORB_ID(vehicle_local_position)};
	vIDI::SubscriptionData<vehicle_status_s> vehicle_status{ORB_ID(vehicle_status)};

	// Takes the new sample of every topic that has one.
	void update();
};

// S.Port keeps the same record.
using s_port_subscription_data_s = frsky_subscription_data_s;

// The flight-mode code of a navigation state; -1 for none (states 11-13, 16 and 20 and above).
int16_t get_telemetry_flight_mode(int nav_state);

// Broken-down UTC time of a GPS sample's time_utc_usec.
struct frsky_utc_s {
	int year;    // e.g. 2026
	int month;   // 1..12
	int day;     // 1..31
	int hour;
	int minute;
	int second;
};
frsky_utc_s frsky_utc(uint64_t time_utc_usec);
