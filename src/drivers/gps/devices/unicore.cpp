/*
 * Characters go one at a time into parseChar(), which collects the text between '#' and '*', then
 * eight hex digits of CRC. A matching CRC passes the buffer to handleMessage(), which splits it in
 * place and stores the values before returning a result. The stored values stay until the next
 * good message of that kind.
 */
#include "unicore.h"

#include <stdlib.h>
#include <string.h>

uint32_t UnicoreParser::crc32(const char *data, size_t len)
{
	uint32_t crc = 0;

	for (size_t i = 0; i < len; ++i) {
		crc ^= uint8_t(data[i]);

		for (int k = 0; k < 8; ++k) {
			crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
		}
	}

	return crc;
}

void UnicoreParser::reset()
{
	_state = State::Uninit;
	_buffer_pos = 0;
	_buffer_crc_pos = 0;
}

UnicoreParser::Result UnicoreParser::parseChar(char c)
{
	switch (_state) {
	case State::Uninit:
		if (c == '#') {
			_state = State::GotHashtag;
			_buffer_pos = 0;
		}

		return Result::None;

	case State::GotHashtag:
		if (c == '*') {
			_state = State::GotStar;
			_buffer_crc_pos = 0;

		} else if (c == '#') {
			// A new '#' restarts collection, so a message cut short does not spoil the next one.
			_buffer_pos = 0;

		} else if (_buffer_pos >= sizeof(_buffer) - 1) {
			reset();

		} else {
			_buffer[_buffer_pos++] = c;
		}

		return Result::None;

	case State::GotStar:
		_buffer_crc[_buffer_crc_pos++] = c;

		if (_buffer_crc_pos < 8) {
			return Result::None;
		}

		_buffer_crc[8] = '\0';
		_buffer[_buffer_pos] = '\0';
		_state = State::Uninit;
		{
			char *end = nullptr;
			const unsigned long expected = strtoul(_buffer_crc, &end, 16);

			// A non-hex digit stops strtoul before the eighth character and counts as a wrong CRC.
			// The check must precede handleMessage(), because splitting overwrites commas in the
			// buffer.
			if (end != _buffer_crc + 8 || uint32_t(expected) != crc32(_buffer, _buffer_pos)) {
				return Result::WrongCrc;
			}
		}

		return handleMessage();
	}

	return Result::None;
}

int UnicoreParser::splitFields(const char *fields[], int max_fields)
{
	char *p = strchr(_buffer, ';');

	if (p == nullptr) {
		return 0;
	}

	++p;
	int n = 0;

	// Empty fields keep their index: ";1,,3" gives "1", "" and "3". Text beyond max_fields is
	// dropped.
	while (n < max_fields) {
		fields[n++] = p;
		char *comma = strchr(p, ',');

		if (comma == nullptr) {
			break;
		}

		*comma = '\0';
		p = comma + 1;
	}

	return n;
}

UnicoreParser::Result UnicoreParser::handleMessage()
{
	const char *fields[40];

	if (strncmp(_buffer, "UNIHEADINGA", 11) == 0) {
		// Index 6 is the highest one read, so seven fields are needed; a shorter message leaves
		// the old heading untouched.
		if (splitFields(fields, 40) < 7) {
			return Result::WrongStructure;
		}

		_heading.baseline_m = strtof(fields[2], nullptr);
		_heading.heading_deg = strtof(fields[3], nullptr);
		_heading.heading_stddev_deg = strtof(fields[6], nullptr);
		return Result::GotHeading;
	}

	if (strncmp(_buffer, "AGRICA", 6) == 0) {
		if (splitFields(fields, 40) < 29) {
			return Result::WrongStructure;
		}

		_agrica.velocity_m_s = strtof(fields[22], nullptr);
		_agrica.velocity_north_m_s = strtof(fields[23], nullptr);
		_agrica.velocity_east_m_s = strtof(fields[24], nullptr);
		_agrica.velocity_up_m_s = strtof(fields[25], nullptr);
		_agrica.stddev_velocity_north_m_s = strtof(fields[26], nullptr);
		_agrica.stddev_velocity_east_m_s = strtof(fields[27], nullptr);
		_agrica.stddev_velocity_up_m_s = strtof(fields[28], nullptr);
		_agrica_valid = true;
		return Result::GotAgrica;
	}

	return Result::UnknownSentence;
}
