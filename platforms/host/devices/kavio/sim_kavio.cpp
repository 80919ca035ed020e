/*
 * Models a coprocessor with two faces that share one flash image: an application serving register
 * pages over a USART, and a boot loader that erases, programs and checks the flash over a second
 * serial port. _bootloader selects which of the two listens. Application requests pass from
 * on_tx() through handle_request_locked() to access_locked(), boot loader bytes through
 * boot_rx_locked() to boot_command_locked(), and both answer later through clock events.
 * on_reboot() switches between the faces, and power_on_locked() rebuilds the registers from the
 * flash. State is guarded by the big lock, which the public calls take and the _locked methods
 * expect to be held.
 */
#include <kav_devices/sim_kavio.h>

#include <kav_chip/usart_model.h>
#include <kav_devices/sim_sbus_rc.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kav::devices
{

namespace
{

constexpr int kUsart = 6;
// Integer division gives 1492537, and on_tx() compares for equality, so a port set to a rounded
// 1500000 is not heard.
constexpr uint32_t kAppBaudrate = 100000000u / 67u;
constexpr uint64_t kReplyDelayUs = 20;
constexpr uint64_t kRequestGapUs = 200;    // a pause this long starts a new request
constexpr uint64_t kEraseUs = 50000;
constexpr uint64_t kBootReplyUs = 100;
constexpr uint64_t kRebootUs = 50000;

// status flags the part sets
constexpr uint16_t kFlagOutputsArmed = 1 << 0;
constexpr uint16_t kFlagRcOk = 1 << 1;
constexpr uint16_t kFlagRcPpm = 1 << 2;
constexpr uint16_t kFlagRcDsm = 1 << 3;
constexpr uint16_t kFlagRcSbus = 1 << 4;
constexpr uint16_t kFlagFmuOk = 1 << 5;
constexpr uint16_t kFlagRawPwm = 1 << 6;
constexpr uint16_t kFlagArmSync = 1 << 7;
constexpr uint16_t kFlagInitOk = 1 << 8;
constexpr uint16_t kFlagFailsafe = 1 << 9;
constexpr uint16_t kFlagFmuInitialised = 1 << 11;
constexpr uint16_t kFlagSafetyButton = 1 << 14;
constexpr uint16_t kAlarmRcLost = 1 << 0;
constexpr uint16_t kArmingFmuArmed = 1 << 1;
constexpr uint16_t kArmingLockdown = 1 << 4;
constexpr uint16_t kRcFrameValid = 1 << 4;
constexpr uint16_t kRcFailsafe = 1 << 1;

constexpr uint8_t kInSync = 0x12;
constexpr uint8_t kOk = 0x10;
constexpr uint8_t kInvalid = 0x13;
constexpr uint8_t kEoc = 0x20;

// Four header bytes and two per register: a count of 3 makes 10 bytes. Counts of 33 to 63 are
// taken as 32 here so that the request still completes, and handle_request_locked() then refuses
// it.
size_t packet_size(uint8_t count_code)
{
	return 4 + 2 * std::min<size_t>(count_code & 0x3f, 32);
}

// The CRC covers the whole packet with its own byte as zero, so this has to run after the last
// change to the packet.
void seal(std::vector<uint8_t> &pkt)
{
	pkt[1] = 0;
	pkt[1] = SimKavio::crc8(pkt.data(), pkt.size());
}

} // namespace

// Polynomial 0x07, most significant bit first, starting from zero.
uint8_t SimKavio::crc8(const uint8_t *data, size_t len)
{
	uint8_t crc = 0;

	for (size_t i = 0; i < len; i++) {
		crc ^= data[i];

		for (int b = 0; b < 8; b++) {
			crc = (crc & 0x80) ? uint8_t((crc << 1) ^ 0x07) : uint8_t(crc << 1);
		}
	}

	return crc;
}

// Reflected CRC-32 without the usual final inversion; passing an earlier result as crc continues
// over further data.
uint32_t SimKavio::crc32(const uint8_t *data, size_t len, uint32_t crc)
{
	for (size_t i = 0; i < len; i++) {
		crc ^= data[i];

		for (int b = 0; b < 8; b++) {
			crc = (crc & 1) ? (crc >> 1) ^ 0xedb88320u : crc >> 1;
		}
	}

	return crc;
}

// The flash starts out erased (0xff). A missing file leaves it blank, and a shorter one leaves the
// rest at 0xff.
SimKavio::SimKavio(const std::string &flash_path) : _flash_path(flash_path), _flash(kFlashSize, 0xff)
{
	_reply_event.callback = on_reply;
	_reply_event.arg = this;
	_boot_event.callback = on_boot_reply;
	_boot_event.arg = this;
	_reboot_event.callback = on_reboot;
	_reboot_event.arg = this;
	_rc_event.callback = on_rc_frame;
	_rc_event.arg = this;

	if (!_flash_path.empty()) {
		if (FILE *f = fopen(_flash_path.c_str(), "rb")) {
			const size_t n = fread(_flash.data(), 1, _flash.size(), f);
			(void)n;
			fclose(f);
		}
	}
}

SimKavio::~SimKavio()
{
	detach();
}

// The boot port is bound only if the USART was, and the first error is the one returned. Nothing
// is powered on unless both succeed.
int SimKavio::attach()
{
	int ret = kav::chip::usart_bind_peer(kUsart, this);
	ret = ret == 0 ? kav::chip::serial_bind_peer(kBootPort, &_boot_port) : ret;

	if (ret != 0) {
		kav::chip::usart_unbind(kUsart, this);
		return ret;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	_attached = true;
	power_on_locked();
	return 0;
}

// Events are cancelled under the lock before the ports are released, so no callback is left to run
// on a destroyed object. A second call returns early, which lets the destructor follow an explicit
// detach().
void SimKavio::detach()
{
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		if (!_attached) {
			return;
		}

		_attached = false;
		kav::host::event_cancel_locked(&_reply_event);
		kav::host::event_cancel_locked(&_boot_event);
		kav::host::event_cancel_locked(&_reboot_event);
		kav::host::event_cancel_locked(&_rc_event);
	}

	kav::chip::usart_unbind(kUsart, this);
	kav::chip::serial_unbind(kBootPort);
}

void SimKavio::power_on_locked()
{
	// a blank area has no application to start
	_bootloader = _flash[0] == 0xff && _flash[1] == 0xff && _flash[2] == 0xff && _flash[3] == 0xff;
	_request.clear();
	_boot_in.clear();
	// Destroys the vectors that the four page pointers refer to; they must be taken again below
	// before output_locked() uses them.
	_pages.clear();
	_pages[0] = {5, 2, uint16_t(_bl_rev), 66, 8, 8, 18, 2};
	_pages[1] = {20000, 0, uint16_t(1u << 8), 0, 0, 0, 5000, 0};
	_pages[3] = std::vector<uint16_t>(8, 0);
	// Six header words, then 18 channel values, as on_rc_frame() fills them.
	_pages[4] = std::vector<uint16_t>(6 + 18, 0);
	_pages[6] = std::vector<uint16_t>(2, 0);
	_pages[7] = {0x0f, 0x30, 0xc0, 0x00};
	_pages[50] = std::vector<uint16_t>(32, 0);   // 23 and up reserved
	_pages[50][17] = 65535;

	for (int g = 0; g < 4; g++) {
		_pages[50][19 + g] = 50;
	}

	_pages[54] = std::vector<uint16_t>(8, 0);
	_pages[55] = std::vector<uint16_t>(8, 0);
	_pages[109] = std::vector<uint16_t>(8, 0);
	_setup_page = &_pages[50];
	_direct_page = &_pages[54];
	_failsafe_page = &_pages[55];
	_disarmed_page = &_pages[109];
	// Zero stands for no output command yet, so the FMU counts as absent until page 54 is first
	// written.
	_last_direct_us = 0;
	_fmu_initialised = false;
	_button_event = false;
	_rc_ok = false;
	// Needs page 50 to exist already, as it stores into registers 11 and 12.
	update_crc_locked();
	kav::host::event_cancel_locked(&_rc_event);

	if (!_bootloader) {
		kav::host::event_schedule_locked(&_rc_event, kav::host::now() + kRcFrameUs);
	}
}

bool SimKavio::fmu_fresh_locked() const
{
	return _last_direct_us != 0 && kav::host::now() - _last_direct_us <= kFmuTimeoutUs;
}

// Fresh commands drive the outputs unless lockdown is set. Once they go stale, an armed part puts
// out the failsafe page, even in lockdown; every other case gives the disarmed page. In the boot
// loader, when detached or for an index outside 0 to 7 the output is 0.
uint16_t SimKavio::output_locked(int index) const
{
	if (!_attached || _bootloader || index < 0 || index >= 8) {
		return 0;
	}

	const uint16_t arming = (*_setup_page)[1];
	const bool fresh = fmu_fresh_locked();

	if (fresh && !(arming & kArmingLockdown)) {
		return (*_direct_page)[index];
	}

	if (!fresh && (arming & kArmingFmuArmed)) {
		return (*_failsafe_page)[index];
	}

	return (*_disarmed_page)[index];
}

uint16_t SimKavio::output(int index) const
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return output_locked(index);
}

// The flags and the servo page as the part's firmware keeps them, from the time and the inputs.
void SimKavio::refresh_status_locked()
{
	std::vector<uint16_t> &status = _pages[1];
	const uint16_t arming = _pages[50][1];
	const bool fresh = fmu_fresh_locked();
	// Only the arm-sync bit survives from the stored word, since the other side writes it; all
	// other flags are worked out anew.
	uint16_t flags = uint16_t((status[2] & kFlagArmSync) | kFlagInitOk | kFlagRawPwm);
	flags |= fresh ? kFlagFmuOk : 0;
	flags |= _fmu_initialised ? kFlagFmuInitialised : 0;
	flags |= (arming & kArmingFmuArmed) ? kFlagOutputsArmed : 0;
	flags |= (!fresh && (arming & kArmingFmuArmed)) ? kFlagFailsafe : 0;
	flags |= _button_event ? kFlagSafetyButton : 0;

	if (_rc_ok) {
		flags |= kFlagRcOk;
		flags |= _rc_protocol == RcProtocol::Ppm ? kFlagRcPpm : (_rc_protocol == RcProtocol::Dsm ? kFlagRcDsm : kFlagRcSbus);

	} else if (_rc_protocol != RcProtocol::None) {
		// The alarm is only ever set here. It stays until register 3 of page 1 is written, and
		// comes back at the next refresh if the signal is still lost.
		status[3] |= kAlarmRcLost;
	}

	status[2] = flags;

	for (int i = 0; i < 8; i++) {
		_pages[3][i] = output_locked(i);
	}
}

// One frame from the receiver on the RC input: the pilot's channels, or a lost signal.
void SimKavio::on_rc_frame(void *arg)
{
	SimKavio *s = static_cast<SimKavio *>(arg);

	// Returning without a new event ends the frame chain; power_on_locked() starts it again with
	// the application.
	if (!s->_attached || s->_bootloader) {
		return;
	}

	// Scheduled before the early returns below, so that frames resume after a hold, a lost signal
	// or a missing receiver.
	kav::host::event_schedule_locked(&s->_rc_event, kav::host::now() + kRcFrameUs);

	if (s->_rc_protocol == RcProtocol::None) {
		s->_rc_ok = false;
		return;
	}

	// While held, neither the counters nor _rc_ok change: the registers freeze as the last frame
	// left them.
	if (s->_rc_held) {
		return;
	}

	std::vector<uint16_t> &rc = s->_pages[4];
	PilotInput in;

	if (!s->_transmitter_on || !s->_pilot.read(&in)) {
		s->_rc_ok = false;
		// The channel values stay at those of the last good frame; only the flags and the
		// lost-frame counter in word 5 tell of the loss.
		rc[1] = kRcFailsafe;
		rc[5]++;
		return;
	}

	uint16_t us[16];
	SimSbusRc::pilot_channels(in, us);
	const unsigned count = s->_rc_protocol == RcProtocol::Ppm ? 8 : (s->_rc_protocol == RcProtocol::Dsm ? 12 : 16);
	rc[0] = uint16_t(count);
	rc[1] = kRcFrameValid;
	rc[2] = 100;
	rc[3] = s->_rc_protocol == RcProtocol::Ppm ? 20000 : 0;
	rc[4]++;

	// Channels beyond the protocol's count read 0. The count is at most 16, so us is never read
	// past its end.
	for (unsigned i = 0; i < 18; i++) {
		rc[6 + i] = i < count ? us[i] : 0;
	}

	s->_rc_ok = true;
}

// Covers the whole flash, blank bytes included, low half in register 11 and high half in 12. It
// runs at power-on only, so newly programmed flash shows here after the application starts.
void SimKavio::update_crc_locked()
{
	const uint32_t crc = crc32(_flash.data(), _flash.size());
	_pages[50][11] = uint16_t(crc & 0xffff);
	_pages[50][12] = uint16_t(crc >> 16);
}

void SimKavio::on_tx(const uint8_t *data, size_t len)
{
	const uint64_t now = kav::host::now();

	if (!_attached || _bootloader || kav::chip::usart_baudrate_locked(kUsart) != kAppBaudrate) {
		return;   // the application listens at its own rate only
	}

	// Drops the remains of a request that was cut off, which would otherwise shift the start of
	// the next one.
	if (now - _last_byte_us > kRequestGapUs) {
		_request.clear();
	}

	_last_byte_us = now;
	_request.insert(_request.end(), data, data + len);

	// The first byte fixes the length. Bytes that arrive beyond it in the same burst are discarded
	// with the request.
	if (_request.size() >= 4 && _request.size() >= packet_size(_request[0])) {
		handle_request_locked();
		_request.clear();
	}
}

void SimKavio::handle_request_locked()
{
	_requests++;
	std::vector<uint8_t> req(_request.begin(), _request.begin() + packet_size(_request[0]));
	const uint8_t crc = req[1];
	req[1] = 0;
	const uint8_t count = req[0] & 0x3f;
	const uint8_t code = req[0] & 0xc0;
	const uint8_t page = req[2];
	const uint8_t offset = req[3];
	std::vector<uint8_t> reply{0, 0, page, offset};

	// The CRC is checked first because a damaged header could name any count or page. In a reply
	// 0x40 means a bad CRC and 0x80 a refused request, whereas in a request 0x40 means a write.
	if (crc8(req.data(), req.size()) != crc) {
		reply[0] = 0x40;

	} else if (count > 32 || (code != 0x00 && code != 0x40)) {
		reply[0] = 0x80;

	} else if (code == 0x40) {
		uint16_t values[32];
		memcpy(values, &req[4], 2u * count);
		// A write is answered with the four header bytes alone and a count of zero.
		reply[0] = access_locked(page, offset, count, true, values, nullptr) ? 0x00 : 0x80;

	} else {
		uint16_t values[32] {};

		if (access_locked(page, offset, count, false, nullptr, values)) {
			reply[0] = count;
			reply.resize(4 + 2u * count);
			memcpy(&reply[4], values, 2u * count);

		} else {
			reply[0] = 0x80;
		}
	}

	seal(reply);
	Fault fault = Fault::None;

	// A positive count runs down to 0, which ends the fault; a negative one lasts until
	// set_fault() is called again. The request has been carried out by now, so even with Silent a
	// write has taken effect.
	if (_fault != Fault::None && _fault_count != 0) {
		fault = _fault;
		_fault_count = _fault_count > 0 ? _fault_count - 1 : _fault_count;
	}

	switch (fault) {
	case Fault::Silent: return;

	// Changed after sealing, so the CRC no longer fits; the cases that test the code byte seal
	// again to keep it valid.
	case Fault::BadCrc: reply[1] ^= 0x5a; break;

	// A reply with data loses its last register, and a bare header is cut to two bytes.
	case Fault::Short: reply.resize(reply.size() > 4 ? reply.size() - 2 : 2); break;

	case Fault::CorruptCode: reply[0] = uint8_t(0x40 | (reply[0] & 0x3f)); seal(reply); break;

	case Fault::ErrorCode: reply.resize(4); reply[0] = 0x80; seal(reply); break;

	case Fault::None: break;
	}

	// There is room for one reply: a request handled before this one is sent replaces it.
	_reply = reply;
	kav::host::event_schedule_locked(&_reply_event, kav::host::now() + kReplyDelayUs);
}

bool SimKavio::access_locked(uint8_t page, uint8_t offset, unsigned count, bool write, const uint16_t *values, uint16_t *out)
{
	// Flags and servo values depend on the time since the last command, so they are brought up to
	// date before each access.
	refresh_status_locked();
	auto it = _pages.find(page);

	// A range running past the end of the page is refused as a whole, never carried out in part.
	if (it == _pages.end() || offset + count > it->second.size()) {
		return false;
	}

	if (!write) {
		std::copy_n(it->second.begin() + offset, count, out);
		return true;
	}

	const bool writable = page == 50 || page == 54 || page == 55 || page == 109 || (page == 1 && offset >= 2 && offset + count <= 4);

	// True when the range touches register 11 or 12: offset 10 with count 1 passes (11 > 11 is
	// false), with count 2 it is refused.
	if (!writable || (page == 50 && offset <= 12 && offset + count > 11)) {
		return false;   // read-only registers, the firmware CRC among them
	}

	for (unsigned i = 0; i < count; i++) {
		if (page == 50) {
			setup_write_locked(uint8_t(offset + i), values[i]);

		} else if (page == 1 && offset + i == 2) {
			it->second[2] = uint16_t((it->second[2] & ~kFlagArmSync) | (values[i] & kFlagArmSync));

		} else {
			it->second[offset + i] = values[i];
		}
	}

	// Any accepted write to page 54 renews the FMU's sign of life, whichever registers it covers.
	if (page == 54) {
		_last_direct_us = kav::host::now();
		_fmu_initialised = true;
	}

	return true;
}

void SimKavio::setup_write_locked(uint8_t offset, uint16_t value)
{
	_pages[50][offset] = value;

	if (offset == 10 && value == kRebootGuard) {
		// The delay of 1 ms lets the reply, due after 20 us, go out before the part changes over.
		kav::host::event_schedule_locked(&_reboot_event, kav::host::now() + 1000);
	}

	if (offset == 14 && value == 0) {
		_button_event = false;   // the event acknowledged
	}

	if (offset == 17) {
		// Logs every write with its time, including one that repeats the value already set.
		_heater_levels.push_back({kav::host::now(), value});
	}
}

void SimKavio::set_rc_protocol(RcProtocol protocol)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_rc_protocol = protocol;
}

void SimKavio::set_transmitter_on(bool on)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_transmitter_on = on;
}

std::vector<SimKavio::HeaterLevel> SimKavio::heater_levels() const
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return _heater_levels;
}

void SimKavio::hold_rc_frames(bool hold)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_rc_held = hold;
}

// The event stays latched in the status flags until register 14 of page 50 is written with 0 or
// the part powers on again.
void SimKavio::press_safety_button()
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_button_event = true;
}

void SimKavio::on_reply(void *arg)
{
	SimKavio *s = static_cast<SimKavio *>(arg);

	if (s->_attached && !s->_reply.empty()) {
		// Counted when sent, so a request silenced by a fault shows as a gap between requests()
		// and replies().
		s->_replies++;
		kav::chip::usart_inject_locked(kUsart, s->_reply.data(), s->_reply.size());
		s->_reply.clear();
	}
}

void SimKavio::on_reboot(void *arg)
{
	SimKavio *s = static_cast<SimKavio *>(arg);

	if (!s->_attached) {
		return;
	}

	if (s->_bootloader) {
		// Goes back to the boot loader if the first four flash bytes are blank.
		s->power_on_locked();   // the boot loader starts the application

	} else {
		// The register pages are left as they are until the next power-on; the RC frame chain
		// stops by itself at its next event.
		s->_bootloader = true;   // the application asked for its boot loader
		s->_boot_in.clear();
	}
}

void SimKavio::BootPort::on_tx(const uint8_t *data, size_t len)
{
	_owner->boot_rx_locked(data, len);
}

void SimKavio::boot_rx_locked(const uint8_t *data, size_t len)
{
	kav::chip::SerialLine line{};

	if (!_attached || !_bootloader || !kav::chip::serial_line_locked(kBootPort, &line) || line.baudrate != kBootBaudrate) {
		return;
	}

	_boot_in.insert(_boot_in.end(), data, data + len);

	// One burst may hold several commands. An incomplete one stays in _boot_in for the next bytes,
	// however long they take.
	while (boot_command_locked()) {}
}

// Takes one whole command (or one byte that starts none) from the input; false while incomplete.
bool SimKavio::boot_command_locked()
{
	if (_boot_in.empty()) {
		return false;
	}

	const uint8_t c = _boot_in[0];
	size_t need = 1;

	switch (c) {
	case 0x21: case 0x23: case 0x24: case 0x29: case 0x30: need = 2; break;

	case 0x22: case 0x28: need = 3; break;

	// Code, length, data and end byte: 4 data bytes make 7 in all. Until the length byte is there,
	// 3 is the least that can be expected.
	case 0x27: need = _boot_in.size() >= 2 ? size_t(3 + _boot_in[1]) : 3; break;

	default:
		_boot_in.erase(_boot_in.begin());   // padding and stray bytes
		return true;
	}

	if (_boot_in.size() < need) {
		return false;
	}

	const std::vector<uint8_t> cmd(_boot_in.begin(), _boot_in.begin() + need);
	_boot_in.erase(_boot_in.begin(), _boot_in.begin() + need);
	// Counted before the end byte is checked, so rejected commands are included but stray bytes
	// are not.
	_boot_counts[c]++;

	if (cmd.back() != kEoc) {
		boot_reply_locked({kInSync, kInvalid}, kBootReplyUs);
		return true;
	}

	const std::vector<uint8_t> ok{kInSync, kOk};

	switch (c) {
	case 0x21:
	case 0x24:
		// Both commands take reading back to the start of the flash.
		_read_address = 0;
		boot_reply_locked(ok, kBootReplyUs);
		break;

	case 0x22: {
			const uint32_t v = cmd[1] == 1 ? _bl_rev : (cmd[1] == 4 ? uint32_t(kFlashSize) : 0);

			if (cmd[1] != 1 && cmd[1] != 4) {
				boot_reply_locked({kInSync, kInvalid}, kBootReplyUs);
				break;
			}

			boot_reply_locked({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24), kInSync, kOk}, kBootReplyUs);
			break;
		}

	case 0x23:
		std::fill(_flash.begin(), _flash.end(), 0xff);
		// Each 0x27 continues where the previous one ended, so an erase is what takes programming
		// back to address 0.
		_program_address = 0;
		save_flash_locked();
		boot_reply_locked(ok, kEraseUs);
		break;

	case 0x27: {
			const size_t n = cmd[1];

			// Only whole 32-bit words that fit are taken. A refused block writes nothing and
			// leaves the address where it was.
			if (n % 4 != 0 || _program_address + n > _flash.size()) {
				boot_reply_locked({kInSync, kInvalid}, kBootReplyUs);
				break;
			}

			for (size_t i = 0; i < n; i++) {
				uint8_t b = cmd[2 + i];

				// Flips the lowest bit of the one byte chosen by set_flash_fault(), so that
				// reading back or the CRC shows a difference.
				if (int(_program_address + i) == _flash_fault) {
					b ^= 0x01;
				}

				_flash[_program_address + i] = b;
			}

			_program_address += n;
			boot_reply_locked(ok, kBootReplyUs);
			break;
		}

	case 0x28: {
			// Near the end the data is cut to what is left, and at the end only the two status
			// bytes are sent.
			const size_t n = std::min<size_t>(cmd[1], _flash.size() - _read_address);
			std::vector<uint8_t> out(_flash.begin() + _read_address, _flash.begin() + _read_address + n);
			_read_address += n;
			out.push_back(kInSync);
			out.push_back(kOk);
			boot_reply_locked(out, kBootReplyUs);
			break;
		}

	case 0x29: {
			// Taken over the full flash size, so a host has to count the area after its image as
			// 0xff to get the same value.
			const uint32_t crc = crc32(_flash.data(), _flash.size());
			boot_reply_locked({uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24), kInSync, kOk}, kBootReplyUs);
			break;
		}

	case 0x30:
		// Blocks programmed by 0x27 are held in memory only; this is where they reach the file.
		save_flash_locked();
		boot_reply_locked(ok, kBootReplyUs);
		kav::host::event_schedule_locked(&_reboot_event, kav::host::now() + kRebootUs);
		break;
	}

	return true;
}

void SimKavio::boot_reply_locked(const std::vector<uint8_t> &bytes, uint64_t delay_us)
{
	// Bytes join any reply still waiting and leave with it, so the delay of the first one counts:
	// a command sent during the 50 ms of an erase is answered when the erase is.
	_boot_out.insert(_boot_out.end(), bytes.begin(), bytes.end());

	if (!_boot_event.armed) {
		kav::host::event_schedule_locked(&_boot_event, kav::host::now() + delay_us);
	}
}

void SimKavio::on_boot_reply(void *arg)
{
	SimKavio *s = static_cast<SimKavio *>(arg);

	if (s->_attached && !s->_boot_out.empty()) {
		kav::chip::serial_inject_locked(kBootPort, s->_boot_out.data(), s->_boot_out.size());
	}

	s->_boot_out.clear();
}

void SimKavio::save_flash_locked()
{
	if (_flash_path.empty()) {
		return;
	}

	if (FILE *f = fopen(_flash_path.c_str(), "wb")) {
		const size_t n = fwrite(_flash.data(), 1, _flash.size(), f);
		(void)n;
		fclose(f);
	}
}

// A count of 0 turns the fault off, and a negative one keeps it on for every reply.
void SimKavio::set_fault(Fault fault, int count)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_fault = fault;
	_fault_count = count;
}

void SimKavio::set_bootloader_revision(uint32_t rev)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_bl_rev = rev;
	// Page 0 may not be filled before the first power-on; this makes register 2 exist. Later
	// power-ons take the value from _bl_rev.
	_pages[0].resize(8);
	_pages[0][2] = uint16_t(rev);
}

void SimKavio::set_flash_fault(int offset)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	_flash_fault = offset;
}

void SimKavio::load_firmware(const std::vector<uint8_t> &image)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	std::fill(_flash.begin(), _flash.end(), 0xff);
	// An image larger than the flash is cut off at its end.
	std::copy_n(image.begin(), std::min(image.size(), _flash.size()), _flash.begin());
	save_flash_locked();
	// Powers on again so that the blank check and the CRC registers follow the new contents.
	power_on_locked();
}

bool SimKavio::in_bootloader() const
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return _bootloader;
}

uint16_t SimKavio::reg(uint8_t page, uint8_t offset)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	refresh_status_locked();
	auto it = _pages.find(page);
	return it != _pages.end() && offset < it->second.size() ? it->second[offset] : 0;
}

// Stores directly, past the write checks and side effects of access_locked(): no reboot, no heater
// log, no sign of life. Servo values and all status flags but arm-sync are overwritten at the next
// refresh.
void SimKavio::set_reg(uint8_t page, uint8_t offset, uint16_t value)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	auto it = _pages.find(page);

	if (it != _pages.end() && offset < it->second.size()) {
		it->second[offset] = value;
	}
}

uint32_t SimKavio::requests() const
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return _requests;
}

uint32_t SimKavio::replies() const
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return _replies;
}

uint32_t SimKavio::flash_crc() const
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return crc32(_flash.data(), _flash.size());
}

std::vector<uint8_t> SimKavio::flash() const
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return _flash;
}

uint32_t SimKavio::boot_commands(uint8_t command) const
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return _boot_counts[command];
}

} // namespace kav::devices
