// UBX receiver configuration: baud search, port protocols, navigation settings and output messages.

#include "ubx.h"

#include <kav_platform_common/log.h>

#include <string.h>

namespace
{
// The long timeout is used in configure() for the wipe and for the first CFG_VALSET probe; the
// other waits for a reply use the short one.
constexpr unsigned kAckTimeoutMs = 250;
constexpr unsigned kLongAckTimeoutMs = 2000;
// These rates are tried in this order when the baud rate is unknown. The list also limits what a
// caller may ask for, since configure() returns -1 for a fixed rate that is not in it.
constexpr unsigned kBaudrates[] = {38400, 57600, 9600, 115200, 230400, 460800, 921600};

// UBX fields are little-endian, so copying the host value directly relies on a little-endian CPU.
// Using memcpy also allows destinations that are not aligned, such as a key in the middle of the
// CFG_VALSET buffer.
void put16(uint8_t *b, uint16_t v) { memcpy(b, &v, 2); }
void put32(uint8_t *b, uint32_t v) { memcpy(b, &v, 4); }
} // namespace

// Sends one frame in up to three writes: header, payload, checksum. It does not wait for a reply;
// callers that need one call waitForAck() next. False means that a write was short or failed, in
// which case part of the frame may already have gone out.
bool GPSDriverUBX::sendMessage(uint16_t msg, const uint8_t *payload, uint16_t length)
{
	// A message number holds the class in its low byte and the id in its high byte, so the class
	// goes out first. parseChar() builds _rx_msg the same way round.
	uint8_t header[6] = {ubx::kSync1, ubx::kSync2, uint8_t(msg & 0xFF), uint8_t(msg >> 8), uint8_t(length & 0xFF),
			     uint8_t(length >> 8)
			    };
	uint8_t ck[2] {};
	// The checksum leaves out the two sync bytes. Both sums are carried on into the payload call
	// below, so header and payload count as one run of bytes.
	ubx::checksum(header + 2, 4, ck[0], ck[1]);

	if (length > 0) {
		ubx::checksum(payload, length, ck[0], ck[1]);
	}

	if (write(header, sizeof(header)) != int(sizeof(header))) {
		return false;
	}

	if (length > 0 && write(payload, length) != int(length)) {
		return false;
	}

	return write(ck, sizeof(ck)) == int(sizeof(ck));
}

// Runs the receive loop until the reply to msg is seen or the time is up, and returns 0 only for
// an acknowledge. The state is set by payloadRxDone() while receive() parses bytes, so this works
// only while _configured is false; after that, payloadRxInit() ignores ACK frames.
int GPSDriverUBX::waitForAck(uint16_t msg, unsigned timeout_ms)
{
	_ack_state = UBX_ACK_WAITING;
	_ack_waiting_msg = msg;
	const hrt_abstime deadline = hrt_absolute_time() + hrt_abstime(timeout_ms) * 1000;

	while (_ack_state == UBX_ACK_WAITING) {
		const hrt_abstime now = hrt_absolute_time();

		if (now >= deadline) {
			break;
		}

		// a read error ends the wait: nothing more will arrive
		if (receive(unsigned((deadline - now) / 1000) + 1) < 0 && _ack_state == UBX_ACK_WAITING) {
			break;
		}
	}

	const int ret = _ack_state == UBX_ACK_GOT_ACK ? 0 : -1;
	// Back to idle, so a late reply no longer matches anything in payloadRxDone().
	_ack_state = UBX_ACK_IDLE;
	return ret;
}

bool GPSDriverUBX::configureMessageRate(uint16_t msg, uint8_t rate)
{
	uint8_t payload[3];
	put16(payload, msg);
	payload[2] = rate;
	return sendMessage(ubx::CFG_MSG, payload, sizeof(payload));
}

int GPSDriverUBX::configureMessageRateAndAck(uint16_t msg, uint8_t rate)
{
	if (!configureMessageRate(msg, rate)) {
		return -1;
	}

	return waitForAck(ubx::CFG_MSG, kAckTimeoutMs);
}

// Starts a new key/value list in the shared transmit buffer and discards what was there. The first
// 4 bytes are the message header, so a length of 4 means that no key has been added.
void GPSDriverUBX::cfgValsetInit()
{
	memset(_tx_cfg_valset_buf, 0, 4);
	_tx_cfg_valset_buf[1] = 0x01; // RAM layer
	_valset_len = 4;
}

// Appends one key and its value. Nothing is written if the pair does not fit, so the buffer stays
// a valid message.
bool GPSDriverUBX::cfgValset(uint32_t key, uint32_t value)
{
	// Bits 28 to 30 of the key give the size of its value. For example, 0x30210001 has code 3 and
	// takes 2 bytes, 0x40520001 has code 4 and takes 4, while codes 1 and 2 take a single byte.
	// Only the low bytes of value are copied.
	const uint8_t size_code = (key >> 28) & 0x7;
	const size_t value_len = size_code == 3 ? 2 : size_code == 4 ? 4 : 1;

	if (_valset_len + 4 + value_len > kValsetSize) {
		KAV_ERR("buf for CFG_VALSET too small");
		return false;
	}

	put32(_tx_cfg_valset_buf + _valset_len, key);
	memcpy(_tx_cfg_valset_buf + _valset_len + 4, &value, value_len);
	_valset_len += 4 + value_len;
	return true;
}

// Takes the base key of an output message and sets the keys derived from it for the ports. Base
// plus 1 is UART1: 0x20910303 becomes 0x20910304, the key that msm() uses for UART1. The u-blox 10
// boards get this key alone, the others also get base plus 3.
bool GPSDriverUBX::cfgValsetPort(uint32_t key, uint32_t value)
{
	if (_board == Board::u_blox10 || _board == Board::u_blox10_L1L5) {
		return cfgValset(key + 1, value);
	}

	return cfgValset(key + 1, value) && cfgValset(key + 3, value);
}

bool GPSDriverUBX::sendValset(bool ack)
{
	if (!sendMessage(ubx::CFG_VALSET, _tx_cfg_valset_buf, uint16_t(_valset_len))) {
		return false;
	}

	return !ack || waitForAck(ubx::CFG_VALSET, kAckTimeoutMs) == 0;
}

// Sends two 20-byte port blocks in one CFG_PRT message, for port ids 1 and 3, with the same
// settings. The output protocol mask is wider only when RTCM output is wanted.
bool GPSDriverUBX::sendPrt(uint32_t baudrate)
{
	uint8_t prt[40] {};

	for (int i = 0; i < 2; ++i) {
		uint8_t *b = prt + 20 * i;
		b[0] = i == 0 ? 1 : 3;
		put32(b + 4, 0x000008D0);
		put32(b + 8, baudrate);
		put16(b + 12, 0x21);
		put16(b + 14, _output_mode == OutputMode::GPSAndRTCM ? 0x21 : 0x01);
	}

	return sendMessage(ubx::CFG_PRT, prt, sizeof(prt));
}

// Finds the receiver's baud rate, moves the link to the wanted one, identifies the board and then
// loads the settings. A baudrate of 0 asks for a search; on return it holds the rate in use. The
// board must be known before configureDevice() runs, because the keys sent there depend on it.
int GPSDriverUBX::configure(unsigned &baudrate, const GPSConfig &config)
{
	_configured = false;
	_output_mode = config.output_mode;
	const bool detect = baudrate == 0;
	unsigned desired = (_mode == UBXMode::RoverWithMovingBaseUART1 || _mode == UBXMode::MovingBaseUART1) ? 921600 :
			   (baudrate != 0 ? baudrate : 115200);
	unsigned current = 0;
	bool found = false;

	for (unsigned rate : kBaudrates) {
		if (!detect) {
			bool known = false;

			// A fixed rate outside the list is refused here, before the port is touched.
			for (unsigned r : kBaudrates) { known |= r == baudrate; }

			if (!known) {
				return -1;
			}

			if (rate != baudrate) {
				continue;
			}
		}

		current = rate;

		if (setBaudrate(int(rate)) != 0) {
			return -1;
		}

		// The short receive drains bytes that arrived at the previous rate, and the second reset
		// drops any half-read frame they left in the decoder.
		decodeInit();
		receive(20);
		decodeInit();

		if (config.cfg_wipe) {
			uint8_t cfg[13] {};
			put32(cfg, 0xFFFFFFFF);
			put32(cfg + 8, 0xFFFFFFFF);

			if (!sendMessage(ubx::CFG_CFG, cfg, sizeof(cfg)) || waitForAck(ubx::CFG_CFG, kLongAckTimeoutMs) != 0) {
				continue;
			}
		}

		// This message is also the protocol test: a receiver that acknowledges CFG_VALSET takes
		// the newer path. It leaves the baud rate alone, so the answer arrives at the rate being
		// tried.
		cfgValsetInit();
		cfgValset(0x20520002, 1);
		cfgValset(0x20520003, 0);
		cfgValset(0x20520004, 0);
		cfgValset(0x10730001, 1);
		cfgValset(0x10730002, 0);
		cfgValset(0x10740001, 1);
		cfgValset(0x10740002, 0);

		bool sent;

		if (sendMessage(ubx::CFG_VALSET, _tx_cfg_valset_buf, uint16_t(_valset_len))
		    && waitForAck(ubx::CFG_VALSET, kLongAckTimeoutMs) == 0) {
			_proto_ver_27_or_higher = true;
			cfgValsetInit();
			// The baud rate travels in a message of its own, after the link has been proven at the
			// current rate.
			cfgValset(0x40520001, desired);
			sent = sendMessage(ubx::CFG_VALSET, _tx_cfg_valset_buf, uint16_t(_valset_len));

		} else {
			_proto_ver_27_or_higher = false;

			if (!sendPrt(rate) || waitForAck(ubx::CFG_PRT, kAckTimeoutMs) != 0) {
				continue;
			}

			// On the older protocol a search settles on 38400 first. The board is not identified
			// yet, and only a u-blox 8 is raised to 115200 further down.
			if (detect) {
				desired = 38400;
			}

			sent = sendPrt(desired);
		}

		if (sent) {
			found = true;
			break;
		}
	}

	if (!found) {
		return -1;
	}

	// The result is ignored on purpose, because the receiver may answer at the old or the new
	// rate. The MON_VER poll below is the real check of the link.
	waitForAck(_proto_ver_27_or_higher ? ubx::CFG_VALSET : ubx::CFG_PRT, kAckTimeoutMs);

	if (desired != current) {
		if (setBaudrate(int(desired)) != 0) {
			return -1;
		}

		decodeInit();
		receive(20);
		decodeInit();
	}

	baudrate = desired;

	// The receiver answers this poll with the MON_VER message itself, which payloadRxDone() counts
	// as the acknowledge. Parsing it also fills in _board.
	if (!sendMessage(ubx::MON_VER, nullptr, 0) || waitForAck(ubx::MON_VER, kAckTimeoutMs) != 0) {
		return -1;
	}

	if (detect && _board == Board::u_blox8) {
		if (sendPrt(115200)) {
			waitForAck(ubx::CFG_PRT, kAckTimeoutMs);
		}

		if (setBaudrate(115200) != 0) {
			return -1;
		}

		baudrate = 115200;
	}

	// These are the setups where RTCM frames come in mixed with UBX ones, so the parser for them
	// has to exist before output starts.
	if (_output_mode == OutputMode::GPSAndRTCM || _mode == UBXMode::MovingBaseUART1 || _ppk_output) {
		startRTCMForwarding();
	}

	const int ret = _proto_ver_27_or_higher ? configureDevice(config) : configureDevicePreV27(config);

	if (ret != 0) {
		return -1;
	}

	if (_output_mode == OutputMode::GPSAndRTCM && activateRTCMOutput(false) != 0) {
		return -1;
	}

	// Set last, because the flag switches the decoder over: before it, ACK frames are handled and
	// navigation messages ignored, afterwards the reverse.
	_configured = true;
	return 0;
}

// Sends the settings in groups, each in its own CFG_VALSET message. Groups sent with
// sendValset(true) must be acknowledged or configuration fails; the optional ones are sent without
// that demand. Keys a board does not know must be kept out of a required group.
int GPSDriverUBX::configureDevice(const GPSConfig &config)
{
	const bool rtcm_out = _output_mode == OutputMode::GPSAndRTCM;
	const bool ublox10 = _board == Board::u_blox10 || _board == Board::u_blox10_L1L5;
	const bool f9p = _board == Board::u_blox9_F9P_L1L2 || _board == Board::u_blox9_F9P_L1L5;

	// 1. port protocols
	if (!ublox10) {
		cfgValsetInit();
		cfgValset(0x10730004, 1);

		if (rtcm_out) { cfgValset(0x10740004, 1); }

		cfgValset(0x10770001, 1);
		cfgValset(0x10770004, 1);
		cfgValset(0x10770002, 0);
		cfgValset(0x10780001, 1);

		if (rtcm_out) { cfgValset(0x10780004, 1); }

		cfgValset(0x10780002, 0);

		if (!sendValset(true)) { return -1; }
	}

	// 2. navigation
	cfgValsetInit();
	cfgValset(0x20110011, 3);
	cfgValset(0x2011001C, 3);
	cfgValset(0x20110021, _dyn_model);

	// For this and the next two settings, 0 means that the receiver keeps its own value.
	if (_min_cno != 0) { cfgValset(0x201100A3, _min_cno); }

	if (_min_elev != 0) { cfgValset(0x201100A4, uint8_t(_min_elev)); }

	if (_dgnss_timeout != 0) { cfgValset(0x201100C4, _dgnss_timeout); }

	for (uint32_t key = 0x10220001; key <= 0x10220004; ++key) { cfgValset(key, 0); }

	unsigned rate = _output_rate;

	if (rate > 25) {
		KAV_WARN("Rate %u Hz exceeds max, limiting to 25Hz", rate);
		rate = 25;
	}

	// Measurement period in milliseconds. A requested 25 Hz gives 40 and 3 Hz gives 333. Without a
	// request it is 125 for u_blox9, 200 for the two F9P boards and 100 for the rest.
	uint16_t meas_ms = 100;

	if (rate > 0) {
		meas_ms = uint16_t(1000 / rate);

	} else if (_board == Board::u_blox9) {
		meas_ms = 125;

	} else if (f9p) {
		meas_ms = 200;
	}

	cfgValset(0x30210001, meas_ms);
	cfgValset(0x30210002, 1);
	cfgValset(0x20210003, 0);

	if (!sendValset(true)) { return -1; }

	// 3.-5. sent only
	cfgValsetInit();
	cfgValset(0x20140011, 3);
	sendValset(false);
	cfgValsetInit();
	cfgValset(0x1041000D, 1);
	sendValset(false);
	cfgValsetInit();
	cfgValset(0x10F60051, _jam_det_sensitivity_hi ? 1 : 0);

	if (sendMessage(ubx::CFG_VALSET, _tx_cfg_valset_buf, uint16_t(_valset_len))
	    && waitForAck(ubx::CFG_VALSET, kAckTimeoutMs) != 0) {
		KAV_INFO("CFG-SEC-JAMDET_SENSITIVITY_HI not supported by this receiver");
	}

	// 6. constellations
	const int32_t g = config.gnss_systems;
	const bool x20 = _board == Board::u_blox_X20;
	const bool l1l2 = _board == Board::u_blox9_F9P_L1L2;
	const bool l1l5 = _board == Board::u_blox9_F9P_L1L5 || _board == Board::u_blox10_L1L5;

	// With no constellation bits set, the receiver's own selection is kept. Otherwise each system
	// the board supports is written as 1 or 0, so systems left out of the mask are switched off.
	if (g != 0) {
		cfgValsetInit();
		const uint32_t gps = (g & ENABLE_GPS) ? 1 : 0;
		cfgValset(0x1031001F, gps);
		cfgValset(0x10310024, gps);

		// Signal keys inside such conditions are only ever switched on. When the system is
		// disabled they keep their value and only the system's own key is cleared.
		if (gps) { cfgValset(0x10310012, 1); cfgValset(0x10310014, 1); }

		if (x20) {
			cfgValset(0x10310003, gps); cfgValset(0x10310004, gps); cfgValset(0x10320001, gps);

			if (gps) { cfgValset(0x10310015, 1); cfgValset(0x10310017, 1); }

		} else if (l1l2) {
			cfgValset(0x10310003, gps);

			if (gps) { cfgValset(0x10310015, 1); }

		} else if (l1l5) {
			cfgValset(0x10310004, gps); cfgValset(0x10320001, gps);

			if (gps) { cfgValset(0x10310017, 1); }
		}

		const uint32_t gal = (g & ENABLE_GALILEO) ? 1 : 0;
		cfgValset(0x10310021, gal);

		if (x20) { cfgValset(0x10310009, gal); cfgValset(0x1031000B, gal); }
		else if (l1l2) { cfgValset(0x1031000A, gal); }
		else if (l1l5) { cfgValset(0x10310009, gal); }

		const uint32_t bds = (g & ENABLE_BEIDOU) ? 1 : 0;
		cfgValset(0x10310022, bds);

		if (x20) { cfgValset(0x1031000F, bds); cfgValset(0x10310028, bds); cfgValset(0x10310010, bds); }
		else if (l1l2) { cfgValset(0x1031000E, bds); }
		else if (l1l5) { cfgValset(0x10310028, bds); }

		if (_board != Board::u_blox10_L1L5 && !x20) {
			const uint32_t glo = (g & ENABLE_GLONASS) ? 1 : 0;
			cfgValset(0x10310025, glo);

			if (glo) { cfgValset(0x10310018, 1); }

			if (l1l2) { cfgValset(0x1031001A, glo); }
		}

		if (_board == Board::u_blox9_F9P_L1L5 || _board == Board::u_blox10_L1L5 || x20) {
			const uint32_t navic = (g & ENABLE_NAVIC) ? 1 : 0;
			cfgValset(0x10310026, navic);
			cfgValset(0x1031001D, navic);
		}

		if (!sendValset(true)) { return -1; }

		// SBAS is sent apart from the other systems and without waiting, so a refusal does not
		// undo the selection above.
		cfgValsetInit();

		if (g & ENABLE_SBAS) {
			cfgValset(0x10310020, 1);
			cfgValset(0x10310005, 1);

		} else {
			cfgValset(0x10310020, 0);
		}

		sendValset(false);

	} else if (x20 || _board == Board::u_blox10_L1L5) {
		cfgValsetInit();
		cfgValset(0x10320001, 1);
		sendValset(false);
	}

	// 7. output messages
	cfgValsetInit();
	cfgValsetPort(0x20910006, 1);
	_use_nav_pvt = true;

	// high-precision and relative-position messages exist only on the high-precision receivers (an M9
	// or M10 would refuse the whole message for an unknown key)
	if (_board != Board::u_blox9 && !ublox10) {
		const bool rover = _mode == UBXMode::RoverWithMovingBase || _mode == UBXMode::RoverWithMovingBaseUART1;
		cfgValsetPort(0x20910033, 1);
		cfgValsetPort(0x2091008D, rover ? 1 : 0);
	}
	cfgValsetPort(0x20910038, 1);
	cfgValsetPort(0x20910015, _satellite_info != nullptr ? 10 : 0);
	cfgValsetPort(0x2091001A, 1);
	cfgValsetPort(0x20910359, 1);

	if (_board == Board::u_blox9 || f9p) {
		cfgValsetPort(0x20910268, 1);
	}

	if (!sendValset(true)) { return -1; }

	// 8. I2C protocols
	const int32_t ip = config.interface_protocols;
	cfgValsetInit();
	cfgValset(0x10710001, (ip & I2C_IN_PROT_UBX) ? 1 : 0);
	cfgValset(0x10710002, (ip & I2C_IN_PROT_NMEA) ? 1 : 0);

	// The RTCM keys are added only for boards that take them, as one unknown key would make the
	// receiver reject the whole group.
	if (!ublox10) { cfgValset(0x10710004, (ip & I2C_IN_PROT_RTCM3X) ? 1 : 0); }

	cfgValset(0x10720001, (ip & I2C_OUT_PROT_UBX) ? 1 : 0);
	cfgValset(0x10720002, (ip & I2C_OUT_PROT_NMEA) ? 1 : 0);

	if (f9p) { cfgValset(0x10720004, (ip & I2C_OUT_PROT_RTCM3X) ? 1 : 0); }

	if (!sendValset(true)) { return -1; }

	// 9. moving-baseline and base arrangements
	cfgValsetInit();

	auto uart2_8n1 = [this]() {
		cfgValset(0x20530002, 1);
		cfgValset(0x20530003, 0);
		cfgValset(0x20530004, 0);
	};

	// Selects the RTCM observation messages for one UART; the UART2 key is the UART1 key plus 1.
	// Both the MSM4 and the MSM7 set are written, one as 1 and the other as 0, so a change of
	// _ppk_output cannot leave both running.
	auto msm = [this](bool uart1) {
		const uint32_t o = uart1 ? 0 : 1;
		cfgValset(0x20910304 + o, 1);
		const uint32_t msm4[] = {0x2091035F, 0x20910364, 0x20910369, 0x2091036E};
		const uint32_t msm7[] = {0x209102CD, 0x209102D2, 0x20910319, 0x209102D7};

		for (int i = 0; i < 4; ++i) {
			cfgValset(msm4[i] + o, _ppk_output ? 0 : 1);
			cfgValset(msm7[i] + o, _ppk_output ? 1 : 0);
		}

		if (_board == Board::u_blox9_F9P_L1L2) {
			cfgValset(0x209102FF + o, 1);
		}
	};

	switch (_mode) {
	case UBXMode::RoverWithMovingBase:
	case UBXMode::RoverWithStaticBaseUart2:
		cfgValset(0x10740001, 1);
		cfgValset(0x10740004, 0);
		uart2_8n1();
		cfgValset(0x10750001, 0);
		cfgValset(0x10750004, 1);
		cfgValset(0x10750002, 0);
		cfgValset(0x10760001, 0);
		cfgValset(0x10760004, 0);
		cfgValset(0x40530001, uint32_t(_uart2_baudrate));
		break;

	case UBXMode::MovingBase:
		uart2_8n1();
		cfgValset(0x10750001, 0);
		cfgValset(0x10750004, 1);
		cfgValset(0x10750002, 0);
		cfgValset(0x10760001, 0);
		cfgValset(0x10760004, 1);
		cfgValset(0x40530001, uint32_t(_uart2_baudrate));
		msm(false);
		break;

	case UBXMode::RoverWithMovingBaseUART1:
	case UBXMode::MovingBaseUART1:
		cfgValset(0x10730001, 1);
		cfgValset(0x10730004, 1);
		cfgValset(0x10730002, 0);
		cfgValset(0x10740001, 1);
		cfgValset(0x10740004, _mode == UBXMode::MovingBaseUART1 ? 1 : 0);

		if (_mode == UBXMode::MovingBaseUART1) { msm(true); }

		break;

	case UBXMode::GroundControlStation:
		uart2_8n1();
		cfgValset(0x10750001, 0);
		cfgValset(0x10750004, 0);
		cfgValset(0x10750002, 0);
		cfgValset(0x10760002, 1);
		cfgValset(0x10760001, 0);
		cfgValset(0x10760004, 0);
		cfgValset(0x40530001, uint32_t(_uart2_baudrate));
		break;

	case UBXMode::Normal:
		if (_ppk_output) {
			cfgValset(0x10740001, 1);
			cfgValset(0x10740004, 1);
			// The same UART1 keys that msm(true) would enable for PPK output.
			const uint32_t keys[] = {0x20910304, 0x209102CD, 0x209102D2, 0x20910319, 0x209102D7};

			for (uint32_t k : keys) { cfgValset(k, 1); }
		}

		break;
	}

	// Normal mode without PPK adds no keys, so the length is still 4 and nothing is sent.
	if (_valset_len > 4 && !sendValset(true)) {
		return -1;
	}

	return 0;
}

// Counterpart of configureDevice() for receivers without CFG_VALSET. Each setting has its own
// message, and a missing acknowledge ends the configuration, except for NAV_PVT, which has a
// fallback.
int GPSDriverUBX::configureDevicePreV27(const GPSConfig &config)
{
	uint8_t rate[6] {};
	put16(rate, 200);
	put16(rate + 2, 1);

	if (!sendMessage(ubx::CFG_RATE, rate, sizeof(rate)) || waitForAck(ubx::CFG_RATE, kAckTimeoutMs) != 0) {
		return -1;
	}

	uint8_t nav5[36] {};
	// The mask limits the message to the two fields filled in below; the zeros in the rest of the
	// payload are not applied.
	put16(nav5, 0x0005);
	nav5[2] = _dyn_model;
	nav5[3] = 2;

	if (!sendMessage(ubx::CFG_NAV5, nav5, sizeof(nav5)) || waitForAck(ubx::CFG_NAV5, kAckTimeoutMs) != 0) {
		return -1;
	}

	if (config.gnss_systems != 0) {
		// 4 header bytes plus 7 blocks of 8 make 60. Block 6, for example, starts at 4 + 48 = 52
		// and ends with the last byte.
		uint8_t gnss[60] {};
		gnss[2] = 0xFF;
		gnss[3] = 7;
		struct {
			uint8_t id;
			uint8_t res;
			uint8_t max;
			int32_t bit;
		} const blocks[] = {{0, 8, 16, ENABLE_GPS}, {1, 1, 3, ENABLE_SBAS}, {2, 4, 8, ENABLE_GALILEO},
			{3, 8, 16, ENABLE_BEIDOU}, {4, 0, 0, 0}, {5, 0, 3, ENABLE_GPS}, {6, 8, 14, ENABLE_GLONASS}
		};

		for (int i = 0; i < 7; ++i) {
			uint8_t *b = gnss + 4 + 8 * i;
			b[0] = blocks[i].id;

			// A block that is not selected still goes out with its id and zeros, which turns that
			// system off. The entry with bit 0 can never be selected.
			if (blocks[i].bit != 0 && (config.gnss_systems & blocks[i].bit)) {
				b[1] = blocks[i].res;
				b[2] = blocks[i].max;
				put32(b + 4, 0x00010001);
			}
		}

		if (!sendMessage(ubx::CFG_GNSS, gnss, sizeof(gnss)) || waitForAck(ubx::CFG_GNSS, kAckTimeoutMs) != 0) {
			return -1;
		}
	}

	if (configureMessageRateAndAck(ubx::NAV_PVT, 1) == 0) {
		_use_nav_pvt = true;

	} else {
		// Without NAV_PVT, these four messages together supply time, position, fix and velocity.
		// The flag also tells payloadRxInit() which of the two sets to accept.
		_use_nav_pvt = false;

		if (configureMessageRateAndAck(ubx::NAV_TIMEUTC, 5) != 0 || configureMessageRateAndAck(ubx::NAV_POSLLH, 1) != 0
		    || configureMessageRateAndAck(ubx::NAV_SOL, 1) != 0 || configureMessageRateAndAck(ubx::NAV_VELNED, 1) != 0) {
			return -1;
		}
	}

	if (configureMessageRateAndAck(ubx::NAV_STATUS, 1) != 0 || configureMessageRateAndAck(ubx::NAV_DOP, 1) != 0
	    || configureMessageRateAndAck(ubx::NAV_SVINFO, _satellite_info != nullptr ? 5 : 0) != 0
	    || configureMessageRateAndAck(ubx::MON_HW, 1) != 0) {
		return -1;
	}

	return 0;
}

// Turns on the RTCM messages and turns off the survey-in report. With reduce_update_rate the
// measurement period is also raised to 1000 ms, which replaces the one set during configuration.
int GPSDriverUBX::activateRTCMOutput(bool reduce_update_rate)
{
	if (_proto_ver_27_or_higher) {
		cfgValsetInit();

		if (reduce_update_rate) { cfgValset(0x30210001, 1000); }

		const uint32_t keys[] = {0x209102BD, 0x209102CC, 0x209102D1, 0x20910303, 0x20910318, 0x209102D6};

		for (uint32_t k : keys) { cfgValsetPort(k, 1); }

		cfgValsetPort(0x20910088, 0);
		return sendValset(true) ? 0 : -1;
	}

	if (reduce_update_rate) {
		uint8_t rate[6] {};
		put16(rate, 1000);
		put16(rate + 2, 1);

		if (!sendMessage(ubx::CFG_RATE, rate, sizeof(rate))) { return -1; }
	}

	const struct {
		uint16_t msg;
		uint8_t rate;
	} out[] = {{ubx::NAV_SVIN, 0}, {ubx::msg(0xF5, 0x05), 5}, {ubx::msg(0xF5, 0x4D), 1}, {ubx::msg(0xF5, 0x57), 1},
		{ubx::msg(0xF5, 0xE6), 1}, {ubx::msg(0xF5, 0x61), 1}, {ubx::msg(0xF5, 0x7F), 1}
	};

	// On the older protocol the rates are sent one after the other without waiting for replies, so
	// 0 here only means that all writes succeeded.
	for (const auto &o : out) {
		if (!configureMessageRate(o.msg, o.rate)) { return -1; }
	}

	return 0;
}

// Asks the receiver to restart. No acknowledge is awaited, so 0 means only that the command was
// written; -2 covers both an unknown restart type and a failed write.
int GPSDriverUBX::reset(GPSRestartType restart_type)
{
	uint8_t rst[4] {};

	switch (restart_type) {
	case GPSRestartType::Hot: put16(rst, 0x0000); break;
	case GPSRestartType::Warm: put16(rst, 0x0001); break;
	case GPSRestartType::Cold: put16(rst, 0xFFFF); break;
	default: return -2;
	}

	rst[2] = 1;
	return sendMessage(ubx::CFG_RST, rst, sizeof(rst)) ? 0 : -2;
}
