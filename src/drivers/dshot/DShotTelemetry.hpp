#pragma once
// Serial ESC telemetry: the 10-byte answers to DShot frames with the telemetry bit, and the answer
// to the ESC-info command (the settings block), on one shared receive line at 115200 baud.

#include "ESCSettingsInterface.hpp"
#include "esc_data.h"

#include <lib/drivers/serial/Serial.hpp>

#include <stdint.h>

class DShotTelemetry
{
public:
	static constexpr int COMMAND_RESPONSE_MAX_SIZE = 49;
	static constexpr int TELEMETRY_FRAME_SIZE = 10;
	static constexpr int kMaxMotors = 6;
	static constexpr uint16_t kCmdEscInfo = 6;

	enum class TelemetryStatus : int {
		NotStarted = 0,
		NotReady = 1,
		Ready = 2,
		Timeout = 3,
		ParseError = 4,
	};

	DShotTelemetry() = default;
	~DShotTelemetry();
	DShotTelemetry(const DShotTelemetry &) = delete;
	DShotTelemetry &operator=(const DShotTelemetry &) = delete;

	// Opens the port at 115200 baud, RX and TX swapped on request. 0, or -1 (logged).
	int init(const char *port, bool swap_rxtx);
	// Once: a settings handler per motor of the mask for an ESC type that has them.
	void initSettingsHandlers(ESCType esc_type, uint16_t motor_mask);

	void startTelemetryRequest();
	bool telemetryResponseFinished() const { return _telemetry_request_start == 0; }
	void setExpectCommandResponse(int motor_index, uint16_t command);
	bool commandResponseFinished() const { return _command_response_motor_index < 0; }
	bool commandResponseStarted() const { return _command_response_start != 0; }

	TelemetryStatus parseTelemetryPacket(EscData *data);
	void parseCommandResponse();

	// Whether the settings block of the motor has been read.
	bool settingsRead(int motor_index) const;
	void printStatus() const;

	int numTimeouts() const { return _num_timeouts; }
	int numSuccessfulResponses() const { return _num_successful_responses; }
	int numChecksumErrors() const { return _num_checksum_errors; }

private:
	TelemetryStatus decodeTelemetryResponse(const uint8_t *buffer, int length, EscData *data);
	void resetCommandResponse();
	void discardInput();

	device::Serial _uart{};
	int _command_response_motor_index{-1};
	uint16_t _command_response_command{0};
	uint8_t _command_response_buffer[COMMAND_RESPONSE_MAX_SIZE] {};
	int _command_response_position{0};
	hrt_abstime _command_response_start{0};
	uint8_t _frame_buffer[TELEMETRY_FRAME_SIZE] {};
	int _frame_position{0};
	hrt_abstime _telemetry_request_start{0};
	int _num_timeouts{0};
	int _num_successful_responses{0};
	int _num_checksum_errors{0};
	ESCSettingsInterface *_settings_handlers[kMaxMotors] {};
	ESCType _esc_type{ESCType::Unknown};
	bool _settings_initialized{false};
};
