#pragma once
// The check a mission passes before it may fly: every item through the feasibility rules, then every
// position item against the geofence.

#include "feasibility_checker.h"

#include <lib/dataman_client/DatamanClient.hpp>
#include <vidi/topics/mission.h>

class Navigator;

class MissionFeasibilityChecker
{
public:
	MissionFeasibilityChecker(Navigator *navigator, DatamanClient &client) : _navigator(navigator), _client(client) {}

	// True when the mission may fly; the navigator's mission_result.warning tells the outcome.
	bool checkMissionFeasible(const mission_s &mission);
	uint16_t checksFailed() const { return _feasibility_checker.checksFailed(); }

private:
	bool readItem(const mission_s &mission, size_t index, mission_item_s &item);
	bool checkMissionAgainstGeofence(const mission_s &mission);

	Navigator *_navigator;
	DatamanClient &_client;
	FeasibilityChecker _feasibility_checker;
};
