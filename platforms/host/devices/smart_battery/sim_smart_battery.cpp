/*
 * Answers bus transactions as a smart battery gauge of one of several kinds. write takes the
 * command pointer from the first byte and acts on any data after it; read then builds the reply
 * for that pointer, from word for plain registers or block for the longer ones, and adds the check
 * byte. Measured values come from the world's truth at the moment of the read. A manufacturer
 * command is kept in _mba_command and decides what a later block read returns, while the seal
 * state gates flash writes.
 */
#include <kav_devices/sim_smart_battery.h>

#include <kav_host/lockstep.h>
#include <world/world.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace kav::devices
{
namespace
{
constexpr uint8_t kManufacturerAccess = 0x00, kTemperature = 0x08, kVoltage = 0x09, kCurrent = 0x0A,
		  kAverageCurrent = 0x0B, kMaxError = 0x0C, kRelativeSoc = 0x0D, kRemainingCapacity = 0x0F,
		  kFullChargeCapacity = 0x10, kRunTimeToEmpty = 0x11, kAverageTimeToEmpty = 0x12, kCycleCount = 0x17,
		  kManufactureDate = 0x1B, kSerial = 0x1C, kManufacturerName = 0x20, kManufacturerBlockAccess = 0x44,
		  kStateOfHealth = 0x4F;
constexpr uint16_t kSeal = 0x0030, kLifetimeBlock1 = 0x0060, kDaStatus1 = 0x0071, kDaStatus3 = 0x007B;
constexpr char kName[] = "KAV Sim Pack";

uint8_t pec(const uint8_t *buffer, size_t length)
{
	uint8_t crc = 0;

	for (size_t i = 0; i < length; ++i) {
		crc ^= buffer[i];

		for (int bit = 0; bit < 8; ++bit) {
			crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0x07) : uint8_t(crc << 1);
		}
	}

	return crc;
}

uint16_t clamp_u16(double v)
{
	return uint16_t(std::clamp(std::round(v), 0.0, 65535.0));
}

void put16(std::vector<uint8_t> &out, size_t at, uint16_t v)
{
	out[at] = uint8_t(v);
	out[at + 1] = uint8_t(v >> 8);
}
} // namespace

SimSmartBattery::SimSmartBattery(Gauge gauge, int cells, double capacity_mah, uint8_t address) :
	_gauge(gauge), _cells(cells), _capacity_mah(capacity_mah), _address(address),
	_current_override(std::numeric_limits<double>::quiet_NaN()), _flash(kFlashEnd - kFlashStart, 0)
{
	_flash[kCuvAddress - kFlashStart] = 0xCF;
}

// A NaN override means that none is set, so the truth's current is used.
SimSmartBattery::Reading SimSmartBattery::reading() const
{
	const kav::world::Truth t = kav::world::World::instance().truth(kav::host::now());
	return {t.battery_voltage_v, std::isnan(_current_override) ? t.battery_current_a : _current_override,
		t.battery_remaining};
}

// Splits the pack voltage evenly: 16 V over 4 cells gives 4000 mV each. Cells count from 0, and
// those the pack lacks read 0.
uint16_t SimSmartBattery::cell_mv(int cell) const
{
	return cell < _cells ? clamp_u16(reading().voltage_v / _cells * 1000.0) : 0;
}

uint16_t SimSmartBattery::word(uint8_t cmd) const
{
	const Reading r = reading();
	const double remaining_mah = r.remaining * _capacity_mah;
	// 2500 mAh left at 5 A gives 30 minutes. At rest or on charge the answer is 65535, which also
	// avoids dividing by zero.
	const double minutes_to_empty = r.current_a > 0.0 ? remaining_mah / (r.current_a * 1000.0) * 60.0 : 65535.0;

	switch (cmd) {
	case kTemperature: return 2982;   // 25 C in 0.1 K

	case kVoltage: return clamp_u16(r.voltage_v * 1000.0);

	case kCurrent:
	// Discharge is positive in the truth but negative in the register: 12 A reads as -12000 mA.
	// The clamp holds larger currents at the ends of the signed 16-bit range, so 40 A reads as
	// -32768.
	case kAverageCurrent: return uint16_t(int16_t(std::clamp(std::round(-r.current_a * 1000.0), -32768.0, 32767.0)));

	case kMaxError: return 1;

	case kRelativeSoc: return clamp_u16(r.remaining * 100.0);

	case kRemainingCapacity: return clamp_u16(remaining_mah);

	case kFullChargeCapacity: return clamp_u16(_capacity_mah);

	case kRunTimeToEmpty:
	case kAverageTimeToEmpty: return clamp_u16(minutes_to_empty);

	case kCycleCount: return 12;

	case kManufactureDate: return uint16_t(((2026 - 1980) << 9) | (6 << 5) | 15);

	case kSerial: return kSerialNumber;

	case kStateOfHealth: return 97;

	default: break;
	}

	// BQ40Z50 cell voltages: cell 1 in 0x3F down to cell 4 in 0x3C
	if (_gauge == Gauge::Bq40z50 && cmd >= 0x3C && cmd <= 0x3F) {
		return cell_mv(0x3F - cmd);
	}

	// battery-monitor board: cell 1 in 0x3F down to cell 16 in 0x30, the count in 0x40
	if (_gauge == Gauge::Batmon && cmd >= 0x30 && cmd <= 0x3F) {
		return cell_mv(0x3F - cmd);
	}

	if (_gauge == Gauge::Batmon && cmd == 0x40) {
		return uint16_t(_cells);
	}

	return 0;
}

void SimSmartBattery::manufacturer_block(std::vector<uint8_t> &out) const
{
	size_t n = 0;

	switch (_mba_command) {
	case kLifetimeBlock1: n = 32; break;

	case kDaStatus1: n = 32; break;

	case kDaStatus3: n = 18; break;

	default: break;
	}

	out.assign(3 + n, 0);
	// The count covers the echoed command and the data but not itself: 34 for a 32-byte block, 2
	// for a command that has no data here.
	out[0] = uint8_t(2 + n);
	put16(out, 1, _mba_command);
	const size_t d = 3;   // after the count and the echoed command

	if (_mba_command == kLifetimeBlock1) {
		put16(out, d + (_gauge == Gauge::Bq40z80 ? 28 : 16), _lifetime_max_delta_mv);

	} else if (_mba_command == kDaStatus1) {
		for (int c = 0; c < 4; c++) {
			put16(out, d + 2 * c, cell_mv(c));
		}

		const Reading r = reading();
		// Power in units of 10 mW: 16 V at 10 A gives 16000. On charge the product is negative and
		// is sent as 0.
		put16(out, d + 28, clamp_u16(r.voltage_v * r.current_a * 100.0));
		put16(out, d + 30, clamp_u16(r.voltage_v * r.current_a * 100.0));

	} else if (_mba_command == kDaStatus3) {
		for (int c = 0; c < 3; c++) {
			put16(out, d + 6 * c, cell_mv(4 + c));
		}
	}
}

void SimSmartBattery::block(uint8_t cmd, std::vector<uint8_t> &out) const
{
	if (cmd == kManufacturerName) {
		const size_t n = strlen(kName);
		out.assign(1 + n, 0);
		out[0] = uint8_t(n);
		memcpy(&out[1], kName, n);

	} else if (cmd == kManufacturerBlockAccess) {
		manufacturer_block(out);

	} else {
		out.assign(1, 0);
	}
}

bool SimSmartBattery::pec_ok(const uint8_t *data, size_t len) const
{
	// address with the write bit, then everything but the PEC
	std::vector<uint8_t> covered(1 + len - 1);
	covered[0] = uint8_t(_address << 1);
	memcpy(&covered[1], data, len - 1);
	return pec(covered.data(), covered.size()) == data[len - 1];
}

void SimSmartBattery::manufacturer_command(uint16_t command)
{
	if (command == kSeal) {
		_sealed = true;
	}

	_mba_command = command;
}

bool SimSmartBattery::write(const uint8_t *data, size_t len)
{
	if (len == 0) {
		return true;
	}

	// Set before the data are checked and kept until the next write, so repeated reads return the
	// same register.
	_pointer = data[0];

	if (len == 1) {
		return true;
	}

	if (_pointer == kManufacturerAccess) {
		// word write: command, low, high, PEC
		if (len != 4 || !pec_ok(data, len)) {
			return false;
		}

		const uint16_t v = uint16_t(data[1] | (data[2] << 8));

		// Unsealing takes both key words in succession through this register. Any other word
		// resets the step and runs as a command, so the sequence must then begin again.
		if (_sealed && _unseal_step == 0 && v == kUnsealKey[0]) {
			_unseal_step = 1;

		} else if (_sealed && _unseal_step == 1 && v == kUnsealKey[1]) {
			_sealed = false;
			_unseal_step = 0;

		} else {
			_unseal_step = 0;
			manufacturer_command(v);
		}

		return true;
	}

	if (_pointer == kManufacturerBlockAccess) {
		// block write: command, count, data, optional PEC
		const size_t count = data[1];

		// The length must be 2 + count without a PEC or 3 + count with one. The count includes the
		// two address bytes read below, so it can't be less than 2.
		if (len < 2 + count || count < 2 || (len == 3 + count && !pec_ok(data, len)) || len > 3 + count) {
			return false;
		}

		const uint16_t address = uint16_t(data[2] | (data[3] << 8));

		if (count == 2) {
			manufacturer_command(address);

		} else if (!_sealed && address >= kFlashStart && address + (count - 2) <= kFlashEnd) {
			// Without the address, count - 2 bytes are left to store. A write while sealed or
			// outside the flash window is still acknowledged but changes nothing.
			memcpy(&_flash[address - kFlashStart], &data[4], count - 2);
			_flash_writes++;
		}

		return true;
	}

	// Data for other registers are acknowledged and dropped. Just the 4-byte form, a word with its
	// PEC, is checked.
	return len != 4 || pec_ok(data, len);
}

bool SimSmartBattery::read(uint8_t *data, size_t len)
{
	std::vector<uint8_t> reply;
	// what the PEC covers: address (write), command, address (read), the reply
	std::vector<uint8_t> covered{uint8_t(_address << 1), _pointer, uint8_t((_address << 1) | 1)};

	if (_pointer == kManufacturerName || _pointer == kManufacturerBlockAccess) {
		block(_pointer, reply);

	} else {
		const uint16_t v = word(_pointer);
		reply = {uint8_t(v), uint8_t(v >> 8)};
	}

	covered.insert(covered.end(), reply.begin(), reply.end());
	reply.push_back(pec(covered.data(), covered.size()));

	for (size_t i = 0; i < len; ++i) {
		// Reading past the reply gives 0xFF; a word read of 2 bytes simply leaves the PEC untaken.
		data[i] = i < reply.size() ? reply[i] : 0xFF;
	}

	return true;
}

} // namespace kav::devices
