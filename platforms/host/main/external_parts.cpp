#include "external_parts.h"

#include <kav_chip/i2c_model.h>
#include <kav_chip/timer_model.h>
#include <kav_host/lockstep.h>
#include <kav_devices/sim_bst.h>
#include <kav_devices/sim_ina226.h>
#include <kav_devices/sim_irlock.h>
#include <kav_devices/sim_pca9685.h>
#include <kav_devices/sim_register_mag.h>
#include <kav_devices/sim_lidar_lite.h>
#include <kav_devices/sim_lightware.h>
#include <kav_devices/sim_tf02pro.h>
#include <kav_devices/sim_vl53l0x.h>
#include <kav_devices/sim_vl53l1x.h>
#include <kav_devices/sim_smart_battery.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace
{

struct Part {
	const char *name;
	int bus;
	uint16_t address;
	kav::chip::I2cDevice *(*make)();
};

// The expander's channels on the pin probe as PCA9685_1..16.
void probe_pca9685(kav::chip::I2cDevice *device)
{
	kav::host::BigLockGuard lk(kav::host::big_lock());
	kav::chip::pin_probe_external_locked("PCA9685_", kav::devices::SimPca9685::kChannels,
	[](void *ctx, int channel, uint64_t now_us, kav::chip::PinProbe & out) {
		return static_cast<const kav::devices::SimPca9685 *>(ctx)->output(channel - 1, now_us, out);
	}, static_cast<kav::devices::SimPca9685 *>(device));
}

using kav::devices::SimSmartBattery;
using kav::devices::SimLidarLite;
using kav::devices::SimLightware;

template <class T, auto... Args>
kav::chip::I2cDevice *make()
{
	return new (std::nothrow) T(Args...);
}

// A magnetometer unit of the register-map model, mounted in the body's axes (the driver's -R 0).
template<const kav::devices::MagPart &P>
kav::chip::I2cDevice *make_mag()
{
	return new (std::nothrow) kav::devices::SimRegisterMag(P);
}

namespace mag = kav::devices::mag_parts;

constexpr char kLw20[] = "LW20";
constexpr char kLegacy[] = "";

// "ina226 -X start": the power monitor with its 0.5 mOhm shunt on the battery lead; "batt_smbus -X
// start": a smart pack of the world's battery, 4 cells on a BQ40Z50 or 7 on a BQ40Z80
// (BAT1_SMBUS_MODEL 2); "batmon -X start": a 12-cell pack with a battery-monitor board;
// "pca9685_pwm_out start": a PCA9685 PWM expander at its default address.
const Part kParts[] = {
	{"ina226", 1, kav::devices::SimIna226::kAddress, []() -> kav::chip::I2cDevice * { return new (std::nothrow) kav::devices::SimIna226(); }},
	{"bq40z50", 1, SimSmartBattery::kAddress, []() -> kav::chip::I2cDevice * { return new (std::nothrow) SimSmartBattery(SimSmartBattery::Gauge::Bq40z50, 4); }},
	{"bq40z80", 1, SimSmartBattery::kAddress, []() -> kav::chip::I2cDevice * { return new (std::nothrow) SimSmartBattery(SimSmartBattery::Gauge::Bq40z80, 7); }},
	{"pca9685", 1, kav::devices::SimPca9685::kAddress, []() -> kav::chip::I2cDevice * { return new (std::nothrow) kav::devices::SimPca9685(); }},
	{"batmon", 1, SimSmartBattery::kAddress, []() -> kav::chip::I2cDevice * { return new (std::nothrow) SimSmartBattery(SimSmartBattery::Gauge::Batmon, 12); }},
	// downward rangefinders: "lightware_laser_i2c" with SENS_EN_SF1XX 4 (SF11/c) or 6 (LW20/c),
	// "ll40ls", "tf02pro", "vl53l0x", "vl53l1x" (on bus 2, beside the VL53L0X)
	{"sf11c", 1, SimLightware::kAddress, []() -> kav::chip::I2cDevice * { return new (std::nothrow) SimLightware(kLegacy, 120.0); }},
	{"lw20c", 1, SimLightware::kAddress, []() -> kav::chip::I2cDevice * { return new (std::nothrow) SimLightware(kLw20, 100.0); }},
	{"ll40ls", 1, SimLidarLite::kAddress, make<SimLidarLite, SimLidarLite::Variant::V3>},
	{"ll40ls_v3hp", 1, SimLidarLite::kAddress, make<SimLidarLite, SimLidarLite::Variant::V3hp>},
	{"ll40ls_v4", 1, SimLidarLite::kAddress, make<SimLidarLite, SimLidarLite::Variant::V4>},
	{"tf02pro", 1, kav::devices::SimTf02Pro::kAddress, make<kav::devices::SimTf02Pro>},
	{"vl53l0x", 1, kav::devices::SimVl53l0x::kAddress, make<kav::devices::SimVl53l0x>},
	{"vl53l1x", 2, kav::devices::SimVl53l1x::kAddress, make<kav::devices::SimVl53l1x>},
	// the IR-LOCK beacon camera looking down ("irlock start -X" with SENS_EN_IRLOCK 1)
	{"irlock", 1, kav::devices::SimIrlock::kAddress, make<kav::devices::SimIrlock>},
	// the magnetometers at their default addresses, probed by the start script (ak8963 and bmm150
	// are started by hand)
	{"ak09916", 1, 0x0C, make_mag<mag::ak09916>},
	{"ak8963", 1, 0x0C, make_mag<mag::ak8963>},
	{"bmm150", 1, 0x10, make_mag<mag::bmm150>},
	{"bmm350", 1, 0x14, make_mag<mag::bmm350>},
	{"ist8308", 1, 0x0C, make_mag<mag::ist8308>},
	{"ist8310", 1, 0x0E, make_mag<mag::ist8310>},
	{"qmc5883l", 1, 0x0D, make_mag<mag::qmc5883l>},
	{"qmc5883p", 1, 0x2C, make_mag<mag::qmc5883p>},
	{"hmc5883", 1, 0x1E, make_mag<mag::hmc5883>},
	{"lis3mdl", 1, 0x1E, make_mag<mag::lis3mdl>},
	{"lis3mdl_1c", 1, 0x1C, make_mag<mag::lis3mdl>},   // its other address
	{"iis2mdc", 1, 0x1E, make_mag<mag::iis2mdc>},
	{"mmc5983ma", 1, 0x30, make_mag<mag::mmc5983ma>},
	{"af9838", 1, 0x0C, make_mag<mag::af9838>},
	// "bst start -X" (TEL_BST_EN 1): a BST telemetry device that takes the frames, on bus 2 (bus 1 has
	// the MS5525DSO at 0x76)
	{"bst", 2, kav::devices::SimBst::kAddress, make<kav::devices::SimBst>},
};

// What a placed part shows beyond its bus.
struct AttachHook {
	const char *name;
	void (*attached)(kav::chip::I2cDevice *device);
};

const AttachHook kAttachHooks[] = {{"pca9685", probe_pca9685}};

std::vector<const Part *> g_placed;

} // namespace

int place_external_part(const std::string &name)
{
	for (const Part &p : kParts) {
		if (name == p.name) {
			g_placed.push_back(&p);
			return 0;
		}
	}

	return -EINVAL;
}

const char *external_part_names()
{
	return "ina226|bq40z50|bq40z80|batmon|pca9685|sf11c|lw20c|ll40ls|ll40ls_v3hp|ll40ls_v4|tf02pro|vl53l0x|vl53l1x|irlock|ak09916|ak8963|bmm150|bmm350|"
	       "ist8308|ist8310|qmc5883l|qmc5883p"
	       "|hmc5883|lis3mdl|lis3mdl_1c|iis2mdc|mmc5983ma|af9838|bst";
}

int attach_external_parts()
{
	for (const Part *p : g_placed) {
		kav::chip::I2cDevice *device = p->make();

		if (device == nullptr) {
			return -ENOMEM;
		}

		const int ret = kav::chip::i2c_attach(p->bus, p->address, device);

		if (ret != 0) {
			delete device;
			return ret;
		}

		for (const AttachHook &h : kAttachHooks) {
			if (std::strcmp(h.name, p->name) == 0) {
				h.attached(device);
			}
		}
	}

	return 0;
}
