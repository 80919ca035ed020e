/*
 * Opens the exposure log and creates a simulated camera that calls back into this code to append a
 * line for each exposure.
 */
#include "camera_part.h"

#include <chip/stm32_gpio.h>
#include <kav_devices/sim_camera.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

namespace
{
constexpr uint32_t kAux5 = GPIO_PORTD | GPIO_PIN13;
constexpr uint32_t kAux6 = GPIO_PORTD | GPIO_PIN14;
constexpr uint32_t kExposureUs = 20000;

void write_exposure(void *arg, const kav::devices::SimCamera::Exposure &e)
{
	FILE *out = static_cast<FILE *>(arg);
	fprintf(out, "%" PRIu64 " %" PRIu64 "\n", e.start_us, e.end_us);
	// Flushed line by line, so a reader sees each exposure at once and an abrupt end loses none
	// already written.
	fflush(out);
}
} // namespace

int place_camera(const std::string &instance_root, int interval_ms)
{
	const std::string path = instance_root + "/camera_exposures.txt";
	FILE *out = fopen(path.c_str(), "w");

	if (out == nullptr) {
		// Saved first, since fprintf may change errno.
		const int err = errno;
		fprintf(stderr, "cannot write %s (%s)\n", path.c_str(), strerror(err));
		return -err;
	}

	fprintf(out, "# start_us end_us\n");
	fflush(out);
	kav::devices::SimCamera::Config config;
	config.trigger_pin = kAux5;
	config.strobe_pin = kAux6;
	config.exposure_us = kExposureUs;
	config.interval_us = uint32_t(interval_ms) * 1000u;
	config.on_exposure = write_exposure;
	config.on_exposure_arg = out;
	// with the file, open until the image ends
	kav::devices::SimCamera *camera = new (std::nothrow) kav::devices::SimCamera(config);

	// Only this failure closes the file; otherwise the camera's callback goes on writing to it.
	if (camera == nullptr) {
		fclose(out);
		return -ENOMEM;
	}

	return 0;
}
