#pragma once
// Airspeed conversions: differential pressure to indicated airspeed with the sensor's and the pitot
// tube's corrections, and indicated / calibrated / true airspeed.

enum AIRSPEED_SENSOR_MODEL {
	AIRSPEED_SENSOR_MODEL_MEMBRANE = 0,
	AIRSPEED_SENSOR_MODEL_SDP3X = 1,
};

enum AIRSPEED_COMPENSATION_MODEL {
	AIRSPEED_COMPENSATION_MODEL_PITOT = 0,
	AIRSPEED_COMPENSATION_MODEL_NO_PITOT = 1,
	AIRSPEED_COMPENSATION_TUBE_PRESSURE_LOSS = 2,
};

// Indicated airspeed (m/s, negative for a negative pressure) from the differential pressure dp (Pa),
// the ambient pressure (Pa) and temperature (degrees Celsius, NaN: 15).
float calc_IAS_corrected(enum AIRSPEED_COMPENSATION_MODEL pmodel, enum AIRSPEED_SENSOR_MODEL smodel,
			 float tube_len, float tube_dia_mm, float differential_pressure, float pressure_ambient,
			 float temperature_celsius);

float calc_CAS_from_IAS(float speed_indicated, float scale);

// True from calibrated airspeed at the pressure (Pa) and temperature (degrees Celsius, NaN: 15).
float calc_TAS_from_CAS(float speed_calibrated, float pressure_ambient, float temperature_celsius);

float calc_true_from_calibrated_airspeed(float speed_calibrated, float air_density);
float calc_calibrated_from_true_airspeed(float speed_true, float air_density);
