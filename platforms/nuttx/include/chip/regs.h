#pragma once
// Peripheral register access by address: volatile loads and stores on the processor; the stand-in
// routes each access to its peripheral model (kav_getreg32 and the others below).

#include <stdint.h>

#include <chip/stm32h7_tim.h>

#if defined(__arm__) && !defined(__linux__)

#define getreg32(a)    (*(volatile uint32_t *)(uintptr_t)(a))
#define putreg32(v, a) (*(volatile uint32_t *)(uintptr_t)(a) = (uint32_t)(v))
#define getreg16(a)    (*(volatile uint16_t *)(uintptr_t)(a))
#define putreg16(v, a) (*(volatile uint16_t *)(uintptr_t)(a) = (uint16_t)(v))

#else

#ifdef __cplusplus
extern "C" {
#endif

uint32_t kav_getreg32(uintptr_t addr);
void kav_putreg32(uint32_t value, uintptr_t addr);
uint16_t kav_getreg16(uintptr_t addr);
void kav_putreg16(uint16_t value, uintptr_t addr);

#ifdef __cplusplus
}
#endif

#define getreg32(a)    kav_getreg32((uintptr_t)(a))
#define putreg32(v, a) kav_putreg32((uint32_t)(v), (uintptr_t)(a))
#define getreg16(a)    kav_getreg16((uintptr_t)(a))
#define putreg16(v, a) kav_putreg16((uint16_t)(v), (uintptr_t)(a))

#endif

#define modifyreg32(a, clearbits, setbits) \
	putreg32((getreg32(a) & ~(uint32_t)(clearbits)) | (uint32_t)(setbits), (a))
