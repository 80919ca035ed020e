/*
 * Defines the packets that the parser delivers and the functions that drive it. Crc8Init() and
 * CrsfParser_Init() come first; after that each read is passed to CrsfParser_LoadBuffer() and
 * CrsfParser_TryParseCrsfPacket() is called until it returns false. The functions share one static
 * parser state, so two streams cannot be parsed side by side.
 */
#pragma once
// CRSF frame parser: sync, length, type, payload and CRC-8 (polynomial 0xD5) over type and payload.

#include <stdint.h>

static constexpr uint8_t CRSF_SYNC_BYTE = 0xC8;
// Counts from the length byte to the CRC, without the sync byte.
static constexpr uint32_t CRSF_MAX_PACKET_LEN = 64;
static constexpr int CRSF_CHANNEL_COUNT = 16;

enum CrsfMessageType : uint8_t {
	CRSF_MESSAGE_TYPE_RC_CHANNELS = 0,
	CRSF_MESSAGE_TYPE_LINK_STATISTICS = 1,
	CRSF_MESSAGE_TYPE_LINK_STATISTICS_TX = 2,
	CRSF_MESSAGE_TYPE_ELRS_STATUS = 3,
};

struct CrsfChannelData_t {
	float channels[CRSF_CHANNEL_COUNT];   // microseconds
};

struct CrsfLinkStatistics_t {
	uint8_t uplink_rssi_1;
	uint8_t uplink_rssi_2;
	uint8_t uplink_link_quality;
	int8_t uplink_snr;
	uint8_t active_antenna;
	uint8_t rf_mode;
	uint8_t uplink_tx_power;
	uint8_t downlink_rssi;
	uint8_t downlink_link_quality;
	int8_t downlink_snr;
};

struct CrsfLinkStatisticsTx_t {
	uint8_t uplink_rssi;
	uint8_t uplink_rssi_pct;
	uint8_t uplink_link_quality;
	uint8_t uplink_snr;
	uint8_t downlink_power;
	uint8_t uplink_fps;
};

struct CrsfElrsStatus_t {
	uint8_t packets_bad;
	uint16_t packets_good;
	uint8_t flags;
	// Always terminated by the parser; longer texts are cut to 47 characters.
	char message[48];
};

// message_type selects the one union member that was filled; the others must not be read.
struct CrsfPacket_t {
	CrsfMessageType message_type;
	union {
		CrsfChannelData_t channel_data;
		CrsfLinkStatistics_t link_statistics;
		CrsfLinkStatisticsTx_t link_statistics_tx;
		CrsfElrsStatus_t elrs_status;
	};
};

// Running totals that the parser only adds to; the caller supplies them zeroed.
struct CrsfParserStatistics_t {
	uint32_t disposed_bytes;
	uint32_t crcs_valid_known_packets;
	uint32_t crcs_valid_unknown_packets;
	uint32_t crcs_invalid;
	uint32_t invalid_known_packet_sizes;
	uint32_t invalid_unknown_packet_sizes;
};

void Crc8Init(uint8_t poly);
uint8_t Crc8Calc(const uint8_t *buf, uint32_t size);

void CrsfParser_Init();
bool CrsfParser_LoadBuffer(const uint8_t *buffer, uint32_t size);
bool CrsfParser_TryParseCrsfPacket(CrsfPacket_t *packet, CrsfParserStatistics_t *statistics);
