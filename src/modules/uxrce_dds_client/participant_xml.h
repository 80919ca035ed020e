#pragma once

#include <cstddef>

namespace uxrce_dds
{

// How the agent builds the client's participant.
enum class ParticipantConfig : int { Default = 0, Localhost = 1, Custom = 2 };

static constexpr size_t PARTICIPANT_XML_SIZE = 512;

// The profile reference used with ParticipantConfig::Custom.
static constexpr const char *PARTICIPANT_PROFILE = "kav_participant";

// The participant's XML: its name "<namespace>/kav_micro_xrce_dds" (or without a namespace
// "/kav_micro_xrce_dds"), with the localhost configuration a UDPv4 transport on 127.0.0.1 only.
// The length, or -ENAMETOOLONG when it has PARTICIPANT_XML_SIZE characters or more.
int build_participant_xml(char *out, ParticipantConfig config, const char *client_namespace);

} // namespace uxrce_dds
