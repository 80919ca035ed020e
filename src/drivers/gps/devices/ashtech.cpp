// Ashtech/Trimble sentences, "$PASH" commands and their replies.

#include "ashtech.h"

#include <kav_platform_common/log.h>

#include <math.h>
#include <new>
#include <stdio.h>
#include <string.h>
#include <matrix/math.hpp>

using namespace nmea_text;

namespace
{
// For one query or command, in milliseconds.
constexpr unsigned kReplyTimeoutMs = 200;
} // namespace

// The framer writes into _rx_buffer, where handleMessage() later parses the sentence in place. The
// RTCM parser is not made here but in configure(), when the output mode asks for it.
GPSDriverAshtech::GPSDriverAshtech(GPSCallbackPtr callback, void *callback_user, sensor_gps_s *gps_position,
				   satellite_info_s *satellite_info, float heading_offset) :
	GPSHelper(callback, callback_user),
	_framer(_rx_buffer, kMaxSentence),
	_heading_offset(heading_offset),
	_gps_position(gps_position),
	_satellite_info(satellite_info)
{
}

GPSDriverAshtech::~GPSDriverAshtech()
{
	// Null unless configure() made one, and deleting null does nothing.
	delete _rtcm_parsing;
}

// Offers each byte to the RTCM parser first and then to the sentence framer, as both kinds of data
// share the line. Whichever completes a message resets the other, so that bytes already consumed
// cannot start a false message there. An RTCM message returns 0, as it brings no new position.
int GPSDriverAshtech::handleByte(uint8_t b)
{
	if (_rtcm_parsing != nullptr && _rtcm_parsing->addByte(b)) {
		gotRTCMMessage(const_cast<uint8_t *>(_rtcm_parsing->message()), _rtcm_parsing->messageLength());
		_framer.reset();
		_rtcm_parsing->reset();
		return 0;
	}

	const int len = _framer.add(b);

	if (len <= 0) {
		return 0;
	}

	if (_rtcm_parsing != nullptr) {
		_rtcm_parsing->reset();
	}

	return handleMessage(len);
}

// Relies on fix_type from an earlier position sentence, so the first ZDA after start may fill
// time_utc_usec without setting the clock.
void GPSDriverAshtech::setUtcTime(double time_utc, int day, int month, int year)
{
	int64_t seconds = 0;
	double fraction = 0.0;
	_gps_position->time_utc_usec = utcMicros(time_utc, day, month, year, seconds, fraction);

	// the clock only from the time of a valid fix
	if (_gps_position->time_utc_usec != 0 && _gps_position->fix_type >= 2) {
		setClock(seconds, fraction);
	}

	_last_timestamp_time = hrt_absolute_time();
}

// Moves _command_state on when the reply matches the command being waited for; a late answer to
// another command is ignored. NAK names no command here and so ends whichever wait is running. The
// caller has checked that f[1] exists.
void GPSDriverAshtech::handleReply(const Fields &f)
{
	const char *what = f[1];

	if (strcmp(what, "ACK") == 0) {
		if (_waiting_for_command == NMEACommand::Acked) { _command_state = NMEACommandState::received; }

	} else if (strcmp(what, "NAK") == 0) {
		_command_state = NMEACommandState::nack;

	} else if (strcmp(what, "PRT") == 0 && f.commas == 3) {
		if (_waiting_for_command == NMEACommand::PRT) {
			_command_state = NMEACommandState::received;

			// This letter goes into the %c of later commands; an empty field keeps the earlier
			// one.
			if (!empty(f[2])) { _port = f[2][0]; }
		}

	} else if (strcmp(what, "RID") == 0 && f.commas >= 2) {
		if (_waiting_for_command == NMEACommand::RID) {
			_command_state = NMEACommandState::received;
			_board = (f[2] != nullptr && strncmp(f[2], "MB2", 3) == 0) ? AshtechBoard::trimble_mb_two : AshtechBoard::other;
		}

	} else if (strcmp(what, "RECEIPT") == 0 && f.commas >= 2) {
		if (_waiting_for_command == NMEACommand::RECEIPT) { _command_state = NMEACommandState::received; }
	}
}

// Returns 1 for a new position, 2 for a completed satellite list and 0 for everything else,
// including replies.
int GPSDriverAshtech::handleMessage(int len)
{
	// The lower bound keeps the type letters read at sentence + 3 inside the text.
	if (len < 7 || len > int(kMaxSentence)) {
		return 0;
	}

	Fields f;
	char *sentence = reinterpret_cast<char *>(_rx_buffer);

	if (!split(sentence, len, f)) {
		return 0;
	}

	// Skips '$' and the two-letter talker, so $GPGGA and $GNGGA are handled alike.
	const char *type = sentence + 3;
	const hrt_abstime now = hrt_absolute_time();
	int ret = 0;

	if (strcmp(sentence, "$PASHR") == 0 && f.count >= 2) {
		if (strcmp(f[1], "POS") == 0) {
			if (f.commas != 18) {
				return 0;
			}

			// From now on GGA is ignored, as it would overwrite the velocity from POS with zeros.
			_got_pashr_pos_message = true;
			const int mode = toInt(f[2]);
			const bool have_position = !empty(f[5]) && !empty(f[7]) && !empty(f[9]);
			const float course = float(toDouble(f[11]));
			const float speed = float(toDouble(f[12])) * kKnotsToMs;
			const float track = trackToRad(course);
			// a sentence without a position keeps the last one (not a place at 0 N 0 E)
			if (have_position) {
				_gps_position->latitude_deg = toDegrees(f[5], f[6]);
				_gps_position->longitude_deg = toDegrees(f[7], f[8]);
				_gps_position->altitude_msl_m = toDouble(f[9]);
			}

			_gps_position->hdop = dopOr99(f[15]);
			_gps_position->vdop = dopOr99(f[16]);

			if (!have_position) {
				// Without a position the mode does not count.
				_gps_position->fix_type = 0;

			} else if (mode == 9 || mode == 10) {
				_gps_position->fix_type = 4;

			} else if (mode == 12 || mode == 22) {
				_gps_position->fix_type = 5;

			} else if (mode == 13 || mode == 23) {
				_gps_position->fix_type = 6;

			} else {
				// The remaining modes shift by three: 0 gives 3, and 3 gives 6.
				_gps_position->fix_type = uint8_t(mode + 3);
			}

			_gps_position->timestamp = now;
			_gps_position->vel_m_s = speed;
			// Splits speed over ground by course: at 90 degrees north is about 0 and east is the
			// full speed.
			_gps_position->vel_n_m_s = speed * cosf(track);
			_gps_position->vel_e_m_s = speed * sinf(track);
			// The sentence counts climbing as positive, vel_d_m_s counts down as positive.
			_gps_position->vel_d_m_s = -float(toDouble(f[13]));
			_gps_position->cog_rad = track;
			_gps_position->vel_ned_valid = true;
			_gps_position->c_variance_rad = 0.1f;
			// Negative, in microseconds: a time sentence handled 2 s ago gives -2000000.
			_gps_position->timestamp_time_relative = int32_t(_last_timestamp_time - now);
			++_rate_count_lat_lon;
			++_rate_count_vel;
			return 1;
		}

		// PASHR sentences other than POS are treated as answers to commands.
		handleReply(f);
		return 0;
	}

	if (strncmp(type, "ZDA", 3) == 0 && f.commas == 6) {
		setUtcTime(toDouble(f[1]), toInt(f[2]), toInt(f[3]), toInt(f[4]));

	} else if (strncmp(type, "GGA", 3) == 0 && f.commas == 14 && !_got_pashr_pos_message) {
		const int quality = toInt(f[6]);

		if (!empty(f[2]) && !empty(f[4]) && !empty(f[9])) {
			_gps_position->latitude_deg = toDegrees(f[2], f[3]);
			_gps_position->longitude_deg = toDegrees(f[4], f[5]);
			_gps_position->altitude_msl_m = toDouble(f[9]);
		}

		// Quality 1 gives 3, 2 gives 4 and 4 gives 6, while 5 stays 5 and 0 stays 0.
		_gps_position->fix_type = uint8_t(quality == 0 ? 0 : quality == 5 ? 5 : quality + 2);
		_gps_position->vel_m_s = 0.f;
		_gps_position->vel_n_m_s = 0.f;
		_gps_position->vel_e_m_s = 0.f;
		_gps_position->vel_d_m_s = 0.f;
		_gps_position->cog_rad = 0.f;
		_gps_position->vel_ned_valid = true;
		_gps_position->c_variance_rad = 0.1f;
		_gps_position->timestamp = now;
		++_rate_count_lat_lon;
		++_rate_count_vel;
		ret = 1;

	} else if (strcmp(sentence, "$GPHDT") == 0 && f.commas == 2) {
		// The offset is in radians, as it is subtracted after the conversion.
		float heading = float(toDouble(f[1])) * matrix::pi<float> / 180.f - _heading_offset;

		// Brings the upper half circle below zero: 350 degrees with no offset is 6.109 rad and
		// becomes about -0.175.
		if (heading > matrix::pi<float>) { heading -= 2.f * matrix::pi<float>; }

		_gps_position->heading = heading;

	} else if (strncmp(type, "GST", 3) == 0 && f.commas == 8) {
		const double lat_err = toDouble(f[6]);
		const double lon_err = toDouble(f[7]);
		// Joins both axes into one horizontal error: 0.3 and 0.4 give 0.5.
		_gps_position->eph = float(sqrt(lat_err * lat_err + lon_err * lon_err));
		_gps_position->epv = float(toDouble(f[8]));
		_gps_position->s_variance_m_s = 0.f;

	} else if (strncmp(sentence, "$GPGSV", 6) == 0) {
		const int total = toInt(f[1]);
		const int number = toInt(f[2]);
		const int in_view = toInt(f[3]);

		if (number >= 1 && number <= total && in_view >= 0) {
			int in_sentence = 4;

			if (number == total) {
				// The last sentence holds what the full ones before it left over: with 10 in view
				// and number 3, 10 - 8 = 2. The clamp covers counts that contradict each other.
				in_sentence = in_view - 4 * (number - 1);
				in_sentence = in_sentence < 0 ? 0 : in_sentence > 4 ? 4 : in_sentence;
			}

			// Without a satellite_info the entries are skipped, but satellites_used is still set
			// below.
			for (int j = 0; j < in_sentence && _satellite_info != nullptr; ++j) {
				const int entry = gsvSatellite(*_satellite_info, f, number, j);

				if (entry < 0) {
					break;
				}

				_satellite_info->prn[entry] = 0;
			}

			if (number == total) {
				_gps_position->satellites_used = uint8_t(in_view > 255 ? 255 : in_view);

				if (_satellite_info != nullptr) {
					const int max = satellite_info_s::SAT_INFO_MAX_SATELLITES;
					_satellite_info->count = uint8_t(in_view < max ? in_view : max);
					_satellite_info->timestamp = now;
					// Reported on the last sentence of a group, when the list is complete.
					ret = 2;
				}
			}
		}
	}

	return ret;
}

int GPSDriverAshtech::receive(unsigned timeout_ms)
{
	// The limit is twice timeout_ms, in microseconds: 100 allows 200 ms.
	const hrt_abstime deadline = hrt_absolute_time() + hrt_abstime(timeout_ms) * 2000;
	// Remembered at entry, so that a normal call with no command pending is not cut short by the
	// state check.
	const bool awaiting = _command_state == NMEACommandState::waiting;
	// a reply that came ends a wait for it
	return receiveBytes(int(timeout_ms * 2), deadline, [this](uint8_t b) { return handleByte(b); },
	[&] { return awaiting && _command_state != NMEACommandState::waiting; });
}

// Call it right after writing the command. Replies are parsed inside receive(), so one that
// arrives before the state is set here is still found waiting. A NAK, a time-out and a failed read
// all return -1.
int GPSDriverAshtech::waitForReply(NMEACommand command, unsigned timeout_ms)
{
	_waiting_for_command = command;
	_command_state = NMEACommandState::waiting;
	const hrt_abstime deadline = hrt_absolute_time() + hrt_abstime(timeout_ms) * 1000;
	hrt_abstime now;

	// Loops because receive() may return early for a position that came before the reply.
	while (_command_state == NMEACommandState::waiting && (now = hrt_absolute_time()) < deadline) {
		// Rounds up, so a remainder of 1 us still counts as 1 ms. The value is halved below
		// because receive() doubles it: 200 ms left becomes receive(100).
		const unsigned left_ms = unsigned((deadline - now + 999) / 1000);
		// a wait ends at its own time-out, not at twice it as receive's would; a failed read (the
		// module stopping) ends it at once
		if (receive(left_ms / 2 > 0 ? left_ms / 2 : 1) < 0 && _command_state == NMEACommandState::waiting) {
			break;
		}
	}

	const bool ok = _command_state == NMEACommandState::received;
	// Back to idle, so later receive() calls no longer look for a reply.
	_command_state = NMEACommandState::idle;
	return ok ? 0 : -1;
}

int GPSDriverAshtech::writeAckedCommand(const char *command, unsigned timeout_ms)
{
	const int len = int(strlen(command));

	// A short write fails at once, without spending the time-out.
	if (write(command, len) != len) {
		return -1;
	}

	return waitForReply(NMEACommand::Acked, timeout_ms);
}

// The format must hold one %c, and _port must already be known from a PRT reply. A command that
// gets no answer costs 200 ms.
void GPSDriverAshtech::writePortCommand(const char *format)
{
	char buf[64];
	snprintf(buf, sizeof(buf), format, _port);
	// the receiver's acknowledgement is not needed: some firmware answers only some commands
	writeAckedCommand(buf, kReplyTimeoutMs);
}

int GPSDriverAshtech::findBaudrate(unsigned &baudrate)
{
	static constexpr char kQueryPort[] = "$PASHQ,PRT\r\n";
	const unsigned rates[] = {9600, 38400, 19200, 57600, 115200};
	// A rate counts as found when PRT is answered, which also sets _port. Two tries let one lost
	// query pass, at up to 400 ms per wrong rate.
	return searchBaudrate(baudrate, rates, [this] {
		for (int attempt = 0; attempt < 2; ++attempt) {
			write(kQueryPort, int(sizeof(kQueryPort) - 1));

			if (waitForReply(NMEACommand::PRT, kReplyTimeoutMs) == 0) {
				return true;
			}
		}

		return false;
	});
}

int GPSDriverAshtech::configure(unsigned &baudrate, const GPSConfig &config)
{
	_output_mode = config.output_mode;
	// Stays false on every early return below.
	_configure_done = false;
	// A copy, so the caller's baudrate changes only once the link works at the final rate.
	unsigned found = baudrate;

	if (findBaudrate(found) != 0) {
		return -1;
	}

	if (found != 115200) {
		static constexpr char kQueryPort[] = "$PASHQ,PRT\r\n";
		char speed[32];
		snprintf(speed, sizeof(speed), "$PASHS,SPD,%c,9\r\n", _port);
		// The result is not used: the PRT queries after the switch decide whether the receiver
		// followed.
		writeAckedCommand(speed, kReplyTimeoutMs);

		if (setBaudrate(115200) != 0) {
			return -1;
		}

		bool answered = false;

		// Up to ten tries of 200 ms give the receiver about 2 s to answer at the new rate.
		for (int attempt = 0; attempt < 10 && !answered; ++attempt) {
			write(kQueryPort, int(sizeof(kQueryPort) - 1));
			answered = waitForReply(NMEACommand::PRT, kReplyTimeoutMs) == 0;
		}

		if (!answered) {
			return -1;
		}

		found = 115200;
	}

	baudrate = found;
	static constexpr char kQueryReceiver[] = "$PASHQ,RID\r\n";
	write(kQueryReceiver, int(sizeof(kQueryReceiver) - 1));

	// Required, since the board type picks the commands below.
	if (waitForReply(NMEACommand::RID, kReplyTimeoutMs) != 0) {
		return -1;
	}

	const bool mb_two = _board == AshtechBoard::trimble_mb_two;
	writeAckedCommand("$PASHS,POP,20\r\n", kReplyTimeoutMs);
	writeAckedCommand(mb_two ? "$PASHS,SNS,DUO,2\r\n" : "$PASHS,SNS,SOL\r\n", kReplyTimeoutMs);
	// Order matters: the two ALL,OFF commands would silence the sentences enabled after them.
	const char *outputs[] = {"$PASHS,NME,ALL,%c,OFF\r\n", "$PASHS,ATM,ALL,%c,OFF\r\n", "$PASHS,OUT,%c,ON\r\n",
				 "$PASHS,NME,ZDA,%c,ON,3\r\n", "$PASHS,NME,GST,%c,ON,3\r\n", "$PASHS,NME,POS,%c,ON,0.05\r\n",
				 "$PASHS,NME,GSV,%c,ON,1\r\n"
				};

	for (const char *command : outputs) {
		writePortCommand(command);
	}

	if (mb_two) {
		// Supplies the heading that handleMessage() reads from $GPHDT.
		writePortCommand("$PASHS,NME,HDT,%c,ON,0.05\r\n");
	}

	if (_output_mode == OutputMode::GPSAndRTCM) {
		// A repeated configure() reuses the parser. If allocation fails it stays null, and
		// handleByte() goes on with sentences alone.
		if (_rtcm_parsing == nullptr) {
			_rtcm_parsing = new (std::nothrow) RTCMParsing();
		}

		if (_rtcm_parsing != nullptr) {
			_rtcm_parsing->reset();
		}

		if (mb_two) {
			const char *rtcm[] = {"$PASHS,RT3,1074,%c,ON,1\r\n", "$PASHS,RT3,1084,%c,ON,1\r\n", "$PASHS,RT3,1094,%c,ON,1\r\n",
					      "$PASHS,RT3,1114,%c,ON,1\r\n", "$PASHS,RT3,1124,%c,ON,1\r\n", "$PASHS,RT3,1006,%c,ON,1\r\n",
					      "$PASHS,RT3,1033,%c,ON,31\r\n", "$PASHS,RT3,1013,%c,ON,1\r\n", "$PASHS,RT3,1029,%c,ON,1\r\n",
					      "$PASHS,RT3,1230,%c,ON\r\n", "$PASHS,RT3,1005,%c,ON,1\r\n", "$PASHS,RT3,1077,%c,ON,1\r\n",
					      "$PASHS,RT3,1087,%c,ON,1\r\n"
					     };

			// With no answers at all, these 13 commands take about 2.6 s.
			for (const char *command : rtcm) {
				writePortCommand(command);
			}

			_correction_output_activated = true;
		}
	}

	_configure_done = true;
	return 0;
}
