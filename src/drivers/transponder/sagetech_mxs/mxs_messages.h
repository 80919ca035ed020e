#pragma once
// The MXS transponder's host messages: records, their encoders and decoders. A frame is 0xAA, type,
// id, payload length, the payload and an 8-bit sum of all bytes before it; integers are big-endian
// except the GPS message's floats.

#include <stddef.h>
#include <stdint.h>

namespace mxs
{

enum MsgType : uint8_t {
	kInstallation = 0x01,
	kFlightId = 0x02,
	kOperating = 0x03,
	kGps = 0x04,
	kDataRequest = 0x05,
	kTargetRequest = 0x0B,
	kAck = 0x80,
	kInstallResponse = 0x81,
	kFlightIdResponse = 0x82,
	kStateVector = 0x91,
	kModeStatus = 0x92,
};

constexpr uint8_t kStartByte = 0xAA;
constexpr size_t kHeaderSize = 4;
constexpr size_t kMaxFrame = kHeaderSize + 255 + 1;

// Total frame lengths of the messages sent.
constexpr size_t kInstallationLen = 41;
constexpr size_t kFlightIdLen = 17;
constexpr size_t kOperatingLen = 17;
constexpr size_t kGpsLen = 68;
constexpr size_t kDataRequestLen = 9;
constexpr size_t kTargetRequestLen = 12;

// Data request codes.
constexpr uint8_t kDataInstall = 129;
constexpr uint8_t kDataFlightId = 130;
constexpr uint8_t kDataStatus = 131;

// Operating modes.
enum OpMode : uint8_t { kModeOff = 0, kModeOn = 1, kModeStandby = 2, kModeAlt = 3 };

struct Installation {
	uint32_t icao;
	char reg[8];             // 7 characters
	uint8_t com0;            // baud codes
	uint8_t com1;
	uint32_t eth_addr;
	uint32_t eth_mask;
	uint16_t eth_port;
	uint8_t sil;
	uint8_t sda;
	uint8_t emitter;         // the transponder's code: set * 16 + code
	uint8_t size;
	uint8_t max_speed;
	int16_t alt_offset;
	uint8_t antenna;
	bool alt_res_100;
	bool hdg_true_north;
	bool airspeed_true;
	bool heater;
	bool wow_connected;
};

struct FlightId {
	char id[9];              // 8 characters
};

struct Operating {
	uint16_t squawk;         // the four octal digits as a number
	uint8_t op_mode;
	bool save_power_up;
	bool enable_sqt;
	bool x_bit;
	bool mil_emergency;
	uint8_t emergency;       // 0..7
	bool ident;
	bool climb_valid;
	int32_t climb_rate;      // ft/min
	bool heading_valid;
	double heading;          // degrees 0..360
	bool airspeed_valid;
	uint16_t airspeed;       // knots
};

struct Gps {
	char lon[12];            // "dddmm.mmmmm"
	char lat[11];            // "ddmm.mmmmm"
	char speed[7];           // "sss.ss" knots
	char track[9];           // "ttt.tttt" degrees
	bool lat_north;
	bool lon_east;
	bool fde_fail;
	bool gps_invalid;
	char time_of_fix[11];    // "hhmmss.sss"
	float height;            // m above the ellipsoid
	float hpl;
	float hfom;
	float vfom;
	uint8_t nacv;
};

struct TargetRequest {
	uint8_t report_type;     // 0 automatic
	uint8_t transmit_port;   // 0 source, 1 COM0, 2 COM1
	uint16_t max_targets;
	uint32_t icao;           // always tracked
	bool state_vector;
	bool mode_status;
	bool target_state;
	bool air_ref_vel;
	bool tisb;
	bool military;
	bool comm_a;
	bool ownship;
};

struct Ack {
	uint8_t ack_type;
	uint8_t ack_id;
	bool fail_xpdr;
	bool fail_system;
	bool fail_crypto;
	bool wow;
	bool maintenance;
	bool host_alt;
	uint8_t op_mode;
	bool alt_valid;
	int32_t altitude;        // signed 24-bit as sent
};

// State vector report.
struct StateVector {
	enum Type : uint8_t { kAirborne = 1, kSurface = 2 };
	Type type;
	uint8_t validity;        // byte 7 of the report
	uint32_t address;
	uint8_t address_type;
	double lat;              // degrees (0 unless valid)
	double lon;
	double geo_alt;          // ft
	double baro_alt;         // ft
	int16_t vrate;           // ft/min
	double speed;            // knots, whole
	double heading;          // degrees, whole for airborne
	double surface_speed;    // knots, whole
	double surface_heading;  // degrees
};

// Validity bits of a state vector report.
enum SvrValid : uint8_t {
	kSvrPosition = 0x80,
	kSvrGeoAlt = 0x40,
	kSvrAirVel = 0x20,
	kSvrSurfSpeed = 0x10,
	kSvrSurfHeading = 0x08,
	kSvrBaroAlt = 0x04,
	kSvrVrateGeo = 0x02,
	kSvrVrateBaro = 0x01,
};

// Address types of a state vector report that name an ICAO aircraft.
constexpr uint8_t kSvrAdrIcaoUnknown = 0;
constexpr uint8_t kSvrAdrIcao = 2;
constexpr uint8_t kSvrAdrIcaoSurface = 4;

// Mode status report.
struct ModeStatus {
	uint32_t address;
	uint8_t address_type;
	bool has_callsign;
	char callsign[9];
};

// Each encoder writes the whole frame with the message id into buf (at least the message's length)
// and returns its length.
size_t encode_installation(uint8_t *buf, const Installation &in, uint8_t id);
size_t encode_flight_id(uint8_t *buf, const FlightId &in, uint8_t id);
size_t encode_operating(uint8_t *buf, const Operating &in, uint8_t id);
size_t encode_gps(uint8_t *buf, const Gps &in, uint8_t id);
size_t encode_data_request(uint8_t *buf, uint8_t request, uint8_t id);
size_t encode_target_request(uint8_t *buf, const TargetRequest &in, uint8_t id);

// Each decoder takes a whole checked frame; true when its payload holds the message.
bool decode_ack(const uint8_t *frame, size_t len, Ack &out);
bool decode_installation(const uint8_t *frame, size_t len, Installation &out);
bool decode_flight_id(const uint8_t *frame, size_t len, FlightId &out);
bool decode_state_vector(const uint8_t *frame, size_t len, StateVector &out);
bool decode_mode_status(const uint8_t *frame, size_t len, ModeStatus &out);

// The 8-bit sum of n bytes.
uint8_t checksum(const uint8_t *data, size_t n);

// Surface ground-speed code to whole knots.
double surface_speed_knots(uint8_t code);

} // namespace mxs
