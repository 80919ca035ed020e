// dshot: the choice of the next DShot command (extended telemetry, settings read and write), the
// ground station's ESC commands.

#include "DShot.hpp"

#include <kav_platform_common/log.h>

#include <math.h>
#include <string.h>

namespace
{
// Fills the single slot _current_command from ground station requests and from
// select_next_command(), which picks the next job in a fixed order when no byte is half written:
// extended telemetry, settings read, settings write. A write is checked and copied by
// poll_esc_eeprom_write(), then continue_settings_write() sends it one command per call, with its
// progress held in members. A set bit in _settings_requested_mask means that motor was already
// asked, so clearing the bit is how a new read is requested.
constexpr int kCommandRepetitions = 10;
constexpr int kSettingsRepetitions = 6;
constexpr hrt_abstime kEdtOnlineFor = 1000000;          // online this long before extended telemetry is asked
constexpr hrt_abstime kSettingsReadBackDelay = 500000;
constexpr uint8_t kAllEscs = esc_eeprom_write_s::INDEX_ALL;
constexpr uint16_t kAllMotors = 0x3f;
} // namespace

// Overwrites the slot unchecked, so a caller must know that it is free. Setting all five fields
// keeps old flags from carrying over.
void DShot::set_command(uint16_t command, int repetitions, uint16_t motor_mask, bool save, bool expect_response)
{
	_current_command.command = command;
	_current_command.num_repetitions = repetitions;
	_current_command.motor_mask = motor_mask;
	_current_command.save = save;
	_current_command.expect_response = expect_response;
}

// An aborted write is not resumed: its written marks are cleared, and poll_esc_eeprom_write() is
// free to take a new request.
void DShot::abort_commands()
{
	_current_command = DShotCommand{};

	if (_dshot_programming_active) {
		KAV_WARN("ESC settings write aborted: armed");
		_dshot_programming_active = false;
		_settings_written_mask[0] = _settings_written_mask[1] = 0;
		_programming_state = ProgrammingState::Idle;
	}
}

// Clears the slot first, so the previous command must have been sent; the slot stays empty when
// nothing is due.
void DShot::select_next_command()
{
	_current_command = DShotCommand{};
	const hrt_abstime now = hrt_absolute_time();

	// A byte being programmed is finished first: an ESC in programming mode takes any frame for it.
	if (_dshot_programming_active && _programming_state != ProgrammingState::Idle) {
		continue_settings_write();
		return;
	}

	// Extended telemetry: the lowest bidirectional motor online for more than 1 s and not yet asked.
	const uint16_t edt_candidates = uint16_t(_bdshot_telem_online_mask & _bdshot_motor_mask & ~_bdshot_edt_requested_mask);

	// With online motors 0x0f, all bidirectional, and 0x03 already asked, the candidates are 0x0c
	// and motor index 2 is looked at first.
	if (_param_bidir_edt && edt_candidates != 0) {
		for (int m = 0; m < kMaxMotors; m++) {
			if ((edt_candidates & (1u << m)) && now - _bdshot_telem_online_timestamps[m] > kEdtOnlineFor) {
				set_command(kCmdExtendedTelemetryEnable, kCommandRepetitions, uint16_t(1u << m));
				_bdshot_edt_requested_mask |= uint16_t(1u << m);
				return;
			}
		}

		return;   // wait until one has been online long enough
	}

	// Settings read: the ESC-info answer of the lowest motor with serial telemetry not yet asked.
	const uint16_t read_candidates = uint16_t(_serial_telem_online_mask & _motor_mask & ~_settings_requested_mask);

	// A parse error and a settings save both push _serial_telem_delay_until ahead, and no block is
	// requested before it has passed.
	if (_param_esc_type != 0 && _serial_telemetry_enabled && now >= _serial_telem_delay_until && read_candidates != 0) {
		for (int m = 0; m < kMaxMotors; m++) {
			if (read_candidates & (1u << m)) {
				set_command(kCmdEscInfo, kSettingsRepetitions, uint16_t(1u << m), false, true);
				_settings_requested_mask |= uint16_t(1u << m);
				return;
			}
		}
	}

	if (_dshot_programming_active) {
		continue_settings_write();
	}
}

// One call sends one step. A byte takes four: enter programming, address, value, exit; then Idle
// looks for the next byte. Writing bytes 30 and 31 therefore takes eight calls, and a ninth for
// the save.
void DShot::continue_settings_write()
{
	const esc_eeprom_write_s &w = _esc_eeprom_write;
	const uint16_t mask = w.index == kAllEscs ? kAllMotors : uint16_t(1u << w.index);

	switch (_programming_state) {
	case ProgrammingState::Idle: {
			const int length = w.length < 48 ? int(w.length) : 48;

			for (int i = 0; i < length; i++) {
				// Two 32-bit words cover the block: byte 30 is bit 30 of word 0, byte 40 is bit 8
				// of word 1.
				const uint32_t bit = 1u << (i % 32);

				if ((w.write_mask[i / 32] & bit) && !(_settings_written_mask[i / 32] & bit)) {
					_programming_address = uint16_t(i);
					_programming_value = w.data[i];
					_settings_written_mask[i / 32] |= bit;
					set_command(kCmdEnterProgramming, kSettingsRepetitions, mask);
					_programming_state = ProgrammingState::SendAddress;
					return;
				}
			}

			// every byte written: save, read the block back after a while
			_dshot_programming_active = false;
			_settings_written_mask[0] = _settings_written_mask[1] = 0;
			_programming_state = ProgrammingState::Idle;
			set_command(kCmdSaveSettings, kSettingsRepetitions, mask);
			// Makes select_next_command() ask these motors again once the delay below is over.
			_settings_requested_mask &= uint16_t(~mask);
			_serial_telem_delay_until = hrt_absolute_time() + kSettingsReadBackDelay;
			return;
		}

	case ProgrammingState::EnterMode:
		set_command(kCmdEnterProgramming, kSettingsRepetitions, mask);
		_programming_state = ProgrammingState::SendAddress;
		return;

	case ProgrammingState::SendAddress:
		set_command(_programming_address, 1, mask);
		_programming_state = ProgrammingState::SendValue;
		return;

	case ProgrammingState::SendValue:
		set_command(_programming_value, 1, mask);
		_programming_state = ProgrammingState::ExitMode;
		return;

	case ProgrammingState::ExitMode:
		set_command(kCmdExitProgramming, 1, mask);
		_programming_state = ProgrammingState::Idle;
		return;
	}
}

// Logs the first rule broken. The index is checked before the others because the mask below shifts
// by it.
bool DShot::esc_eeprom_write_valid(const esc_eeprom_write_s &w) const
{
	if (w.index != kAllEscs && w.index >= kMaxMotors) {
		KAV_ERR("esc_eeprom_write: invalid index %u", unsigned(w.index));
		return false;
	}

	if (_mixing_output.armed().armed) {
		KAV_ERR("esc_eeprom_write: rejected while armed");
		return false;
	}

	if (_param_esc_type == 0 || w.firmware != _param_esc_type) {
		KAV_ERR("esc_eeprom_write: firmware %u is not DSHOT_ESC_TYPE %ld", unsigned(w.firmware), (long)_param_esc_type);
		return false;
	}

	if (w.length > sizeof(w.data)) {
		KAV_ERR("esc_eeprom_write: invalid length %u", unsigned(w.length));
		return false;
	}

	// only over a block read from the ESC: the other bytes are then known
	const uint16_t mask = uint16_t((w.index == kAllEscs ? kAllMotors : (1u << w.index)) & _motor_mask);

	for (int m = 0; m < kMaxMotors; m++) {
		if ((mask & (1u << m)) && !(_telemetry != nullptr && _telemetry->settingsRead(m))) {
			KAV_ERR("esc_eeprom_write: settings of ESC %d not read", m);
			return false;
		}
	}

	// The loop above finds nothing to object to in an empty mask, so this catches a valid index
	// without a motor: index 4 with motors 0x0f gives 0x10 & 0x0f = 0.
	if (mask == 0) {
		KAV_ERR("esc_eeprom_write: no ESC %u", unsigned(w.index));
		return false;
	}

	return true;
}

void DShot::poll_esc_eeprom_write()
{
	if (_dshot_programming_active) {
		return;   // the next one waits in the queue
	}

	const uint32_t last_generation = _esc_eeprom_write_sub.get_last_generation();
	esc_eeprom_write_s w;

	if (!_esc_eeprom_write_sub.update(&w)) {
		return;
	}

	const uint32_t generation = _esc_eeprom_write_sub.get_last_generation();

	// Going from 3 to 5 means one request was overwritten unread. Zero is excluded because there
	// is no earlier request to compare with.
	if (generation - last_generation > 1 && last_generation != 0) {
		KAV_ERR("esc_eeprom_write lost, generation %u -> %u", unsigned(last_generation), unsigned(generation));
	}

	if (!esc_eeprom_write_valid(w)) {
		return;
	}

	_esc_eeprom_write = w;
	_dshot_programming_active = true;
	_settings_written_mask[0] = _settings_written_mask[1] = 0;
	_programming_state = ProgrammingState::Idle;
}

void DShot::send_ack(const vehicle_command_s &command, uint8_t result)
{
	vehicle_command_ack_s ack{};
	ack.command = command.command;
	ack.result = result;
	ack.target_system = command.source_system;
	ack.target_component = command.source_component;
	ack.timestamp = hrt_absolute_time();
	_command_ack_pub.publish(ack);
}

// The accepted answer means that the command is in the slot, not that the ESC has carried it out.
void DShot::handle_configure_actuator(const vehicle_command_s &command)
{
	const int target = int(lround(command.param5));
	int function = target;

	// With Motor1 at 101, target 3 and target 1103 both give function 103; values outside these
	// two ranges are used as the function number unchanged.
	if (target >= 1 && target <= 16) {
		function = int(OutputFunction::Motor1) + target - 1;

	} else if (target > 1000) {
		function = target - 1000;
	}

	int motor = -1;

	for (int i = 0; i < kNumOutputs; i++) {
		if ((_output_mask & (1u << i)) && int(_mixing_output.outputFunction(i)) == function) {
			motor = motor_index_from_output(i);
		}
	}

	if (motor < 0) {
		send_ack(command, vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED);
		return;
	}

	// Configuration frames would stop a spinning motor: only while disarmed.
	if (_mixing_output.armed().armed) {
		send_ack(command, vehicle_command_ack_s::VEHICLE_CMD_RESULT_TEMPORARILY_REJECTED);
		return;
	}

	const uint16_t mask = uint16_t(1u << motor);
	const int action = int(lroundf(command.param1));

	switch (action) {
	case 1: set_command(kCmdBeep, kCommandRepetitions, mask); break;

	case 2: set_command(kCmd3dModeOn, kCommandRepetitions, mask, true); break;

	case 3: set_command(kCmd3dModeOff, kCommandRepetitions, mask, true); break;

	case 4: set_command(kCmdSpinDirection1, kCommandRepetitions, mask, true); break;

	case 5: set_command(kCmdSpinDirection2, kCommandRepetitions, mask, true); break;

	default:
		KAV_WARN("unknown command: %i", action);
		send_ack(command, vehicle_command_ack_s::VEHICLE_CMD_RESULT_UNSUPPORTED);
		return;
	}

	send_ack(command, vehicle_command_ack_s::VEHICLE_CMD_RESULT_ACCEPTED);
}

// Sends nothing itself: clearing the bit lets select_next_command() choose the read when its other
// conditions hold. The index counts from 0, so 1 means the second ESC.
void DShot::handle_esc_request_eeprom(const vehicle_command_s &command)
{
	const int index = int(lroundf(command.param2));

	if (index == kAllEscs) {
		_settings_requested_mask = 0;

	} else if (index >= 0 && index < kMaxMotors) {
		_settings_requested_mask &= uint16_t(~(1u << index));

	} else {
		KAV_ERR("ESC_REQUEST_EEPROM: invalid esc_index %d", index);
	}
}

// Stops as soon as a request fills the slot, because the next one would overwrite it; the rest
// stay unread for a later call. Settings requests leave the slot empty, so the loop goes on.
void DShot::handle_vehicle_commands()
{
	vehicle_command_s command;

	while (_current_command.num_repetitions <= 0 && _vehicle_command_sub.update(&command)) {
		if (command.command == vehicle_command_s::VEHICLE_CMD_CONFIGURE_ACTUATOR) {
			handle_configure_actuator(command);

		} else if (command.command == vehicle_command_s::VEHICLE_CMD_ESC_REQUEST_EEPROM) {
			handle_esc_request_eeprom(command);
		}
	}
}
