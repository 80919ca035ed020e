#pragma once
// The geofence: maximum distance and height from home, an altitude band, and the inclusion and
// exclusion polygons and circles of the store's fence set (loaded in the background), with the import
// of the fence text file.

#include "stored_set_loader.h"

#include <lib/dataman_client/DatamanClient.hpp>
#include <lib/geo/map_projection.h>
#include <lib/parameters/module_params.h>
#include <vidi/Publication.hpp>
#include <vidi/topics/geofence_status.h>
#include <vidi/topics/mission.h>

class Navigator;

class Geofence : public ModuleParams
{
public:
	explicit Geofence(Navigator *navigator);
	~Geofence() override;

	struct PolygonInfo {
		uint16_t fence_type;      // NAV_CMD of the shape
		uint16_t dataman_index;   // its first record
		union {
			uint16_t vertex_count;
			float circle_radius;
		};
	};

	// One step of the store loader (every navigator cycle).
	void run();
	void updateFence() { _loader.requestUpdate(); }

	// Imports the fence text file into the set not in use. 0 or -1.
	int loadFromFile(const char *filename);
	void printStatus();

	bool isCloserThanMaxDistToHome(double lat, double lon, float alt);
	bool isBelowMaxAltitude(float alt);
	virtual bool isInsidePolygonOrCircle(double lat, double lon, float altitude);
	bool checkPointAgainstAllGeofences(double lat, double lon, float alt);
	bool isHomeRequired();
	bool isEmpty() const { return _num_polygons == 0; }

	int getGeofenceAction() const { return _param_gf_action.get(); }
	int getSource() const { return _param_gf_source.get(); }
	int getPredict() const { return _param_gf_predict.get(); }
	float getMaxHorDistanceHome() const { return _param_gf_max_hor_dist.get(); }
	float getMaxVerDistanceHome() const { return _param_gf_max_ver_dist.get(); }

	static constexpr const char *GEOFENCE_FILENAME = "/fs/microsd/etc/geofence.txt";

private:
	bool checkPointAgainstPolygonCircle(const PolygonInfo &shape, double lat, double lon, float alt);
	bool insidePolygon(const PolygonInfo &polygon, double lat, double lon, float alt);
	bool insideCircle(const PolygonInfo &circle, double lat, double lon, float alt);
	bool readFencePoint(uint16_t index, mission_fence_point_s &point);
	void updateFenceShapes();
	bool shapeAllowsVehicle(const PolygonInfo &shape);
	void publishStatus(uint8_t status);
	// Parses one vertex line: 1 on success, 0 not a vertex, -1 a malformed vertex (logged).
	static int parseVertex(const char *line, double &lat, double &lon);

	Navigator *_navigator;
	PolygonInfo *_polygons{nullptr};
	int _num_polygons{0};

	DatamanCache _dataman_cache{"geofence_dm_cache_miss", 0};
	DatamanClient &_dataman_client{_dataman_cache.client()};
	StoredSetLoader _loader{_dataman_cache, DM_KEY_FENCE_POINTS_STATE};

	float _altitude_min{0.f};
	float _altitude_max{0.f};
	MapProjection _projection_reference{};
	bool _fence_updated{true};

	vIDI::Publication<geofence_status_s> _geofence_status_pub{ORB_ID(geofence_status)};
	vIDI::Publication<mission_s> _mission_pub{ORB_ID(mission)};

	DEFINE_PARAMETERS(
		(ParamInt<kav::params::GF_ACTION>) _param_gf_action,
		(ParamInt<kav::params::GF_SOURCE>) _param_gf_source,
		(ParamFloat<kav::params::GF_MAX_HOR_DIST>) _param_gf_max_hor_dist,
		(ParamFloat<kav::params::GF_MAX_VER_DIST>) _param_gf_max_ver_dist,
		(ParamInt<kav::params::GF_PREDICT>) _param_gf_predict
	)
};
