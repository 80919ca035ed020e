// Serial driver model (USARTs and USB CDC/ACM): a character device per port with receive and
// transmit buffers, termios settings and the driver-specific ioctls, blocking and non-blocking
// reads and writes, poll, and the transmit line drained at the line rate in virtual time. A port on a
// single wire receives its own transmission as it leaves the line.

#include <kav_chip/serial_model.h>

#include <kav_host/lockstep.h>
#include <kav_os/fs.h>
#include <kav_os/termios.h>

#include "../os/sem_internal.h"
#include "../os/thread_ctx.h"
#include <kav_chip/serial_link.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace kav::chip
{

namespace
{

// Byte FIFO of fixed capacity. The write position is derived from _head and _count, so a full
// buffer and an empty one stay distinct without sacrificing a slot.
class Ring
{
public:
	explicit Ring(size_t size) : _buf(size) {}
	size_t count() const { return _count; }
	size_t space() const { return _buf.size() - _count; }
	void clear() { _head = _count = 0; }

	bool push(uint8_t b)
	{
		if (space() == 0) {
			return false;
		}

		// The slot is computed with the old count, which then grows: with size 512, head 510 and
		// count 3 the byte goes to slot 1.
		_buf[(_head + _count++) % _buf.size()] = b;
		return true;
	}

	// As many bytes as fit; their count.
	size_t push(const uint8_t *data, size_t len)
	{
		const size_t n = std::min(len, space());

		if (n == 0) {
			return 0;
		}

		const size_t tail = (_head + _count) % _buf.size();
		// The copy splits at the end of the storage: 5 bytes at tail 510 of 512 go as 2 at the end
		// and 3 from slot 0.
		const size_t first = std::min(n, _buf.size() - tail);
		memcpy(&_buf[tail], data, first);
		memcpy(&_buf[0], data + first, n - first);
		_count += n;
		return n;
	}

	size_t pop(uint8_t *out, size_t len)
	{
		const size_t n = std::min(len, _count);

		if (n == 0) {
			return 0;
		}

		const size_t first = std::min(n, _buf.size() - _head);
		memcpy(out, &_buf[_head], first);
		memcpy(out + first, &_buf[0], n - first);
		_head = (_head + n) % _buf.size();
		_count -= n;
		return n;
	}

private:
	std::vector<uint8_t> _buf;
	size_t _head{0};
	size_t _count{0};
};

constexpr size_t kRxSize = 512;
constexpr size_t kTxSize = 512;
// Upper bound on the bytes one drain event moves. A larger chunk means fewer events but coarser
// arrival times at the far end.
constexpr size_t kDrainChunk = 16;

// State of one port. serial_register() creates it and nothing deletes it: the drain event, the
// driver node and the link's receiver all keep its raw address.
struct Port {
	Port(const char *p, SerialKind k) : kind(k), rx(kRxSize), tx(kTxSize)
	{
		// The array starts zeroed and its last byte is never written, so the path stays
		// terminated.
		strncpy(path, p, sizeof(path) - 1);
		// Both semaphores serve as wait queues: they start at 0, and wake_all_locked() posts no
		// more than there are waiters.
		kav_sem_init(&rx_sem, 0, 0);
		kav_sem_init(&tx_sem, 0, 0);
		tio.c_cflag = KAV_CS8 | KAV_CREAD;
		tio.c_speed = KAV_B57600;
		drain.callback = on_drain;
		drain.arg = this;
	}

	static void on_drain(void *arg);

	char path[64] {};
	SerialKind kind;
	bool registered{false};
	kav_termios tio{};
	uint32_t single_wire{0};
	uint32_t swap{0};
	uint32_t invert{0};
	Ring rx;
	Ring tx;
	uint32_t overruns{0};
	bool rx_held{false};   // the link holds bytes back until the receive buffer has room
	kav_sem_t rx_sem;
	kav_sem_t tx_sem;
	std::vector<kav_pollfd *> pollers;
	kav::host::ClockEvent drain;
	size_t in_flight{0};   // bytes of the chunk on the line
	SerialPeer *peer{nullptr};
	std::unique_ptr<SerialLink> link;
	double noise{0.0};
	uint32_t noise_state{0x1234567u};
};

std::vector<Port *> &ports()
{
	static std::vector<Port *> *p = new std::vector<Port *>();
	return *p;
}

// The caller holds the big lock, which guards the port list.
Port *find_locked(const char *path)
{
	for (Port *p : ports()) {
		if (strcmp(p->path, path) == 0) {
			return p;
		}
	}

	return nullptr;
}

// A negative count is the number of waiting tasks. Posting stops at zero, so no surplus post lets
// a later reader or writer through early; woken tasks check their buffer again.
void wake_all_locked(kav_sem_t *sem)
{
	while (sem->count < 0) {
		kav::host::sem_post_locked(sem);
	}
}

// Reports to each registered poller the events it asked for, and wakes it when there is at least
// one.
void notify_locked(Port *p, pollevent_t events)
{
	for (kav_pollfd *fds : p->pollers) {
		const pollevent_t e = events & fds->events;

		if (e && fds->sem) {
			fds->revents |= e;
			kav::host::sem_post_locked(fds->sem);
		}
	}
}

// Time of one frame, rounded up: start bit, 5 data bits plus the CSIZE field, parity, stop bits.
// At 115200 with 8N1 that is 10 bits, 86.8 us, hence 87. A speed of 0 counts as 9600, which avoids
// a division by zero.
uint32_t byte_time_us(const Port *p)
{
	const uint32_t baud = p->tio.c_speed ? p->tio.c_speed : 9600;
	const uint32_t bits = 1 + 5 + ((p->tio.c_cflag & KAV_CSIZE) >> 4) + ((p->tio.c_cflag & KAV_PARENB) ? 1 : 0) +
			      ((p->tio.c_cflag & KAV_CSTOPB) ? 2 : 1);
	return std::max<uint32_t>(1, (bits * 1000000u + baud - 1) / baud);
}

int inject_locked(Port *p, const uint8_t *data, size_t len);

// Moves up to n bytes out of the transmit buffer to the far end. A peer takes precedence over a
// link, and with neither the bytes are dropped, as on an unconnected line. The space is freed
// before the writers are woken. The big lock is held, also while the peer's on_tx() runs.
void deliver_locked(Port *p, size_t n)
{
	uint8_t buf[kTxSize];
	n = p->tx.pop(buf, n);

	if (p->peer) {
		p->peer->on_tx(buf, n);

	} else if (p->link) {
		p->link->send(buf, n);
	}

	// on a single wire the receiver hears what the port sends
	if (p->kind == SerialKind::Uart && (p->single_wire & KAV_SER_SINGLEWIRE_ENABLED)) {
		inject_locked(p, buf, n);
	}

	wake_all_locked(&p->tx_sem);
	notify_locked(p, KAV_POLLOUT);
}

// USB hands over the whole buffer at once. A UART puts one chunk on the line and schedules its
// end; a non-zero in_flight means that event is pending, so writes made meanwhile just queue up. A
// write of 100 bytes leaves as six chunks of 16 and one of 4.
void start_drain_locked(Port *p)
{
	if (p->kind == SerialKind::UsbCdc) {
		deliver_locked(p, p->tx.count());
		return;
	}

	if (p->in_flight == 0 && p->tx.count() > 0) {
		p->in_flight = std::min(p->tx.count(), kDrainChunk);
		kav::host::event_schedule_locked(&p->drain, kav::host::now() + p->in_flight * byte_time_us(p));
	}
}

void Port::on_drain(void *arg)
{
	Port *p = static_cast<Port *>(arg);
	const size_t n = p->in_flight;
	// Cleared before the next start, because start_drain_locked() schedules nothing while a chunk
	// counts as in flight.
	p->in_flight = 0;
	deliver_locked(p, n);
	start_drain_locked(p);
}

// Puts bytes in the receive buffer and wakes readers and pollers. Returns how many fitted; the
// others count as overruns. The big lock is held.
int inject_locked(Port *p, const uint8_t *data, size_t len)
{
	size_t stored = 0;

	if (p->noise > 0.0) {
		for (size_t i = 0; i < len; ++i) {
			uint8_t b = data[i];
			uint32_t &s = p->noise_state;
			// A linear congruential step from a fixed seed, so a run with the same input gets the
			// same corrupted bytes.
			s = s * 1664525u + 1013904223u;

			// The upper 24 bits of the state give a number from 0 up to but not including 1, so a
			// probability of 1.0 hits each byte.
			if (double(s >> 8) / double(1u << 24) < p->noise) {
				// Flips a single bit, chosen by three bits of the state.
				b ^= uint8_t(1u << ((s >> 4) & 7));
			}

			stored += p->rx.push(b) ? 1 : 0;
		}

	} else {
		stored = p->rx.push(data, len);
	}

	p->overruns += uint32_t(len - stored);

	if (stored > 0) {
		wake_all_locked(&p->rx_sem);
		notify_locked(p, KAV_POLLIN);
	}

	return int(stored);
}

// Bytes from the outside link. A UART line does not wait: what does not fit overruns. USB has flow
// control: the link keeps what does not fit until a read makes room.
size_t take_from_link_locked(Port *p, const uint8_t *data, size_t len)
{
	if (p->kind == SerialKind::Uart) {
		// The link is told that everything was taken, even what overran, so it does not offer
		// those bytes again.
		inject_locked(p, data, len);
		return len;
	}

	const size_t n = std::min(len, p->rx.space());
	// Remembers that the link sits on bytes; room_made_locked() needs this to know whether a
	// wake-up is due.
	p->rx_held = n < len;

	if (n > 0) {
		inject_locked(p, data, n);
	}

	return n;
}

// Called after the receive buffer has been read or flushed. The flag is cleared first, so a held
// burst gets one wake-up; if the next offer does not fit either, take_from_link_locked() sets it
// again.
void room_made_locked(Port *p)
{
	if (p->rx_held && p->link) {
		p->rx_held = false;
		p->link->wake();
	}
}

// The private pointer is the Port passed to kav_register_driver().
Port *port_of(struct file *filep)
{
	return static_cast<Port *>(filep->f_inode->i_private);
}

// Waits for the first byte, then returns what is there, up to len, without waiting for the rest. A
// zero length returns 0 at once.
kav_ssize_t op_read(struct file *filep, char *buffer, size_t len)
{
	Port *p = port_of(filep);
	kav::host::IrqYield yield;
	kav::host::BigLockGuard lk(kav::host::big_lock());

	// A loop, since all waiting readers are woken together and another one may have emptied the
	// buffer first.
	while (p->rx.count() == 0 && len > 0) {
		if (filep->f_oflags & KAV_O_NONBLOCK) {
			return -EAGAIN;
		}

		int r = kav::host::sem_wait_locked(lk, &p->rx_sem, kav::host::kNoDeadline);

		if (r < 0) {
			return r;
		}
	}

	const size_t n = p->rx.pop(reinterpret_cast<uint8_t *>(buffer), len);
	room_made_locked(p);
	return kav_ssize_t(n);
}

// Returns once all bytes are queued, not once they are sent. A blocking write of 600 bytes to an
// idle UART queues 512, then waits and continues as each chunk of 16 leaves. If the wait fails or
// the port is non-blocking, a partial count takes precedence over the error.
kav_ssize_t op_write(struct file *filep, const char *buffer, size_t len)
{
	Port *p = port_of(filep);
	kav::host::IrqYield yield;
	kav::host::BigLockGuard lk(kav::host::big_lock());
	size_t done = 0;

	while (done < len) {
		if (p->tx.space() == 0) {
			if (filep->f_oflags & KAV_O_NONBLOCK) {
				return done > 0 ? kav_ssize_t(done) : -EAGAIN;
			}

			int r = kav::host::sem_wait_locked(lk, &p->tx_sem, kav::host::kNoDeadline);

			if (r < 0) {
				return done > 0 ? kav_ssize_t(done) : r;
			}

			// Looks at the space again, as another writer may have used it up.
			continue;
		}

		done += p->tx.push(reinterpret_cast<const uint8_t *>(buffer) + done, len - done);

		// Needed after each push: on an idle line nothing else would start the transmission, and a
		// writer waiting for space would not wake.
		start_drain_locked(p);
	}

	return kav_ssize_t(done);
}

int op_ioctl(struct file *filep, int cmd, unsigned long arg)
{
	Port *p = port_of(filep);
	kav::host::BigLockGuard lk(kav::host::big_lock());
	const bool uart = p->kind == SerialKind::Uart;

	switch (cmd) {
	case KAV_TCGETS:
		if (arg == 0) {
			return -EINVAL;
		}

		*reinterpret_cast<kav_termios *>(arg) = p->tio;
		return 0;

	case KAV_TCSETS:
		if (arg == 0) {
			return -EINVAL;
		}

		// A new speed applies from the next chunk; the one on the line keeps the end time it was
		// scheduled with.
		p->tio = *reinterpret_cast<const kav_termios *>(arg);
		return 0;

	case KAV_TCFLSH:
		if (arg == KAV_TCIFLUSH || arg == KAV_TCIOFLUSH) {
			p->rx.clear();
			// Flushing makes room just as a read does, so a link holding bytes has to be woken
			// here too.
			room_made_locked(p);
		}

		if (arg == KAV_TCOFLUSH || arg == KAV_TCIOFLUSH) {
			p->tx.clear();
			// Reset together with cancelling the event: if in_flight stayed set with no event
			// pending, start_drain_locked() would not schedule again.
			p->in_flight = 0;
			kav::host::event_cancel_locked(&p->drain);
			wake_all_locked(&p->tx_sem);
		}

		return arg <= KAV_TCIOFLUSH ? 0 : -EINVAL;

	case KAV_FIONREAD:
	case KAV_FIONSPACE:
		if (arg == 0) {
			return -EINVAL;
		}

		*reinterpret_cast<int *>(arg) = int(cmd == KAV_FIONREAD ? p->rx.count() : p->tx.space());
		return 0;

	case KAV_TIOCSSINGLEWIRE:
		p->single_wire = uint32_t(arg);
		return uart ? 0 : -ENOTTY;

	case KAV_TIOCSSWAP:
		p->swap = uint32_t(arg);
		return uart ? 0 : -ENOTTY;

	case KAV_TIOCSINVERT:
		p->invert = uint32_t(arg);
		return uart ? 0 : -ENOTTY;

	default:
		return -ENOTTY;
	}
}

// On setup, adds the descriptor to the pollers and checks the current state; on teardown, removes
// it so that notify_locked() no longer touches it.
int op_poll(struct file *filep, struct kav_pollfd *fds, bool setup)
{
	Port *p = port_of(filep);
	kav::host::BigLockGuard lk(kav::host::big_lock());
	auto &list = p->pollers;

	if (!setup) {
		list.erase(std::remove(list.begin(), list.end(), fds), list.end());
		return 0;
	}

	list.push_back(fds);
	const pollevent_t ready = (p->rx.count() ? KAV_POLLIN : 0) | (p->tx.space() ? KAV_POLLOUT : 0);
	const pollevent_t e = ready & fds->events;

	// notify_locked() reports later changes, so data or space that is present already must be
	// signalled here or the poll would sleep on it.
	if (e) {
		fds->revents |= e;
		kav::host::sem_post_locked(fds->sem);
	}

	return 0;
}

const kav_file_operations kOps = {nullptr, nullptr, op_read, op_write, nullptr, op_ioctl, op_poll};

Port *find(const char *path)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return path ? find_locked(path) : nullptr;
}

} // namespace

// Creates the port on the first call and registers its device node. A later call for the same path
// keeps the existing port with its kind, settings and buffers, and ignores the kind passed in.
int serial_register(const char *path, SerialKind kind)
{
	// Paths of up to 63 characters fit with their terminator.
	if (path == nullptr || strlen(path) >= sizeof(Port::path)) {
		return -EINVAL;
	}

	Port *p = find(path);

	if (p == nullptr) {
		p = new (std::nothrow) Port(path, kind);

		if (p == nullptr) {
			return -ENOMEM;
		}

		kav::host::BigLockGuard lk(kav::host::big_lock());
		ports().push_back(p);
	}

	if (p->registered) {
		return 0;
	}

	int r = kav_register_driver(path, &kOps, 0666, p);
	p->registered = r == 0;
	return r;
}

// Drops the far end and the device node. The Port itself stays in the list and is used again by
// the next serial_register().
int serial_unregister(const char *path)
{
	Port *p = find(path);

	if (p == nullptr || !p->registered) {
		return -ENOENT;
	}

	serial_unbind(path);
	p->registered = false;
	return kav_unregister_driver(path);
}

int serial_set_registered(const char *path, bool registered)
{
	Port *p = find(path);

	if (p == nullptr) {
		return -ENOENT;
	}

	if (p->registered == registered) {
		return 0;
	}

	// the far end stays bound: the cable is still in, only the device node comes and goes
	const int r = registered ? kav_register_driver(path, &kOps, 0666, p) : kav_unregister_driver(path);

	if (r == 0) {
		p->registered = registered;
	}

	return r;
}

// Replaces whatever was bound, peer or link. The peer is not owned: it must stay alive until it is
// unbound.
int serial_bind_peer(const char *path, SerialPeer *peer)
{
	serial_unbind(path);
	Port *p = find(path);

	if (p == nullptr) {
		return -ENOENT;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	p->peer = peer;
	return 0;
}

// The callback runs on the link's thread and enters the model through external_input(). The count
// it returns tells the link how many bytes to keep for later.
static SerialLink::Receiver receiver_of(Port *p)
{
	return [p](const uint8_t *data, size_t len) {
		size_t taken = 0;
		kav::host::external_input([&] { taken = take_from_link_locked(p, data, len); });
		return taken;
	};
}

// With remote_port 0, output goes to the port the latest loopback datagram came from, and is
// dropped until one has arrived.
int serial_bind_udp(const char *path, uint16_t local_port, uint16_t remote_port)
{
	serial_unbind(path);
	Port *p = find(path);

	if (p == nullptr) {
		return -ENOENT;
	}

	int error = 0;
	SerialLink *l = SerialLink::udp(local_port, remote_port, receiver_of(p), &error);

	if (l == nullptr) {
		return error;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	p->link.reset(l);
	return 0;
}

int serial_bind_pty(const char *path, std::string *slave_name)
{
	serial_unbind(path);
	Port *p = find(path);

	if (p == nullptr) {
		return -ENOENT;
	}

	int error = 0;
	SerialLink *l = SerialLink::pty(slave_name, receiver_of(p), &error);

	if (l == nullptr) {
		return error;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	p->link.reset(l);
	return 0;
}

// An unknown path is ignored. Bytes already in the port's buffers stay there.
void serial_unbind(const char *path)
{
	Port *p = find(path);

	if (p == nullptr) {
		return;
	}

	std::unique_ptr<SerialLink> old;
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		p->peer = nullptr;
		p->rx_held = false;
		old = std::move(p->link);
	}
	// the link's thread may be waiting for the big lock: stop it without holding it
}

// For callers that hold the big lock already, such as a peer answering from within on_tx().
int serial_inject_locked(const char *path, const uint8_t *data, size_t len)
{
	Port *p = path ? find_locked(path) : nullptr;
	return p ? inject_locked(p, data, len) : -ENOENT;
}

int serial_inject(const char *path, const uint8_t *data, size_t len)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return serial_inject_locked(path, data, len);
}

bool serial_line(const char *path, SerialLine *line)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	return serial_line_locked(path, line);
}

bool serial_line_locked(const char *path, SerialLine *line)
{
	Port *p = path ? find_locked(path) : nullptr;

	if (p == nullptr || line == nullptr) {
		return false;
	}

	const kav_termios &t = p->tio;
	line->baudrate = t.c_speed;
	line->bits = 5 + int((t.c_cflag & KAV_CSIZE) >> 4);
	// 0 is no parity, 1 odd, 2 even.
	line->parity = (t.c_cflag & KAV_PARENB) ? ((t.c_cflag & KAV_PARODD) ? 1 : 2) : 0;
	line->stop_bits = (t.c_cflag & KAV_CSTOPB) ? 2 : 1;
	line->flow_control = (t.c_cflag & KAV_CRTSCTS) == KAV_CRTSCTS;
	line->single_wire = p->single_wire & KAV_SER_SINGLEWIRE_ENABLED;
	line->swapped = p->swap & KAV_SER_SWAP_ENABLED;
	line->inverted_rx = p->invert & KAV_SER_INVERT_ENABLED_RX;
	line->inverted_tx = p->invert & KAV_SER_INVERT_ENABLED_TX;
	return true;
}

size_t serial_rx_pending(const char *path)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	Port *p = path ? find_locked(path) : nullptr;
	return p ? p->rx.count() : 0;
}

// Accumulates over the port's lifetime; flushing or rebinding does not reset it, so compare two
// readings.
uint32_t serial_overruns(const char *path)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	Port *p = path ? find_locked(path) : nullptr;
	return p ? p->overruns : 0;
}

// The probability applies to each received byte, whether it comes from a link, from an injection
// or from the port's own single-wire echo; 0 turns the noise off.
void serial_set_noise(const char *path, double probability)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	Port *p = path ? find_locked(path) : nullptr;

	if (p) {
		p->noise = probability;
	}
}

} // namespace kav::chip

// Creates /dev/ttyS0 to /dev/ttyS9 as UARTs, plus one USB port. Calling it again changes nothing
// for ports that are registered.
extern "C" void stm32_serialinit(void)
{
	char path[16];

	for (int i = 0; i < 10; ++i) {
		snprintf(path, sizeof(path), "/dev/ttyS%d", i);
		kav::chip::serial_register(path, kav::chip::SerialKind::Uart);
	}

	kav::chip::serial_register("/dev/ttyACM0", kav::chip::SerialKind::UsbCdc);
}
