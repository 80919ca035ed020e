/*
 * Declares the UBX message ids and a driver that takes receiver bytes one at a time, decodes
 * frames into the caller's position and satellite records, and sends configuration messages back.
 * Decoding is a state machine whose position, running checksum and payload progress live in
 * members, so a frame may be spread over many parseChar() calls. Replies to configuration arrive
 * in the same stream as navigation data, which is why the acknowledgement state is shared between
 * the decoder and the code that waits.
 */
#pragma once
// The u-blox UBX protocol driver: frame decoding, message handling, acknowledgement waits and the
// receiver configuration.

#include "gps_helper.h"

#include <rtcm.h>

#include <vidi/topics/satellite_info.h>
#include <vidi/topics/sensor_gps.h>

namespace ubx
{
// A frame opens with these two bytes, then class, id, a 16-bit length with the low byte first, the
// payload and two checksum bytes.
constexpr uint8_t kSync1 = 0xB5;
constexpr uint8_t kSync2 = 0x62;

// Message ids as class | id << 8.
constexpr uint16_t msg(uint8_t cls, uint8_t id) { return uint16_t(cls | (id << 8)); }
// This one is 0x0201. A little-endian CPU stores it as 01 02, class before id, which is the order
// on the wire.
constexpr uint16_t NAV_POSLLH = msg(0x01, 0x02);
constexpr uint16_t NAV_STATUS = msg(0x01, 0x03);
constexpr uint16_t NAV_DOP = msg(0x01, 0x04);
constexpr uint16_t NAV_SOL = msg(0x01, 0x06);
constexpr uint16_t NAV_PVT = msg(0x01, 0x07);
constexpr uint16_t NAV_VELNED = msg(0x01, 0x12);
constexpr uint16_t NAV_HPPOSLLH = msg(0x01, 0x14);
constexpr uint16_t NAV_TIMEGPS = msg(0x01, 0x20);
constexpr uint16_t NAV_TIMEUTC = msg(0x01, 0x21);
constexpr uint16_t NAV_SVINFO = msg(0x01, 0x30);
constexpr uint16_t NAV_SAT = msg(0x01, 0x35);
constexpr uint16_t NAV_SVIN = msg(0x01, 0x3B);
constexpr uint16_t NAV_RELPOSNED = msg(0x01, 0x3C);
constexpr uint16_t RXM_SFRBX = msg(0x02, 0x13);
constexpr uint16_t RXM_RAWX = msg(0x02, 0x15);
constexpr uint16_t RXM_RTCM = msg(0x02, 0x32);
constexpr uint16_t INF_ERROR = msg(0x04, 0x00);
constexpr uint16_t INF_WARNING = msg(0x04, 0x01);
constexpr uint16_t INF_NOTICE = msg(0x04, 0x02);
constexpr uint16_t INF_DEBUG = msg(0x04, 0x04);
constexpr uint16_t ACK_NAK = msg(0x05, 0x00);
constexpr uint16_t ACK_ACK = msg(0x05, 0x01);
constexpr uint16_t CFG_PRT = msg(0x06, 0x00);
constexpr uint16_t CFG_MSG = msg(0x06, 0x01);
constexpr uint16_t CFG_RST = msg(0x06, 0x04);
constexpr uint16_t CFG_RATE = msg(0x06, 0x08);
constexpr uint16_t CFG_CFG = msg(0x06, 0x09);
constexpr uint16_t CFG_NAV5 = msg(0x06, 0x24);
constexpr uint16_t CFG_GNSS = msg(0x06, 0x3E);
constexpr uint16_t CFG_VALSET = msg(0x06, 0x8A);
constexpr uint16_t MON_VER = msg(0x0A, 0x04);
constexpr uint16_t MON_HW = msg(0x0A, 0x09);
constexpr uint16_t MON_RF = msg(0x0A, 0x38);

// 8-bit Fletcher sum over class, id, length and payload.
void checksum(const uint8_t *data, size_t len, uint8_t &ck_a, uint8_t &ck_b);
} // namespace ubx

class GPSDriverUBX : public GPSHelper
{
public:
	// The values are neither generation numbers nor ordered by generation: u_blox10 is 11, while
	// u_blox9_F9P_L1L5 is 12. Compare against named boards rather than with < or >.
	enum class Board : uint8_t {
		unknown = 0, u_blox5 = 5, u_blox6 = 6, u_blox7 = 7, u_blox8 = 8, u_blox9 = 9, u_blox9_F9P_L1L2 = 10,
		u_blox10 = 11, u_blox9_F9P_L1L5 = 12, u_blox10_L1L5 = 13, u_blox_X20 = 14,
	};

	// Values run from 0 to 6 in this order, so an entry inserted in the middle renumbers those
	// after it.
	enum class UBXMode : uint8_t {
		Normal = 0, RoverWithMovingBase, MovingBase, RoverWithMovingBaseUART1, MovingBaseUART1,
		RoverWithStaticBaseUart2, GroundControlStation,
	};

	// A default Settings selects Normal mode without PPK output. The mode, heading offset, UART2
	// baud rate and the two flags end up in const members, so changing them takes a new driver.
	struct Settings {
		uint8_t dynamic_model{7};
		uint8_t dgnss_timeout{0};
		uint8_t min_cno{0};
		// Signed, unlike min_cno, so an elevation below the horizon can be expressed.
		int8_t min_elev{0};
		uint8_t output_rate{0};
		float heading_offset{0.f};
		int32_t uart2_baudrate{230400};
		bool ppk_output{false};
		bool jam_det_sensitivity_hi{true};
		UBXMode mode{UBXMode::Normal};
	};

	GPSDriverUBX(Interface gpsInterface, GPSCallbackPtr callback, void *callback_user, sensor_gps_s *gps_position,
		     satellite_info_s *satellite_info, const Settings &settings);
	~GPSDriverUBX() override;
	GPSDriverUBX(const GPSDriverUBX &) = delete;
	GPSDriverUBX &operator=(const GPSDriverUBX &) = delete;

	int configure(unsigned &baudrate, const GPSConfig &config) override;
	int receive(unsigned timeout_ms) override;
	int reset(GPSRestartType restart_type) override;
	// False until configuration has succeeded in setting _configured, and false throughout in
	// RoverWithMovingBase. The UART1 variant of that mode is not excluded.
	bool shouldInjectRTCM() override { return _configured && _mode != UBXMode::RoverWithMovingBase; }

	Board board() const { return _board; }
	// Whether the receiver's own RTCM output is picked out of its stream and forwarded.
	bool forwardsRTCM() const { return _rtcm_parsing != nullptr; }
	bool configured() const { return _configured; }

	// Decoder entry for one byte: the handled bits of a completed frame (0 otherwise).
	int parseChar(uint8_t b);
	void decodeInit();

	// Frames with a good length and checksum but a bad checksum (counted, dropped).
	uint32_t checksumErrors() const { return _checksum_errors; }

private:
	enum AckState : uint8_t { UBX_ACK_IDLE = 0, UBX_ACK_WAITING, UBX_ACK_GOT_ACK, UBX_ACK_GOT_NAK };
	// The states follow the byte order of a frame. The length takes two of them because it arrives
	// as separate low and high bytes.
	enum DecodeState : uint8_t {
		UBX_DECODE_SYNC1 = 0, UBX_DECODE_SYNC2, UBX_DECODE_CLASS, UBX_DECODE_ID, UBX_DECODE_LENGTH1,
		UBX_DECODE_LENGTH2, UBX_DECODE_PAYLOAD, UBX_DECODE_CHKSUM1, UBX_DECODE_CHKSUM2,
	};
	// Kept apart from DecodeState: what to do with a payload is a different question from where
	// the decoder stands in the frame.
	enum RxState : uint8_t { UBX_RXMSG_IGNORE = 0, UBX_RXMSG_HANDLE, UBX_RXMSG_DISABLE, UBX_RXMSG_ERROR_LENGTH };

	// The 16-bit length field can announce up to 65535 payload bytes, so _rx_payload_index must
	// not index _buf without a bound.
	static constexpr size_t kBufSize = 92;
	static constexpr size_t kValsetSize = 256;

	int payloadRxInit();
	int payloadRxAdd(uint8_t b);
	int payloadRxAddSat(uint8_t b);
	int payloadRxAddMonVer(uint8_t b);
	int payloadRxDone();
	void disableMessage();
	int handleRelPosNed(const uint8_t *p);
	int handleSurveyIn(const uint8_t *p);
	void startRTCMForwarding();
	void setTime(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t min, uint8_t sec, int32_t nano);

	bool sendMessage(uint16_t msg, const uint8_t *payload, uint16_t length);
	int waitForAck(uint16_t msg, unsigned timeout_ms);
	bool configureMessageRate(uint16_t msg, uint8_t rate);
	int configureMessageRateAndAck(uint16_t msg, uint8_t rate);

	// CFG-VALSET building
	void cfgValsetInit();
	// An entry takes a 4-byte key plus its value, so a one-byte setting costs 5 bytes of the
	// kValsetSize buffer and a four-byte one 8.
	bool cfgValset(uint32_t key, uint32_t value);
	bool cfgValsetPort(uint32_t key, uint32_t value);
	bool sendValset(bool ack);
	bool sendPrt(uint32_t baudrate);
	int configureDevice(const GPSConfig &config);
	// Receivers below protocol version 27 lack CFG-VALSET and need the separate CFG messages
	// instead.
	int configureDevicePreV27(const GPSConfig &config);
	int activateRTCMOutput(bool reduce_update_rate);

	Interface _interface;
	hrt_abstime _disable_cmd_last{0};
	sensor_gps_s *_gps_position;
	satellite_info_s *_satellite_info;
	AckState _ack_state{UBX_ACK_IDLE};
	uint8_t _buf[kBufSize] {};
	uint8_t _tx_cfg_valset_buf[kValsetSize] {};
	size_t _valset_len{0};
	DecodeState _decode_state{UBX_DECODE_SYNC1};
	RxState _rx_state{UBX_RXMSG_IGNORE};
	bool _configured{false};
	// NAV-POSLLH and NAV-VELNED each bring half of an epoch, hence one flag for each; NAV-PVT
	// carries position and velocity together.
	bool _got_posllh{false};
	bool _got_velned{false};
	bool _proto_ver_27_or_higher{false};
	bool _use_nav_pvt{false};
	uint8_t _rx_ck_a{0};
	uint8_t _rx_ck_b{0};
	uint8_t _dyn_model;
	uint8_t _dgnss_timeout;
	uint8_t _min_cno;
	int8_t _min_elev;
	uint8_t _output_rate;
	// Acknowledgements name the message they answer, so _ack_state alone cannot tell a late reply
	// from the awaited one.
	uint16_t _ack_waiting_msg{0};
	uint16_t _rx_msg{0};
	uint16_t _rx_payload_index{0};
	uint16_t _rx_payload_length{0};
	uint64_t _last_timestamp_time{0};
	Board _board{Board::unknown};
	OutputMode _output_mode{OutputMode::GPS};
	const UBXMode _mode;
	const float _heading_offset;
	const int32_t _uart2_baudrate;
	const bool _ppk_output;
	const bool _jam_det_sensitivity_hi;
	// Null means no forwarding; forwardsRTCM() tests this pointer, so there is no separate flag to
	// keep in step.
	RTCMParsing *_rtcm_parsing{nullptr};
	uint32_t _checksum_errors{0};
};
