#pragma once

// International Standard Atmosphere, troposphere (up to 11 km).
namespace atmosphere
{

static constexpr float kAirGasConstant = 287.1f;           // J/(kg K), dry air
static constexpr float kAbsoluteNullCelsius = -273.15f;    // degrees Celsius
static constexpr float kTempRefKelvin = 288.15f;           // 15 degrees Celsius at sea level
static constexpr float kTempGradient = -0.0065f;           // K/m
static constexpr float kPressRefSeaLevelPa = 101325.f;

// Standard pressure (Pa) at a standard altitude (m).
float getPressureFromAltitude(float altitude_m);

// Altitude (m) above the level where the pressure is pressure_sealevel_pa.
float getAltitudeFromPressure(float pressure_pa, float pressure_sealevel_pa);

// Standard temperature (degrees Celsius) at a standard altitude (m).
float getStandardTemperatureAtAltitude(float altitude_m);

// Air density (kg/m^3) at a pressure (Pa) and temperature (degrees Celsius).
float getDensityFromPressureAndTemp(float pressure_pa, float temperature_celsius);

} // namespace atmosphere
