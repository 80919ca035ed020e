// FM25V02A command set: WREN, WRDI, RDSR, WRSR, READ, FSTRD, WRITE, RDID, SLEEP; 16-bit addresses.

#include <kav_devices/sim_fram.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

namespace kav::devices
{

namespace
{
constexpr uint8_t kWren = 0x06, kWrdi = 0x04, kRdsr = 0x05, kWrsr = 0x01, kRead = 0x03, kFstrd = 0x0b,
		  kWrite = 0x02, kRdid = 0x9f;
// Seven continuation codes, the manufacturer (Cypress), the family/density and the sub-type.
constexpr uint8_t kId[9] = {0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0xc2, 0x22, 0x08};
} // namespace

SimFram::SimFram(const std::string &backing_file) : _mem(kSize, 0)
{
	if (!backing_file.empty()) {
		_fd = ::open(backing_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);

		if (_fd >= 0) {
			const ssize_t n = ::pread(_fd, _mem.data(), kSize, 0);

			if (n < ssize_t(kSize)) {
				// extend to the full size; what was there stays
				std::fill(_mem.begin() + std::max<ssize_t>(n, 0), _mem.end(), 0);
				persist(size_t(std::max<ssize_t>(n, 0)), kSize - size_t(std::max<ssize_t>(n, 0)));
			}
		}
	}
}

SimFram::~SimFram()
{
	if (_fd >= 0) {
		::close(_fd);
	}
}

void SimFram::persist(size_t offset, size_t len)
{
	if (_fd >= 0 && len > 0) {
		// A power cut keeps what reached the array: every write goes through at once.
		(void)!::pwrite(_fd, _mem.data() + offset, len, off_t(offset));
	}
}

void SimFram::fill(uint8_t value)
{
	std::fill(_mem.begin(), _mem.end(), value);
	persist(0, kSize);
}

void SimFram::select(bool active)
{
	if (!active && _cmd == kWrite && _dirty_to > _dirty_from) {
		persist(_dirty_from, _dirty_to - _dirty_from);
	}

	if (!active && _cmd == kWrite) {
		_write_enabled = false;   // a completed write clears the latch
	}

	_first = active;
	_pos = 0;
	_cmd = 0;
	_dirty_from = _dirty_to = 0;
}

void SimFram::transfer(const kav::chip::SpiSettings &settings, const uint8_t *tx, uint8_t *rx, size_t len)
{
	const bool too_fast = settings.frequency > max_frequency;

	for (size_t i = 0; i < len; i++) {
		const uint8_t in = tx ? tx[i] : 0xff;
		uint8_t out = 0;

		if (_pos == 0) {
			_cmd = in;

			if (_cmd == kWren) {
				_write_enabled = true;

			} else if (_cmd == kWrdi) {
				_write_enabled = false;
			}

		} else {
			switch (_cmd) {
			case kRdsr:
				out = _write_enabled ? 0x02 : 0x00;
				break;

			case kWrsr:
				break;

			case kRdid:
				out = _pos - 1 < sizeof(kId) ? kId[_pos - 1] : 0;
				break;

			case kRead:
			case kFstrd:
			case kWrite: {
					const size_t data_start = _cmd == kFstrd ? 4 : 3;   // fast read has a dummy byte

					if (_pos <= 2) {
						_address = (_address << 8) | in;

						if (_pos == 2) {
							_address &= kSize - 1;
						}

					} else if (_pos >= data_start) {
						if (_cmd == kWrite) {
							if (_write_enabled) {
								_mem[_address] = in;
								_dirty_from = _dirty_to == 0 ? _address : std::min(_dirty_from, size_t(_address));
								_dirty_to = std::max(_dirty_to, size_t(_address) + 1);

								if (_address == kSize - 1 && _dirty_to > _dirty_from) {
									// rolls over: write out the part before the wrap
									persist(_dirty_from, _dirty_to - _dirty_from);
									_dirty_from = _dirty_to = 0;
								}
							}

						} else {
							out = _mem[_address];
						}

						_address = (_address + 1) & (kSize - 1);
					}

					break;
				}

			default:
				break;
			}
		}

		_pos++;

		if (rx) {
			rx[i] = too_fast ? 0 : out;
		}
	}
}

} // namespace kav::devices
