#include "DShotTelemetry.hpp"
#include "AM32Settings.hpp"

#include <kav_platform_common/log.h>

#include <string.h>
#include <new>

namespace
{
constexpr uint32_t kBaudrate = 115200;
constexpr hrt_abstime kFirstByteDelayUs = 800;      // the ESC needs this long before its answer
constexpr hrt_abstime kTelemetryTimeoutUs = 5000;
constexpr hrt_abstime kCommandResponseTimeoutUs = 1000000;
} // namespace

uint8_t dshot_crc8(const uint8_t *buf, int len)
{
	uint8_t crc = 0;

	for (int i = 0; i < len; i++) {
		crc ^= buf[i];

		for (int b = 0; b < 8; b++) {
			crc = uint8_t((crc & 0x80u) ? (crc << 1) ^ 0x07u : crc << 1);
		}
	}

	return crc;
}

DShotTelemetry::~DShotTelemetry()
{
	for (ESCSettingsInterface *&h : _settings_handlers) {
		delete h;
		h = nullptr;
	}

	_uart.close();
}

int DShotTelemetry::init(const char *port, bool swap_rxtx)
{
	if (!_uart.setPort(port)) {
		KAV_ERR("Error configuring port %s", port);
		return -1;
	}

	if (!_uart.setBaudrate(kBaudrate)) {
		KAV_ERR("Error setting baudrate on %s", port);
		return -1;
	}

	if (swap_rxtx && !_uart.setSwapRxTxMode()) {
		KAV_ERR("Error swapping TX/RX");
		return -1;
	}

	if (!_uart.open()) {
		KAV_ERR("Error opening %s", port);
		return -1;
	}

	return 0;
}

void DShotTelemetry::initSettingsHandlers(ESCType esc_type, uint16_t motor_mask)
{
	if (_settings_initialized) {
		return;
	}

	_settings_initialized = true;
	_esc_type = esc_type;

	if (esc_type == ESCType::Unknown) {
		return;
	}

	if (esc_type != ESCType::AM32) {
		KAV_WARN("Unsupported ESC type for settings: %d", int(esc_type));
		return;
	}

	for (int m = 0; m < kMaxMotors; m++) {
		if (motor_mask & (1u << m)) {
			_settings_handlers[m] = new (std::nothrow) AM32Settings(m);

			if (_settings_handlers[m] == nullptr) {
				KAV_ERR("alloc failed");
			}
		}
	}
}

void DShotTelemetry::discardInput()
{
	uint8_t scratch[32];

	while (_uart.read(scratch, sizeof(scratch)) > 0) {}
}

void DShotTelemetry::startTelemetryRequest()
{
	discardInput();   // a late answer of an earlier request would shift this frame
	_frame_position = 0;
	_telemetry_request_start = hrt_absolute_time();
}

void DShotTelemetry::setExpectCommandResponse(int motor_index, uint16_t command)
{
	discardInput();
	_command_response_motor_index = motor_index;
	_command_response_command = command;
	_command_response_start = hrt_absolute_time();
	_command_response_position = 0;
}

void DShotTelemetry::resetCommandResponse()
{
	_command_response_motor_index = -1;
	_command_response_command = 0;
	_command_response_start = 0;
	_command_response_position = 0;
}

DShotTelemetry::TelemetryStatus DShotTelemetry::parseTelemetryPacket(EscData *data)
{
	if (_telemetry_request_start == 0) {
		return TelemetryStatus::NotStarted;
	}

	const hrt_abstime elapsed = hrt_absolute_time() - _telemetry_request_start;

	if (elapsed < kFirstByteDelayUs) {
		return TelemetryStatus::NotReady;
	}

	uint8_t buf[TELEMETRY_FRAME_SIZE];
	const kav_ssize_t n = _uart.read(buf, size_t(TELEMETRY_FRAME_SIZE - _frame_position));

	if (n <= 0) {
		if (elapsed <= kTelemetryTimeoutUs) {
			return TelemetryStatus::NotReady;
		}

		// no frame (or only part of one) in time
		_num_timeouts++;
		_telemetry_request_start = 0;
		_frame_position = 0;
		return TelemetryStatus::Timeout;
	}

	return decodeTelemetryResponse(buf, int(n), data);
}

DShotTelemetry::TelemetryStatus DShotTelemetry::decodeTelemetryResponse(const uint8_t *buffer, int length, EscData *data)
{
	for (int i = 0; i < length && _frame_position < TELEMETRY_FRAME_SIZE; i++) {
		_frame_buffer[_frame_position++] = buffer[i];
	}

	if (_frame_position < TELEMETRY_FRAME_SIZE) {
		return TelemetryStatus::NotReady;
	}

	_telemetry_request_start = 0;
	_frame_position = 0;
	const uint8_t *f = _frame_buffer;

	if (dshot_crc8(f, TELEMETRY_FRAME_SIZE - 1) != f[TELEMETRY_FRAME_SIZE - 1]) {
		_num_checksum_errors++;
		return TelemetryStatus::ParseError;
	}

	data->timestamp = hrt_absolute_time();
	data->temperature = float(f[0]);
	data->voltage = float(f[1] << 8 | f[2]) * 0.01f;
	data->current = float(f[3] << 8 | f[4]) * 0.01f;
	data->erpm = int32_t(f[7] << 8 | f[8]) * 100;
	_num_successful_responses++;
	return TelemetryStatus::Ready;
}

void DShotTelemetry::parseCommandResponse()
{
	if (_command_response_start == 0) {
		return;
	}

	const hrt_abstime now = hrt_absolute_time();

	if (now - _command_response_start > kCommandResponseTimeoutUs) {
		KAV_WARN("Command response timed out: %d bytes received", _command_response_position);
		KAV_WARN("At time %.2fs", double(now) * 1e-6);
		resetCommandResponse();
		return;
	}

	uint8_t buf[COMMAND_RESPONSE_MAX_SIZE];
	const kav_ssize_t n = _uart.read(buf, sizeof(buf));

	if (n <= 0) {
		return;
	}

	if (_command_response_position + int(n) > COMMAND_RESPONSE_MAX_SIZE) {
		KAV_ERR("command response overflow");
		resetCommandResponse();
		return;
	}

	memcpy(_command_response_buffer + _command_response_position, buf, size_t(n));
	_command_response_position += int(n);

	if (_command_response_command != kCmdEscInfo) {
		return;
	}

	const int m = _command_response_motor_index;
	ESCSettingsInterface *handler = m >= 0 && m < kMaxMotors ? _settings_handlers[m] : nullptr;

	if (handler == nullptr) {
		resetCommandResponse();
		return;
	}

	if (_command_response_position == handler->getExpectedResponseSize()) {
		handler->decodeInfoResponse(_command_response_buffer, _command_response_position);
		resetCommandResponse();
	}
}

bool DShotTelemetry::settingsRead(int motor_index) const
{
	return motor_index >= 0 && motor_index < kMaxMotors && _settings_handlers[motor_index] != nullptr
	       && _settings_handlers[motor_index]->settingsRead();
}

void DShotTelemetry::printStatus() const
{
	KAV_INFO("Successful ESC frames: %i", _num_successful_responses);
	KAV_INFO("Timeouts: %i", _num_timeouts);
	KAV_INFO("CRC errors: %i", _num_checksum_errors);
}
