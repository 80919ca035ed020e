/*
 * Describes storage as nested constant tables: a manifest points to typed entries, an MTD entry to
 * a partition manifest, and that to configurations pairing a device with its partitions. The
 * configure and query calls take the table as an argument. Geometry and size calls take the
 * run-time mtd_instance_s records instead.
 */
#pragma once
// The board's storage manifest and the MTD (FRAM) partitions it configures.

#include <stdint.h>

typedef enum {
	MFT = 0,
	MTD = 1,
} kav_manifest_types_e;

typedef struct {
	kav_manifest_types_e type;
	// The void pointer hides mismatches from the compiler, so type alone decides how it may be
	// cast.
	const void *pentry;   // MTD: a kav_mtd_manifest_t (null: the default); MFT: a query function
} kav_mft_entry_s;

typedef struct {
	uint32_t nmft;
	const kav_mft_entry_s *const *mfts;
} kav_mft_s;

typedef enum {
	// Numbering from 1 keeps a zero-filled partition slot from matching a real type.
	MTD_PARAMETERS = 1,
	MTD_WAYPOINTS = 2,
	MTD_CALDATA = 3,
	MTD_MFT_VER = 4,
	MTD_MFT_REV = 5,
	MTD_ID = 6,
	MTD_NET = 7,
} kav_mtd_types_t;

typedef struct {
	kav_mtd_types_t type;
	const char *path;
	uint32_t nblocks;
} kav_mtd_part_t;

typedef enum {
	I2C = 0,
	SPI = 1,
	ONCHIP = 2,
} kav_bus_type_t;

typedef struct {
	kav_bus_type_t bus_type;
	uint32_t devid;
} kav_mft_device_t;

#define KAV_MTD_MAX_PARTITIONS 8

typedef struct {
	const kav_mft_device_t *device;
	uint32_t npart;
	// Stored inline, so npart must not exceed 8; with npart 2, only slots 0 and 1 count.
	kav_mtd_part_t partitions[KAV_MTD_MAX_PARTITIONS];
} kav_mtd_entry_t;

typedef struct {
	uint32_t nconfigs;
	const kav_mtd_entry_t *const *entries;
} kav_mtd_manifest_t;

typedef int (*kav_mft_query_t)(const char *sub, const char *val, kav_manifest_types_e type);

#define KAV_MTD_MAX_INSTANCES 5

struct mtd_dev_s;

// Holds only pointers to its arrays and devices, so a copied instance shares them.
typedef struct mtd_instance_s {
	struct mtd_dev_s *mtd_dev;
	int *partition_block_counts;
	int *partition_types;
	const char **partition_names;
	struct mtd_dev_s **part_dev;
	uint32_t devid;
	unsigned n_partitions_current;
} mtd_instance_s;

#ifdef __cplusplus
extern "C" {
#endif

const kav_mft_s *board_get_manifest(void);
int kav_mft_configure(const kav_mft_s *mft);
int kav_mft_query(const kav_mft_s *mft, kav_manifest_types_e type, const char *sub, const char *val);

int kav_mtd_config(const kav_mtd_manifest_t *mft_mtd);
int kav_mtd_query(const char *sub, const char *val, const char **get);
mtd_instance_s *kav_mtd_get_instances(unsigned int *count);
int kav_mtd_get_geometry(const mtd_instance_s *instance, unsigned long *blocksize, unsigned long *erasesize,
			 unsigned long *neraseblocks, unsigned *blkpererase, unsigned *nblocks, unsigned *partsize);
unsigned long kav_mtd_get_partition_size(const mtd_instance_s *instance, const char *partname);

#ifdef __cplusplus
}
#endif
