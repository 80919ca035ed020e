/*
 * Register addresses come from adding an offset to a converter base, except for the clock
 * prescaler and internal channel enables, which sit in a common block that ADC1 and ADC2 share.
 */
#pragma once
// STM32H7 analog-to-digital converters: bases, register offsets and bits.

#define STM32_ADC1_BASE        0x40022000u
#define STM32_ADC2_BASE        0x40022100u
#define STM32_ADC12_CMN_BASE   0x40022300u
#define STM32_ADC3_BASE        0x58026000u
#define STM32_ADC3_CMN_BASE    0x58026300u

#define STM32_ADC_ISR_OFFSET   0x00
#define STM32_ADC_IER_OFFSET   0x04
#define STM32_ADC_CR_OFFSET    0x08
#define STM32_ADC_CFGR_OFFSET  0x0c
#define STM32_ADC_CFGR2_OFFSET 0x10
#define STM32_ADC_SMPR1_OFFSET 0x14
#define STM32_ADC_SMPR2_OFFSET 0x18
#define STM32_ADC_PCSEL_OFFSET 0x1c
#define STM32_ADC_SQR1_OFFSET  0x30
#define STM32_ADC_SQR2_OFFSET  0x34
#define STM32_ADC_SQR3_OFFSET  0x38
#define STM32_ADC_SQR4_OFFSET  0x3c
#define STM32_ADC_DR_OFFSET    0x40

#define STM32_ADC_CCR_OFFSET   0x08   // in the common block

#define ADC_ISR_ADRDY   (1u << 0)
#define ADC_ISR_EOC     (1u << 2)

#define ADC_CR_ADEN     (1u << 0)
#define ADC_CR_ADSTART  (1u << 2)
#define ADC_CR_BOOST_SHIFT 8
#define ADC_CR_BOOST_MASK (3u << ADC_CR_BOOST_SHIFT)
#define ADC_CR_ADCALLIN (1u << 16)
#define ADC_CR_ADVREGEN (1u << 28)
// Deep power-down must be cleared before the regulator is switched on, and calibration runs only
// after the regulator has started and with ADEN clear.
#define ADC_CR_DEEPPWD  (1u << 29)
#define ADC_CR_ADCAL    (1u << 31)

#define ADC_SQR1_SQ1_SHIFT 6

#define ADC_CCR_PRESC_SHIFT 18
// The field takes a code, not the divisor: code 2 selects division by 4.
#define ADC_CCR_PRESC_DIV4 (2u << ADC_CCR_PRESC_SHIFT)
#define ADC_CCR_VREFEN  (1u << 22)
#define ADC_CCR_TSEN    (1u << 23)
#define ADC_CCR_VBATEN  (1u << 24)

#define STM32_DBGMCU_IDCODE 0x5c001000u
