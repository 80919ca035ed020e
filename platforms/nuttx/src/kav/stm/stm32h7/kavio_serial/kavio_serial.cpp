/*
 * Turns a register read or write into a checked request packet, hands it to the back-end's
 * _bus_exchange and interprets the reply, which lands in the same buffer. read and write refuse
 * bad calls first, then hold the bus semaphore from building the request until the reply has been
 * used, because all callers share that one buffer. init(IOPacket *) must have supplied the buffer
 * before; until then both return -EINVAL.
 */
#include <kav_arch/kavio_serial.h>

#include <errno.h>
#include <string.h>

namespace
{
constexpr unsigned kAttempts = 3;
}

KAVIO_serial *KAVIO_serial::_instance = nullptr;

KAVIO_serial::KAVIO_serial() :
	Device("KAVIO_serial"),
	_pc_txns(perf_alloc(PC_ELAPSED, "kavio: txns")),
	_pc_retries(perf_alloc(PC_COUNT, "kavio: retries")),
	_pc_timeouts(perf_alloc(PC_COUNT, "kavio: timeouts")),
	_pc_crcerrs(perf_alloc(PC_COUNT, "kavio: crcerrs")),
	_pc_protoerrs(perf_alloc(PC_COUNT, "kavio: protoerrs")),
	_pc_uerrs(perf_alloc(PC_COUNT, "kavio: uarterrs")),
	_pc_idle(perf_alloc(PC_COUNT, "kavio: idle")),
	_pc_badidle(perf_alloc(PC_COUNT, "kavio: badidle"))
{
	kav_sem_init(&_bus_semaphore, 0, 1);
	_instance = this;
}

KAVIO_serial::~KAVIO_serial()
{
	kav_sem_destroy(&_bus_semaphore);
	perf_free(_pc_txns);
	perf_free(_pc_retries);
	perf_free(_pc_timeouts);
	perf_free(_pc_crcerrs);
	perf_free(_pc_protoerrs);
	perf_free(_pc_uerrs);
	perf_free(_pc_idle);
	perf_free(_pc_badidle);

	if (_instance == this) {
		_instance = nullptr;
	}
}

int KAVIO_serial::init(IOPacket *io_buffer)
{
	_io_buffer_ptr = io_buffer;
	return io_buffer ? 0 : -EINVAL;
}

// Builds the request, exchanges it up to three times; a reply that came back is final.
int KAVIO_serial::transact(unsigned address, uint8_t code, const void *values, unsigned count)
{
	int result = -EIO;

	// The request is rebuilt on every attempt because a reply, even a bad one, may have
	// overwritten it.
	for (unsigned attempt = 0; attempt < kAttempts; attempt++) {
		IOPacket &pkt = *_io_buffer_ptr;
		pkt.count_code = uint8_t(count | code);
		pkt.page = uint8_t(address >> 8);
		pkt.offset = uint8_t(address & 0xff);

		// A read leaves the registers as they were; count of them still travel, since the header's
		// count sets the length.
		if (values) {
			memcpy(pkt.regs, values, 2 * count);

			for (unsigned i = count; i < PKT_MAX_REGS; i++) {
				pkt.regs[i] = 0x55aa;   // the bytes 0xAA, 0x55 (not sent)
			}
		}

		pkt.crc = 0;
		pkt.crc = crc_packet(&pkt);
		result = _bus_exchange(&pkt);

		if (result == 0) {
			if (PKT_CODE(pkt) == PKT_CODE_ERROR) {
				perf_count(_pc_protoerrs);
				result = -EINVAL;
			}

			break;
		}

		// Counts every failed attempt, the last included: three failures add 3.
		perf_count(_pc_retries);
	}

	return result;
}

int KAVIO_serial::write(unsigned address, void *data, unsigned count)
{
	if (count > PKT_MAX_REGS || _io_buffer_ptr == nullptr) {
		return -EINVAL;
	}

	lock();
	const int result = transact(address, PKT_CODE_WRITE, data, count);
	unlock();
	return result == 0 ? int(count) : result;
}

int KAVIO_serial::read(unsigned address, void *data, unsigned count)
{
	if (count > PKT_MAX_REGS || _io_buffer_ptr == nullptr) {
		return -EINVAL;
	}

	lock();
	int result = transact(address, PKT_CODE_READ, nullptr, count);

	if (result == 0) {
		// The reply must carry exactly as many registers as were asked for before they are copied
		// out.
		if (PKT_COUNT(*_io_buffer_ptr) != count) {
			perf_count(_pc_protoerrs);
			result = -EIO;

		} else {
			memcpy(data, _io_buffer_ptr->regs, 2 * count);
		}
	}

	unlock();
	return result == 0 ? int(count) : result;
}
