#pragma once
// Inside of the DMA model: how a peripheral model serves its DMA requests (big lock held).

#include <cstddef>
#include <cstdint>

namespace kav::chip
{

// A request on the multiplexer line `request`: the active stream bound to it moves up to n elements
// from its memory into data (memory to peripheral) or from data into its memory (peripheral to
// memory). Returns the elements moved (0 without an active stream of that direction).
size_t dma_to_peripheral_locked(unsigned request, uint32_t *data, size_t n);
size_t dma_from_peripheral_locked(unsigned request, const uint32_t *data, size_t n);

// Called (big lock held) when a stream bound to `request` starts: a peripheral whose request is
// already raised serves it then. One hook a request line; set before any stream starts.
void dma_set_start_hook(unsigned request, void (*hook)(void *ctx), void *ctx);

} // namespace kav::chip
