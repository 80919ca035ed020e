#pragma once

#include <cstddef>
#include <cstdint>

namespace uxrce_dds
{

static constexpr size_t TOPIC_NAME_SIZE = 128;

// The DDS topic of a table topic ("/fmu/out/x"): "rt/<ns>/fmu/out/x" or "rt/fmu/out/x", with
// "_v<version>" after it when the version is not 0. False when it does not fit into size bytes.
bool generate_topic_name(char *out, size_t size, const char *client_namespace, const char *topic,
			 uint32_t message_version);

// The DDS type of a table type ("VehicleStatus"): "kav_msgs::msg::dds_::VehicleStatus_". False
// when it does not fit into size bytes.
bool generate_type_name(char *out, size_t size, const char *type);

// A namespace holds only letters, digits, '_' and '/'; an empty one is valid (none).
bool namespace_valid(const char *client_namespace);

} // namespace uxrce_dds
