// USART model: control, divisor, status and clear registers, the data registers and the two DMA
// request lines. Bytes leave and arrive a frame time apart (10 bits at the rate of BRR); a byte that
// arrives while RDR still holds one overruns. The idle flag rises one frame after the last byte.

#include <kav_chip/usart_model.h>

#include <chip/stm32_dma.h>
#include <chip/stm32h7_irq.h>
#include <chip/stm32h7_usart.h>
#include <kav_host/lockstep.h>

#include "../os/irq_internal.h"
#include "dma_model.h"
#include "peripheral.h"
#include "usart.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <vector>

namespace kav::chip
{

namespace
{

// Models a USART as two byte queues, one per direction, driven by clock events. Register writes
// and DMA fill the transmit queue, and each transmit event hands one byte to the bound peer.
// Injected bytes wait in the receive queue, and each receive event moves one to DMA or RDR; the
// event after the last byte sets the idle flag. At most one event per kind is pending, and each
// handler arms the next, so the queues keep the frame spacing. Registers, queues and events share
// the big lock, which read and write take themselves.
class UsartModel : public Peripheral
{
public:
	UsartModel(unsigned rx_request, unsigned tx_request, int irq, uint32_t clock) :
		_rx_request(rx_request), _tx_request(tx_request), _irq(irq), _clock(clock)
	{
		_tx_event.callback = on_tx_done;
		_tx_event.arg = this;
		_rx_event.callback = on_rx_byte;
		_rx_event.arg = this;
		_idle_event.callback = on_idle;
		_idle_event.arg = this;
	}

	uint32_t read(uint32_t offset) override
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		switch (offset) {
		case STM32_USART_CR1_OFFSET: return _cr1;

		case STM32_USART_CR2_OFFSET: return _cr2;

		case STM32_USART_CR3_OFFSET: return _cr3;

		case STM32_USART_BRR_OFFSET: return _brr;

		// TC and TXE are not stored but follow from the queue. A byte stays queued until its frame
		// has ended, so both remain clear while anything is still being sent.
		case STM32_USART_ISR_OFFSET: return _isr | (_tx_line.empty() ? USART_ISR_TC | USART_ISR_TXE : 0);

		case STM32_USART_RDR_OFFSET:
			// Reading the data register is what frees it: until then the next byte overruns.
			_isr &= ~USART_ISR_RXNE;
			return _rdr;

		default: return 0;
		}
	}

	void write(uint32_t offset, uint32_t value) override
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		switch (offset) {
		case STM32_USART_CR1_OFFSET:
			// Only the step of UE from 1 to 0 drops the queued bytes, events and flags. The
			// control registers, the divisor and the peer stay.
			if ((_cr1 & USART_CR1_UE) && !(value & USART_CR1_UE)) {
				reset_locked();   // a disabled USART forgets its line
			}

			_cr1 = value;
			break;

		case STM32_USART_CR2_OFFSET:
			_cr2 = value;
			break;

		case STM32_USART_CR3_OFFSET:
			_cr3 = value;
			break;

		case STM32_USART_BRR_OFFSET:
			_brr = value & 0xffffu;
			break;

		case STM32_USART_ICR_OFFSET:
			// The clear bits sit at the positions of the flags they clear. RXNE is left out of the
			// mask, since only a read of RDR or a reset clears it.
			_isr &= ~(value & (USART_ISR_PE | USART_ISR_FE | USART_ISR_NE | USART_ISR_ORE | USART_ISR_IDLE));
			break;

		case STM32_USART_TDR_OFFSET:
			if (transmitting()) {
				send_locked(uint8_t(value));
			}

			break;

		default:
			break;
		}

		// Any write may just have completed the conditions for DMA (UE, TE and DMAT), so the
		// request is served after each one.
		serve_tx_dma_locked();
	}

	void serve_tx_dma_locked()
	{
		if (!transmitting() || !(_cr3 & USART_CR3_DMAT)) {
			return;
		}

		uint32_t words[64];
		size_t n;

		// Takes all that the DMA has to give at once, in batches of up to 64. The pace of the line
		// comes from the transmit event, not from this loop.
		while ((n = dma_to_peripheral_locked(_tx_request, words, 64)) > 0) {
			for (size_t i = 0; i < n; i++) {
				send_locked(uint8_t(words[i]));
			}
		}
	}

	int inject_locked(const uint8_t *data, size_t len)
	{
		if (frame_us() == 0) {
			return 0;   // nobody listens on a line that is off
		}

		_rx_line.insert(_rx_line.end(), data, data + len);
		// New bytes mean the line is not idle after all, so a pending idle event must not fire
		// between them.
		kav::host::event_cancel_locked(&_idle_event);

		// An armed event means a reception is under way; the new bytes then just queue behind it
		// and keep their frame spacing.
		if (!_rx_event.armed) {
			kav::host::event_schedule_locked(&_rx_event, kav::host::now() + frame_us());
		}

		return int(len);
	}

	uint32_t baudrate_locked() const
	{
		// 0 means the line is off. A divisor below 16 counts as off too, which also keeps the
		// division away from 0.
		return (_cr1 & USART_CR1_UE) && _brr >= 16 ? _clock / _brr : 0;
	}

	SerialPeer *peer{nullptr};

	static void tx_dma_started(void *ctx) { static_cast<UsartModel *>(ctx)->serve_tx_dma_locked(); }

	unsigned tx_request() const { return _tx_request; }

private:
	bool transmitting() const { return (_cr1 & USART_CR1_UE) && (_cr1 & USART_CR1_TE); }

	uint32_t frame_us() const
	{
		const uint32_t baud = baudrate_locked();
		// Ten bits a byte, rounded up to whole microseconds: 100000 baud gives 100 us, 115200 baud
		// gives 87 us instead of 86.8.
		return baud ? std::max<uint32_t>(1, (10u * 1000000u + baud - 1) / baud) : 0;
	}

	void reset_locked()
	{
		kav::host::event_cancel_locked(&_tx_event);
		kav::host::event_cancel_locked(&_rx_event);
		kav::host::event_cancel_locked(&_idle_event);
		_tx_line.clear();
		_rx_line.clear();
		_isr = 0;
	}

	void send_locked(uint8_t b)
	{
		_tx_line.push_back(b);

		// Only the first byte on an empty line arms the event; on_tx_done arms it for those that
		// follow.
		if (!_tx_event.armed && frame_us() > 0) {
			kav::host::event_schedule_locked(&_tx_event, kav::host::now() + frame_us());
		}
	}

	void raise_if_locked(bool cond)
	{
		if (cond) {
			kav::host::irq_raise_locked(_irq);
		}
	}

	// one byte left the line: the peer hears it
	static void on_tx_done(void *arg)
	{
		UsartModel *u = static_cast<UsartModel *>(arg);

		if (u->_tx_line.empty()) {
			return;
		}

		const uint8_t b = u->_tx_line.front();
		// The byte leaves the queue before the peer is called, so the queue no longer holds it
		// while on_tx runs.
		u->_tx_line.pop_front();

		if (u->peer) {
			u->peer->on_tx(&b, 1);
		}

		// The frame time is read anew for each byte, so a changed BRR applies from the next one.
		if (!u->_tx_line.empty() && u->frame_us() > 0) {
			kav::host::event_schedule_locked(&u->_tx_event, kav::host::now() + u->frame_us());
		}
	}

	static void on_rx_byte(void *arg)
	{
		UsartModel *u = static_cast<UsartModel *>(arg);

		if (u->_rx_line.empty()) {
			return;
		}

		const uint32_t b = u->_rx_line.front();
		u->_rx_line.pop_front();

		// With the receiver off the byte is lost, but it still takes its frame time on the line.
		if ((u->_cr1 & USART_CR1_UE) && (u->_cr1 & USART_CR1_RE)) {
			// The DMA call comes last because it hands the byte over. It must not run while RDR
			// holds an unread byte, which has to end in an overrun instead.
			const bool by_dma = (u->_cr3 & USART_CR3_DMAR) && !(u->_isr & USART_ISR_RXNE) &&
					    dma_from_peripheral_locked(u->_rx_request, &b, 1) == 1;

			if (!by_dma) {
				// On an overrun the new byte is lost and RDR keeps the old one.
				if (u->_isr & USART_ISR_RXNE) {
					u->_isr |= USART_ISR_ORE;
					u->raise_if_locked((u->_cr3 & USART_CR3_EIE) || (u->_cr1 & USART_CR1_RXNEIE));

				} else {
					u->_rdr = b;
					u->_isr |= USART_ISR_RXNE;
					u->raise_if_locked(u->_cr1 & USART_CR1_RXNEIE);
				}
			}
		}

		const uint32_t frame = u->frame_us();

		if (frame == 0) {
			u->_rx_line.clear();
			return;
		}

		// Two bytes injected at 0 with a 100 us frame arrive at 100 and 200, and the idle event
		// fires at 300.
		kav::host::event_schedule_locked(u->_rx_line.empty() ? &u->_idle_event : &u->_rx_event, kav::host::now() + frame);
	}

	static void on_idle(void *arg)
	{
		UsartModel *u = static_cast<UsartModel *>(arg);

		if ((u->_cr1 & USART_CR1_UE) && (u->_cr1 & USART_CR1_RE)) {
			u->_isr |= USART_ISR_IDLE;
			u->raise_if_locked(u->_cr1 & USART_CR1_IDLEIE);
		}
	}

	const unsigned _rx_request;
	const unsigned _tx_request;
	const int _irq;
	const uint32_t _clock;
	uint32_t _cr1{0};
	uint32_t _cr2{0};
	uint32_t _cr3{0};
	uint32_t _brr{0};
	uint32_t _isr{0};
	uint32_t _rdr{0};
	std::deque<uint8_t> _tx_line;
	std::deque<uint8_t> _rx_line;
	kav::host::ClockEvent _tx_event;
	kav::host::ClockEvent _rx_event;
	kav::host::ClockEvent _idle_event;
};

UsartModel *usart6()
{
	// Built on first use and never deleted, as the DMA start hook keeps a pointer to it.
	static UsartModel *m = [] {
		UsartModel *u = new UsartModel(DMAMUX1_REQ_USART6_RX, DMAMUX1_REQ_USART6_TX, STM32_IRQ_USART6, STM32_USART6_CLOCK);
		dma_set_start_hook(DMAMUX1_REQ_USART6_TX, UsartModel::tx_dma_started, u);
		return u;
	}();
	return m;
}

UsartModel *model(int usart)
{
	return usart == 6 ? usart6() : nullptr;
}

} // namespace

Peripheral &usart_model(int usart)
{
	(void)usart;
	return *usart6();
}

int usart_bind_peer(int usart, SerialPeer *peer)
{
	UsartModel *u = model(usart);

	if (u == nullptr) {
		return -ENODEV;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	// Replaces any earlier peer. The pointer is not owned, so a peer must be unbound before it is
	// destroyed.
	u->peer = peer;
	return 0;
}

void usart_unbind(int usart, SerialPeer *peer)
{
	UsartModel *u = model(usart);

	if (u) {
		kav::host::BigLockGuard lk(kav::host::big_lock());

		// Unbinds only the peer that is still bound, so a late call for a replaced peer leaves its
		// successor connected.
		if (u->peer == peer) {
			u->peer = nullptr;
		}
	}
}

int usart_inject_locked(int usart, const uint8_t *data, size_t len)
{
	UsartModel *u = model(usart);
	// Gives the number of bytes queued, 0 while the line is off, or -ENODEV for a USART that is
	// not modelled.
	return u ? u->inject_locked(data, len) : -ENODEV;
}

uint32_t usart_baudrate_locked(int usart)
{
	UsartModel *u = model(usart);
	return u ? u->baudrate_locked() : 0;
}

} // namespace kav::chip
