#pragma once
// A simulated I/O co-processor. Its application answers register packets on USART6 at 1.5 Mbit/s
// (pages of 16-bit registers: config, status, servos, raw RC, ADC, rate groups, setup, direct,
// failsafe and disarmed outputs); a request with a bad CRC gets the corrupt code, an access outside
// the pages the error code. Its boot loader answers on /dev/ttyS3 at 115200 baud (sync, device
// info, erase, program, read-back, CRC, reboot). The firmware area (61440 bytes) is kept in a host
// file; a blank area (a new instance) keeps the part in its boot loader. Faults: silence, replies
// with a bad CRC, cut short, or with the corrupt or error code, and a flash that keeps a wrong bit.
// Its eight PWM_MAIN pins carry the direct output values while they keep coming; when they stop
// for 200 ms the failsafe values (armed) or the disarmed values. Its RC input takes the pilot's
// transmitter as PPM, DSM or S.BUS; the safety button raises the button event until it is
// acknowledged; the heater level is kept with the time of each write.

#include <kav_chip/serial_model.h>
#include <kav_devices/pilot_input.h>
#include <kav_host/lockstep.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kav::devices
{

class SimKavio : public kav::chip::SerialPeer
{
public:
	static constexpr size_t kFlashSize = 61440;
	static constexpr uint16_t kRebootGuard = 14662;    // setup 10: reboot into the boot loader
	static constexpr uint16_t kSafetyGuard = 22027;    // setup 14
	static constexpr uint32_t kBootBaudrate = 115200;
	static constexpr const char *kBootPort = "/dev/ttyS3";

	enum class Fault { None, Silent, BadCrc, Short, CorruptCode, ErrorCode };
	enum class RcProtocol { None, Ppm, Dsm, Sbus };

	static constexpr uint64_t kFmuTimeoutUs = 200000;
	static constexpr uint64_t kRcFrameUs = 14000;

	// flash_path: the host file of the firmware area (empty: none kept).
	explicit SimKavio(const std::string &flash_path);
	~SimKavio() override;

	// Binds USART6 and the boot loader's port and powers the part on; 0 or a negative errno.
	int attach();
	void detach();

	void on_tx(const uint8_t *data, size_t len) override;

	// The next count replies (-1: all) carry the fault.
	void set_fault(Fault fault, int count = -1);
	void set_bootloader_revision(uint32_t rev);
	// Programmed bytes keep a flipped bit at this offset (-1: none).
	void set_flash_fault(int offset);

	// The receiver on the RC input and its protocol (None: nothing connected); the transmitter off
	// makes the receiver report a lost signal.
	void set_rc_protocol(RcProtocol protocol);
	void set_transmitter_on(bool on);
	// The receiver keeps its last frame and its signal but sends no new frames.
	void hold_rc_frames(bool hold);
	void press_safety_button();
	// Every write of the heater level (setup offset 17) with its virtual time.
	struct HeaterLevel {
		uint64_t time_us;
		uint16_t level;
	};
	std::vector<HeaterLevel> heater_levels() const;
	// The pulse output i (0-7) drives now in microseconds, 0 for none (big lock held).
	uint16_t output_locked(int index) const;
	uint16_t output(int index) const;

	// Writes the firmware area as a programmer would, and powers the part on again.
	void load_firmware(const std::vector<uint8_t> &image);
	bool in_bootloader() const;
	// A register as the part shows it now (flags and servo page refreshed).
	uint16_t reg(uint8_t page, uint8_t offset);
	void set_reg(uint8_t page, uint8_t offset, uint16_t value);
	// Requests heard and replies sent by the application.
	uint32_t requests() const;
	uint32_t replies() const;
	// CRC-32 of the firmware area as the boot loader and setup 11-12 report it.
	uint32_t flash_crc() const;
	std::vector<uint8_t> flash() const;
	// Boot-loader commands by their first byte.
	uint32_t boot_commands(uint8_t command) const;

	// CRC-8 of the packets (polynomial 0x07, start 0), bit by bit.
	static uint8_t crc8(const uint8_t *data, size_t len);
	// CRC-32 (reflected IEEE, start 0, no final inversion) over data.
	static uint32_t crc32(const uint8_t *data, size_t len, uint32_t crc = 0);

private:
	class BootPort : public kav::chip::SerialPeer
	{
	public:
		explicit BootPort(SimKavio *owner) : _owner(owner) {}
		void on_tx(const uint8_t *data, size_t len) override;

	private:
		SimKavio *_owner;
	};

	void power_on_locked();
	void handle_request_locked();
	bool access_locked(uint8_t page, uint8_t offset, unsigned count, bool write, const uint16_t *values, uint16_t *out);
	void setup_write_locked(uint8_t offset, uint16_t value);
	void boot_rx_locked(const uint8_t *data, size_t len);
	bool boot_command_locked();
	void boot_reply_locked(const std::vector<uint8_t> &bytes, uint64_t delay_us);
	void save_flash_locked();
	void update_crc_locked();
	void refresh_status_locked();
	bool fmu_fresh_locked() const;
	static void on_rc_frame(void *arg);
	static void on_reply(void *arg);
	static void on_boot_reply(void *arg);
	static void on_reboot(void *arg);

	std::string _flash_path;
	std::vector<uint8_t> _flash;
	std::map<uint8_t, std::vector<uint16_t>> _pages;
	// the pages the outputs are read from at every world step (set at power-on with the pages)
	const std::vector<uint16_t> *_setup_page{nullptr};
	const std::vector<uint16_t> *_direct_page{nullptr};
	const std::vector<uint16_t> *_failsafe_page{nullptr};
	const std::vector<uint16_t> *_disarmed_page{nullptr};
	bool _bootloader{true};
	BootPort _boot_port{this};
	bool _attached{false};

	std::vector<uint8_t> _request;
	uint64_t _last_byte_us{0};
	std::vector<uint8_t> _reply;
	kav::host::ClockEvent _reply_event;

	std::vector<uint8_t> _boot_in;
	std::vector<uint8_t> _boot_out;
	kav::host::ClockEvent _boot_event;
	kav::host::ClockEvent _reboot_event;
	size_t _program_address{0};
	size_t _read_address{0};
	uint32_t _bl_rev{3};
	int _flash_fault{-1};
	uint32_t _boot_counts[256] {};

	uint64_t _last_direct_us{0};
	bool _fmu_initialised{false};
	bool _button_event{false};
	std::vector<HeaterLevel> _heater_levels;
	RcProtocol _rc_protocol{RcProtocol::None};
	bool _transmitter_on{true};
	bool _rc_held{false};
	bool _rc_ok{false};
	PilotSource _pilot;
	kav::host::ClockEvent _rc_event;

	Fault _fault{Fault::None};
	int _fault_count{0};
	uint32_t _requests{0};
	uint32_t _replies{0};
};

} // namespace kav::devices
