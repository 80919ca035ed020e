#pragma once
// Layouts of the further DroneCAN messages the sensor bridges and the ESC controller take: fuel tank,
// hygrometer, optical flow, button, relative heading, ESC extended status (as field tables), the
// first-generation GNSS fix and the moving-baseline data (raw bytes, the payload itself).

#include "field_codec.h"

#include <stddef.h>
#include <stdint.h>

namespace uavcan
{

// uavcan.equipment.ice.FuelTankStatus.
struct FuelTankStatus {
	uint8_t available_fuel_volume_percent{0};   // uint7
	float available_fuel_volume_cm3{0.f};
	float fuel_consumption_rate_cm3pm{0.f};
	float fuel_temperature{0.f};                // K, float16
	uint8_t fuel_tank_id{0};
	static const Layout layout;
};

// dronecan.sensors.hygrometer.Hygrometer (float16 kelvin and percent).
struct Hygrometer {
	float temperature{0.f};
	float humidity{0.f};
	uint8_t id{0};
	static const Layout layout;
};

// com.hex.equipment.flow.Measurement.
struct FlowMeasurement {
	float integration_interval{0.f};   // s
	float rate_gyro_integral[2] {};    // rad
	float flow_integral[2] {};         // rad
	uint8_t quality{0};
	static const Layout layout;
};

// ardupilot.indication.Button.
struct Button {
	static constexpr uint8_t ButtonSafety = 1;
	uint8_t button{0};
	uint8_t press_time{0};   // tenths of a second
	static const Layout layout;
};

// ardupilot.gnss.RelPosHeading.
struct GnssRelPosHeading {
	uint64_t timestamp_usec{0};   // uint56
	bool reported_heading_acc_available{false};
	float reported_heading_deg{0.f};
	float reported_heading_acc_deg{0.f};
	float relative_distance_m{0.f};   // float16
	float relative_down_pos_m{0.f};   // float16
	static const Layout layout;
};

// uavcan.equipment.esc.StatusExtended.
struct EscStatusExtended {
	uint8_t input_pct{0};               // uint7
	uint8_t output_pct{0};              // uint7
	int8_t motor_temperature_degC{0};
	uint16_t motor_angle{0};            // uint9
	uint32_t status_flags{0};           // uint19
	uint8_t esc_index{0};               // uint5
	static const Layout layout;
};

// uavcan.equipment.gnss.Fix: float16 velocity, two covariances of up to 9 entries (the last one
// runs to the payload's end).
struct GnssFix {
	static constexpr unsigned MaxCovariance = 9;
	uint64_t timestamp_usec{0};        // uint56
	uint64_t gnss_timestamp_usec{0};   // uint56
	uint8_t gnss_time_standard{0};     // uint3
	uint8_t num_leap_seconds{0};
	int64_t longitude_deg_1e8{0};      // int37
	int64_t latitude_deg_1e8{0};       // int37
	int32_t height_ellipsoid_mm{0};    // int27
	int32_t height_msl_mm{0};          // int27
	float ned_velocity[3] {};
	uint8_t sats_used{0};              // uint6
	uint8_t status{0};                 // uint2
	float pdop{0.f};
	uint8_t position_covariance_len{0};
	float position_covariance[MaxCovariance] {};
	uint8_t velocity_covariance_len{0};
	float velocity_covariance[MaxCovariance] {};
	static const Layout head;          // the fields before the covariances
};

int encode(const GnssFix &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, GnssFix &out);

// ardupilot.gnss.MovingBaselineData: up to 300 bytes, the whole payload.
static constexpr size_t MovingBaselineDataMax = 300;

// The field-table messages.
template<class T> int encodeMessage(const T &m, uint8_t *buf, size_t capacity)
{
	return encodeFields(T::layout, &m, buf, capacity);
}

template<class T> int decodeMessage(const uint8_t *buf, size_t len, T &out)
{
	return decodeFields(T::layout, buf, len, &out);
}

} // namespace uavcan
