#pragma once
// The chip's converters as the board's ADC driver uses them.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 on success (also when already initialised); negative when calibration, enable or the dummy
// conversion time out, or when no converter slot is free.
int kav_arch_adc_init(uint32_t base_address);
void kav_arch_adc_uninit(uint32_t base_address);
// Raw 16-bit result, or 0xFFFFFFFF on timeout. Channel 20 is the chip's temperature sensor.
uint32_t kav_arch_adc_sample(uint32_t base_address, unsigned channel);
float kav_arch_adc_reference_v(void);
uint32_t kav_arch_adc_temp_sensor_mask(void);
uint32_t kav_arch_adc_dn_fullcount(void);

#ifdef __cplusplus
}
#endif
