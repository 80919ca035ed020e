#pragma once
// Unicore "#" text messages between NMEA sentences: UNIHEADINGA (dual-antenna heading) and AGRICA
// (velocity with its accuracy), each closed by a CRC-32.

#include <stddef.h>
#include <stdint.h>

class UnicoreParser
{
public:
	enum class Result : uint8_t { None = 0, WrongCrc, WrongStructure, GotHeading, GotAgrica, UnknownSentence };

	struct Heading {
		float heading_deg;
		float heading_stddev_deg;
		float baseline_m;
	};

	struct Agrica {
		float velocity_m_s;
		float velocity_north_m_s;
		float velocity_east_m_s;
		float velocity_up_m_s;
		float stddev_velocity_north_m_s;
		float stddev_velocity_east_m_s;
		float stddev_velocity_up_m_s;
	};

	Result parseChar(char c);

	const Heading &heading() const { return _heading; }
	const Agrica &agrica() const { return _agrica; }
	bool agricaValid() const { return _agrica_valid; }

	// Reflected polynomial 0xEDB88320, initial 0, no final XOR.
	static uint32_t crc32(const char *data, size_t len);

private:
	enum class State : uint8_t { Uninit = 0, GotHashtag, GotStar };

	void reset();
	Result handleMessage();
	// The fields after the first ';', split at commas (into _buffer); their count.
	int splitFields(const char *fields[], int max_fields);

	char _buffer[600] {};
	size_t _buffer_pos{0};
	char _buffer_crc[9] {};
	size_t _buffer_crc_pos{0};
	State _state{State::Uninit};
	Heading _heading{};
	Agrica _agrica{};
	bool _agrica_valid{false};
};
