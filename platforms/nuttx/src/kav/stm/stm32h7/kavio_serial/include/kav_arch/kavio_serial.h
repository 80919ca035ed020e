#pragma once
// Transport to the I/O co-processor: register reads and writes (address = page << 8 | offset) as
// request/reply packet exchanges, up to three attempts each, with counters of every kind of failure.
// ArchKAVIOSerial exchanges the packets on USART6 with a DMA stream each way and the idle line.

#include <kav_arch/kavio_packet.h>

#include <chip/stm32_dma.h>
#include <kav_os/sem.h>
#include <lib/drivers/device/Device.hpp>
#include <perf/perf_counter.h>

class KAVIO_serial : public device::Device
{
public:
	KAVIO_serial();
	~KAVIO_serial() override;

	int init() override = 0;
	// count registers of 16 bits; count, or -EINVAL, -EIO, -ETIMEDOUT
	int read(unsigned address, void *data, unsigned count) override;
	int write(unsigned address, void *data, unsigned count) override;

	// The one live transport, null when none.
	static KAVIO_serial *instance() { return _instance; }

protected:
	int init(IOPacket *io_buffer);

	// One packet out, its reply back in the same buffer; 0 or a negative errno.
	virtual int _bus_exchange(IOPacket *packet) = 0;

	perf_counter_t _pc_txns;
	perf_counter_t _pc_retries;
	perf_counter_t _pc_timeouts;
	perf_counter_t _pc_crcerrs;
	perf_counter_t _pc_protoerrs;
	perf_counter_t _pc_uerrs;
	perf_counter_t _pc_idle;
	perf_counter_t _pc_badidle;

private:
	int transact(unsigned address, uint8_t code, const void *values, unsigned count);
	void lock() { while (kav_sem_wait(&_bus_semaphore) != 0) {} }
	void unlock() { kav_sem_post(&_bus_semaphore); }

	IOPacket *_io_buffer_ptr{nullptr};
	kav_sem_t _bus_semaphore;

	static KAVIO_serial *_instance;
};

class ArchKAVIOSerial : public KAVIO_serial
{
public:
	ArchKAVIOSerial();
	~ArchKAVIOSerial() override;

	int init() override;

protected:
	int _bus_exchange(IOPacket *packet) override;

private:
	static constexpr uint32_t _dma_status_inactive = 0x80000000u;
	static constexpr uint32_t _dma_status_waiting = 0u;
	static constexpr uint32_t _dma_status_error = DMA_STATUS_TEIF;

	static int _interrupt(int irq, void *context, void *arg);
	void _do_interrupt();
	static void _dma_callback(DMA_HANDLE handle, uint8_t status, void *arg);
	void _do_rx_dma_callback(unsigned status);
	void _abort_dma();
	void _stop_dmas();

	DMA_HANDLE _tx_dma{nullptr};
	DMA_HANDLE _rx_dma{nullptr};
	IOPacket *_current_packet{nullptr};
	volatile uint32_t _rx_dma_status{_dma_status_inactive};
	kav_sem_t _completion_semaphore;
	perf_counter_t _pc_dmaerrs;
	bool _irq_attached{false};

	// the packet buffer, cache-line aligned so that cache upkeep touches nothing else
	static uint8_t _io_buffer_storage[96] __attribute__((aligned(32)));
};

// Builds the board's transport; null without memory.
KAVIO_serial *kavio_serial_interface();
