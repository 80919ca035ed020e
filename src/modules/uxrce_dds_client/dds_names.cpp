/*
 * Builds DDS topic and type names in the caller's buffer and checks which characters a namespace
 * may hold; the generators do not run that check themselves.
 */
#include "dds_names.h"

#include <cstdio>

namespace uxrce_dds
{

bool generate_topic_name(char *out, size_t size, const char *client_namespace, const char *topic,
			 uint32_t message_version)
{
	if (topic[0] == '/') {
		topic++;
	}

	// Room for the longest suffix: "_v", ten digits and the terminator take 13 bytes.
	char suffix[16] = "";

	if (message_version != 0) {
		snprintf(suffix, sizeof(suffix), "_v%u", unsigned(message_version));
	}

	const int n = (client_namespace && client_namespace[0])
		      ? snprintf(out, size, "rt/%s/%s%s", client_namespace, topic, suffix)
		      : snprintf(out, size, "rt/%s%s", topic, suffix);
	// snprintf returns the untruncated length, so n == size already means a lost last character.
	return n >= 0 && size_t(n) < size;
}

bool generate_type_name(char *out, size_t size, const char *type)
{
	const int n = snprintf(out, size, "kav_msgs::msg::dds_::%s_", type);
	return n >= 0 && size_t(n) < size;
}

bool namespace_valid(const char *client_namespace)
{
	for (const char *c = client_namespace; *c; c++) {
		const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')
				|| *c == '_' || *c == '/';

		if (!ok) {
			return false;
		}
	}

	return true;
}

} // namespace uxrce_dds
