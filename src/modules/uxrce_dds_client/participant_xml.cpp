/*
 * Formats the participant's XML as a prefix and a suffix chosen by the configuration, with the
 * name in between.
 */
#include "participant_xml.h"

#include <cerrno>
#include <cstdio>

namespace uxrce_dds
{

// out must hold PARTICIPANT_XML_SIZE bytes, as no size is passed. Only Localhost changes the text;
// Custom gets the same XML as Default.
int build_participant_xml(char *out, ParticipantConfig config, const char *client_namespace)
{
	const bool localhost = config == ParticipantConfig::Localhost;
	const char *prefix = localhost
			     ? "<dds><profiles><transport_descriptors><transport_descriptor>"
			     "<transport_id>udp_localhost</transport_id><type>UDPv4</type>"
			     "<interfaceWhiteList><address>127.0.0.1</address></interfaceWhiteList>"
			     "</transport_descriptor></transport_descriptors>"
			     "<participant profile_name=\"participant_profile\"><rtps>"
			     : "<dds><participant><rtps>";
	// Unless the built-in transports are switched off, the participant uses them besides
	// udp_localhost.
	const char *suffix = localhost
			     ? "<useBuiltinTransports>false</useBuiltinTransports>"
			     "<userTransports><transport_id>udp_localhost</transport_id></userTransports>"
			     "</rtps></participant></profiles></dds>"
			     : "</rtps></participant></dds>";
	const int n = snprintf(out, PARTICIPANT_XML_SIZE, "%s<name>%s/kav_micro_xrce_dds</name>%s", prefix,
			       client_namespace ? client_namespace : "", suffix);
	return (n < 0 || size_t(n) >= PARTICIPANT_XML_SIZE) ? -ENAMETOOLONG : n;
}

} // namespace uxrce_dds
