#pragma once
// The simulated board: which simulated chips and peers sit on the buses and serial ports.

#include <cstdint>
#include <string>

namespace kav::devices
{
struct PlantedErrors;
}

// The errors the board's inertial chips, magnetometer and barometers and its mounting come with;
// chosen before attach_simulated_board (none by default).
void plant_sensor_errors(const kav::devices::PlantedErrors &errors);

// Attaches every simulated chip of the board; their persistent state lives in the instance folder.
int attach_simulated_board(const std::string &root);

// The pilot's receiver on TELEM 2 (/dev/ttyS1): CRSF, or S.BUS; or an S.BUS receiver on the I/O
// co-processor's RC input (nothing on TELEM 2); chosen before attach_simulated_board.
enum class RcReceiver { Crsf, Sbus, KavioSbus };
void choose_rc_receiver(RcReceiver kind);

// A new instance's I/O co-processor blank (true) or programmed with the build's image (the default);
// chosen before attach_simulated_board.
void choose_kavio_blank(bool blank);

// The u-blox receiver on GPS 1 (/dev/ttyS2), or nothing there (another part takes the port); chosen
// before attach_simulated_board.
constexpr const char *kGps1Port = "/dev/ttyS2";
void choose_gnss_ublox(bool ublox);

// The status LED chip on the external I2C bus 1: TCA62724 (0x55, the default), NCP5623C (0x39),
// LP5562 (0x30), IS31FL3195 (0x54) or AW2023 (0x45); chosen before attach_simulated_board. 0, or
// -EINVAL for an unknown name.
int choose_status_led(const std::string &name);

// The RC transmitter takes its sticks from the keyboard source on 127.0.0.1:port; 0 or a negative errno.
int listen_rc_keyboard(uint16_t port);

namespace kav::world
{
struct Scenario;
}

// Starts the world's flight: the scenario's vehicle (or the airframe's, or the quad X) at rest at
// its start place, the motors on the board's outputs; the truth goes to truth_path when not empty.
// 0, or a negative errno (said why on the standard error).
int start_world(const kav::world::Scenario &scenario, int airframe, const std::string &truth_path);
