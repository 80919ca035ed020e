#pragma once
// KAV_FMA_CLONES before a function builds it twice on an x86-64 host, once for processors with fused
// multiply-add, and the loader picks the clone the processor runs. Elsewhere it is empty: the board's
// processor has its own fused multiply-add, and in sanitizer builds the loader would pick a clone
// before their runtime is ready.

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(thread_sanitizer) && !__has_feature(address_sanitizer)
#define KAV_FMA_CLONES [[gnu::target_clones("fma", "default")]]
#endif
#else
#define KAV_FMA_CLONES [[gnu::target_clones("fma", "default")]]
#endif
#endif

#ifndef KAV_FMA_CLONES
#define KAV_FMA_CLONES
#endif
