/*
 * Covers clock and reset control, bit timing, filters and the queues of the two controllers.
 * Frames pass through message RAM, and the FIFO status registers give the indexes of the elements
 * to read or fill. Both controllers draw on the same RAM, so the areas set up for them must not
 * overlap.
 */
#pragma once
// STM32H7 FDCAN controllers (classic CAN use), their shared message RAM and interrupt lines.

#include <stdint.h>

#define STM32_FDCAN1_BASE      0x4000a000u
#define STM32_FDCAN2_BASE      0x4000a400u
#define STM32_FDCAN_RAM_BASE   0x4000ac00u
#define STM32_FDCAN_RAM_SIZE   10240u

#define STM32_IRQ_FDCAN1_IT0   35
#define STM32_IRQ_FDCAN2_IT0   36
#define STM32_IRQ_FDCAN1_IT1   37
#define STM32_IRQ_FDCAN2_IT1   38

#define STM32_RCC_APB1LRSTR    (0x58024400u + 0x90)
#define STM32_RCC_APB1HRSTR    (0x58024400u + 0x94)
#define STM32_RCC_APB1HENR     (0x58024400u + 0xec)
// One enable bit and one reset bit cover both controllers, so a reset meant for one also stops the
// other.
#define RCC_APB1HENR_FDCANEN   (1u << 8)
#define RCC_APB1HRSTR_FDCANRST (1u << 8)
#define RCC_APB1LENR_TIM5EN    (1u << 3)
#define RCC_APB1LRSTR_TIM5RST  (1u << 3)

// Kernel clock of the controllers.
#define STM32_FDCAN_KERNEL_HZ  24000000u

#define FDCAN_DBTP   0x0c
#define FDCAN_CCCR   0x18
#define FDCAN_NBTP   0x1c
#define FDCAN_ECR    0x40
#define FDCAN_PSR    0x44
#define FDCAN_IR     0x50
#define FDCAN_IE     0x54
#define FDCAN_ILS    0x58
#define FDCAN_ILE    0x5c
#define FDCAN_GFC    0x80
#define FDCAN_SIDFC  0x84
#define FDCAN_XIDFC  0x88
#define FDCAN_RXF0C  0xa0
#define FDCAN_RXF0S  0xa4
#define FDCAN_RXF0A  0xa8
#define FDCAN_RXF1C  0xb0
#define FDCAN_RXF1S  0xb4
#define FDCAN_RXF1A  0xb8
#define FDCAN_RXESC  0xbc
#define FDCAN_TXBC   0xc0
#define FDCAN_TXFQS  0xc4
#define FDCAN_TXESC  0xc8
#define FDCAN_TXBRP  0xcc
#define FDCAN_TXBAR  0xd0
#define FDCAN_TXBCR  0xd4
#define FDCAN_TXBTO  0xd8
#define FDCAN_TXBCF  0xdc
#define FDCAN_TXBTIE 0xe0

#define FDCAN_CCCR_INIT (1u << 0)
// Configuration registers accept writes only while INIT and CCE are both set; clearing INIT starts
// bus operation and drops CCE.
#define FDCAN_CCCR_CCE  (1u << 1)
#define FDCAN_CCCR_CSA  (1u << 3)
#define FDCAN_CCCR_CSR  (1u << 4)
#define FDCAN_CCCR_FDOE (1u << 8)

// Flags in IR are cleared by writing 1; IE uses the same bit positions.
#define FDCAN_IR_RF0N (1u << 0)
#define FDCAN_IR_RF0F (1u << 2)
#define FDCAN_IR_RF0L (1u << 3)
#define FDCAN_IR_RF1N (1u << 4)
#define FDCAN_IR_RF1F (1u << 6)
#define FDCAN_IR_TC   (1u << 9)
#define FDCAN_IR_BO   (1u << 25)

// Timing fields hold the value minus one. For 1 Mbit/s from 24 MHz, a prescaler of 3 (field 2)
// with 1 + 5 + 2 quanta (segment fields 4 and 1) gives 24 / 3 / 8.
#define FDCAN_NBTP_NSJW_SHIFT   25
#define FDCAN_NBTP_NBRP_SHIFT   16
#define FDCAN_NBTP_NTSEG1_SHIFT 8
#define FDCAN_NBTP_NTSEG2_SHIFT 0
#define FDCAN_DBTP_DBRP_SHIFT   16
#define FDCAN_DBTP_DTSEG1_SHIFT 8
#define FDCAN_DBTP_DTSEG2_SHIFT 4
#define FDCAN_DBTP_DSJW_SHIFT   0

#define FDCAN_ECR_CEL_SHIFT 16
#define FDCAN_ECR_CEL_MASK  (0xffu << 16)
#define FDCAN_PSR_BO        (1u << 7)

#define FDCAN_GFC_ANFE_SHIFT 2
#define FDCAN_GFC_ANFS_SHIFT 4

// Start-address fields take the byte offset into the message RAM (word aligned).
#define FDCAN_SA_MASK        0xfffcu
#define FDCAN_SIDFC_LSS_SHIFT 16
#define FDCAN_XIDFC_LSE_SHIFT 16
#define FDCAN_RXF0C_F0S_SHIFT 16
#define FDCAN_RXFS_FL_MASK    0x7fu
#define FDCAN_RXFS_GI_SHIFT   8
#define FDCAN_RXFS_GI_MASK    (0x3fu << 8)
#define FDCAN_RXFS_PI_SHIFT   16
#define FDCAN_RXFS_F          (1u << 24)
#define FDCAN_RXFS_RFL        (1u << 25)
#define FDCAN_TXBC_TFQS_SHIFT 24
#define FDCAN_TXBC_TFQM       (1u << 30)
#define FDCAN_TXFQS_TFFL_MASK 0x3fu
#define FDCAN_TXFQS_TFGI_SHIFT 8
#define FDCAN_TXFQS_TFQPI_SHIFT 16
#define FDCAN_TXFQS_TFQPI_MASK (0x1fu << 16)
#define FDCAN_TXFQS_TFQF      (1u << 21)

// Message RAM elements.
#define FDCAN_EL_ID_MASK   0x1fffffffu
// An 11-bit identifier sits at the top of the 29-bit field, so 0x123 is stored as 0x048c0000.
#define FDCAN_EL_STDID_SHIFT 18
#define FDCAN_EL_RTR       (1u << 29)
#define FDCAN_EL_XTD       (1u << 30)
#define FDCAN_EL_ESI       (1u << 31)
#define FDCAN_EL_DLC_SHIFT 16
#define FDCAN_EL_MM_SHIFT  24

#define FDCAN_SF_SFID2_SHIFT 0
#define FDCAN_SF_SFID1_SHIFT 16
#define FDCAN_SF_SFEC_SHIFT  27
#define FDCAN_SF_SFT_SHIFT   30
#define FDCAN_XF_EFEC_SHIFT  29
#define FDCAN_XF_EFT_SHIFT   30
// Matches an identifier under a mask: 0x100 with mask 0x7f0 accepts 0x100 to 0x10f.
#define FDCAN_FT_CLASSIC     2u
#define FDCAN_FEC_FIFO0      1u
