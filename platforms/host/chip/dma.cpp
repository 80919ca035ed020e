// DMA streams: 8 on each controller, bound to a request line when allocated. A stream moves data when
// its peripheral model raises the request; the last element raises the stream's interrupt, whose
// handler calls the user's callback. The data cache of the host needs no upkeep.

#include <chip/stm32_dma.h>
#include <kav_host/lockstep.h>
#include <kav_os/irq.h>

#include "../os/irq_internal.h"
#include "dma_model.h"

#include <chip/stm32h7_irq.h>

#include <cstring>

struct stm32_dma_stream_s {
	int irq{0};
	bool used{false};
	unsigned request{0};
	uintptr_t paddr{0};
	uintptr_t maddr{0};
	size_t total{0};
	size_t moved{0};
	uint32_t scr{0};
	bool active{false};
	bool completed{false};
	dma_callback_t callback{nullptr};
	void *arg{nullptr};
};

namespace
{

constexpr int kStreams = 16;
// DMA1 streams 0-7, then DMA2 streams 0-7.
constexpr int kStreamIrq[kStreams] = {11, 12, 13, 14, 15, 16, 17, 47, 56, 57, 58, 59, 60, 68, 69, 70};

stm32_dma_stream_s g_streams[kStreams];

struct StartHook {
	void (*hook)(void *ctx);
	void *ctx;
};
StartHook g_start_hooks[256];
bool g_attached = false;

int stream_isr(int, void *, void *arg)
{
	stm32_dma_stream_s *s = static_cast<stm32_dma_stream_s *>(arg);
	dma_callback_t cb = nullptr;
	void *cb_arg = nullptr;
	{
		kav::host::BigLockGuard lk(kav::host::big_lock());

		if (s->completed && s->used) {
			s->completed = false;
			cb = s->callback;
			cb_arg = s->arg;
		}
	}

	if (cb) {
		cb(s, DMA_STATUS_TCIF, cb_arg);
	}

	return 0;
}

void attach_all()
{
	if (g_attached) {
		return;
	}

	g_attached = true;

	for (int i = 0; i < kStreams; i++) {
		g_streams[i].irq = STM32_IRQ_FIRST + kStreamIrq[i];
		kav_irq_attach(g_streams[i].irq, stream_isr, &g_streams[i]);
		up_enable_irq(g_streams[i].irq);
	}
}

size_t element_size(uint32_t scr)
{
	const uint32_t msize = (scr >> 13) & 3u;
	return msize == 0 ? 1 : (msize == 1 ? 2 : 4);
}

stm32_dma_stream_s *active_stream(unsigned request, bool to_peripheral)
{
	for (stm32_dma_stream_s &s : g_streams) {
		if (s.used && s.active && s.request == request && ((s.scr & DMA_SCR_DIR_M2P) != 0) == to_peripheral) {
			return &s;
		}
	}

	return nullptr;
}

void finish_if_done_locked(stm32_dma_stream_s &s)
{
	if (s.moved >= s.total) {
		s.active = false;
		s.completed = true;
		kav::host::irq_raise_locked(s.irq);
	}
}

uintptr_t element_address(const stm32_dma_stream_s &s)
{
	return s.maddr + ((s.scr & DMA_SCR_MINC) ? s.moved * element_size(s.scr) : 0);
}

} // namespace

namespace kav::chip
{

void dma_set_start_hook(unsigned request, void (*hook)(void *ctx), void *ctx)
{
	if (request < 256) {
		g_start_hooks[request] = {hook, ctx};
	}
}

size_t dma_to_peripheral_locked(unsigned request, uint32_t *data, size_t n)
{
	stm32_dma_stream_s *s = active_stream(request, true);
	size_t i = 0;

	for (; s && i < n && s->moved < s->total; i++, s->moved++) {
		const uintptr_t a = element_address(*s);

		if (element_size(s->scr) == 1) {
			data[i] = *reinterpret_cast<const uint8_t *>(a);

		} else if (element_size(s->scr) == 2) {
			uint16_t v;
			memcpy(&v, reinterpret_cast<const void *>(a), sizeof(v));
			data[i] = v;

		} else {
			memcpy(&data[i], reinterpret_cast<const void *>(a), sizeof(uint32_t));
		}
	}

	if (s) {
		finish_if_done_locked(*s);
	}

	return i;
}

size_t dma_from_peripheral_locked(unsigned request, const uint32_t *data, size_t n)
{
	stm32_dma_stream_s *s = active_stream(request, false);
	size_t i = 0;

	for (; s && i < n && s->moved < s->total; i++, s->moved++) {
		const uintptr_t a = element_address(*s);

		if (element_size(s->scr) == 1) {
			*reinterpret_cast<uint8_t *>(a) = uint8_t(data[i]);

		} else if (element_size(s->scr) == 2) {
			const uint16_t v = uint16_t(data[i]);
			memcpy(reinterpret_cast<void *>(a), &v, sizeof(v));

		} else {
			memcpy(reinterpret_cast<void *>(a), &data[i], sizeof(uint32_t));
		}
	}

	if (s) {
		finish_if_done_locked(*s);
	}

	return i;
}

} // namespace kav::chip

extern "C" {

DMA_HANDLE stm32_dmachannel(unsigned int dmamap)
{
	attach_all();
	kav::host::BigLockGuard lk(kav::host::big_lock());
	const unsigned ctrl = (dmamap >> 8) & 0xffu;

	if (ctrl < 1 || ctrl > 2) {
		return nullptr;
	}

	for (int i = int(ctrl - 1) * 8; i < int(ctrl) * 8; i++) {
		stm32_dma_stream_s &s = g_streams[i];

		if (!s.used) {
			const int irq = s.irq;
			s = stm32_dma_stream_s{};
			s.irq = irq;
			s.used = true;
			s.request = DMAMAP_REQUEST(dmamap);
			return &s;
		}
	}

	return nullptr;
}

void stm32_dmafree(DMA_HANDLE handle)
{
	if (handle) {
		kav::host::BigLockGuard lk(kav::host::big_lock());
		handle->used = false;
		handle->active = false;
		handle->completed = false;
	}
}

void stm32_dmasetup(DMA_HANDLE handle, uintptr_t paddr, uintptr_t maddr, size_t ntransfers, uint32_t scr)
{
	if (handle) {
		kav::host::BigLockGuard lk(kav::host::big_lock());
		handle->paddr = paddr;
		handle->maddr = maddr;
		handle->total = ntransfers;
		handle->moved = 0;
		handle->scr = scr;
		handle->active = false;
	}
}

void stm32_dmastart(DMA_HANDLE handle, dma_callback_t callback, void *arg, bool)
{
	if (handle) {
		kav::host::BigLockGuard lk(kav::host::big_lock());
		handle->callback = callback;
		handle->arg = arg;
		handle->completed = false;
		handle->active = handle->total > 0;
		const StartHook &h = g_start_hooks[handle->request & 0xffu];

		if (handle->active && h.hook) {
			h.hook(h.ctx);
		}
	}
}

void stm32_dmastop(DMA_HANDLE handle)
{
	if (handle) {
		kav::host::BigLockGuard lk(kav::host::big_lock());
		handle->active = false;
		handle->completed = false;
	}
}

size_t stm32_dmaresidual(DMA_HANDLE handle)
{
	if (!handle) {
		return 0;
	}

	kav::host::BigLockGuard lk(kav::host::big_lock());
	return handle->total - handle->moved;
}

void up_clean_dcache(uintptr_t, uintptr_t) {}
void up_invalidate_dcache(uintptr_t, uintptr_t) {}

} // extern "C"
