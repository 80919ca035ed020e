// FDCAN1/2 in classic CAN mode: configuration and bit timing registers, the shared message RAM
// (filters, RX FIFO 0/1, TX FIFO), interrupt flags on two lines, error counters and bus-off. The
// frames go to a simulated bus (kav_chip/can_wire.h).

#include <chip/stm32h7_fdcan.h>
#include <kav_chip/fdcan_model.h>
#include <kav_host/lockstep.h>

#include "../os/irq_internal.h"
#include "peripheral.h"

#include <cstring>
#include <deque>

namespace kav::chip
{

namespace
{

// Software drives two simulated controllers through register accesses, while the bus calls
// bitrate(), tx_head(), tx_done() and rx() on the same objects. An add request queues element
// numbers in _tx_order and kicks the wire; the bus then takes the head frame from this RAM and
// reports back through tx_done(). Received frames pass the filters in route(), land in a ring in
// RAM and are released by acknowledge(). Both controllers share this one array. read() and write()
// take the big lock; the bus-side methods take none and need it held by their caller.
uint32_t g_ram[STM32_FDCAN_RAM_SIZE / 4];

uint32_t ram_word(uint32_t offset)
{
	// Element addresses come from software-written registers, so an offset past the end reads as 0
	// here and is dropped in set_ram_word() instead of running off the array.
	return offset < STM32_FDCAN_RAM_SIZE ? g_ram[offset / 4] : 0;
}

void set_ram_word(uint32_t offset, uint32_t v)
{
	if (offset < STM32_FDCAN_RAM_SIZE) {
		g_ram[offset / 4] = v;
	}
}

class MessageRam : public Peripheral
{
public:
	uint32_t read(uint32_t offset) override
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return ram_word(offset & ~3u);
	}
	void write(uint32_t offset, uint32_t value) override
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		set_ram_word(offset & ~3u, value);
	}
};

class Fdcan : public Peripheral, public CanBusNode
{
public:
	Fdcan(int irq0, int irq1) : _irq{irq0, irq1} { reset(); }

	uint32_t read(uint32_t offset) override
	{
		// Reads need the lock as well: reading the error counter register changes it.
		kav::host::BigLockGuard lk(kav::host::big_lock());
		return read_locked(offset);
	}

	void write(uint32_t offset, uint32_t value) override
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());
		write_locked(offset, value);
	}

	// Nominal bit rate from the timing register, or 0 while INIT is set. tx_head(), rx() and
	// kick() all use that 0 as the test for being off the bus.
	uint32_t bitrate() const override
	{
		if (reg(FDCAN_CCCR) & FDCAN_CCCR_INIT) {
			return 0;
		}

		const uint32_t nbtp = reg(FDCAN_NBTP);
		const uint32_t brp = ((nbtp >> FDCAN_NBTP_NBRP_SHIFT) & 0x1ff) + 1;
		// The fields hold value minus one, and the leading 1 is the sync segment. With NTSEG1 at
		// 62 and NTSEG2 at 15 a bit has 1 + 63 + 16 = 80 quanta, so with a prescaler field of 0
		// the rate is the kernel clock divided by 80.
		const uint32_t tq = 1 + ((nbtp >> FDCAN_NBTP_NTSEG1_SHIFT) & 0xff) + 1 + (nbtp & 0x7f) + 1;
		return STM32_FDCAN_KERNEL_HZ / (brp * tq);
	}

	// Offers the oldest requested frame without removing it; it leaves the queue in tx_done() once
	// sent, so a failed frame stays at the head and is offered again.
	bool tx_head(CanWireFrame &f) override
	{
		if (bitrate() == 0 || _tx_order.empty()) {
			return false;
		}

		const uint32_t el = tx_element(_tx_order.front());
		const uint32_t w0 = ram_word(el);
		const uint32_t w1 = ram_word(el + 4);
		f.extended = w0 & FDCAN_EL_XTD;
		// Standard identifiers sit in the upper bits of the identifier field, hence the extra
		// shift; extended ones fill the whole field.
		f.id = f.extended ? (w0 & FDCAN_EL_ID_MASK) : ((w0 >> FDCAN_EL_STDID_SHIFT) & 0x7ff);
		f.remote = w0 & FDCAN_EL_RTR;
		f.dlc = (w1 >> FDCAN_EL_DLC_SHIFT) & 0xf;
		// In classic CAN the length codes 9 to 15 also mean eight bytes, which is the size of the
		// data copied below.
		f.dlc = f.dlc > 8 ? 8 : f.dlc;
		const uint32_t d0 = ram_word(el + 8), d1 = ram_word(el + 12);
		std::memcpy(f.data, &d0, 4);
		std::memcpy(f.data + 4, &d1, 4);
		// Remembers which element is on the wire so that tx_done() can tell whether it is still
		// the head.
		_in_flight = int(_tx_order.front());
		return true;
	}

	// Ends the attempt begun by tx_head(). Success retires the element and lowers the transmit
	// error count; failure keeps it queued and raises the count, up to bus-off.
	void tx_done(TxResult result) override
	{
		const int idx = _in_flight;
		_in_flight = -1;

		if (idx < 0 || _tx_order.empty() || int(_tx_order.front()) != idx) {
			return;   // cancelled meanwhile
		}

		if (result == TxResult::Ok) {
			_tx_order.pop_front();
			reg(FDCAN_TXBRP) &= ~(1u << idx);
			reg(FDCAN_TXBTO) |= 1u << idx;

			if (reg(FDCAN_TXBTIE) & (1u << idx)) {
				reg(FDCAN_IR) |= FDCAN_IR_TC;
			}

			// The count is unsigned, so it must stop at 0 and not wrap into a bus-off value.
			_tec = _tec > 0 ? _tec - 1 : 0;

		} else {
			count_error();
			// An unacknowledged frame makes an error-passive transmitter no worse; error frames do.
			_tec = (result == TxResult::NoAck && _tec >= 128) ? _tec : _tec + 8;

			// Errors add 8 each, so from zero the 32nd one reaches 256 and trips this. Setting
			// INIT makes bitrate() return 0, which halts traffic until software clears INIT; the
			// queue is kept for that moment.
			if (_tec > 255) {
				reg(FDCAN_PSR) |= FDCAN_PSR_BO;
				reg(FDCAN_CCCR) |= FDCAN_CCCR_INIT;
				reg(FDCAN_IR) |= FDCAN_IR_BO;
			}
		}

		update_irq_locked();
	}

	void rx(const CanWireFrame &f, bool rate_ok) override
	{
		if (bitrate() == 0) {
			return;
		}

		// A node listening at another bit rate sees a broken frame: it counts an error and stores
		// nothing.
		if (!rate_ok) {
			count_error();
			return;
		}

		const int fifo = route(f);

		if (fifo < 0) {
			return;
		}

		const uint32_t cfg = reg(fifo ? FDCAN_RXF1C : FDCAN_RXF0C);
		const uint32_t size = (cfg >> FDCAN_RXF0C_F0S_SHIFT) & 0x7f;

		if (size == 0) {
			return;
		}

		Fifo &q = _rx[fifo];

		// A full FIFO keeps its old messages and drops the new one, leaving only the lost flag
		// behind.
		if (q.fill >= size) {
			reg(FDCAN_IR) |= fifo ? (1u << 7) : (1u << 3);   // message lost
			update_irq_locked();
			return;
		}

		// Elements are 16 bytes: two header words and eight data bytes. With the put index at 2
		// the frame goes 32 bytes past the FIFO's start address.
		const uint32_t el = (cfg & FDCAN_SA_MASK) + q.put * 16;
		uint32_t w0 = f.extended ? (f.id & FDCAN_EL_ID_MASK) | FDCAN_EL_XTD : (f.id & 0x7ff) << FDCAN_EL_STDID_SHIFT;
		w0 |= f.remote ? FDCAN_EL_RTR : 0;
		set_ram_word(el, w0);
		set_ram_word(el + 4, uint32_t(f.dlc) << FDCAN_EL_DLC_SHIFT);
		uint32_t d0, d1;
		std::memcpy(&d0, f.data, 4);
		std::memcpy(&d1, f.data + 4, 4);
		set_ram_word(el + 8, d0);
		set_ram_word(el + 12, d1);
		q.put = (q.put + 1) % size;
		q.fill++;
		reg(FDCAN_IR) |= fifo ? FDCAN_IR_RF1N : FDCAN_IR_RF0N;

		// Tested after the fill count has grown, so the full flag comes with the message that
		// takes the last place, not with the first one lost.
		if (q.fill >= size) {
			reg(FDCAN_IR) |= fifo ? FDCAN_IR_RF1F : FDCAN_IR_RF0F;
		}

		update_irq_locked();
	}

	CanWire *wire{nullptr};

private:
	// Ring indices in elements. The fill count is kept apart because get equals put both when the
	// ring is empty and when it is full.
	struct Fifo {
		uint32_t get{0}, put{0}, fill{0};
	};

	uint32_t &reg(uint32_t off) { return _regs[(off & 0x3ff) / 4]; }
	uint32_t reg(uint32_t off) const { return _regs[(off & 0x3ff) / 4]; }

	void reset()
	{
		std::memset(_regs, 0, sizeof(_regs));
		reg(FDCAN_CCCR) = FDCAN_CCCR_INIT;
		_tx_order.clear();
		_rx[0] = _rx[1] = Fifo{};
		_tx_put = 0;
		_tec = 0;
	}

	// Steps the error-logging field, which stops at 0xff and does not wrap; reading the register
	// clears it.
	void count_error()
	{
		const uint32_t cel = (reg(FDCAN_ECR) & FDCAN_ECR_CEL_MASK) >> FDCAN_ECR_CEL_SHIFT;

		if (cel < 0xff) {
			reg(FDCAN_ECR) = (reg(FDCAN_ECR) & ~FDCAN_ECR_CEL_MASK) | ((cel + 1) << FDCAN_ECR_CEL_SHIFT);
		}
	}

	uint32_t tx_size() const { return (reg(FDCAN_TXBC) >> FDCAN_TXBC_TFQS_SHIFT) & 0x3f; }
	uint32_t tx_element(uint32_t idx) const { return (reg(FDCAN_TXBC) & FDCAN_SA_MASK) + idx * 16; }

	// Filter look-up: 0/1 the FIFO, -1 rejected.
	int route(const CanWireFrame &f) const
	{
		// The first matching filter decides, even when its action is to reject. Only a frame that
		// matches none falls through to the global setting.
		if (f.extended) {
			const uint32_t n = (reg(FDCAN_XIDFC) >> FDCAN_XIDFC_LSE_SHIFT) & 0x7f;

			for (uint32_t i = 0; i < n; i++) {
				const uint32_t el = (reg(FDCAN_XIDFC) & FDCAN_SA_MASK) + i * 8;
				const uint32_t f0 = ram_word(el), f1 = ram_word(el + 4);
				const uint32_t id1 = f0 & FDCAN_EL_ID_MASK, id2 = f1 & FDCAN_EL_ID_MASK;

				// The second word is a mask whose set bits must agree. ID 0x120 with mask 0x7f0
				// accepts 0x120 to 0x12f.
				if ((f1 >> FDCAN_XF_EFT_SHIFT) == FDCAN_FT_CLASSIC && (f.id & id2) == (id1 & id2)) {
					const int ec = int(f0 >> FDCAN_XF_EFEC_SHIFT);
					return ec == 1 ? 0 : ec == 2 ? 1 : -1;
				}
			}

			return nonmatching((reg(FDCAN_GFC) >> FDCAN_GFC_ANFE_SHIFT) & 3);
		}

		const uint32_t n = (reg(FDCAN_SIDFC) >> FDCAN_SIDFC_LSS_SHIFT) & 0xff;

		for (uint32_t i = 0; i < n; i++) {
			const uint32_t w = ram_word((reg(FDCAN_SIDFC) & FDCAN_SA_MASK) + i * 4);
			const uint32_t id1 = (w >> FDCAN_SF_SFID1_SHIFT) & 0x7ff, id2 = w & 0x7ff;

			if ((w >> FDCAN_SF_SFT_SHIFT) == FDCAN_FT_CLASSIC && (f.id & id2) == (id1 & id2)) {
				const int ec = int((w >> FDCAN_SF_SFEC_SHIFT) & 7);
				return ec == 1 ? 0 : ec == 2 ? 1 : -1;
			}
		}

		return nonmatching((reg(FDCAN_GFC) >> FDCAN_GFC_ANFS_SHIFT) & 3);
	}

	static int nonmatching(uint32_t anf) { return anf == 0 ? 0 : anf == 1 ? 1 : -1; }

	// Builds the status word on each read from the ring and the lost flag, so it clears its lost
	// bit as soon as software clears that flag in the interrupt register.
	uint32_t fifo_status(int fifo) const
	{
		const Fifo &q = _rx[fifo];
		const uint32_t lost = fifo ? (1u << 7) : (1u << 3);
		const uint32_t size = (reg(fifo ? FDCAN_RXF1C : FDCAN_RXF0C) >> FDCAN_RXF0C_F0S_SHIFT) & 0x7f;
		return q.fill | (q.get << FDCAN_RXFS_GI_SHIFT) | (q.put << FDCAN_RXFS_PI_SHIFT)
		       | (size && q.fill >= size ? FDCAN_RXFS_F : 0) | ((reg(FDCAN_IR) & lost) ? FDCAN_RXFS_RFL : 0);
	}

	// Releases every element from the get index up to and including the given one, so one write
	// can free several.
	void acknowledge(int fifo, uint32_t index)
	{
		Fifo &q = _rx[fifo];
		const uint32_t size = (reg(fifo ? FDCAN_RXF1C : FDCAN_RXF0C) >> FDCAN_RXF0C_F0S_SHIFT) & 0x7f;

		if (size == 0 || q.fill == 0 || index >= size) {
			return;
		}

		// Adding size before subtracting keeps the unsigned difference from wrapping. With size 4,
		// get 3 and index 0 this is (0 + 4 - 3) % 4 + 1 = 2 elements, and get moves to 1.
		const uint32_t n = (index + size - q.get) % size + 1;
		q.fill = n > q.fill ? 0 : q.fill - n;
		q.get = (index + 1) % size;
	}

	uint32_t read_locked(uint32_t offset)
	{
		switch (offset) {
		case FDCAN_RXF0S: return fifo_status(0);

		case FDCAN_RXF1S: return fifo_status(1);

		case FDCAN_TXFQS: {
				const uint32_t size = tx_size();
				const uint32_t used = uint32_t(_tx_order.size());
				// With nothing queued the get index is reported equal to the put index.
				const uint32_t get = used ? _tx_order.front() : _tx_put;
				return (size - used) | (get << FDCAN_TXFQS_TFGI_SHIFT) | (_tx_put << FDCAN_TXFQS_TFQPI_SHIFT)
				       | (size && used >= size ? FDCAN_TXFQS_TFQF : 0);
			}

		case FDCAN_ECR: {
				// The error-logging counter clears on reading.
				const uint32_t v = reg(FDCAN_ECR) | (_tec > 255 ? 255 : _tec);
				reg(FDCAN_ECR) &= ~FDCAN_ECR_CEL_MASK;
				return v;
			}

		default:
			return reg(offset);
		}
	}

	void write_locked(uint32_t offset, uint32_t v)
	{
		switch (offset) {
		case FDCAN_CCCR: {
				const bool was_init = reg(FDCAN_CCCR) & FDCAN_CCCR_INIT;
				uint32_t n = v & ~FDCAN_CCCR_CSA;
				// The clock-stop acknowledge mirrors the request at once; the value software
				// writes to that bit is ignored.
				n |= (v & FDCAN_CCCR_CSR) ? FDCAN_CCCR_CSA : 0;

				if (!(n & FDCAN_CCCR_INIT)) {
					// Configuration access exists only during INIT, so leaving INIT takes it away
					// too.
					n &= ~FDCAN_CCCR_CCE;
				}

				reg(FDCAN_CCCR) = n;

				if (was_init && !(n & FDCAN_CCCR_INIT)) {
					// Joins the bus; a bus-off controller goes through its recovery here.
					if (reg(FDCAN_PSR) & FDCAN_PSR_BO) {
						reg(FDCAN_PSR) &= ~FDCAN_PSR_BO;
						_tec = 0;
					}

					// Requests made during INIT were queued without a kick, so they are started
					// here.
					kick();
				}

				break;
			}

		case FDCAN_IR:
			// Writing a 1 clears that flag; zeros leave theirs alone.
			reg(FDCAN_IR) &= ~v;
			update_irq_locked();
			break;

		case FDCAN_IE:
		case FDCAN_ILS:
		case FDCAN_ILE:
			reg(offset) = v;
			update_irq_locked();
			break;

		case FDCAN_RXF0A: acknowledge(0, v & 0x3f); break;

		case FDCAN_RXF1A: acknowledge(1, v & 0x3f); break;

		case FDCAN_RXF0C:
			reg(offset) = v;
			// A new start address or size makes the old indices meaningless, so the ring restarts
			// empty.
			_rx[0] = Fifo{};
			break;

		case FDCAN_RXF1C:
			reg(offset) = v;
			_rx[1] = Fifo{};
			break;

		case FDCAN_TXBC:
			reg(offset) = v;
			// Drops all requests. A frame then on the wire is ignored by tx_done(), which finds
			// the queue empty.
			_tx_order.clear();
			_tx_put = 0;
			reg(FDCAN_TXBRP) = 0;
			break;

		case FDCAN_TXBAR: {
				const uint32_t size = tx_size();

				for (uint32_t i = 0; i < size; i++) {
					// An element already pending is skipped, or it would be queued and sent twice.
					if ((v & (1u << i)) && !(reg(FDCAN_TXBRP) & (1u << i))) {
						reg(FDCAN_TXBRP) |= 1u << i;
						reg(FDCAN_TXBTO) &= ~(1u << i);
						reg(FDCAN_TXBCF) &= ~(1u << i);
						_tx_order.push_back(i);

						if (i == _tx_put) {
							_tx_put = (_tx_put + 1) % size;
						}
					}
				}

				// One kick after the loop, so the bus sees all the requests of this write
				// together.
				kick();
				break;
			}

		case FDCAN_TXBCR:
			for (auto it = _tx_order.begin(); it != _tx_order.end();) {
				// A cancelled element may be on the wire; tx_done() notices that it is no longer
				// the head.
				if (v & (1u << *it)) {
					reg(FDCAN_TXBRP) &= ~(1u << *it);
					reg(FDCAN_TXBCF) |= 1u << *it;
					it = _tx_order.erase(it);

				} else {
					++it;
				}
			}

			break;

		case FDCAN_TXFQS:
		case FDCAN_RXF0S:
		case FDCAN_RXF1S:
		case FDCAN_TXBRP:
		case FDCAN_TXBTO:
		case FDCAN_TXBCF:
		case FDCAN_PSR:
		case FDCAN_ECR:
			break;   // read-only

		default:
			reg(offset) = v;
			break;
		}
	}

	void kick()
	{
		if (wire && !_tx_order.empty() && bitrate() != 0) {
			wire->kick_locked();
		}
	}

	// Level-triggered lines: a line with an enabled flag set stays pending.
	void update_irq_locked()
	{
		const uint32_t pending = reg(FDCAN_IR) & reg(FDCAN_IE);
		const uint32_t lines[2] = {pending & ~reg(FDCAN_ILS), pending & reg(FDCAN_ILS)};

		for (int l = 0; l < 2; l++) {
			if (lines[l] && (reg(FDCAN_ILE) & (1u << l))) {
				kav::host::irq_raise_locked(_irq[l]);
			}
		}
	}

	uint32_t _regs[0x400 / 4];
	int _irq[2];
	std::deque<uint32_t> _tx_order;   // requested elements in FIFO order
	uint32_t _tx_put{0};
	int _in_flight{-1};
	Fifo _rx[2];
	uint32_t _tec{0};
};

// Built on first use; any index other than 0 selects the second controller. The register model and
// the bus node for an index are therefore the same object.
Fdcan &controller(int index)
{
	static Fdcan c0(STM32_IRQ_FDCAN1_IT0, STM32_IRQ_FDCAN1_IT1);
	static Fdcan c1(STM32_IRQ_FDCAN2_IT0, STM32_IRQ_FDCAN2_IT1);
	return index ? c1 : c0;
}

} // namespace

Peripheral &fdcan_model(int index)
{
	return controller(index);
}

Peripheral &fdcan_ram_model()
{
	static MessageRam ram;
	return ram;
}

CanBusNode &fdcan_node(int index)
{
	return controller(index);
}

void fdcan_attach(int index, CanWire *wire)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	controller(index).wire = wire;
}

} // namespace kav::chip
