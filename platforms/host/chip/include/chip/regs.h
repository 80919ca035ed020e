#pragma once
// Peripheral register access. On the target these are volatile loads and stores; here they reach
// the stand-in's peripheral models by address.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t kav_getreg32(uintptr_t addr);
void kav_putreg32(uint32_t value, uintptr_t addr);
uint16_t kav_getreg16(uintptr_t addr);
void kav_putreg16(uint16_t value, uintptr_t addr);

#define getreg32(a)    kav_getreg32((uintptr_t)(a))
#define putreg32(v, a) kav_putreg32((uint32_t)(v), (uintptr_t)(a))
#define getreg16(a)    kav_getreg16((uintptr_t)(a))
#define putreg16(v, a) kav_putreg16((uint16_t)(v), (uintptr_t)(a))
#define modifyreg32(a, clearbits, setbits) \
	putreg32((getreg32(a) & ~(uint32_t)(clearbits)) | (uint32_t)(setbits), (a))

#ifdef __cplusplus
}
#endif
