// FRAM driver over SPI, partitions, and the block and character devices over them.

#include <kav_os/fs.h>
#include <kav_os/mtd.h>
#include <kav_os/sem.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace
{

// Drives a serial FRAM chip over SPI and lets callers cut it into partitions, name those as block
// devices and open them as character devices. Each layer is an mtd_dev_s with an operations table,
// so a read on a character device goes to its partition, which adds its own start and calls its
// parent, down to the SPI transfer. The set-up order follows from this: ramtron_initialize, then
// mtd_partition, then ftl_initialize to enter a path in g_block_devices, then bchdev_register,
// which looks that path up. Sizes are passed upwards through MTDIOC_GEOMETRY, and each layer
// checks ranges against its own size.
constexpr uint8_t kWren = 0x06, kRead = 0x03, kWrite = 0x02, kRdid = 0x9f;

struct ChipType {
	uint8_t id1, id2;
	uint32_t size;
	const char *name;
};

// Known parts by their density and sub-type bytes after the manufacturer code.
constexpr ChipType kChips[] = {
	{0x22, 0x08, 32768, "FM25V02A"},
	{0x22, 0x00, 32768, "FM25V02"},
	{0x23, 0x00, 131072, "FM25V05"},
	{0x24, 0x00, 131072, "FM25V10"},
};

// Geometry counts in these blocks: a chip of 32768 bytes reports 32768 / 32 = 1024 of them.
constexpr uint32_t kBlockSize = 32;   // emulated page of the FRAM

struct Ramtron {
	// Must stay the first member: the operations get a pointer to it and cast that back to the
	// whole Ramtron.
	mtd_dev_s mtd;
	spi_dev_s *spi;
	uint32_t devid;
	uint32_t size;
	uint32_t frequency{0};   // 0: the bus's current clock (until ramtron_setspeed)
	kav_sem_t lock;
};

// Opens a transfer and leaves the bus locked; each call needs a matching deselect_chip. Clock,
// mode and word size are set again each time because another device on the bus may have changed
// them.
void select_chip(Ramtron *r)
{
	SPI_LOCK(r->spi, true);

	if (r->frequency != 0) {
		SPI_SETFREQUENCY(r->spi, r->frequency);
	}

	SPI_SETMODE(r->spi, SPIDEV_MODE3);
	SPI_SETBITS(r->spi, 8);
	SPI_SELECT(r->spi, r->devid, true);
}

void deselect_chip(Ramtron *r)
{
	// The chip is released before the bus, so that the next owner of the bus does not find this
	// chip still selected.
	SPI_SELECT(r->spi, r->devid, false);
	SPI_LOCK(r->spi, false);
}

int ramtron_read(mtd_dev_s *dev, uint32_t offset, size_t nbytes, uint8_t *buf)
{
	Ramtron *r = reinterpret_cast<Ramtron *>(dev);

	// The offset is tested first so that the subtraction cannot wrap. With a size of 32768, offset
	// 32760 leaves 8 bytes, so a read of 16 is refused as a whole, not shortened.
	if (offset > r->size || nbytes > r->size - offset) {
		return -EINVAL;
	}

	const uint8_t cmd[3] = {kRead, uint8_t(offset >> 8), uint8_t(offset)};
	select_chip(r);
	// Opcode and address, high byte first, then the data, all within one selection: the chip
	// streams bytes from that address until it is deselected.
	SPI_EXCHANGE(r->spi, cmd, nullptr, sizeof(cmd));
	SPI_EXCHANGE(r->spi, nullptr, buf, nbytes);
	deselect_chip(r);
	return int(nbytes);
}

int ramtron_write(mtd_dev_s *dev, uint32_t offset, size_t nbytes, const uint8_t *buf)
{
	Ramtron *r = reinterpret_cast<Ramtron *>(dev);

	if (offset > r->size || nbytes > r->size - offset) {
		return -EINVAL;
	}

	const uint8_t wren = kWren;
	select_chip(r);
	SPI_EXCHANGE(r->spi, &wren, nullptr, 1);
	// The write enable opcode takes effect when the select line is released, so it needs a
	// selection of its own before the write opcode. The bus lock is held across the gap, which
	// keeps other users of the bus from getting in between.
	SPI_SELECT(r->spi, r->devid, false);
	SPI_SELECT(r->spi, r->devid, true);
	const uint8_t cmd[3] = {kWrite, uint8_t(offset >> 8), uint8_t(offset)};
	SPI_EXCHANGE(r->spi, cmd, nullptr, sizeof(cmd));
	SPI_EXCHANGE(r->spi, buf, nullptr, nbytes);
	deselect_chip(r);
	return int(nbytes);
}

int ramtron_bread(mtd_dev_s *dev, uint32_t startblock, size_t nblocks, uint8_t *buf)
{
	// Blocks are turned into bytes for the transfer, and the byte count back into a block count
	// for the caller; a negative errno passes unchanged.
	const int r = ramtron_read(dev, startblock * kBlockSize, nblocks * kBlockSize, buf);
	return r < 0 ? r : int(nblocks);
}

int ramtron_bwrite(mtd_dev_s *dev, uint32_t startblock, size_t nblocks, const uint8_t *buf)
{
	const int r = ramtron_write(dev, startblock * kBlockSize, nblocks * kBlockSize, buf);
	return r < 0 ? r : int(nblocks);
}

int ramtron_erase(mtd_dev_s *, uint32_t, size_t nblocks)
{
	return int(nblocks);   // FRAM needs no erase
}

int ramtron_ioctl(mtd_dev_s *dev, int cmd, unsigned long arg)
{
	Ramtron *r = reinterpret_cast<Ramtron *>(dev);

	switch (cmd) {
	case MTDIOC_GEOMETRY: {
			mtd_geometry_s *g = reinterpret_cast<mtd_geometry_s *>(arg);

			if (g == nullptr) {
				return -EINVAL;
			}

			g->blocksize = kBlockSize;
			// Erase size equals block size, so one erase block is one block and neraseblocks is
			// also the number of blocks.
			g->erasesize = kBlockSize;
			g->neraseblocks = r->size / kBlockSize;
			return 0;
		}

	case MTDIOC_SETSPEED:
		// Only stored here; select_chip applies it from the next transfer on.
		r->frequency = uint32_t(arg);
		return 0;

	default:
		return -ENOTTY;
	}
}

const mtd_ops_s kRamtronOps = {ramtron_erase, ramtron_bread, ramtron_bwrite, ramtron_read, ramtron_write, ramtron_ioctl};

// A window of whole blocks on a parent device, which may itself be a partition. The parent is held
// by plain pointer and must outlive it. As in Ramtron, mtd has to stay first for the cast in
// part_of.
struct Partition {
	mtd_dev_s mtd;
	mtd_dev_s *parent;
	uint32_t first;     // in blocks
	uint32_t nblocks;
	uint32_t blocksize;
};

Partition *part_of(mtd_dev_s *dev) { return reinterpret_cast<Partition *>(dev); }

bool in_part(Partition *p, uint64_t offset, uint64_t nbytes)
{
	// Computed in 64 bits so that the product cannot overflow. For 4 blocks of 32 bytes the size
	// is 128: 8 bytes at offset 120 fit, 16 do not.
	const uint64_t size = uint64_t(p->nblocks) * p->blocksize;
	return offset <= size && nbytes <= size - offset;
}

int part_read(mtd_dev_s *dev, uint32_t offset, size_t nbytes, uint8_t *buf)
{
	Partition *p = part_of(dev);
	// The offset is relative to the partition: with first 2 and 32-byte blocks, offset 5 becomes
	// the parent's byte 69.
	return in_part(p, offset, nbytes) ? p->parent->ops->read(p->parent, p->first * p->blocksize + offset, nbytes, buf)
	       : -EINVAL;
}

int part_write(mtd_dev_s *dev, uint32_t offset, size_t nbytes, const uint8_t *buf)
{
	Partition *p = part_of(dev);
	return in_part(p, offset, nbytes) ? p->parent->ops->write(p->parent, p->first * p->blocksize + offset, nbytes, buf)
	       : -EINVAL;
}

int part_bread(mtd_dev_s *dev, uint32_t startblock, size_t nblocks, uint8_t *buf)
{
	Partition *p = part_of(dev);
	// The sum is widened to 64 bits, so a large start block cannot wrap round and pass the check.
	return uint64_t(startblock) + nblocks <= p->nblocks ? p->parent->ops->bread(p->parent, p->first + startblock, nblocks, buf)
	       : -EINVAL;
}

int part_bwrite(mtd_dev_s *dev, uint32_t startblock, size_t nblocks, const uint8_t *buf)
{
	Partition *p = part_of(dev);
	return uint64_t(startblock) + nblocks <= p->nblocks ? p->parent->ops->bwrite(p->parent, p->first + startblock, nblocks, buf)
	       : -EINVAL;
}

int part_erase(mtd_dev_s *dev, uint32_t startblock, size_t nblocks)
{
	Partition *p = part_of(dev);
	return p->parent->ops->erase(p->parent, p->first + startblock, nblocks);
}

int part_ioctl(mtd_dev_s *dev, int cmd, unsigned long arg)
{
	Partition *p = part_of(dev);

	// Geometry is answered from the partition's own numbers, so that a character device or a
	// further partition on it is bounded by the partition and not by the chip. Other commands go
	// to the parent; a speed set here therefore holds for the whole chip.
	if (cmd == MTDIOC_GEOMETRY) {
		mtd_geometry_s *g = reinterpret_cast<mtd_geometry_s *>(arg);

		if (g == nullptr) {
			return -EINVAL;
		}

		g->blocksize = p->blocksize;
		g->erasesize = p->blocksize;
		g->neraseblocks = p->nblocks;
		return 0;
	}

	return p->parent->ops->ioctl(p->parent, cmd, arg);
}

const mtd_ops_s kPartitionOps = {part_erase, part_bread, part_bwrite, part_read, part_write, part_ioctl};

// Block devices registered by the translation layer, by path.
std::mutex g_lock;
// Guarded by g_lock. The map does not own the devices, and they must stay alive as long as their
// path can be looked up.
std::map<std::string, mtd_dev_s *> g_block_devices;

// State of one character device, shared by its open files; the position is kept in each file
// instead. The size is taken once, at registration.
struct CharDev {
	mtd_dev_s *mtd;
	uint64_t size;
	bool readonly;
	kav_sem_t lock;
};

CharDev *chardev_of(file *f) { return static_cast<CharDev *>(f->f_inode->i_private); }

int bch_open(file *f)
{
	CharDev *c = chardev_of(f);
	return (c->readonly && (f->f_oflags & KAV_O_WRONLY)) ? -EACCES : 0;
}

kav_ssize_t bch_read(file *f, char *buf, size_t len)
{
	CharDev *c = chardev_of(f);

	// At the end a read returns 0, the usual end of file; before it, the length is cut to what is
	// left.
	if (uint64_t(f->f_pos) >= c->size) {
		return 0;
	}

	const size_t n = size_t(std::min<uint64_t>(len, c->size - uint64_t(f->f_pos)));
	const int r = c->mtd->ops->read(c->mtd, uint32_t(f->f_pos), n, reinterpret_cast<uint8_t *>(buf));

	if (r < 0) {
		return r;
	}

	f->f_pos += r;
	return r;
}

kav_ssize_t bch_write(file *f, const char *buf, size_t len)
{
	CharDev *c = chardev_of(f);

	// Nothing can be appended. With a size of 128 and position 120, a write of 16 stores 8 and
	// returns 8; the next one gets -EFBIG.
	if (uint64_t(f->f_pos) >= c->size) {
		return len == 0 ? 0 : -EFBIG;
	}

	const size_t n = size_t(std::min<uint64_t>(len, c->size - uint64_t(f->f_pos)));
	const int r = c->mtd->ops->write(c->mtd, uint32_t(f->f_pos), n, reinterpret_cast<const uint8_t *>(buf));

	if (r < 0) {
		return r;
	}

	f->f_pos += r;
	return r;
}

kav_off_t bch_seek(file *f, kav_off_t offset, int whence)
{
	CharDev *c = chardev_of(f);
	// A whence other than SET and CUR counts from the end. Landing exactly on the size is allowed,
	// one byte further is not.
	kav_off_t base = whence == KAV_SEEK_SET ? 0 : whence == KAV_SEEK_CUR ? f->f_pos : kav_off_t(c->size);
	const kav_off_t pos = base + offset;

	if (pos < 0 || uint64_t(pos) > c->size) {
		return -EINVAL;
	}

	f->f_pos = pos;
	return pos;
}

int bch_ioctl(file *f, int cmd, unsigned long arg)
{
	CharDev *c = chardev_of(f);
	return c->mtd->ops->ioctl(c->mtd, cmd, arg);
}

const kav_file_operations kBchOps = {bch_open, nullptr, bch_read, bch_write, bch_seek, bch_ioctl, nullptr};

} // namespace

extern "C" {

struct mtd_dev_s *ramtron_initialize(struct spi_dev_s *spi, uint32_t devid)
{
	if (spi == nullptr) {
		return nullptr;
	}

	// A temporary device on the stack lets select_chip serve the probe before the size is known.
	// Its frequency is 0, so the identity is read at the bus's current clock.
	Ramtron probe{};
	probe.spi = spi;
	probe.devid = devid;
	uint8_t id[9] {};
	const uint8_t cmd = kRdid;
	select_chip(&probe);
	SPI_EXCHANGE(spi, &cmd, nullptr, 1);
	SPI_EXCHANGE(spi, nullptr, id, sizeof(id));
	deselect_chip(&probe);

	if (id[6] != 0xc2) {
		return nullptr;   // no Cypress/Ramtron part answered (or not at this clock)
	}

	// Bytes 7 and 8 of the identity choose the size: 0x22 and 0x08 give 32768 bytes. An unlisted
	// pair gives null, just as a missing chip does.
	for (const ChipType &t : kChips) {
		if (t.id1 == id[7] && t.id2 == id[8]) {
			Ramtron *r = new (std::nothrow) Ramtron();

			if (r == nullptr) {
				return nullptr;
			}

			r->mtd.ops = &kRamtronOps;
			r->spi = spi;
			r->devid = devid;
			r->size = t.size;
			kav_sem_init(&r->lock, 0, 1);
			return &r->mtd;
		}
	}

	return nullptr;
}

int ramtron_setspeed(struct mtd_dev_s *dev, uint32_t frequency)
{
	// Goes through the operations table, so a partition is accepted too and hands the speed down.
	return dev ? dev->ops->ioctl(dev, MTDIOC_SETSPEED, frequency) : -EINVAL;
}

struct mtd_dev_s *mtd_partition(struct mtd_dev_s *mtd, uint32_t firstblock, uint32_t nblocks)
{
	if (mtd == nullptr || nblocks == 0) {
		return nullptr;
	}

	mtd_geometry_s g{};

	if (mtd->ops->ioctl(mtd, MTDIOC_GEOMETRY, reinterpret_cast<unsigned long>(&g)) != 0 || g.blocksize == 0) {
		return nullptr;
	}

	// In blocks, as firstblock and nblocks are. On a device of 1024 blocks, 24 blocks from 1000
	// fit and 25 do not.
	const uint64_t device_blocks = uint64_t(g.erasesize / g.blocksize) * g.neraseblocks;

	if (uint64_t(firstblock) + nblocks > device_blocks) {
		return nullptr;
	}

	Partition *p = new (std::nothrow) Partition();

	if (p == nullptr) {
		return nullptr;
	}

	p->mtd.ops = &kPartitionOps;
	p->parent = mtd;
	p->first = firstblock;
	p->nblocks = nblocks;
	p->blocksize = g.blocksize;
	return &p->mtd;
}

int ftl_initialize(int minor, struct mtd_dev_s *mtd)
{
	if (mtd == nullptr || minor < 0) {
		return -EINVAL;
	}

	char path[32];
	snprintf(path, sizeof(path), "/dev/mtdblock%d", minor);
	std::lock_guard<std::mutex> g(g_lock);

	// A path keeps its first device; a second call with the same minor is refused.
	if (g_block_devices.count(path)) {
		return -EEXIST;
	}

	g_block_devices[path] = mtd;
	return 0;
}

int bchdev_register(const char *blockdev, const char *chardev, bool readonly)
{
	if (blockdev == nullptr || chardev == nullptr) {
		return -EINVAL;
	}

	mtd_dev_s *mtd;
	{
		// The lock covers only the lookup and is released before the device and the driver
		// registration are called.
		std::lock_guard<std::mutex> g(g_lock);
		auto it = g_block_devices.find(blockdev);

		if (it == g_block_devices.end()) {
			return -ENOENT;
		}

		mtd = it->second;
	}

	mtd_geometry_s geo{};
	int r = mtd->ops->ioctl(mtd, MTDIOC_GEOMETRY, reinterpret_cast<unsigned long>(&geo));

	if (r != 0) {
		return r;
	}

	CharDev *c = new (std::nothrow) CharDev();

	if (c == nullptr) {
		return -ENOMEM;
	}

	c->mtd = mtd;
	c->size = uint64_t(geo.erasesize) * geo.neraseblocks;
	c->readonly = readonly;
	kav_sem_init(&c->lock, 0, 1);
	r = kav_register_driver(chardev, &kBchOps, readonly ? 0444 : 0666, c);

	if (r != 0) {
		// After a failed registration nobody else holds the state, so it is freed here; after
		// success it stays with the driver, where chardev_of finds it.
		delete c;
	}

	return r;
}

} // extern "C"
