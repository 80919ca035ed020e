#pragma once
// Layouts of the DroneCAN sensor messages the node takes or sends: the GNSS fix (Fix2) with its
// auxiliary dilutions, the RTCM correction stream and the battery report.

#include <stddef.h>
#include <stdint.h>

namespace uavcan
{

// uavcan.equipment.gnss.Fix2.
struct GnssFix2 {
	static constexpr unsigned MaxCovariance = 36;
	uint64_t timestamp_usec{0};        // uint56
	uint64_t gnss_timestamp_usec{0};   // uint56
	uint8_t gnss_time_standard{0};     // uint3: NONE 0, TAI 1, UTC 2, GPS 3
	uint8_t num_leap_seconds{0};       // 0 = unknown
	int64_t longitude_deg_1e8{0};      // int37
	int64_t latitude_deg_1e8{0};       // int37
	int32_t height_ellipsoid_mm{0};    // int27
	int32_t height_msl_mm{0};          // int27
	float ned_velocity[3] {};
	uint8_t sats_used{0};              // uint6
	uint8_t status{0};                 // uint2: NO_FIX 0, TIME_ONLY 1, 2D 2, 3D 3
	uint8_t mode{0};                   // uint4: SINGLE 0, DGPS 1, RTK 2, PPP 3
	uint8_t sub_mode{0};               // uint6
	uint8_t covariance_len{0};
	float covariance[MaxCovariance] {};   // float16 on the wire
	float pdop{0.f};                   // float16
	// ecef_position_velocity[<=1]
	bool has_ecef{false};
	float ecef_velocity_xyz[3] {};
	int64_t ecef_position_xyz_mm[3] {};   // int36
	uint8_t ecef_covariance_len{0};
	float ecef_covariance[MaxCovariance] {};
};

// uavcan.equipment.gnss.Auxiliary (float16 dilutions, sat counts).
struct GnssAuxiliary {
	float gdop{0.f}, pdop{0.f}, hdop{0.f}, vdop{0.f}, tdop{0.f}, ndop{0.f}, edop{0.f};
	uint8_t sats_visible{0};   // uint7
	uint8_t sats_used{0};      // uint6
};

// uavcan.equipment.gnss.RTCMStream: protocol id and up to 128 bytes (the payload's tail).
struct GnssRtcmStream {
	static constexpr unsigned MaxData = 128;
	static constexpr uint8_t ProtocolRtcm3 = 3;
	uint8_t protocol_id{ProtocolRtcm3};
	uint8_t len{0};
	uint8_t data[MaxData] {};
};

// uavcan.equipment.power.BatteryInfo.
struct BatteryInfo {
	static constexpr uint16_t StatusFlagInUse = 1;
	float temperature{0.f};   // K
	float voltage{0.f};       // V
	float current{0.f};       // A
	float average_power_10sec{0.f};
	float remaining_capacity_wh{0.f};
	float full_charge_capacity_wh{0.f};
	float hours_to_full_charge{0.f};
	uint16_t status_flags{0};        // uint11
	uint8_t state_of_health_pct{0};  // uint7
	uint8_t state_of_charge_pct{0};  // uint7
	uint8_t state_of_charge_pct_stdev{0};   // uint7
	uint8_t battery_id{0};
	uint32_t model_instance_id{0};
	uint8_t model_name_len{0};
	char model_name[32] {};   // NUL-terminated, at most 31
};

// uavcan.equipment.ahrs.MagneticFieldStrength and ...2 (with sensor_id): float16 field in gauss; the
// covariance (up to 9) is skipped.
struct MagneticFieldStrength {
	uint8_t sensor_id{0};   // the second kind only
	float magnetic_field_ga[3] {};
};

// uavcan.equipment.air_data.StaticPressure (float32 Pa, float16 variance) and StaticTemperature
// (float16 K, float16 variance).
struct StaticPressure {
	float static_pressure{0.f};
	float static_pressure_variance{0.f};
};

// uavcan.equipment.air_data.IndicatedAirspeed and TrueAirspeed: float16 m/s and its variance.
struct Airspeed {
	float airspeed{0.f};
	float variance{0.f};
};

// uavcan.equipment.air_data.RawAirData (the covariance, up to 16, is skipped).
struct RawAirData {
	uint8_t flags{0};
	float static_pressure{0.f};         // Pa
	float differential_pressure{0.f};   // Pa
	float static_pressure_sensor_temperature{0.f};         // K
	float differential_pressure_sensor_temperature{0.f};   // K
	float static_air_temperature{0.f};  // K
	float pitot_temperature{0.f};       // K
};

struct StaticTemperature {
	float static_temperature{0.f};
	float static_temperature_variance{0.f};
};

// ardupilot.equipment.power.BatteryInfoAux: cell voltages (up to 255 on the wire; the first 14 kept).
struct BatteryInfoAux {
	static constexpr unsigned MaxCells = 14;
	uint64_t timestamp_usec{0};   // uint56
	uint8_t cell_count{0};        // as sent
	float voltage_cell[MaxCells] {};
	uint16_t cycle_count{0};
	uint16_t over_discharge_count{0};
	float max_current{0.f};
	float nominal_voltage{0.f};
	bool is_powering_off{false};
	uint8_t battery_id{0};
};

// uavcan.equipment.range_sensor.Measurement (the beam orientation is skipped).
struct RangeMeasurement {
	static constexpr uint8_t TypeSonar = 1;
	static constexpr uint8_t TypeLidar = 2;
	static constexpr uint8_t TypeRadar = 3;
	static constexpr uint8_t ReadingValidRange = 1;
	uint64_t timestamp_usec{0};   // uint56
	uint8_t sensor_id{0};
	float field_of_view{0.f};     // rad
	uint8_t sensor_type{0};       // uint5
	uint8_t reading_type{0};      // uint3: UNDEFINED 0, VALID_RANGE 1, TOO_CLOSE 2, TOO_FAR 3
	float range{0.f};             // m
};

// uavcan.equipment.ahrs.RawIMU (the covariance, up to 36, is skipped).
struct RawImu {
	uint64_t timestamp_usec{0};   // uint56
	float integration_interval{0.f};
	float rate_gyro_latest[3] {};        // rad/s, float16
	float rate_gyro_integral[3] {};      // rad
	float accelerometer_latest[3] {};    // m/s^2, float16
	float accelerometer_integral[3] {};  // m/s
};

// Byte count or -EMSGSIZE; 0 or -EBADMSG (a short payload, an array over its bound).
int encode(const GnssFix2 &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, GnssFix2 &out);
int encode(const GnssAuxiliary &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, GnssAuxiliary &out);
int encode(const GnssRtcmStream &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, GnssRtcmStream &out);
// with_id: the second kind (sensor_id first).
int encode(const MagneticFieldStrength &m, bool with_id, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, bool with_id, MagneticFieldStrength &out);
int encode(const StaticPressure &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, StaticPressure &out);
int encode(const Airspeed &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, Airspeed &out);
int encode(const RawAirData &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, RawAirData &out);
int encode(const StaticTemperature &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, StaticTemperature &out);
// The cells beyond the 14 kept are encoded as 0 V.
int encode(const BatteryInfoAux &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, BatteryInfoAux &out);
int encode(const RangeMeasurement &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, RangeMeasurement &out);
int encode(const RawImu &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, RawImu &out);
int encode(const BatteryInfo &m, uint8_t *buf, size_t capacity);
int decode(const uint8_t *buf, size_t len, BatteryInfo &out);

} // namespace uavcan
