// Prints a record field by field, with the format from the message-format table.

#include <vidi/MessageFormatReader.hpp>
#include <vidi/vIDI.h>

#include <drivers/drv_hrt.h>
#include <kav_platform_common/log.h>
#include <kav_platform_common/posix_string.h>
#include <lib/drivers/device/Device.hpp>
#include <matrix/math.hpp>

#include <inttypes.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// Console lines are limited: long texts go out in pieces.
constexpr int kTextChunk = 64;

// Gives 0 for a code outside the table, which the caller reports as an unknown type. The table is
// indexed by code minus 0x82, so 0x89 picks entry 7, 8 bytes. The sizes must match what
// print_value() reads for the same code.
size_t basic_type_size(uint8_t type)
{
	static const uint8_t sizes[] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8, 1, 1};   // 0x82..0x8D
	return (type >= 0x82 && type <= 0x8d) ? sizes[type - 0x82] : 0;
}

// Bool and char lie outside this range, so they get none of the time, flag or device id
// annotations.
bool is_unsigned(uint8_t type)
{
	return type >= 0x86 && type <= 0x89;
}

// Copies through memcpy because p need not be aligned for the type. Any size other than 1, 2 or 4
// reads 8 bytes.
uint64_t read_unsigned(const uint8_t *p, size_t size)
{
	uint8_t v8;
	uint16_t v16;
	uint32_t v32;
	uint64_t v64;

	switch (size) {
	case 1: memcpy(&v8, p, 1); return v8;

	case 2: memcpy(&v16, p, 2); return v16;

	case 4: memcpy(&v32, p, 4); return v32;

	default: memcpy(&v64, p, 8); return v64;
	}
}

// The precision bounds each piece, so text needs no NUL. A length of 150 goes out as 64, 64 and 22
// characters; a length of 0 prints nothing.
void print_text(const char *text, int length)
{
	for (int i = 0; i < length; i += kTextChunk) {
		const int n = length - i < kTextChunk ? length - i : kTextChunk;
		KAV_INFO_RAW("%.*s", n, text + i);
	}
}

// One element of a basic type.
void print_value(uint8_t type, const uint8_t *p)
{
	switch (type) {
	case 0x82: { int8_t v; memcpy(&v, p, sizeof(v)); KAV_INFO_RAW("%i", int(v)); break; }

	case 0x83: { int16_t v; memcpy(&v, p, sizeof(v)); KAV_INFO_RAW("%i", int(v)); break; }

	case 0x84: { int32_t v; memcpy(&v, p, sizeof(v)); KAV_INFO_RAW("%li", long(v)); break; }

	case 0x85: { int64_t v; memcpy(&v, p, sizeof(v)); KAV_INFO_RAW("%lli", (long long)v); break; }

	case 0x86: { uint8_t v; memcpy(&v, p, sizeof(v)); KAV_INFO_RAW("%u", unsigned(v)); break; }

	case 0x87: { uint16_t v; memcpy(&v, p, sizeof(v)); KAV_INFO_RAW("%u", unsigned(v)); break; }

	case 0x88: { uint32_t v; memcpy(&v, p, sizeof(v)); KAV_INFO_RAW("%lu", (unsigned long)v); break; }

	case 0x89: { uint64_t v; memcpy(&v, p, sizeof(v)); KAV_INFO_RAW("%llu", (unsigned long long)v); break; }

	case 0x8a: { float v; memcpy(&v, p, sizeof(v)); KAV_INFO_RAW("%.5f", double(v)); break; }

	case 0x8b: { double v; memcpy(&v, p, sizeof(v)); KAV_INFO_RAW("%.6f", v); break; }

	case 0x8c: KAV_INFO_RAW("%s", p[0] ? "True" : "False"); break;

	// Also takes any code without a case, so callers must rule out unknown codes first. A single
	// char prints as its number, 65 for 'A'.
	default: KAV_INFO_RAW("%i", int(static_cast<char>(p[0]))); break;   // char
	}
}

// " (0b1'1111)": the bits from the highest set one down, a quote after each non-zero multiple of 4.
void print_flags(uint64_t value)
{
	int top = 63;

	// Stops at bit 0, so a value of 0 would still yield one digit.
	while (top > 0 && ((value >> top) & 1u) == 0) {
		top--;
	}

	// The longest text is 64 digits, 15 quotes (after bits 60, 56 down to 4) and the NUL: 80
	// bytes.
	char bits[64 + 16 + 1];
	int n = 0;

	for (int bit = top; bit >= 0; bit--) {
		bits[n++] = ((value >> bit) & 1u) ? '1' : '0';

		if (bit != 0 && bit % 4 == 0) {
			bits[n++] = '\'';
		}
	}

	bits[n] = '\0';
	KAV_INFO_RAW(" (0b%s)", bits);
}

const char *bus_type_name(device::Device::DeviceBusType bus_type)
{
	switch (bus_type) {
	case device::Device::DeviceBusType_I2C: return "I2C";

	case device::Device::DeviceBusType_SPI: return "SPI";

	case device::Device::DeviceBusType_UAVCAN: return "UAVCAN";

	case device::Device::DeviceBusType_SIMULATION: return "SIMULATION";

	case device::Device::DeviceBusType_SERIAL: return "SERIAL";

	case device::Device::DeviceBusType_MAVLINK: return "MAVLINK";

	default: return "UNKNOWN";
	}
}

void print_device_id(uint32_t value)
{
	device::Device::DeviceId id;
	id.devid = value;
	KAV_INFO_RAW(" (Type: 0x%02X, %s:%d (0x%02X))", unsigned(id.devid_s.devtype), bus_type_name(id.devid_s.bus_type),
		     int(id.devid_s.bus), unsigned(id.devid_s.address));
}

void print_quaternion(const uint8_t *p)
{
	float q[4];
	memcpy(q, p, sizeof(q));
	const matrix::Eulerf euler{matrix::Dcmf{matrix::Quatf{q[0], q[1], q[2], q[3]}}};
	const double rad2deg = 180.0 / matrix::pi<double>;
	KAV_INFO_RAW(" (Roll: %.1f deg, Pitch: %.1f deg, Yaw: %.1f deg)", double(euler.phi()) * rad2deg,
		     double(euler.theta()) * rad2deg, double(euler.psi()) * rad2deg);
}

const orb_metadata *topic_by_name(const char *name)
{
	const orb_metadata *const *topics = orb_get_topics();

	for (size_t i = 0; i < ORB_TOPICS_COUNT; i++) {
		if (strcmp(topics[i]->o_name, name) == 0) {
			return topics[i];
		}
	}

	return nullptr;
}

} // namespace

// Recurses for nested topics. Each level has its own reader and 128-byte format buffer on the
// stack, so stack use grows with the nesting depth.
void orb_print_message_internal(const orb_metadata *meta, const void *data, bool print_topic_name)
{
	if (meta == nullptr || data == nullptr) {
		return;
	}

	if (print_topic_name) {
		KAV_INFO_RAW(" %s\n", meta->o_name);
	}

	const hrt_abstime now = hrt_absolute_time();
	// Serves both as the reader's working buffer and as the text of the current field: type and
	// name below point into it and hold only until the next readNextField().
	char format[128];
	vIDI::MessageFormatReader reader(format, sizeof(format));

	if (!reader.readUntilFormat(meta->o_id)) {
		KAV_ERR("Failed to get vidi format");
		return;
	}

	const uint8_t *record = static_cast<const uint8_t *>(data);
	size_t offset = 0;
	uint64_t timestamp = 0;
	int field_length = 0;

	// A field is split in place: code 0x8a followed by "[4] q" becomes type 0x8a, array size 4 and
	// name "q".
	while (reader.readNextField(field_length)) {
		char *type = format;
		char *name = strchr(format, ' ');

		if (name == nullptr) {
			KAV_ERR("Format error in %s", meta->o_name);
			return;
		}

		*name++ = '\0';
		int array_size = 1;
		bool is_array = false;
		char *bracket = strchr(type, '[');

		if (bracket != nullptr) {
			*bracket = '\0';
			array_size = atoi(bracket + 1);
			is_array = true;
		}

		const uint8_t type_code = uint8_t(type[0]);

		// A lone byte from 0x80 up is a basic type code; anything else is taken as the name of a
		// nested topic.
		if (type_code >= 0x80 && type[1] == '\0') {
			const size_t size = basic_type_size(type_code);

			if (size == 0) {
				KAV_ERR("unknown type: %s", type);
				return;
			}

			const size_t field_size = size * size_t(array_size > 0 ? array_size : 0);

			// Checked before any byte is read, so a format that does not fit the record cannot
			// lead past its end.
			if (offset + field_size > meta->o_size) {
				KAV_ERR("Format error in %s", meta->o_name);
				return;
			}

			const uint8_t *p = record + offset;
			// Advanced before padding is skipped, since padding still takes up space ahead of the
			// next field.
			offset += field_size;

			if (strncmp(name, "_padding", 8) == 0) {
				continue;
			}

			if (type_code == 0x8d && is_array) {
				KAV_INFO_RAW("    %s: \"", name);
				// A full array may have no NUL, so the search for one ends at the array size.
				print_text(reinterpret_cast<const char *>(p), int(strnlen(reinterpret_cast<const char *>(p), size_t(array_size))));
				KAV_INFO_RAW("\"\n");
				continue;
			}

			KAV_INFO_RAW("    %s: ", name);

			if (is_array) {
				KAV_INFO_RAW("[");

				for (int i = 0; i < array_size; i++) {
					if (i > 0) {
						KAV_INFO_RAW(", ");
					}

					print_value(type_code, p + size_t(i) * size);
				}

				KAV_INFO_RAW("]");

				if (type_code == 0x8a && array_size == 4 && (strcmp(name, "q") == 0 || strncmp(name, "q_", 2) == 0)) {
					print_quaternion(p);
				}

			} else {
				print_value(type_code, p);

				if (is_unsigned(type_code)) {
					const uint64_t value = read_unsigned(p, size);

					if (type_code == 0x89 && strcmp(name, "timestamp") == 0) {
						// Kept for timestamp_sample, whose note appears only if timestamp came
						// earlier in the format.
						timestamp = value;

						if (value != 0) {
							// The signed difference makes a timestamp later than now print as
							// negative. With now at 5000000 and a value of 4500000 it prints
							// 0.500000.
							KAV_INFO_RAW(" (%.6f seconds ago)", double(int64_t(now - value)) / 1e6);
						}

					} else if (type_code == 0x89 && strcmp(name, "timestamp_sample") == 0) {
						if (timestamp != 0 && value != 0) {
							KAV_INFO_RAW(" (%i us before timestamp)", int(int64_t(timestamp - value)));
						}

					} else if (strstr(name, "flags") != nullptr && value != 0) {
						print_flags(value);

					} else if (type_code == 0x88 && strstr(name, "device_id") != nullptr) {
						print_device_id(uint32_t(value));
					}
				}
			}

			KAV_INFO_RAW("\n");

		} else {
			const orb_metadata *nested = topic_by_name(type);

			if (nested == nullptr) {
				KAV_ERR("Topic %s did not match any known topics", type);
				return;
			}

			// Covers the whole array at once, so every element passed down below lies inside the
			// record.
			if (offset + size_t(nested->o_size) * size_t(array_size > 0 ? array_size : 0) > meta->o_size) {
				KAV_ERR("Format error in %s", meta->o_name);
				return;
			}

			for (int i = 0; i < array_size; i++) {
				KAV_INFO_RAW("  %s", name);

				if (is_array) {
					KAV_INFO_RAW("[%i]", i);
				}

				KAV_INFO_RAW(" (%s):\n", type);
				orb_print_message_internal(nested, record + offset, false);
				// Moves by the full nested size even if the nested call stopped early on an error,
				// so the following fields stay in place.
				offset += nested->o_size;
			}
		}
	}
}
